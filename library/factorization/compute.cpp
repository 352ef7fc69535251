/*
 * Computes the barcode of a sparse graph either in one engine run or split by biconnected blocks.
 * On the split road a run on the whole graph with max_dim 0 gives the bars of dimension 0, and
 * each cyclic block is then reduced alone for its bars of dimension 1 and up. Acyclic blocks are
 * skipped, since a lone edge closes no cycle. The joined bars are put in canonical order at the
 * end. All engine runs share the caller's pool, so blocks solved side by side run with one thread
 * each.
 */
#include "factorization/compute.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "core/cancel.hpp"
#include "core/phase.hpp"
#include "core/stop.hpp"


namespace kyven::factorization {

Result<std::vector<Bar>> solve_block(const std::vector<std::uint64_t>& block,
                                     const std::vector<distances::Triplet>& edges,
                                     const engine::solver::Checked& checked, double threshold,
                                     std::uint64_t threads, core::pool::CallPool& pool) {
  // The block's own numbering keeps the order of the graph's ids.
  const std::vector<std::uint64_t> vertices = decomposition::block_vertices(block, edges);
  // Maps a graph id to its rank among the block's ascending vertices: with vertices 3, 7 and 9, id
  // 7 becomes 1. Because ranks keep the order of the ids, an edge with i < j still has i < j after
  // the mapping.
  auto local = [&](std::uint64_t v) {
    auto found = std::lower_bound(vertices.begin(), vertices.end(), v);
    if (found == vertices.end() || *found != v) {
      throw std::logic_error("block contains its edge endpoint");
    }
    return static_cast<std::uint64_t>(found - vertices.begin());
  };
  std::vector<distances::Triplet> triplets;
  triplets.reserve(block.size());
  for (std::uint64_t e : block) {
    triplets.push_back({local(edges[e].i), local(edges[e].j), edges[e].d});
  }
  auto graph = distances::SparseDistanceMatrix::from_triplets(vertices.size(), triplets);
  if (!graph) {
    return fail(graph.error());
  }
  // A copy, so the settings changed for this block do not leak into the checked parameters that
  // other blocks read, possibly at the same time.
  engine::solver::Checked block_run = checked;
  block_run.parameters.threshold = threshold;
  block_run.parameters.threads = threads;
  block_run.parameters.collapse_edges = false;
  block_run.parameters.factorization = core::model::FactorizationMode::Off;
  auto bars = engine::solver::compute_in(*graph, block_run, pool);
  if (!bars) {
    return fail(bars.error());
  }
  // Dimension 0 is dropped because blocks share vertices and would count them twice: two triangles
  // meeting at one vertex have 5 vertices, but their blocks hold 3 each, 6 in all. The whole-graph
  // run supplies these bars instead.
  std::vector<Bar> higher;
  std::copy_if(bars->begin(), bars->end(), std::back_inserter(higher),
               [](const Bar& bar) { return bar.dim != 0; });
  return higher;
}

Result<std::vector<std::vector<Bar>>> solve_cyclic_blocks(
    const std::vector<std::vector<std::uint64_t>>& blocks,
    const std::vector<distances::Triplet>& edges, const engine::solver::Checked& checked,
    double threshold, core::pool::CallPool& pool) {
  const std::uint64_t threads = checked.parameters.threads;
  std::vector<std::vector<Bar>> results(blocks.size());
  // Serial road: with a single block there is nothing to run side by side, so it gets the full
  // thread count instead of one.
  if (threads < 2 || blocks.size() < 2) {
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      core::cancel::poll();
      auto bars = solve_block(blocks[b], edges, checked, threshold, threads, pool);
      if (!bars) {
        return fail(bars.error());
      }
      results[b] = std::move(*bars);
    }
    return results;
  }
  auto workers = pool.get();
  if (!workers) {
    return fail(workers.error());
  }
  // Once a block has failed no block after it starts; blocks before it still
  // run, so the error reported is that of the lowest failing block whatever
  // the scheduling.
  std::vector<std::optional<Error>> errors(blocks.size());
  // Starts one past the last block index, which stands for no failure.
  std::atomic<std::size_t> lowest_failure{blocks.size()};
  (*workers)->for_each_task(blocks.size(), [&](std::uint64_t b) {
    // Strictly greater, because a block before the lowest failure so far may fail too and must
    // then replace it.
    if (b > lowest_failure.load(std::memory_order_acquire)) {
      return;
    }
    // One thread each: the blocks share the pool, none asks for it.
    auto bars = solve_block(blocks[b], edges, checked, threshold, 1, pool);
    if (bars) {
      results[b] = std::move(*bars);
      return;
    }
    // Each task writes only its own slot of results and errors, so neither vector needs a lock.
    errors[b] = bars.error();
    std::size_t current = lowest_failure.load(std::memory_order_acquire);
    // Lowers the shared minimum without a lock. If block 5 fails first and then block 2, 2 < 5
    // replaces it; in the other order 5 < 2 is false and 2 stays. A failed exchange reloads
    // current, so the comparison is made again with the newer value.
    while (b < current &&
           !lowest_failure.compare_exchange_weak(current, b, std::memory_order_acq_rel)) {
    }
  });
  if (const std::size_t failed = lowest_failure.load(); failed < blocks.size()) {
    return fail(*errors[failed]);
  }
  return results;
}

bool splits(const decomposition::Decomposition& split, core::model::FactorizationMode mode) {
  using core::model::FactorizationMode;
  if (mode == FactorizationMode::Force) {
    return true;
  }
  // Integer form of largest <= 9/10 of the cyclic edges. With 20 cyclic edges a largest block of
  // 18 splits (180 >= 180) and one of 19 does not (180 < 190). The 128-bit products cannot
  // overflow.
  return mode == FactorizationMode::Auto && split.cyclic_blocks >= 2 &&
         static_cast<unsigned __int128>(split.cyclic_edges) * 9 >=
             static_cast<unsigned __int128>(split.largest_cyclic_block) * 10;
}

Result<Diagram> compute_sparse(const distances::SparseDistanceMatrix& matrix,
                               const engine::solver::Checked& checked,
                               core::pool::CallPool& pool) {
  using core::model::FactorizationMode;
  const RipsParameters& parameters = checked.parameters;
  // Without bars above dimension 0 the blocks would contribute nothing, so the graph is not
  // decomposed at all.
  if (parameters.max_dim == 0 || parameters.factorization == FactorizationMode::Off) {
    return engine::solver::compute_in(matrix, checked, pool);
  }
  // A checked threshold is absent or non-negative.
  const double t = parameters.threshold.value_or(std::numeric_limits<double>::infinity());
  // decompose needs a finite threshold; the largest double still lets every finite distance pass.
  const double working = std::isfinite(t) ? t : std::numeric_limits<double>::max();
  core::phase::Timer decomposing("decomposition");
  const decomposition::Decomposition split = decomposition::decompose(matrix, working);
  decomposing.stop();
  if (!splits(split, parameters.factorization)) {
    return engine::solver::compute_in(matrix, checked, pool);
  }
  // Only the dimension and the factorization mode change here; threshold and threads stay as the
  // caller set them.
  engine::solver::Checked zero = checked;
  zero.parameters.max_dim = 0;
  zero.parameters.factorization = FactorizationMode::Off;
  auto bars = engine::solver::compute_in(matrix, zero, pool);
  if (!bars) {
    return fail(bars.error());
  }
  std::vector<std::vector<std::uint64_t>> cyclic;
  for (const auto& block : split.blocks) {
    if (decomposition::block_is_cyclic(block, split.edges)) {
      cyclic.push_back(block);
    }
  }
  auto higher = core::stop::guard(
      [&] { return solve_cyclic_blocks(cyclic, split.edges, checked, working, pool); });
  if (!higher) {
    return fail(higher.error());
  }
  Diagram diagram = std::move(*bars);
  for (const auto& block_bars : *higher) {
    diagram.insert(diagram.end(), block_bars.begin(), block_bars.end());
  }
  // Bars were appended block by block after those of dimension 0, so the order still depends on
  // the split until this call.
  core::model::canonicalize(diagram);
  return diagram;
}

Result<Diagram> compute_sparse(const distances::SparseDistanceMatrix& matrix,
                               const RipsParameters& parameters) {
  // Checking first gives the first error every road reports: the threshold
  // and the modulus come before any decomposition or engine run.
  auto checked = engine::solver::check(parameters);
  if (!checked) {
    return fail(checked.error());
  }
  core::pool::CallPool pool(parameters.threads);
  return compute_sparse(matrix, *checked, pool);
}

}  // namespace kyven::factorization
