/*
 * Computes a barcode together with the class spaces that explain its H1 bars. The request is
 * checked, the reduction settings are fixed, and the engine runs over the chosen field, leaving
 * bars and raw dimension 1 records. Those records become canonical spaces, whose class count must
 * match the H1 bars. For a collapsed graph the same path runs on the reduced graph, and the result
 * is then lifted to the input graph. The reduction and the class work share the caller's pool.
 */
#include "classes/persistence.hpp"

#include <utility>
#include <vector>

#include "classes/canonical.hpp"
#include "engine/engine.hpp"
#include "engine/instances.hpp"
#include "engine/solver.hpp"
#include "core/stop.hpp"

namespace kyven::classes::persistence {

using core::model::Diagram;
using core::model::RipsParameters;

namespace {

// The engine's run with a class record per bar of dimension 1, which is
// therefore reduced serially; every higher dimension is reduced in parallel
// where the engine's rule allows.
template <class Field>
Result<Reduction> reduce(const distances::SparseDistanceMatrix& graph,
                         const RipsParameters& reduction, Field field,
                         core::pool::CallPool& pool) {
  using FieldEngine = engine::Engine<Field, engine::representation::Sparse>;
  Reduction out;
  // A graph without vertices yields no bars and no records, and no engine is created for it.
  if (graph.n == 0) {
    return out;
  }
  auto engine = FieldEngine::create(graph, reduction, std::move(field), pool);
  if (!engine) {
    return fail(std::move(engine.error()));
  }
  // The callback hands the engine a place for records in dimension 1 and null in the others.
  engine->run(out.bars, [&out](std::uint64_t dim) { return dim == 1 ? &out.raw : nullptr; });
  core::model::canonicalize(out.bars);
  return out;
}

}  // namespace

// With max_dim 0 there would be no dimension 1 bars to explain. reduce_with_h1_classes does not
// repeat this test, so direct callers have to make it.
Result<void> check_request(const RipsParameters& parameters) {
  if (parameters.max_dim == 0) {
    return fail(Error::invalid_input("H1 classes require max_dim of at least 1"));
  }
  return {};
}

Result<Reduction> reduce_with_h1_classes(const distances::SparseDistanceMatrix& graph,
                                         const RipsParameters& parameters,
                                         core::pool::CallPool& pool) {
  // Every H1 column must be reduced in full to leave its representative:
  // no pair shortcuts, no split into blocks; clearing changes no
  // representative.
  RipsParameters reduction = parameters;
  reduction.factorization = core::model::FactorizationMode::Off;
  reduction.emergent_pairs = false;
  reduction.apparent_pairs = false;
  reduction.clearing = true;
  reduction.adjacency_rows = false;
  // The check sees the adjusted copy, and the run below takes its parameters and modulus from the
  // result rather than from the caller's.
  auto checked = engine::solver::check(reduction);
  if (!checked) {
    return fail(std::move(checked.error()));
  }
  return core::stop::guard([&] {
    // The field is a template argument of the engine, so the modulus picks between two
    // instantiations here.
    if (checked->modulus == 2) {
      return reduce(graph, checked->parameters, engine::field::Z2{}, pool);
    }
    return reduce(graph, checked->parameters, engine::field::Fp::create(checked->modulus), pool);
  });
}

Result<ExplainedDiagram> rips_persistence_with_classes_sparse(
    const distances::SparseDistanceMatrix& graph, const RipsParameters& parameters,
    core::pool::CallPool& pool) {
  if (auto request = check_request(parameters); !request) {
    return fail(std::move(request.error()));
  }
  auto reduction = reduce_with_h1_classes(graph, parameters, pool);
  if (!reduction) {
    return fail(std::move(reduction.error()));
  }
  // The class work of different scales shares the reduction's pool.
  core::pool::WorkerPool* workers =
      parameters.threads >= 2 && reduction->raw.size() >= 2 ? pool.try_get() : nullptr;
  // The raw records are moved out here, so the choice of workers above has to read their number
  // first. The bars stay behind for the count and the result.
  auto spaces = core::stop::guard([&] {
    return canonical::canonical_spaces(graph, parameters.modulus, std::move(reduction->raw),
                                       workers);
  });
  if (!spaces) {
    return fail(std::move(spaces.error()));
  }
  std::uint64_t intervals = 0;
  for (const auto& bar : reduction->bars) {
    intervals += bar.dim == 1 ? 1 : 0;
  }
  std::uint64_t classes = 0;
  for (const auto& space : *spaces) {
    classes += space.classes.size();
  }
  // Each H1 bar needs one basis class. Three bars of which two are equal should give one space of
  // 2 classes and one of 1, so 3 on both sides.
  if (intervals != classes) {
    return fail(Error::invalid_input("H1 reduction returned {} intervals but {} basis classes",
                                     intervals, classes));
  }
  return ExplainedDiagram{std::move(reduction->bars), std::move(*spaces)};
}

Result<ExplainedDiagram> explain_collapsed(const collapse::model::CollapsedRips& collapsed,
                                           const RipsParameters& parameters,
                                           core::pool::CallPool& pool) {
  // The copy takes the certificate's terminal level as its threshold and turns edge collapse off,
  // since the graph passed on is already reduced. The ids found on it are provisional: the lift
  // computes them anew on the input graph.
  RipsParameters reduced = parameters;
  reduced.threshold = collapsed.certificate.terminal_level;
  reduced.collapse_edges = false;
  auto explained = rips_persistence_with_classes_sparse(collapsed.reduced, reduced, pool);
  if (!explained) {
    return fail(std::move(explained.error()));
  }
  return lift_h1_classes(collapsed, std::move(*explained));
}

Result<ExplainedDiagram> rips_persistence_with_classes_sparse(
    const distances::SparseDistanceMatrix& graph, const RipsParameters& parameters) {
  // Serves callers without a pool of their own; it lives until the call returns.
  core::pool::CallPool pool(parameters.threads);
  return rips_persistence_with_classes_sparse(graph, parameters, pool);
}

}  // namespace kyven::classes::persistence
