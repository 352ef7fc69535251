#include "circular.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "circular/api.hpp"
#include "circular/artifact/model.hpp"
#include "classes/model.hpp"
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

// The solver's settings and the two graphs' source: the same for a
// coordinate from raw terms and from a class.
struct Solve {
  double tolerance = 1e-10;
  std::uint64_t max_iterations = 10000;

  CircularCoordinateOptions options() const {
    CircularCoordinateOptions options;
    options.tolerance = tolerance;
    options.max_iterations = max_iterations;
    return options;
  }
};

const Signature points_signature("circular_points", {{"points"},
                                                     {"cocycle"},
                                                     {"scale"},
                                                     {"modulus", "47"},
                                                     {"tolerance", "1e-10"},
                                                     {"max_iterations", "10000"},
                                                     {"threads", "1"},
                                                     {"other", "None"}});
const Signature condensed_signature("circular_condensed", {{"data"},
                                                           {"cocycle"},
                                                           {"scale"},
                                                           {"modulus", "47"},
                                                           {"tolerance", "1e-10"},
                                                           {"max_iterations", "10000"},
                                                           {"other", "None"}});
const Signature sparse_signature("circular_sparse", {{"n"},
                                                     {"triplets"},
                                                     {"cocycle"},
                                                     {"scale"},
                                                     {"modulus", "47"},
                                                     {"tolerance", "1e-10"},
                                                     {"max_iterations", "10000"},
                                                     {"other_triplets", "None"}});
const Signature points_class_signature("circular_points_class", {{"points"},
                                                                 {"persistent_class"},
                                                                 {"tolerance", "1e-10"},
                                                                 {"max_iterations", "10000"},
                                                                 {"threads", "1"},
                                                                 {"other", "None"}});
const Signature condensed_class_signature("circular_condensed_class",
                                          {{"data"},
                                           {"persistent_class"},
                                           {"tolerance", "1e-10"},
                                           {"max_iterations", "10000"},
                                           {"other", "None"}});
const Signature sparse_class_signature("circular_sparse_class", {{"n"},
                                                                 {"triplets"},
                                                                 {"persistent_class"},
                                                                 {"tolerance", "1e-10"},
                                                                 {"max_iterations", "10000"},
                                                                 {"other_triplets", "None"}});

// --- graphs ---

// The input at a scale through the pipeline's road, on a pool of `threads`
// workers.
template <class Input>
Result<SparseDistanceMatrix> graph_at(const Input& input, double scale, std::uint64_t threads) {
  core::model::RipsParameters parameters;
  parameters.threshold = scale;
  parameters.threads = threads;
  pipeline::Run run(parameters);
  return pipeline::thresholded_graph(run, input);
}

// The graph of the pairs of a `pdist` vector within scale.
Result<SparseDistanceMatrix> dense_graph(std::vector<double> data, double scale) {
  auto matrix = common::distance::condensed_matrix(std::move(data));
  if (!matrix) {
    return fail(std::move(matrix.error()));
  }
  return graph_at(*matrix, scale, 1);
}

// --- cocycles and results ---

Result<classes::Cocycle> normalized_cocycle(const SparseDistanceMatrix& graph,
                                            const CocycleInput& terms, std::uint32_t modulus,
                                            double scale) {
  if (modulus == 0) {
    return fail(Error::invalid_input("circular modulus must be positive"));
  }
  const std::int64_t p = modulus;
  std::vector<kyven::circular::model::CocycleRow> rows;
  rows.reserve(terms.size());
  for (const auto& [u, v, c] : terms) {
    const std::int64_t r = ((c % p) + p) % p;
    rows.push_back({u, v, static_cast<std::uint32_t>(r)});
  }
  return kyven::circular::api::cocycle_from_ripser_terms(graph, modulus, rows, scale);
}

Value coordinate_record(const CircularCoordinate& coordinate) {
  std::vector<double> phases;
  phases.reserve(coordinate.phases.size());
  for (double phase : coordinate.phases) {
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

Result<Value> encoded(const kyven::circular::artifact::CircularCoordinateArtifact& artifact) {
  auto bytes = artifact.encode();
  if (!bytes) {
    return fail(bytes.error().to_error());
  }
  return Value(common::records::Bytes{std::move(*bytes)});
}

Result<Value> circular_result_from_cocycle(const SparseDistanceMatrix& graph,
                                           const std::optional<SparseDistanceMatrix>& other,
                                           const classes::Cocycle& cocycle, const Solve& solve) {
  using kyven::circular::artifact::CircularCoordinateArtifact;
  const CircularCoordinateOptions options = solve.options();
  auto coordinate = kyven::circular::api::circular_coordinate(graph, cocycle, options);
  if (!coordinate) {
    return fail(std::move(coordinate.error()));
  }
  Value record = coordinate_record(*coordinate);
  if (!other) {
    auto artifact = CircularCoordinateArtifact::from_coordinate(graph, *coordinate);
    if (!artifact) {
      return fail(std::move(artifact.error()));
    }
    auto bytes = encoded(*artifact);
    if (!bytes) {
      return fail(std::move(bytes.error()));
    }
    return Tuple{{std::move(*bytes), std::move(record), std::string("single"), std::uint64_t{0},
                  Value()}};
  }
  auto continued =
      kyven::circular::api::continue_circular_coordinate(graph, *coordinate, *other, options);
  if (!continued) {
    return fail(std::move(continued.error()));
  }
  std::string word = status_word(continued->continuation.kind);
  const std::uint64_t ambiguity = continued->continuation.ambiguity.size();
  Value continued_record = continued->coordinate ? coordinate_record(*continued->coordinate) : Value();
  auto artifact = CircularCoordinateArtifact::from_continuation(graph, *coordinate, *other,
                                                                *continued, options.limits);
  if (!artifact) {
    return fail(std::move(artifact.error()));
  }
  auto bytes = encoded(*artifact);
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  return Tuple{{std::move(*bytes), std::move(record), std::move(word), ambiguity,
                std::move(continued_record)}};
}

// A digest in either letter case.
Result<bytes::Digest> parse_digest(std::string_view text, std::string_view label) {
  if (text.size() != 64) {
    return fail(
        Error::invalid_input("persistent class {} must contain 64 hexadecimal characters", label));
  }
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (auto digest = bytes::parse_hex(lower)) {
    return *digest;
  }
  return fail(Error::invalid_input("persistent class {} is not hexadecimal", label));
}

double death_of(const std::optional<double>& death) {
  return death.value_or(std::numeric_limits<double>::infinity());
}

Result<Value> circular_result_for_class(const SparseDistanceMatrix& graph,
                                        const std::optional<SparseDistanceMatrix>& other,
                                        const ClassInput& input, const Solve& solve) {
  const auto& [birth, death, modulus, scale, terms, identities, provenance] = input;
  const auto& [space_text, class_text, basis_index, graph_text, digest_text] = identities;
  const auto& [source_birth, source_death, source_modulus, source_scale] = provenance;
  bytes::Digest digests[4];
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
  classes::PersistentClass persistent;
  persistent.group_id = digests[0];
  persistent.id = digests[1];
  persistent.index = basis_index;
  persistent.bar = core::model::Bar{1, birth, death_of(death)};
  persistent.cocycle = std::move(*cocycle);
  classes::PersistentClassProvenance source;
  source.active_graph_digest = digests[2];
  source.class_digest = digests[3];
  source.interval = core::model::Bar{1, source_birth, death_of(source_death)};
  source.scale = source_scale;
  source.modulus = source_modulus;
  persistent.provenance = source;
  if (auto valid = persistent.validate_provenance(graph); !valid) {
    return fail(std::move(valid.error()));
  }
  return circular_result_from_cocycle(graph, other, persistent.cocycle, solve);
}

// --- bodies ---

// The first graph and, when given, the second, built the same way.
template <class Build>
Result<std::pair<SparseDistanceMatrix, std::optional<SparseDistanceMatrix>>> both_graphs(
    Build&& build, bool has_other) {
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
  std::uint32_t modulus = 47;

  double graph_scale() const { return scale; }
  Result<Value> run(const SparseDistanceMatrix& graph,
                    const std::optional<SparseDistanceMatrix>& other, const Solve& solve) const {
    auto cocycle = normalized_cocycle(graph, terms, modulus, scale);
    if (!cocycle) {
      return fail(std::move(cocycle.error()));
    }
    return circular_result_from_cocycle(graph, other, *cocycle, solve);
  }
};

struct FromClass {
  ClassInput input;

  double graph_scale() const { return std::get<3>(input); }
  Result<Value> run(const SparseDistanceMatrix& graph,
                    const std::optional<SparseDistanceMatrix>& other, const Solve& solve) const {
    return circular_result_for_class(graph, other, input, solve);
  }
};

template <class Source, class Build>
PyObject* finish(const Source& source, const Solve& solve, bool has_other, Build&& build) {
  Outcome<Value> outcome = unlocked([&]() -> Outcome<Value> {
    auto graphs = both_graphs(build, has_other);
    if (!graphs) {
      return std::unexpected(common::config::to_err(std::move(graphs.error())));
    }
    auto result = source.run(graphs->first, graphs->second, solve);
    if (!result) {
      return std::unexpected(common::config::to_err(std::move(result.error())));
    }
    return std::move(*result);
  });
  if (!outcome) {
    raise(outcome.error());
    return nullptr;
  }
  return common::records::to_python(std::move(*outcome));
}

// The source's parameters: the terms, scale and modulus, or the class.
bool convert_source(const Bound& bound, std::size_t first, FromTerms& source) {
  return bound.convert(first, source.terms, source.scale, source.modulus);
}
bool convert_source(const Bound& bound, std::size_t first, FromClass& source) {
  return bound.convert(first, source.input);
}
constexpr std::size_t source_width(const FromTerms*) { return 3; }
constexpr std::size_t source_width(const FromClass*) { return 1; }

template <class Source, const Signature& signature>
PyObject* points_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(signature, args, nargs, kwnames);
  distances::Points points;
  Source source;
  Solve solve;
  std::uint64_t threads = 1;
  std::optional<distances::Points> other;
  constexpr std::size_t width = source_width(static_cast<const Source*>(nullptr));
  if (!bound || !bound->convert(0, points) || !convert_source(*bound, 1, source) ||
      !bound->convert(1 + width, solve.tolerance, solve.max_iterations, threads, other)) {
    return nullptr;
  }
  const double scale = source.graph_scale();
  return finish(source, solve, other.has_value(), [&](bool second) {
    return graph_at(second ? *other : points, scale, threads);
  });
}

template <class Source, const Signature& signature>
PyObject* condensed_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(signature, args, nargs, kwnames);
  std::vector<double> data;
  Source source;
  Solve solve;
  std::optional<std::vector<double>> other;
  constexpr std::size_t width = source_width(static_cast<const Source*>(nullptr));
  if (!bound || !bound->convert(0, data) || !convert_source(*bound, 1, source) ||
      !bound->convert(1 + width, solve.tolerance, solve.max_iterations, other)) {
    return nullptr;
  }
  const double scale = source.graph_scale();
  return finish(source, solve, other.has_value(), [&](bool second) {
    return dense_graph(second ? std::move(*other) : std::move(data), scale);
  });
}

template <class Source, const Signature& signature>
PyObject* sparse_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(signature, args, nargs, kwnames);
  std::uint64_t n = 0;
  std::vector<Triplet> triplets;
  Source source;
  Solve solve;
  std::optional<std::vector<Triplet>> other;
  constexpr std::size_t width = source_width(static_cast<const Source*>(nullptr));
  if (!bound || !bound->convert(0, n, triplets) || !convert_source(*bound, 2, source) ||
      !bound->convert(2 + width, solve.tolerance, solve.max_iterations, other)) {
    return nullptr;
  }
  return finish(source, solve, other.has_value(), [&](bool second) {
    return SparseDistanceMatrix::from_triplets(n, second ? *other : triplets);
  });
}

}  // namespace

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
