/*
 * Exposes a planar coverage check and three coverage syntheses to Python. Each call binds its
 * arguments against a static signature and converts them into a native request under the
 * interpreter lock, then runs the library with the lock released and hands the native outcome to
 * result_object. The syntheses obtain their instance either from listed states or from a kinetic
 * filtration over an interval, and share the candidate handling and the result layout. Each
 * library outcome is tested before its value is used, so the first refusal ends the call. Running
 * a request moves data out of it, so it serves one call.
 */
#include "coverage.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/records.hpp"
#include "coverage/algebra.hpp"
#include "coverage/geometry/artifact/model.hpp"
#include "coverage/synthesis/model.hpp"
#include "kinetic/model.hpp"

namespace kyven::bindings::coverage {

namespace {

using common::arguments::Bound;
using common::arguments::Signature;
using common::records::List;
using common::records::Tuple;
using common::records::Value;
using distances::SparseDistanceMatrix;
using distances::Triplet;

// Six parameters are required and modulus alone has a default, so the documentation string opens
// with check_relative_coverage(n, triplets, active, fence, broadcast_radius, sensing_radius,
// modulus=2). The order here must match the order of the fields given to convert in check_body.
const Signature check_signature("check_relative_coverage", {{"n"},
                                                            {"triplets"},
                                                            {"active"},
                                                            {"fence"},
                                                            {"broadcast_radius"},
                                                            {"sensing_radius"},
                                                            {"modulus", "2"}});

// The fixed limits of every coverage call.
const ::kyven::coverage::CoverageLimits coverage_call_limits{};

// Native copies of the arguments, so the check can run without touching Python objects. The
// modulus initialiser repeats the default text in check_signature, and a change to one needs the
// same change to the other.
struct CheckRequest {
  std::uint64_t n = 0;
  std::vector<distances::Triplet> triplets;
  std::vector<std::uint64_t> active;
  std::vector<std::uint64_t> fence;
  double broadcast_radius = 0.0;
  double sensing_radius = 0.0;
  std::uint32_t modulus = 2;
};

// (covered, witness, active edges, active triangles).
Value check_record(const ::kyven::coverage::PlanarCoverageResult& result) {
  // An empty witness reaches Python as an empty list, not as None.
  List witness;
  witness.reserve(result.witness.size());
  for (const auto& term : result.witness) {
    // The coefficient is widened explicitly because Value has constructors for several arithmetic
    // types; an integer that matches none of them exactly would convert to each equally well and
    // be ambiguous.
    witness.emplace_back(Tuple{{term.a, term.b, term.c, std::uint64_t{term.coefficient}}});
  }
  return Tuple{{result.covered, std::move(witness), result.active_edge_count,
                result.triangle_count}};
}

PyObject* check_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(check_signature, args, nargs, kwnames);
  CheckRequest request;
  // Short-circuiting keeps convert from running after a failed bind. Neighbours such as active and
  // fence share a type, so exchanging them would compile and silently swap their meaning.
  if (!bound || !bound->convert(0, request.n, request.triplets, request.active, request.fence,
                                request.broadcast_radius, request.sensing_radius,
                                request.modulus)) {
    return nullptr;
  }
  // The lambda runs with the lock released and so uses native data only. As an argument it is
  // evaluated in full before result_object, which needs the lock, is entered.
  return common::records::result_object(unlocked([&]() -> Outcome<Value> {
    auto checked = ::kyven::coverage::algebra::check_relative_coverage(
        request.n, request.triplets, request.active, std::move(request.fence),
        request.broadcast_radius, request.sensing_radius, request.modulus, coverage_call_limits);
    if (!checked) {
      return std::unexpected(common::config::to_err(std::move(checked.error())));
    }
    return check_record(*checked);
  }));
}

// ---- synthesis ----

namespace library = ::kyven::coverage;
using library::CoverageAction;
using library::CoverageSpecification;
using library::geometry::CoverageGeometry;
using library::geometry::GeometryBoundCoverageArtifact;
using library::geometry::PlanarPoint;
using library::synthesis::CoverageSynthesisArtifact;
using common::config::to_err;

// Ten parameters are required and the last three have defaults. The order must match the branch of
// finite_body without coordinates.
const Signature finite_signature("synthesize_finite_coverage",
                                 {{"n"},
                                  {"states"},
                                  {"fence"},
                                  {"base"},
                                  {"failable"},
                                  {"candidates"},
                                  {"broadcast_radius"},
                                  {"sensing_radius"},
                                  {"failure_budget"},
                                  {"max_activations"},
                                  {"modulus", "2"},
                                  {"oracle_limit", "2000000"},
                                  {"node_limit", "2000000"}});
// The finite list with coordinates inserted after states, which moves every later positional
// argument one place on: fence is third there and fourth here.
const Signature geometric_signature("synthesize_geometric_coverage",
                                    {{"n"},
                                     {"states"},
                                     {"coordinates"},
                                     {"fence"},
                                     {"base"},
                                     {"failable"},
                                     {"candidates"},
                                     {"broadcast_radius"},
                                     {"sensing_radius"},
                                     {"failure_budget"},
                                     {"max_activations"},
                                     {"modulus", "2"},
                                     {"oracle_limit", "2000000"},
                                     {"node_limit", "2000000"}});
// Edges, start and end take the place of the listed states, which makes twelve required parameters
// out of fifteen.
const Signature affine_signature("synthesize_affine_coverage",
                                 {{"n"},
                                  {"edges"},
                                  {"start"},
                                  {"end"},
                                  {"fence"},
                                  {"base"},
                                  {"failable"},
                                  {"candidates"},
                                  {"broadcast_radius"},
                                  {"sensing_radius"},
                                  {"failure_budget"},
                                  {"max_activations"},
                                  {"modulus", "2"},
                                  {"oracle_limit", "2000000"},
                                  {"node_limit", "2000000"}});

// Default-built and shared by every call; unlike the oracle and node limits, these cannot be set
// from Python.
const ::kyven::kinetic::KineticLimits kinetic_limits{};
const library::geometry::GeometryLimits geometry_limits{};
// This is 1024 * 1024 * 1024. It goes to the encoder of the geometry-bound artifact; the encode
// call of the finite and affine functions takes no such argument.
constexpr std::uint64_t geometry_byte_limit = 1073741824;

using Candidate =
    std::tuple<std::uint64_t, std::uint64_t, std::optional<std::vector<std::uint64_t>>>;

// The arguments every synthesis function takes but its graphs.
struct PlanRequest {
  std::uint64_t n = 0;
  std::vector<std::uint64_t> fence;
  std::vector<std::uint64_t> base;
  std::vector<std::uint64_t> failable;
  // Each entry is a vertex, a cost and an optional list of states. coverage_actions moves the
  // lists out, so the entries are spent after it.
  std::vector<Candidate> candidates;
  double broadcast_radius = 0.0;
  double sensing_radius = 0.0;
  std::uint64_t failure_budget = 0;
  std::uint64_t max_activations = 0;
  // The initialisers from here to the end repeat the default texts of the three synthesis
  // signatures, so both places must change together.
  std::uint32_t modulus = 2;
  std::uint64_t oracle_limit = 2000000;
  std::uint64_t node_limit = 2000000;
};

// Serves both functions that list their states. The finite one leaves coordinates empty and never
// reads it. The outer index of states is the state's number, the inner list its triplets.
struct FiniteRequest {
  PlanRequest plan;
  std::vector<std::vector<Triplet>> states;
  std::vector<std::vector<std::tuple<double, double>>> coordinates;
};

// No states are given here: they are derived from the edges over the interval, so their number is
// known only once the instance exists.
struct AffineRequest {
  PlanRequest plan;
  std::vector<::kyven::kinetic::KineticEdge> edges;
  double start = 0.0;
  double end = 0.0;
};

// Overwrites the two limits a caller may set; any other field keeps the library's default.
library::CoverageSynthesisLimits synthesis_limits(const PlanRequest& plan) {
  library::CoverageSynthesisLimits limits;
  limits.oracle_limit = plan.oracle_limit;
  limits.node_limit = plan.node_limit;
  return limits;
}

// Tests presence, not value: an optional holding 0 becomes the int 0, and only an absent one
// becomes None.
Value optional_value(const std::optional<std::uint64_t>& value) {
  return value ? Value(*value) : Value();
}

// The twelve items of the result; bytes are item 0.
Value coverage_record(const CoverageSynthesisArtifact& artifact, std::vector<std::uint8_t> bytes) {
  List chosen;
  chosen.reserve(artifact.selection.size());
  for (const std::uint64_t index : artifact.selection) {
    // The selection holds positions in actions, not vertex numbers: a selection of [2] reports the
    // vertex, cost and states of actions[2]. The index is not checked here, so it must lie below
    // actions.size().
    const CoverageAction& action = artifact.actions[index];
    chosen.emplace_back(Tuple{{action.vertex, action.cost, action.states}});
  }
  // Python callers see this order, and synthesize_geometric overwrites item 0 by position, so the
  // bytes must stay first.
  return Tuple{{common::records::Bytes{std::move(bytes)},
                std::string(status_text(artifact.status)), std::move(chosen),
                optional_value(artifact.lower_bound), optional_value(artifact.upper_bound),
                artifact.oracle_calls, artifact.nodes, artifact.proof_nodes, artifact.proof_checks,
                artifact.plan_evaluation.checks,
                optional_value(artifact.plan_evaluation.smallest_witness),
                std::uint64_t{artifact.instance.states.size()}}};
}

// The candidates as actions; a sensor named twice is the caller's
// ValueError, worded without the library's prefix.
Outcome<std::vector<CoverageAction>> coverage_actions(std::vector<Candidate>& candidates,
                                                      std::uint64_t state_count) {
  std::vector<library::CandidateActivation> stated;
  stated.reserve(candidates.size());
  for (auto& [vertex, cost, states] : candidates) {
    stated.push_back({vertex, cost, std::move(states)});
  }
  // The result has two layers: a failed outcome is a library refusal, while a success holding an
  // empty optional means a repeated vertex. Two entries for vertex 4 take the second path.
  auto actions = library::candidate_actions(std::move(stated), state_count, coverage_call_limits);
  if (!actions) {
    return std::unexpected(to_err(std::move(actions.error())));
  }
  if (!*actions) {
    return std::unexpected(Failure::value_error("coverage candidates repeat a sensor vertex"));
  }
  return std::move(**actions);
}

// The instance of the finite and geometric functions. A vertex count
// the instance refuses builds no graph of that size: each state's
// triplets still get the builder's refusals and its base the state's, and
// the instance then refuses the count.
Outcome<CoverageSpecification> finite_coverage_instance(FiniteRequest& request) {
  const PlanRequest& plan = request.plan;
  // Refusals come in a fixed order, first the radii, then the fence, the states one by one and
  // last the whole instance, so input with several faults reports the earliest.
  auto model = library::PlanarCoverageModel::create(plan.broadcast_radius, plan.sensing_radius);
  if (!model) {
    return std::unexpected(to_err(std::move(model.error())));
  }
  auto fence = library::CoverageFence::create(plan.fence);
  if (!fence) {
    return std::unexpected(to_err(std::move(fence.error())));
  }
  // Computed while the fence is still owned here, since it is moved into the instance below. Every
  // state gets this same base.
  const std::vector<std::uint64_t> base = library::coverage_base(fence->vertices(), plan.base);
  const bool admitted = library::check_vertex_count(plan.n, coverage_call_limits).has_value();
  std::vector<library::CoverageState> states;
  states.reserve(request.states.size());
  for (std::size_t k = 0; k < request.states.size(); ++k) {
    auto graph = SparseDistanceMatrix::from_admitted_triplets(admitted, plan.n, request.states[k]);
    if (!graph) {
      return std::unexpected(to_err(std::move(graph.error())));
    }
    // The state is numbered k, its place in the request, so the caller's order is kept.
    auto state = library::CoverageState::create(0, k, plan.n,
                                                *graph ? **graph : SparseDistanceMatrix{}, base,
                                                model->broadcast_radius());
    if (!state) {
      return std::unexpected(to_err(std::move(state.error())));
    }
    states.push_back(std::move(*state));
    // The state holds its edges; the triplets go.
    request.states[k] = {};
  }
  // The fence and the states are moved in, but the plan is left intact because the callers still
  // read its candidates and limits. The failure budget stands before the radii here and after them
  // in from_kinetic.
  auto instance = CoverageSpecification::create(
      plan.n, plan.modulus, std::move(*fence), plan.failable, plan.failure_budget,
      model->broadcast_radius(), model->sensing_radius(), std::move(states),
      coverage_call_limits);
  if (!instance) {
    return std::unexpected(to_err(std::move(instance.error())));
  }
  return std::move(*instance);
}

// Takes the instance and the actions by value because the artifact absorbs them. It fits the
// functions whose result is the artifact's own encoding; the geometric one returns a different
// encoding and does its own build.
Outcome<Value> build_coverage_record(CoverageSpecification instance,
                                     std::vector<CoverageAction> actions,
                                     const PlanRequest& plan) {
  const auto limits = synthesis_limits(plan);
  auto artifact = CoverageSynthesisArtifact::build(std::move(instance), std::move(actions),
                                                   plan.max_activations, limits);
  if (!artifact) {
    return std::unexpected(to_err(std::move(artifact.error())));
  }
  // Encoding uses the same limits as the build and comes before the record, so a refusal to encode
  // yields an error and no partial result.
  auto bytes = artifact->encode(limits);
  if (!bytes) {
    return std::unexpected(to_err(std::move(bytes.error())));
  }
  return coverage_record(*artifact, std::move(*bytes));
}

Outcome<Value> synthesize_finite(FiniteRequest& request) {
  auto instance = finite_coverage_instance(request);
  if (!instance) {
    return std::unexpected(std::move(instance.error()));
  }
  // The candidates need the number of states, so the instance is made first and its size is read
  // before it is moved away.
  auto actions = coverage_actions(request.plan.candidates, instance->states.size());
  if (!actions) {
    return std::unexpected(std::move(actions.error()));
  }
  return build_coverage_record(std::move(*instance), std::move(*actions), request.plan);
}

// Copies the coordinates in order of state and point. Nothing is compared with the instance here;
// synthesize_geometric does that with CoverageGeometry::verify.
Outcome<CoverageGeometry> planar_geometry(
    const std::vector<std::vector<std::tuple<double, double>>>& coordinates) {
  std::uint64_t count = 0;
  for (const auto& state : coordinates) {
    count += state.size();
  }
  // The total is tested before any points are reserved: states of 3 and 5 points ask once for room
  // for 8, not for 3 and then for 5.
  if (auto room = core::memory::check_allocation(count, sizeof(PlanarPoint), "planar coordinates");
      !room) {
    return std::unexpected(to_err(std::move(room.error())));
  }
  CoverageGeometry geometry;
  geometry.states.reserve(coordinates.size());
  for (const auto& state : coordinates) {
    auto& points = geometry.states.emplace_back();
    points.reserve(state.size());
    for (const auto& [x, y] : state) {
      // Refuses NaN and both infinities; a single such coordinate fails the whole call.
      if (!std::isfinite(x) || !std::isfinite(y)) {
        return std::unexpected(
            to_err(library::geometry::geometry_error("planar coordinates must be finite")));
      }
      // Adding zero turns a negative zero positive and leaves the rest alone.
      points.push_back({x + 0.0, y + 0.0});
    }
  }
  return geometry;
}

Outcome<Value> synthesize_geometric(FiniteRequest& request) {
  auto instance = finite_coverage_instance(request);
  if (!instance) {
    return std::unexpected(std::move(instance.error()));
  }
  auto actions = coverage_actions(request.plan.candidates, instance->states.size());
  if (!actions) {
    return std::unexpected(std::move(actions.error()));
  }
  auto geometry = planar_geometry(request.coordinates);
  if (!geometry) {
    return std::unexpected(std::move(geometry.error()));
  }
  // The points now live in geometry, so the request's lists are destroyed before the verification
  // and the search begin.
  request.coordinates = {};
  // Needs both the geometry and the instance before either is moved, and refuses a mismatch ahead
  // of the build.
  if (auto verified = CoverageGeometry::verify(*geometry, *instance, geometry_limits);
      !verified) {
    return std::unexpected(to_err(std::move(verified.error())));
  }
  const auto limits = synthesis_limits(request.plan);
  auto artifact = CoverageSynthesisArtifact::build(std::move(*instance), std::move(*actions),
                                                   request.plan.max_activations, limits);
  if (!artifact) {
    return std::unexpected(to_err(std::move(artifact.error())));
  }
  // The next step moves the artifact away, so the record is read from it now, with empty bytes
  // holding the place of item 0.
  Value record = coverage_record(*artifact, {});
  auto bound = GeometryBoundCoverageArtifact::build(std::move(*artifact), std::move(*geometry),
                                                    limits, geometry_limits);
  if (!bound) {
    return std::unexpected(to_err(std::move(bound.error())));
  }
  auto bytes = bound->encode(limits, geometry_limits, geometry_byte_limit);
  if (!bytes) {
    return std::unexpected(to_err(std::move(bytes.error())));
  }
  // Puts the encoding of the geometry-bound artifact in that place. This relies on coverage_record
  // returning a Tuple, as std::get throws for any other alternative.
  std::get<Tuple>(record.data).items[0] = common::records::Bytes{std::move(*bytes)};
  return record;
}

// The filtration is created first and takes the edges, so a refusal of the edges or the interval
// is reported before one about the radii, the fence or the candidates.
Outcome<Value> synthesize_affine(AffineRequest& request) {
  const PlanRequest& plan = request.plan;
  auto filtration = ::kyven::kinetic::KineticFiltration::create(
      plan.n, std::move(request.edges), kinetic_limits, request.start, request.end);
  if (!filtration) {
    return std::unexpected(to_err(std::move(filtration.error())));
  }
  auto model = library::PlanarCoverageModel::create(plan.broadcast_radius, plan.sensing_radius);
  if (!model) {
    return std::unexpected(to_err(std::move(model.error())));
  }
  auto fence = library::CoverageFence::create(plan.fence);
  if (!fence) {
    return std::unexpected(to_err(std::move(fence.error())));
  }
  std::vector<std::uint64_t> base = library::coverage_base(fence->vertices(), plan.base);
  // The failure budget follows the radii here, unlike in CoverageSpecification::create. Numbers
  // convert implicitly, so arguments copied from that call in its order could compile with the
  // wrong meaning.
  auto instance = CoverageSpecification::from_kinetic(
      *filtration, 0, plan.modulus, std::move(*fence), plan.failable, model->broadcast_radius(),
      model->sensing_radius(), plan.failure_budget, std::move(base), coverage_call_limits);
  if (!instance) {
    return std::unexpected(to_err(std::move(instance.error())));
  }
  // Goes through request because coverage_actions needs mutable candidates; plan is a const view
  // of the same object and still supplies the limits below.
  auto actions = coverage_actions(request.plan.candidates, instance->states.size());
  if (!actions) {
    return std::unexpected(std::move(actions.error()));
  }
  return build_coverage_record(std::move(*instance), std::move(*actions), plan);
}

// One body for both functions that list their states; the flag selects the signature, the
// conversion targets and the function that does the work.
template <bool with_coordinates>
PyObject* finite_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Both operands are const objects of one type, so the conditional yields a reference; a copy
  // would not compile, as Signature forbids it.
  auto bound = Bound::bind(with_coordinates ? geometric_signature : finite_signature, args, nargs,
                           kwnames);
  FiniteRequest request;
  PlanRequest& plan = request.plan;
  if (!bound) {
    return nullptr;
  }
  bool converted = false;
  // The calls differ in length, 14 targets with coordinates and 13 without. Each must follow its
  // own signature; base and failable share a type, so a swap would go unnoticed by the compiler.
  if constexpr (with_coordinates) {
    converted = bound->convert(0, plan.n, request.states, request.coordinates, plan.fence,
                               plan.base, plan.failable, plan.candidates, plan.broadcast_radius,
                               plan.sensing_radius, plan.failure_budget, plan.max_activations,
                               plan.modulus, plan.oracle_limit, plan.node_limit);
  } else {
    converted = bound->convert(0, plan.n, request.states, plan.fence, plan.base, plan.failable,
                               plan.candidates, plan.broadcast_radius, plan.sensing_radius,
                               plan.failure_budget, plan.max_activations, plan.modulus,
                               plan.oracle_limit, plan.node_limit);
  }
  if (!converted) {
    return nullptr;
  }
  // Both functions return the same outcome type, so an ordinary conditional is enough: both are
  // compiled in each instantiation and only the selected one runs.
  return common::records::result_object(unlocked([&] {
    return with_coordinates ? synthesize_geometric(request) : synthesize_finite(request);
  }));
}

PyObject* affine_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(affine_signature, args, nargs, kwnames);
  AffineRequest request;
  PlanRequest& plan = request.plan;
  // The fifteen targets follow affine_signature, with edges, start and end between the vertex
  // count and the fence. They are written through plan into request, which the lambda below then
  // uses.
  if (!bound ||
      !bound->convert(0, plan.n, request.edges, request.start, request.end, plan.fence, plan.base,
                      plan.failable, plan.candidates, plan.broadcast_radius, plan.sensing_radius,
                      plan.failure_budget, plan.max_activations, plan.modulus, plan.oracle_limit,
                      plan.node_limit)) {
    return nullptr;
  }
  return common::records::result_object(unlocked([&] { return synthesize_affine(request); }));
}

}  // namespace

// These definitions must stay below the signatures: namespace-scope objects of one translation
// unit that need dynamic initialisation are initialised in order of definition, and each entry is
// made from a finished Signature.
PyMethodDef check_relative_coverage = common::arguments::method<check_body>(check_signature);
// The flag and the signature given here must agree, because finite_body binds against the
// signature its flag selects, not against this argument.
PyMethodDef synthesize_finite_coverage =
    common::arguments::method<finite_body<false>>(finite_signature);
PyMethodDef synthesize_geometric_coverage =
    common::arguments::method<finite_body<true>>(geometric_signature);
PyMethodDef synthesize_affine_coverage = common::arguments::method<affine_body>(affine_signature);

}  // namespace kyven::bindings::coverage
