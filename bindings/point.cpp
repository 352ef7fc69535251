/*
 * Keeps a compiled persistence atlas of a Euclidean point cloud in a Python object and answers
 * calls from it. compile_points_atlas builds the state; the object's methods then evaluate the
 * atlas, replace its cloud or read its gradients, releasing the interpreter lock for the native
 * work. Evaluations share record parts through the state, keyed by a generation number that must
 * change whenever the atlas does. Only update replaces the atlas or the cloud, so it borrows the
 * state exclusively while the other methods share it.
 */
#include "point.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "atlas/point.hpp"
#include "common/arguments.hpp"
#include "common/atlas_records.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/objects.hpp"
#include "common/records.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::bindings::point {

namespace {

using ::kyven::atlas::PointPersistenceAtlas;
using common::arguments::Bound;
using common::arguments::Signature;
using common::arguments::with_self;
using common::config::RunOptions;
using common::objects::Borrowed;
using common::objects::Use;
using common::records::List;
using common::records::Tuple;
using common::records::Value;

using Cloud = std::vector<distances::Point>;

// The object's values: the compiled atlas, and the cloud most recently
// supplied (the compiled one, then that of the last successful update).
struct PointAtlasState {
  PointPersistenceAtlas atlas;
  Cloud points;
  // Counts the atlases installed, so that records made for one are never
  // read for the next.
  std::uint64_t generation = 0;
  // The parts of evaluation records the current atlas shares between
  // results; read and made with the interpreter lock held.
  mutable common::atlas_records::AtlasRecords records;
};

// The records of the atlas's evaluation of a cloud: its values made with
// the lock released, then the records from them and the shared parts.
PyObject* evaluation_records(const PointAtlasState& state, const Cloud& points) {
  // Fetched under the lock and kept in a local, because the unlocked call below reads through its
  // raw pointer and needs the values to stay alive until it returns.
  const auto previous = state.records.previous(state.generation);
  auto values = unlocked(
      [&] { return common::config::reported(state.atlas.values_at(points, previous.get())); });
  if (!values) {
    raise(values.error());
    return nullptr;
  }
  // The values move into shared ownership, so the record cache can hold on to them beyond this
  // call. The generation passed is the one used for previous above, which ties both to the same
  // atlas.
  return state.records.result(state.atlas.atlas, state.generation,
                              std::make_shared<const ::kyven::atlas::AtlasValues>(std::move(*values)));
}

// The threshold is a required parameter of its own here, so the remaining settings start at
// position 2.
const Signature compile_points_signature(
    "compile_points_atlas", common::config::with_settings({{"points"}, {"threshold"}}));
const Signature point_result_signature(with_self, "result", {},
                                       "Evaluate the point cloud most recently supplied to this "
                                       "object.");
const Signature point_evaluate_signature(with_self, "evaluate", {{"points"}},
                                         "Evaluate points inside the conservative displacement "
                                         "radius.");
const Signature point_update_signature(with_self, "update", {{"points"}},
                                       "Reuse this point atlas or recompile after a radius event.");
const Signature point_sensitivities_signature(
    with_self, "sensitivities", {},
    "Analytic endpoint gradients with respect to point coordinates.");

// None, or ((u, v), [(point, coordinate, derivative), ...]).
Value point_gradient_record(const std::optional<::kyven::atlas::PointGradient>& gradient) {
  // An endpoint without a gradient becomes None, which keeps every record at three fields.
  if (!gradient) {
    return Value();
  }
  List derivatives;
  derivatives.reserve(gradient->second.size());
  for (const auto& entry : gradient->second) {
    derivatives.emplace_back(Tuple{{entry.point, entry.coordinate, entry.derivative}});
  }
  return Tuple{{common::records::edge_record(gradient->first), std::move(derivatives)}};
}

// (lineage id, birth, death) per class space, in the atlas's order.
Value point_sensitivity_records(
    const std::vector<::kyven::atlas::PointClassSensitivity>& sensitivities) {
  List records;
  records.reserve(sensitivities.size());
  for (const auto& sensitivity : sensitivities) {
    records.emplace_back(Tuple{{common::records::hex_digest(sensitivity.lineage),
                                point_gradient_record(sensitivity.birth),
                                point_gradient_record(sensitivity.death)}});
  }
  return records;
}

// Evaluates the stored cloud. Binding against an empty parameter list still matters, since it is
// what refuses stray arguments.
PyObject* point_result_body(const Borrowed<PointAtlasState, Use::Shared>& self,
                            PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!Bound::bind(point_result_signature, args, nargs, kwnames)) {
    return nullptr;
  }
  const PointAtlasState& state = self.native();
  return evaluation_records(state, state.points);
}

// Evaluates a cloud given by the caller and leaves the stored one alone, so a later result call
// still answers for the earlier cloud.
PyObject* point_evaluate_body(const Borrowed<PointAtlasState, Use::Shared>& self,
                              PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(point_evaluate_signature, args, nargs, kwnames);
  Cloud points;
  if (!bound || !bound->convert(0, points)) {
    return nullptr;
  }
  return evaluation_records(self.native(), points);
}

// Moves the object to a new cloud and returns a pair: the word "reused" or "recomputed", and the
// evaluation records. The native step works on the state without changing it here; the changes
// come afterwards, with the lock held.
PyObject* point_update_body(const Borrowed<PointAtlasState, Use::Exclusive>& self,
                            PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(point_update_signature, args, nargs, kwnames);
  Cloud points;
  if (!bound || !bound->convert(0, points)) {
    return nullptr;
  }
  PointAtlasState& state = self.native();
  // Taken for the generation in force before the update, since the atlas that judges the new cloud
  // is still the old one.
  const auto previous = state.records.previous(state.generation);
  auto updated = unlocked([&]() -> Outcome<::kyven::atlas::PointAtlasUpdate> {
    return common::config::reported(state.atlas.update(points, previous.get()));
  });
  if (!updated) {
    raise(updated.error());
    return nullptr;
  }
  // Read before the compiled atlas is moved out of the update, so the tag does not depend on a
  // moved-from value.
  const bool recomputed = updated->recomputed();
  const char* tag = recomputed ? "recomputed" : "reused";
  // Installed only once nothing but the records can fail any more: a failed
  // update leaves the object as it was. A reused atlas stays, with the
  // records made for it.
  if (recomputed) {
    // Atlas and generation change together. An object starts at generation 0; a reused update
    // leaves it there, and the first recompilation makes it 1, so records kept under 0 no longer
    // match.
    state.atlas = std::move(*updated->compiled);
    ++state.generation;
  }
  // Stored in both cases, because result must answer for the latest cloud even when the atlas was
  // reused.
  state.points = std::move(points);
  // The records of the atlas now in force, made as evaluate makes them.
  Ref result(state.records.result(
      state.atlas.atlas, state.generation,
      std::make_shared<const ::kyven::atlas::AtlasValues>(std::move(updated->values))));
  if (!result) {
    return nullptr;
  }
  // The "O" format takes a reference of its own, so result can still release the one it holds when
  // it goes out of scope.
  return Py_BuildValue("(sO)", tag, result.get());
}

// Builds the gradient records as native values with the lock released; result_object turns them
// into Python objects or raises.
PyObject* point_sensitivities_body(const Borrowed<PointAtlasState, Use::Shared>& self,
                                   PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!Bound::bind(point_sensitivities_signature, args, nargs, kwnames)) {
    return nullptr;
  }
  const PointAtlasState& state = self.native();
  return common::records::result_object(unlocked([&]() -> Outcome<Value> {
    return point_sensitivity_records(state.atlas.sensitivities());
  }));
}

PyObject* coordinate_radius_body(const PointAtlasState& state) {
  return PyFloat_FromDouble(state.atlas.coordinate_radius);
}

// The use named in each entry must match the Borrowed type in its body's parameters. A new method
// that writes the atlas, the generation or the cloud needs Use::Exclusive.
common::objects::Class<PointAtlasState> point_atlas_class(
    "kyven_tda._core.PointAtlas",
    "Compiled Euclidean point atlas with a conservative displacement radius.",
    {
        common::objects::method<PointAtlasState, Use::Shared, point_result_body>(
            point_result_signature),
        common::objects::method<PointAtlasState, Use::Shared, point_evaluate_body>(
            point_evaluate_signature),
        common::objects::method<PointAtlasState, Use::Exclusive, point_update_body>(
            point_update_signature),
        common::objects::method<PointAtlasState, Use::Shared, point_sensitivities_body>(
            point_sensitivities_signature),
    },
    {
        common::objects::getter<PointAtlasState, coordinate_radius_body>(
            "coordinate_radius", "Conservative per-point Euclidean displacement radius."),
    });

// Compiles a cloud into a new PointAtlas. Options are judged first, so a refused setting is
// reported before any building starts.
PyObject* compile_points_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(compile_points_signature, args, nargs, kwnames);
  Cloud points;
  double threshold = 0.0;
  RunOptions options;
  if (!bound || !bound->convert(0, points, threshold) ||
      !bound->convert_fields(2, options.settings())) {
    return nullptr;
  }
  // Set by hand because settings() is filled from the parameters after the threshold, and params
  // reads the whole of options.
  options.threshold = threshold;
  return point_atlas_class.created(unlocked([&]() -> Outcome<PointAtlasState> {
    auto parameters = common::config::params(options);
    if (!parameters) {
      return std::unexpected(std::move(parameters.error()));
    }
    pipeline::Run run(*parameters);
    // The build reads the points, which are moved into the state only afterwards; the two steps
    // cannot be swapped.
    auto built = PointPersistenceAtlas::build(run, points);
    if (!built) {
      return std::unexpected(common::config::to_err(std::move(built.error())));
    }
    // Starts at generation 0 with no shared records, so the first evaluation has nothing from an
    // earlier atlas to draw on.
    return PointAtlasState{std::move(*built), std::move(points), 0, {}};
  }));
}

}  // namespace

PyMethodDef compile_points_atlas =
    common::arguments::method<compile_points_body>(compile_points_signature);

// Hands out the type that module registration and created both rely on.
PyObject* point_atlas_type() { return point_atlas_class.type(); }

}  // namespace kyven::bindings::point
