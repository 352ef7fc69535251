/*
 * Builds sparse distance graphs from a vertex count and triplets, with library errors turned into
 * Failure values; the admitted overloads differ only in where their worker pool comes from.
 */
#include "common/graphs.hpp"

#include <utility>

#include "common/config.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"

namespace kyven::bindings::common::graphs {

Outcome<std::optional<SparseDistanceMatrix>> GraphInput::graph(bool admitted,
                                                               core::pool::WorkerPool* pool) const {
  return config::reported(SparseDistanceMatrix::from_admitted_triplets(admitted, n, triplets, pool));
}

Outcome<std::optional<SparseDistanceMatrix>> GraphInput::graph(
    bool admitted, const core::model::RipsParameters& configuration) const {
  // The pool is a local and goes away on return. try_get may give null, and the graph is then
  // built without a pool.
  core::pool::CallPool pool(configuration.threads);
  return graph(admitted, pool.try_get());
}

Outcome<std::optional<SparseDistanceMatrix>> GraphInput::graph(bool admitted,
                                                               pipeline::Run& run) const {
  return graph(admitted, run.pool().try_get());
}

Outcome<SparseDistanceMatrix> GraphInput::graph() const {
  return config::reported(SparseDistanceMatrix::from_triplets(n, triplets));
}

Outcome<std::vector<SparseDistanceMatrix>> update_graphs(
    std::uint64_t n, const std::vector<std::vector<distances::Triplet>>& batches) {
  std::vector<SparseDistanceMatrix> graphs;
  core::memory::make_room(graphs, batches.size(), "update graph list");
  for (const auto& triplets : batches) {
    // Gives an interrupt a chance to end the call before each list, however small the lists are.
    core::cancel::poll();
    auto graph = config::reported(SparseDistanceMatrix::from_triplets(n, triplets));
    // Returning here drops the graphs built so far: the caller gets the whole batch or none of it.
    if (!graph) {
      return std::unexpected(std::move(graph.error()));
    }
    graphs.push_back(std::move(*graph));
  }
  return graphs;
}

}  // namespace kyven::bindings::common::graphs
