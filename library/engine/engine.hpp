#pragma once

// The Vietoris-Rips engine: the exact barcode of a dense matrix or a sparse
// graph over Z/2 or Z/p. Here, the engine's construction, the edge list and
// the run sequence; including this header brings in every step of the
// engine and its entry points. Its headers:
//   engine/solver.hpp          the entry points: the parameters checked once,
//                              then the diagram of a dense matrix or a graph
//   engine/model.hpp           the engine class template
//   engine/engine.hpp          (here) construction, the edge list and the
//                              run sequence with its per-dimension hook, for
//                              the modules that drive the steps themselves
//   engine/instances.hpp       the six compiled instances
//   engine/field.hpp           the packed coefficient fields (Coeffs)
//   engine/representation.hpp  the distance representations (Distances)
//   engine/simplex.hpp         a simplex as its diameter and index
//   engine/combinadic.hpp      indices in the combinatorial number system
//   engine/index_map.hpp       the hash maps keyed by simplex index or
//                              edge that grow with a run, on core's
//                              guarded map
//   engine/union_find.hpp      the union-find of dimension 0
//   engine/forest.hpp          the minimum spanning forest of a graph's
//                              edges within a threshold, by Kruskal's
//                              algorithm, its order of equal weights chosen
//   engine/adjacency.hpp       the bit rows of the thresholded graph
//   engine/dim0.hpp            dimension 0
//   engine/pairing.hpp         bounded cofacets, partners, apparent pairs
//   engine/assemble.hpp        the columns of a dimension
//   engine/column.hpp          the working coboundary of a column
//   engine/heap.hpp            the four-ary heap a column starts as
//   engine/serial.hpp          the serial reduction of a dimension
//   engine/parallel.hpp        the parallel reduction with pivot ownership
//   engine/watch.hpp           the most expensive columns, for the benchmarks
// Errors are InvalidInput and IndexOverflow (the run's indices do not fit);
// its working structures pass the memory gate.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>

#include "core/phase.hpp"
#include "engine/assemble.hpp"
#include "engine/dim0.hpp"
#include "engine/model.hpp"
#include "engine/serial.hpp"
#include "engine/parallel.hpp"
#include "engine/solver.hpp"

namespace kyven::engine {

template <field::Coeffs Field, Distances Matrix>
Result<Engine<Field, Matrix>> Engine<Field, Matrix>::new_in(
    const Source& matrix, const RipsParameters& parameters, Field field,
    core::pool::WorkerPool* pool) {
  const Matrix view(matrix);
  const std::uint64_t n = view.vertex_count();
  // Always finite, so that a pair at distance +infinity is never an edge.
  const double threshold = distances::edge_bound(
      parameters.threshold ? *parameters.threshold : view.threshold_when_absent());
  const std::uint64_t maxdim = n == 0 ? 0 : std::min(parameters.max_dim, n - 1);

  if (auto fits = check_index_space(n, parameters.max_dim, field); !fits) {
    return fail(std::move(fits.error()));
  }
  auto binomial = combinadic::BinomialTable::create(n, maxdim + 2);
  if (!binomial) {
    return fail(binomial.error());
  }

  std::shared_ptr<const adjacency::Adjacency> rows;
  if (maxdim >= 1 && parameters.apparent_pairs && parameters.adjacency_rows) {
    core::phase::Timer timer("adjacency rows");
    if (auto built = adjacency::Adjacency::build_gated(matrix, threshold)) {
      rows = std::make_shared<const adjacency::Adjacency>(std::move(*built));
    }
  }

  Engine engine;
  engine.binomial = std::move(*binomial);
  engine.field = std::move(field);
  engine.adjacency = std::move(rows);
  engine.matrix = view;
  if constexpr (std::is_same_v<Matrix, representation::Sparse>) {
    // The rows built for dimension 0 are kept for the run anyway: the
    // cofacet walks find common neighbours in them too.
    engine.matrix.use_rows(engine.adjacency.get(), threshold);
  }
  engine.parameters = &parameters;
  engine.n = n;
  engine.threshold = threshold;
  engine.maxdim = maxdim;
  engine.pool = pool;
  return engine;
}

template <field::Coeffs Field, Distances Matrix>
Result<Engine<Field, Matrix>> Engine<Field, Matrix>::create(const Source& matrix,
                                                            const RipsParameters& parameters,
                                                            Field field,
                                                            core::pool::CallPool& pool) {
  core::pool::WorkerPool* workers = nullptr;
  if (parameters.threads >= 2) {
    auto borrowed = pool.get();
    if (!borrowed) {
      return fail(borrowed.error());
    }
    workers = *borrowed;
  }
  return new_in(matrix, parameters, std::move(field), workers);
}

template <field::Coeffs Field, Distances Matrix>
typename Engine<Field, Matrix>::Columns Engine<Field, Matrix>::edges() const {
  auto edge = [&](std::uint64_t i, std::uint64_t j, double d) {
    return Simplex{d, (i < 2 ? 0 : binomial(i, 2)) + j};
  };
  const bool parallel = pool != nullptr && parameters->threads >= 2 && n >= edge_rows_in_parallel;
  if (!parallel) {
    std::uint64_t count = 0;
    matrix.for_each_edge(threshold, [&](std::uint64_t, std::uint64_t, double) { ++count; });
    Columns out;
    core::memory::require(count, sizeof(Simplex), "edge list");
    out.reserve(count);
    matrix.for_each_edge(threshold, [&](std::uint64_t i, std::uint64_t j, double d) {
      out.push_back(edge(i, j, d));
    });
    return out;
  }
  // Blocks of rows holding about as many pairs each (row i holds i): each
  // block's edges are counted, then written from the block's offset, so
  // that the list is the serial one, in the same order.
  const std::uint64_t blocks = 16 * parameters->threads;
  std::vector<std::uint64_t> bounds(blocks + 1, n);
  for (std::uint64_t k = 0; k < blocks; ++k) {
    const double share = std::sqrt(static_cast<double>(k) / static_cast<double>(blocks));
    bounds[k] = std::min(n, static_cast<std::uint64_t>(share * static_cast<double>(n)));
  }
  std::vector<std::uint64_t> offsets(blocks + 1, 0);
  pool->for_each_task(blocks, [&](std::uint64_t k) {
    std::uint64_t count = 0;
    matrix.for_each_edge_in_rows(threshold, bounds[k], bounds[k + 1],
                                 [&](std::uint64_t, std::uint64_t, double) { ++count; });
    offsets[k + 1] = count;
  });
  for (std::uint64_t k = 0; k < blocks; ++k) {
    offsets[k + 1] += offsets[k];
  }
  core::memory::require(offsets[blocks], sizeof(Simplex), "edge list");
  Columns out(offsets[blocks]);
  pool->for_each_task(blocks, [&](std::uint64_t k) {
    Simplex* at = out.data() + offsets[k];
    matrix.for_each_edge_in_rows(threshold, bounds[k], bounds[k + 1],
                                 [&](std::uint64_t i, std::uint64_t j, double d) {
                                   *at++ = edge(i, j, d);
                                 });
  });
  return out;
}

template <field::Coeffs Field, Distances Matrix>
SimplexList Engine<Field, Matrix>::edge_copy(const Columns& edges) const {
  SimplexList out;
  core::memory::require(edges.size(), sizeof(Simplex), "edge list");
  out.resize_for_overwrite(edges.size());
  auto copy_block = [&](std::uint64_t b) {
    const std::size_t first = b * SimplexList::block_size;
    const std::size_t count = std::min(SimplexList::block_size, edges.size() - first);
    std::copy_n(edges.begin() + static_cast<std::ptrdiff_t>(first), count, out.block(b));
  };
  if (pool != nullptr && parameters->threads >= 2 && out.block_count() >= 2) {
    pool->for_each_task(out.block_count(), copy_block);
  } else {
    for (std::uint64_t b = 0; b < out.block_count(); ++b) {
      core::cancel::poll();
      copy_block(b);
    }
  }
  return out;
}

template <field::Coeffs Field, Distances Matrix>
void Engine<Field, Matrix>::run(Diagram& bars) {
  run(bars, [](std::uint64_t) -> std::vector<RawH1Class>* { return nullptr; });
}

template <field::Coeffs Field, Distances Matrix>
template <class Records>
void Engine<Field, Matrix>::run(Diagram& bars, Records&& records) {
  core::phase::Timer listing("edge list");
  Columns edge_list = edges();
  listing.stop();
  core::phase::Timer zero("dimension 0");
  Columns columns = dim0_pairs(edge_list, bars);
  zero.stop();
  core::phase::Timer keeping("edge copy");
  SimplexList previous = edge_copy(edge_list);
  Columns().swap(edge_list);
  keeping.stop();
  PivotMap previous_pivots;
  // The records of the next dimension, when they were asked ahead.
  bool asked = false;
  std::vector<RawH1Class>* ahead = nullptr;
  for (std::uint64_t d = 1; d <= maxdim; ++d) {
    core::cancel::poll();
    PivotMap pivots;
    core::phase::Timer reducing("reduction", d);
    std::vector<RawH1Class>* const recorded = asked ? ahead : records(d);
    asked = false;
    const std::uint64_t workers = recorded == nullptr ? parallel_workers(columns.size()) : 0;
    if (workers != 0 && d < maxdim && assembles_in_parallel(previous.size())) {
      // The next dimension is assembled by the workers the reduction leaves
      // idle: its few long columns hold one worker each, the others would
      // wait for them. When it is the last, with no records, they may go on
      // to reduce it.
      bool last = false;
      if (d + 1 == maxdim) {
        ahead = records(d + 1);
        asked = true;
        last = ahead == nullptr;
      }
      Beside beside = reduce_beside(columns, d, previous_pivots, previous, d + 1 < maxdim, last);
      bars.insert(bars.end(), beside.bars.begin(), beside.bars.end());
      reducing.stop();
      core::phase::Timer releasing("release", d);
      previous = std::move(beside.kept);
      columns = std::move(beside.next);
      previous_pivots = std::move(beside.pivots);
      if (beside.reduced) {
        break;
      }
      continue;
    }
    if (workers != 0) {
      auto [map, found] = reduce_dimension_parallel(columns, d, previous_pivots, workers);
      pivots = std::move(map);
      bars.insert(bars.end(), found.begin(), found.end());
    } else {
      pivots = reduce_dimension_impl(columns, d, previous_pivots, bars, recorded);
    }
    reducing.stop();
    if (d < maxdim) {
      core::phase::Timer assembling("assembly", d + 1);
      auto [kept, next] = assemble(previous, d + 1, pivots, d + 1 < maxdim);
      assembling.stop();
      core::phase::Timer releasing("release", d);
      previous = std::move(kept);
      columns = std::move(next);
    }
    core::phase::Timer releasing("release", d);
    previous_pivots = std::move(pivots);
  }
  core::phase::Timer releasing("release", maxdim + 1);
  previous = SimplexList();
  Columns().swap(columns);
  previous_pivots = PivotMap();
}

}  // namespace kyven::engine
