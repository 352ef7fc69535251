/*
 * Builds a persistence index from a sparse distance graph. The graph's envelope is listed first, a
 * scope covering all of it is decomposed into a tree, and that tree is compiled into the root
 * node. The summary, a copy of the graph and the settings are then packed with the root. A failing
 * step returns its error, so no partial index gets out.
 */
#include <numeric>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "index/compile/decompose.hpp"
#include "index/compile/interface.hpp"
#include "index/model.hpp"
#include "index/summary.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::index {

namespace {

Result<PersistenceIndex> compiled(pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
                                  const IndexOptions& options, const CertificateLimits& limits) {
  // Both options are checked before any work on the graph; 2 is the smallest leaf size accepted.
  if (options.leaf_vertices < 2) {
    return fail(Error::invalid_input("index leaf_vertices must be at least 2"));
  }
  if (options.separator_search_limit == 0) {
    return fail(Error::invalid_input("index separator_search_limit must be positive"));
  }
  auto listed = envelope_of(graph);
  if (!listed) {
    return fail(std::move(listed.error()));
  }
  // Moving this pointer into the index later leaves the envelope itself in place.
  auto envelope = std::make_shared<const Envelope>(std::move(*listed));

  // One check covers both lists of the scope, before either is sized: 10 vertices and 30 envelope
  // entries ask for 40 values of 8 bytes.
  if (auto room = core::memory::check_allocation(graph.n + envelope->size(),
                                                 sizeof(std::uint64_t), "index root scope");
      !room) {
    return fail(std::move(room.error()));
  }
  decompose::Scope scope;
  scope.vertices.resize(graph.n);
  std::iota(scope.vertices.begin(), scope.vertices.end(), std::uint64_t{0});
  scope.edges.resize(envelope->size());
  std::iota(scope.edges.begin(), scope.edges.end(), std::uint64_t{0});
  decompose::SeparatorSearch search(options, *envelope);
  // The scope is given up here, and the search's counters are read for the summary only after this
  // call.
  decompose::TreeSpec tree = search.decompose(std::move(scope));

  // Holds the addresses of the caller's graph and limits, so both must outlive the compilation.
  const interface::NodeInputs inputs{&graph, *envelope, options.interface_policy, &limits};
  auto root = interface::compile_node(run, tree, inputs, {});
  if (!root) {
    return fail(std::move(root.error()));
  }

  PersistenceIndex index;
  index.summary.max_dim = run.parameters().max_dim;
  index.summary.separator_candidates = search.candidates_used;
  index.summary.search_complete = search.open;
  index.summary.interface_root = (*root)->mode() != InterfaceMode::Materialized;
  // Has to come before the root is moved into the index below.
  summary::summarize(**root, index.summary);
  // The index owns its copy of the graph, so room is checked first, at 12 bytes per neighbor where
  // a double takes 8.
  if (auto room = core::memory::check_allocation(graph.neighbors.size(),
                                                 sizeof(std::uint32_t) + sizeof(double),
                                                 "index graph copy");
      !room) {
    return fail(std::move(room.error()));
  }
  index.graph = std::make_shared<const distances::SparseDistanceMatrix>(graph);
  index.envelope = std::move(envelope);
  index.params = run.parameters();
  index.options = options;
  index.limits = limits;
  index.root = std::move(*root);
  return index;
}

}  // namespace

Result<PersistenceIndex> PersistenceIndex::compile(pipeline::Run& run,
                                                   const distances::SparseDistanceMatrix& graph,
                                                   const IndexOptions& options,
                                                   const CertificateLimits& limits) {
  return core::stop::guard([&] { return compiled(run, graph, options, limits); });
}

Result<PersistenceIndex> PersistenceIndex::compile(const distances::SparseDistanceMatrix& graph,
                                                   const RipsParameters& params,
                                                   const IndexOptions& options,
                                                   const CertificateLimits& limits) {
  // For callers without a run of their own; this one lasts only for the call.
  pipeline::Run run(params);
  return compile(run, graph, options, limits);
}

}  // namespace kyven::index
