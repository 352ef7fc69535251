/*
 * Tests each edge against the graph as earlier removals left it and takes a removable one out at
 * once. Dirty flags carry the work from one removal to later tests: marking flags the edges that
 * may have become removable, and where a marking gives up, the next pass goes back to testing
 * every live edge. The matrix overloads prepare their input and then join the path of an already
 * prepared one.
 */
#include "collapse/execution.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "collapse/domination.hpp"
#include "core/cancel.hpp"
#include "core/stop.hpp"

namespace kyven::collapse::execution {

namespace {

Result<model::CollapsedRips> serial_passes(preparation::PreparedCollapse prepared) {
  std::vector<preparation::EdgeRec>& edges = prepared.edges;
  preparation::Adjacency& adjacency = prepared.adjacency;
  const double terminal_level = prepared.terminal_level;
  const std::uint64_t count = edges.size();
  domination::DirtyFlags dirty(adjacency.vertex_count(), count);
  domination::Scratch scratch;
  std::vector<model::RemovalStep> steps;
  model::CollapseStatistics statistics = preparation::starting_statistics(prepared);

  // No removal has marked anything before the first pass, so that pass has to test every live
  // edge.
  bool full = true;
  for (bool removed = count > 0; removed;) {
    ++statistics.passes;
    removed = false;
    bool next_full = false;
    for (std::uint64_t e = 0; e < count; ++e) {
      if (e % preparation::poll_edges == 0) {
        core::cancel::poll();
      }
      preparation::EdgeRec& edge = edges[e];
      if (!edge.live) {
        continue;
      }
      if (!full && !dirty.test(e, edge.u, edge.v)) {
        continue;
      }
      // Cleared before the test, so a later removal can flag the edge again for the next pass. An
      // edge further on that gets flagged is still reached in this pass.
      dirty.clear(e, edge.u, edge.v);
      ++statistics.edge_tests;
      const auto witness =
          domination::test_edge(adjacency, edge.u, edge.v, scratch, edge.value, terminal_level);
      statistics.largest_common_neighbourhood =
          std::max<std::uint64_t>(statistics.largest_common_neighbourhood, scratch.common.size());
      if (!witness) {
        continue;
      }
      // The marking reads the lists while they still hold this edge, so it comes after the live
      // flag is cleared and before the entries go. The witness points into the scratch and has to
      // be recorded before the next test.
      edge.live = false;
      if (!dirty.mark(adjacency, edge.u, edge.v, scratch)) {
        next_full = true;
      }
      adjacency.remove(edge.u, edge.v);
      preparation::record_removal(steps, statistics, edge,
                                  {model::PositionKind::Pass, statistics.passes}, *witness);
      removed = true;
    }
    full = next_full;
  }
  // No edges: one pass that considers nothing.
  statistics.passes = std::max<std::uint64_t>(statistics.passes, 1);
  return preparation::finish(std::move(prepared),
                             preparation::Outcome::of(core::model::CollapseSchedule::Serial),
                             std::move(steps), statistics);
}

template <class Matrix>
Result<model::CollapsedRips> prepare_and_collapse(const Matrix& matrix,
                                                  std::optional<double> threshold) {
  auto prepared = preparation::prepare(matrix, threshold);
  if (!prepared) {
    return fail(std::move(prepared.error()));
  }
  return collapse_prepared(std::move(*prepared));
}

}  // namespace

Result<model::CollapsedRips> collapse_prepared(preparation::PreparedCollapse prepared) {
  return core::stop::guard([&] { return serial_passes(std::move(prepared)); });
}

Result<model::CollapsedRips> collapse_impl(const distances::SparseDistanceMatrix& graph,
                                           std::optional<double> threshold) {
  return prepare_and_collapse(graph, threshold);
}

Result<model::CollapsedRips> collapse_impl(const distances::DistanceMatrix& matrix,
                                           std::optional<double> threshold) {
  return prepare_and_collapse(matrix, threshold);
}

}  // namespace kyven::collapse::execution
