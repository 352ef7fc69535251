/*
 * Computes circular coordinates for Python from points, condensed distances or sparse triplets,
 * each paired with raw cocycle terms or a recorded persistent class. One body template per graph
 * kind binds and converts the arguments, and a source type, FromTerms or FromClass, supplies the
 * scale and the computation. finish ties them together: it builds the first graph and the optional
 * second, obtains a pool if the call has one, runs the source and turns the value or error into
 * the Python result. Both sources end in circular_result, which continues the run to the second
 * graph when there is one and then encodes it.
 */
#include "circular.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "circular/api.hpp"
#include "circular/workflow.hpp"
#include "classes/record.hpp"
#include "classes/model.hpp"
#include "cohomology/api.hpp"
#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/distance.hpp"
#include "common/records.hpp"
#include "distances/dense.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::bindings::circular {

namespace {

using common::arguments::Bound;
using common::arguments::Parameter;
using common::arguments::Signature;
using common::records::List;
using common::records::Tuple;
using common::records::Value;
using distances::SparseDistanceMatrix;
using distances::Triplet;
using kyven::circular::model::CircularCoordinate;
using kyven::circular::model::CircularCoordinateOptions;

// (u, v, coefficient) in the orientation of the caller's source.
using CocycleInput = std::vector<std::tuple<std::uint64_t, std::uint64_t, std::int64_t>>;

// (birth, death or None, modulus, scale, terms, (space id, class id, basis
// index, graph digest, class digest), (birth, death or None, modulus,
// scale)) of one persistent class.
using ClassInput =
    std::tuple<double, std::optional<double>, std::uint32_t, double, CocycleInput,
               std::tuple<std::string, std::string, std::uint64_t, std::string, std::string>,
               std::tuple<double, std::optional<double>, std::uint32_t, double>>;

// The defaults of the signatures, as Python source.
const std::string modulus_default = std::to_string(kyven::circular::model::default_modulus);
// fmt writes the shortest decimal that reads back as the same number. std::to_string would print
// six decimals and turn a tolerance such as 1e-10 into 0.000000.
const std::string tolerance_default = fmt::format("{}", kyven::circular::model::default_tolerance);
const std::string iterations_default =
    std::to_string(kyven::circular::model::default_max_iterations);

// The default strings must stay defined above the signatures: objects of one source file are
// initialized in order of definition, and c_str() is called on those strings while the signatures
// are built. The parameter order is a contract with points_body, which converts by position:
// points 0, the source from 1, then tolerance, max_iterations, threads and other.
const Signature points_signature("circular_points", {{"points"},
                                                     {"cocycle"},
                                                     {"scale"},
                                                     {"modulus", modulus_default.c_str()},
                                                     {"tolerance", tolerance_default.c_str()},
                                                     {"max_iterations", iterations_default.c_str()},
                                                     {"threads", "1"},
                                                     {"other", "None"}});
const Signature condensed_signature("circular_condensed", {{"data"},
                                                           {"cocycle"},
                                                           {"scale"},
                                                           {"modulus", modulus_default.c_str()},
                                                           {"tolerance", tolerance_default.c_str()},
                                                           {"max_iterations", iterations_default.c_str()},
                                                           {"other", "None"}});
// Two graph parameters come before the source here, so it starts at position 2 instead of 1;
// sparse_body counts on that.
const Signature sparse_signature("circular_sparse", {{"n"},
                                                     {"triplets"},
                                                     {"cocycle"},
                                                     {"scale"},
                                                     {"modulus", modulus_default.c_str()},
                                                     {"tolerance", tolerance_default.c_str()},
                                                     {"max_iterations", iterations_default.c_str()},
                                                     {"other_triplets", "None"}});
// The class form has no scale or modulus parameter, because both travel inside persistent_class.
// The single source argument moves tolerance from position 4 to position 2.
const Signature points_class_signature("circular_points_class", {{"points"},
                                                                 {"persistent_class"},
                                                                 {"tolerance", tolerance_default.c_str()},
                                                                 {"max_iterations", iterations_default.c_str()},
                                                                 {"threads", "1"},
                                                                 {"other", "None"}});
const Signature condensed_class_signature("circular_condensed_class",
                                          {{"data"},
                                           {"persistent_class"},
                                           {"tolerance", tolerance_default.c_str()},
                                           {"max_iterations", iterations_default.c_str()},
                                           {"other", "None"}});
const Signature sparse_class_signature("circular_sparse_class", {{"n"},
                                                                 {"triplets"},
                                                                 {"persistent_class"},
                                                                 {"tolerance", tolerance_default.c_str()},
                                                                 {"max_iterations", iterations_default.c_str()},
                                                                 {"other_triplets", "None"}});

// --- graphs ---

// The call's run at a scale, on a pool of `threads` workers.
pipeline::Run run_at(double scale, std::uint64_t threads) {
  // The scale becomes the Rips threshold, so graphs built through this run are cut at the scale
  // the cocycle is given at.
  core::model::RipsParameters parameters;
  parameters.threshold = scale;
  parameters.threads = threads;
  return pipeline::Run(parameters);
}

// The graph of the pairs of a `pdist` vector within scale.
Result<SparseDistanceMatrix> dense_graph(std::vector<double> data, double scale) {
  // The vector is consumed, so a caller can build from it only once. A vector that
  // condensed_matrix refuses ends the call here with that error, before any run is made.
  auto matrix = common::distance::condensed_matrix(std::move(data));
  if (!matrix) {
    return fail(std::move(matrix.error()));
  }
  // This run serves only the graph building and ends with the function. It asks for one worker, as
  // the condensed form has no threads parameter.
  pipeline::Run run = run_at(scale, 1);
  return pipeline::graph_at_threshold(run, *matrix);
}

// --- cocycles and results ---

Result<classes::Cocycle> normalized_cocycle(const SparseDistanceMatrix& graph,
                                            const CocycleInput& terms, std::uint32_t modulus,
                                            double scale) {
  // The modulus is refused before any term is looked at, with terms or not.
  if (auto positive = kyven::circular::api::check_row_modulus(modulus); !positive) {
    return fail(std::move(positive.error()));
  }
  // Python's coefficients are signed, while the rows hold what residue makes of them for this
  // modulus. The modulus check above has to come first, since residue is handed the modulus for
  // every term. Empty terms give empty rows, which still go to cocycle_from_ripser_terms for
  // judgement.
  std::vector<kyven::circular::model::CocycleRow> rows;
  rows.reserve(terms.size());
  for (const auto& [u, v, c] : terms) {
    rows.push_back({u, v, kyven::circular::api::residue(c, modulus)});
  }
  return kyven::circular::api::cocycle_from_ripser_terms(graph, modulus, rows, scale);
}

Value coordinate_record(const CircularCoordinate& coordinate) {
  std::vector<double> phases;
  phases.reserve(coordinate.phases.size());
  for (double phase : coordinate.phases) {
    // Turns a negative zero into a plain zero: -0.0 == 0.0 holds, so the literal 0.0 is stored in
    // its place. Other values pass unchanged, including a NaN, which compares unequal.
    phases.push_back(phase == 0.0 ? 0.0 : phase);
  }
  List class_terms;
  class_terms.reserve(coordinate.class_terms.size());
  for (const auto& term : coordinate.class_terms) {
    class_terms.emplace_back(Tuple{{term.index, std::uint64_t{term.coefficient}}});
  }
  return Tuple{{std::move(phases), std::uint64_t{coordinate.multiplier}, coordinate.period,
                coordinate.energy, coordinate.relative_residual, coordinate.iterations,
                std::move(class_terms)}};
}

// These words are part of what Python callers compare against, so renaming an enumerator must not
// change its word. The switch has no default, which lets compilers warn about an unhandled
// enumerator; the return after it covers a value outside the four cases.
std::string status_word(cohomology::model::CohomologyContinuationKind kind) {
  using Kind = cohomology::model::CohomologyContinuationKind;
  switch (kind) {
    case Kind::Unique:
      return "unique";
    case Kind::Ambiguous:
      return "ambiguous";
    case Kind::NoExtension:
      return "no_extension";
    case Kind::NoNonzeroContinuation:
      return "no_nonzero_continuation";
  }
  return "no_extension";
}

// (artifact bytes, coordinate record, continuation status, ambiguity rank,
// continued coordinate record or None) of a run, continued to the second
// graph when there is one.
Result<Value> circular_result(kyven::circular::workflow::CircularRun run,
                              const std::optional<SparseDistanceMatrix>& other) {
  Value record = coordinate_record(run.coordinate());
  // Without a second graph the result reads "single", 0 and an empty last field. status_word does
  // not produce "single", so a caller can tell that no continuation was asked for from one that
  // found nothing.
  std::string word = "single";
  std::uint64_t ambiguity = 0;
  Value continued_record;
  if (other) {
    auto continued = run.continue_to(*other);
    if (!continued) {
      return fail(std::move(continued.error()));
    }
    word = status_word((*continued)->continuation.kind);
    // The number of ambiguity vectors is reported, not the vectors: three of them give 3.
    ambiguity = (*continued)->continuation.ambiguity.size();
    // A continuation can succeed as a call and still carry no coordinate. The record then stays
    // empty, and the status word tells why.
    if ((*continued)->coordinate) {
      continued_record = coordinate_record(*(*continued)->coordinate);
    }
  }
  // Encoding comes after continue_to has worked on the same run. An error in either step discards
  // the whole result, including the coordinate already recorded.
  auto encoded = run.encode();
  if (!encoded) {
    return fail(std::move(encoded.error()));
  }
  return Tuple{{Value(common::records::Bytes{std::move(encoded->bytes)}), std::move(record),
                std::move(word), ambiguity, std::move(continued_record)}};
}

// A digest in either letter case.
Result<bytes::Digest> parse_digest(std::string_view text, std::string_view label) {
  // 64 hexadecimal characters spell 32 bytes. The length is tested first so that a text of 63
  // valid digits is reported as too short and not as non-hexadecimal.
  if (text.size() != 64) {
    return fail(
        Error::invalid_input("persistent class {} must contain 64 hexadecimal characters", label));
  }
  if (auto digest = bytes::parse_hex(text, bytes::HexCase::Either)) {
    return *digest;
  }
  return fail(Error::invalid_input("persistent class {} is not hexadecimal", label));
}

// A class that never dies arrives from Python as None and is stored with an infinite death. The
// class's own death and the source's death both go through here, so the two stay comparable.
double death_of(const std::optional<double>& death) {
  return death.value_or(std::numeric_limits<double>::infinity());
}

// Rebuilds a PersistentClass from the tuple Python hands over and runs it. The digests are parsed
// before the cocycle is normalized, so a malformed identifier is reported ahead of a bad modulus
// or term.
Result<Value> circular_result_for_class(const SparseDistanceMatrix& graph,
                                        const std::optional<SparseDistanceMatrix>& other,
                                        const ClassInput& input,
                                        const CircularCoordinateOptions& options,
                                        core::pool::WorkerPool* pool) {
  const auto& [birth, death, modulus, scale, terms, identities, provenance] = input;
  const auto& [space_text, class_text, basis_index, graph_text, digest_text] = identities;
  const auto& [source_birth, source_death, source_modulus, source_scale] = provenance;
  bytes::Digest digests[4];
  // The order fixes the slots used below: digests[0] is the space, [1] the class, [2] the graph
  // and [3] the class identity. The basis index sits between them in the input tuple but is a
  // number, so it takes no slot.
  const std::pair<const std::string*, std::string_view> fields[4] = {
      {&space_text, "class space identifier"},
      {&class_text, "class identifier"},
      {&graph_text, "graph digest"},
      {&digest_text, "class identity digest"}};
  for (std::size_t k = 0; k < 4; ++k) {
    auto parsed = parse_digest(*fields[k].first, fields[k].second);
    if (!parsed) {
      return fail(std::move(parsed.error()));
    }
    digests[k] = *parsed;
  }
  auto cocycle = normalized_cocycle(graph, terms, modulus, scale);
  if (!cocycle) {
    return fail(std::move(cocycle.error()));
  }
  // Designated initializers must follow the member order of the struct. The source_ values come
  // from the separate provenance tuple and are passed on beside the class's own birth, death,
  // scale and modulus; they are not compared here.
  const classes::PersistentClass persistent =
      classes::record::persistent_class({.space_id = digests[0],
                                         .class_id = digests[1],
                                         .index = basis_index,
                                         .birth = birth,
                                         .death = death_of(death),
                                         .cocycle = std::move(*cocycle),
                                         .graph_digest = digests[2],
                                         .class_digest = digests[3],
                                         .source_birth = source_birth,
                                         .source_death = death_of(source_death),
                                         .source_scale = source_scale,
                                         .source_modulus = source_modulus});
  auto run = kyven::circular::workflow::CircularRun::of_class(graph, persistent, options, pool);
  if (!run) {
    return fail(std::move(run.error()));
  }
  return circular_result(std::move(*run), other);
}

// --- bodies ---

// The first graph and, when given, the second, built the same way.
template <class Build>
Result<std::pair<SparseDistanceMatrix, std::optional<SparseDistanceMatrix>>> both_graphs(
    Build&& build, bool has_other) {
  // build(false) makes the first graph and build(true) the second, each at most once and in this
  // order. Builders may therefore move their input out, and when both inputs are bad the first
  // one's error is reported.
  auto graph = build(false);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  std::optional<SparseDistanceMatrix> other;
  if (has_other) {
    auto second = build(true);
    if (!second) {
      return fail(std::move(second.error()));
    }
    other = std::move(*second);
  }
  return std::pair(std::move(*graph), std::move(other));
}

// The raw-terms and class forms share their graphs and differ in what they
// make of them.
struct FromTerms {
  CocycleInput terms;
  double scale = 0.0;
  std::uint32_t modulus = kyven::circular::model::default_modulus;

  // One scale serves two purposes: the points and condensed bodies cut their graphs at it, and run
  // normalizes the cocycle at it. Letting them differ would judge the terms against a graph of
  // another scale.
  double graph_scale() const { return scale; }
  Result<Value> run(const SparseDistanceMatrix& graph,
                    const std::optional<SparseDistanceMatrix>& other,
                    const CircularCoordinateOptions& options, core::pool::WorkerPool* pool) const {
    auto cocycle = normalized_cocycle(graph, terms, modulus, scale);
    if (!cocycle) {
      return fail(std::move(cocycle.error()));
    }
    auto run = kyven::circular::workflow::CircularRun::of_cocycle(graph, *cocycle, options, pool);
    if (!run) {
      return fail(std::move(run.error()));
    }
    return circular_result(std::move(*run), other);
  }
};

struct FromClass {
  ClassInput input;

  // Element 3 of ClassInput is the scale the class is given at. The provenance tuple at the end
  // holds a scale of its own, which does not decide the graph. The index must follow any change to
  // the tuple's layout.
  double graph_scale() const { return std::get<3>(input); }
  Result<Value> run(const SparseDistanceMatrix& graph,
                    const std::optional<SparseDistanceMatrix>& other,
                    const CircularCoordinateOptions& options, core::pool::WorkerPool* pool) const {
    return circular_result_for_class(graph, other, input, options, pool);
  }
};

// The graphs, then the source's run on the call's pool (none: the calling
// thread alone).
template <class Source, class Build>
PyObject* finish(const Source& source, const CircularCoordinateOptions& options, bool has_other,
                 Build&& build, pipeline::Run* call = nullptr) {
  // The lambda handles C++ values only and returns a Value or an error; result_object makes the
  // Python object from it once unlocked has returned. Keep Python calls out of the lambda and of
  // the builders it runs.
  return common::records::result_object(unlocked([&]() -> Outcome<Value> {
    auto graphs = both_graphs(build, has_other);
    if (!graphs) {
      return std::unexpected(common::config::to_err(std::move(graphs.error())));
    }
    // The pool is requested only after the graphs are built. With no run, the Result holds a null
    // pointer as its value, so the test below looks for an error and not for null, and *pool then
    // passes null on to the source.
    auto pool = call != nullptr ? call->pool().get() : Result<core::pool::WorkerPool*>(nullptr);
    if (!pool) {
      return std::unexpected(common::config::to_err(std::move(pool.error())));
    }
    return common::config::reported(source.run(graphs->first, graphs->second, options, *pool));
  }));
}

// The source's parameters: the terms, scale and modulus, or the class.
bool convert_source(const Bound& bound, std::size_t first, FromTerms& source) {
  // Fills three consecutive positions from first on, in signature order. source_width must return
  // the same number, or the arguments after the source would be read from the wrong places.
  return bound.convert(first, source.terms, source.scale, source.modulus);
}
bool convert_source(const Bound& bound, std::size_t first, FromClass& source) {
  return bound.convert(first, source.input);
}
// The pointer only selects the overload and is not dereferenced, so a null cast works and the
// width is known at compile time.
constexpr std::size_t source_width(const FromTerms*) { return 3; }
constexpr std::size_t source_width(const FromClass*) { return 1; }

// The signature is a template argument, so each instance is a plain function of the shape Python
// calls, with its parameter names fixed at compile time.
template <class Source, const Signature& signature>
PyObject* points_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(signature, args, nargs, kwnames);
  distances::Points points;
  Source source;
  CircularCoordinateOptions options;
  std::uint64_t threads = 1;
  std::optional<distances::Points> other;
  constexpr std::size_t width = source_width(static_cast<const Source*>(nullptr));
  // The || chain stops at the first failure, so bound is not used when binding failed, and
  // arguments are converted from left to right. With raw terms tolerance is read at 1 + 3 = 4,
  // with a class at 1 + 1 = 2.
  if (!bound || !bound->convert(0, points) || !convert_source(*bound, 1, source) ||
      !bound->convert(1 + width, options.tolerance, options.max_iterations, threads, other)) {
    return nullptr;
  }
  // One run builds both graphs and supplies the pool, so threads applies to the whole call. It is
  // a local that finish borrows by pointer, and it outlives finish because that returns before
  // this body does.
  pipeline::Run call = run_at(source.graph_scale(), threads);
  return finish(
      source, options, other.has_value(),
      [&](bool second) { return pipeline::graph_at_threshold(call, second ? *other : points); },
      &call);
}

template <class Source, const Signature& signature>
PyObject* condensed_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(signature, args, nargs, kwnames);
  std::vector<double> data;
  Source source;
  CircularCoordinateOptions options;
  std::optional<std::vector<double>> other;
  constexpr std::size_t width = source_width(static_cast<const Source*>(nullptr));
  if (!bound || !bound->convert(0, data) || !convert_source(*bound, 1, source) ||
      !bound->convert(1 + width, options.tolerance, options.max_iterations, other)) {
    return nullptr;
  }
  const double scale = source.graph_scale();
  // Each vector is moved into its graph, which relies on both_graphs calling the builder at most
  // once per value of second. No run is passed, so the computation gets no pool.
  return finish(source, options, other.has_value(), [&](bool second) {
    return dense_graph(second ? std::move(*other) : std::move(data), scale);
  });
}

template <class Source, const Signature& signature>
PyObject* sparse_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(signature, args, nargs, kwnames);
  std::uint64_t n = 0;
  std::vector<Triplet> triplets;
  Source source;
  CircularCoordinateOptions options;
  std::optional<std::vector<Triplet>> other;
  constexpr std::size_t width = source_width(static_cast<const Source*>(nullptr));
  if (!bound || !bound->convert(0, n, triplets) || !convert_source(*bound, 2, source) ||
      !bound->convert(2 + width, options.tolerance, options.max_iterations, other)) {
    return nullptr;
  }
  // The computation refuses a graph above the vertex limit of its
  // cohomology: refused before the graph's rows are built, after its
  // triplets' own refusals.
  const auto judged = cohomology::api::check_vertex_count(n, options.limits);
  // The verdict on n is handed to the graph builder and not returned here, which lets the builder
  // put the triplets' errors first. Both graphs share n and this verdict. The triplets are not cut
  // at the source's scale here; the scale enters only with the cocycle.
  return finish(source, options, other.has_value(), [&](bool second) {
    return SparseDistanceMatrix::from_judged_triplets(judged, n, second ? *other : triplets);
  });
}

}  // namespace

// Each entry names its signature twice, once for the body that binds the arguments and once for
// the method definition, and the two must agree. The source type must fit as well: FromTerms reads
// three arguments and FromClass one, so a mismatched pair would shift the positions that follow.
PyMethodDef circular_points =
    common::arguments::method<points_body<FromTerms, points_signature>>(points_signature);
PyMethodDef circular_condensed =
    common::arguments::method<condensed_body<FromTerms, condensed_signature>>(
        condensed_signature);
PyMethodDef circular_sparse =
    common::arguments::method<sparse_body<FromTerms, sparse_signature>>(sparse_signature);
PyMethodDef circular_points_class =
    common::arguments::method<points_body<FromClass, points_class_signature>>(
        points_class_signature);
PyMethodDef circular_condensed_class =
    common::arguments::method<condensed_body<FromClass, condensed_class_signature>>(
        condensed_class_signature);
PyMethodDef circular_sparse_class =
    common::arguments::method<sparse_body<FromClass, sparse_class_signature>>(
        sparse_class_signature);

}  // namespace kyven::bindings::circular
