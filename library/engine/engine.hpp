#pragma once

// Engine construction, the edge list and the run sequence. Including this
// header brings in every step of the engine.

#include <limits>

#include "engine/assemble.hpp"
#include "engine/dim0.hpp"
#include "engine/model.hpp"
#include "engine/serial.hpp"
#include "engine/parallel.hpp"

namespace kyven::engine {

template <class Field, class Matrix>
Result<Engine<Field, Matrix>> Engine<Field, Matrix>::new_in(
    const Matrix& matrix, const RipsParameters& parameters, Field field,
    core::pool::WorkerPool* pool) {
  const std::uint64_t n = matrix.n;
  double threshold;
  if (parameters.threshold) {
    threshold = *parameters.threshold;
  } else if constexpr (std::is_same_v<Matrix, distances::DistanceMatrix>) {
    threshold = matrix.enclosing_radius();
  } else {
    threshold = std::numeric_limits<double>::infinity();
  }
  if (threshold >= std::numeric_limits<double>::infinity()) {
    threshold = std::numeric_limits<double>::max();
  }
  const std::uint64_t maxdim = n == 0 ? 0 : std::min(parameters.max_dim, n - 1);

  // Indices of simplices with up to maxdim + 2 vertices must fit, and over
  // Z/p they must also fit above the coefficient bits. The largest index that
  // can occur is bounded by the largest binomial C(n, j), j <= maxdim + 2,
  // which is not always C(n, maxdim + 2).
  auto largest = combinadic::largest_binomial(n, maxdim + 2);
  if (!largest) {
    return fail(Error::index_overflow(n, maxdim));
  }
  if constexpr (std::is_same_v<Field, field::Fp>) {
    if ((*largest >> (64 - field.bits)) != 0) {
      return fail(Error::index_overflow(n, maxdim));
    }
  }
  auto binomial = combinadic::BinomialTable::create(n, maxdim + 2);
  if (!binomial) {
    return fail(binomial.error());
  }

  std::optional<adjacency::Adjacency> rows;
  if (maxdim >= 1 && parameters.apparent_pairs && parameters.adjacency_rows) {
    rows = adjacency::Adjacency::build_gated(matrix, threshold);
  }

  Engine engine;
  engine.binomial = std::move(*binomial);
  engine.field = std::move(field);
  engine.adjacency = std::move(rows);
  engine.matrix = &matrix;
  engine.parameters = &parameters;
  engine.n = n;
  engine.threshold = threshold;
  engine.maxdim = maxdim;
  engine.pool = pool;
  return engine;
}

template <class Field, class Matrix>
Result<Engine<Field, Matrix>> Engine<Field, Matrix>::create(const Matrix& matrix,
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

template <class Field, class Matrix>
typename Engine<Field, Matrix>::Columns Engine<Field, Matrix>::edges() const {
  Columns out;
  if constexpr (std::is_same_v<Matrix, distances::SparseDistanceMatrix>) {
    out.reserve(matrix->edge_count());
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t base = i < 2 ? 0 : binomial(i, 2);
      for (std::uint64_t k = matrix->offsets[i]; k < matrix->offsets[i + 1]; ++k) {
        const std::uint64_t j = matrix->neighbors[k];
        if (j >= i) {
          break;
        }
        const double d = matrix->distances[k];
        if (threshold >= d) {
          out.push_back(Simplex{d, base + j});
        }
      }
    }
  } else {
    for (std::uint64_t i = 1; i < n; ++i) {
      const std::uint64_t base = i < 2 ? 0 : binomial(i, 2);
      for (std::uint64_t j = 0; j < i; ++j) {
        const double d = matrix->get(i, j);
        if (threshold >= d) {
          out.push_back(Simplex{d, base + j});
        }
      }
    }
  }
  return out;
}

template <class Field, class Matrix>
void Engine<Field, Matrix>::run(Diagram& bars) {
  Columns edge_list = edges();
  Columns columns = dim0_pairs(edge_list, bars);
  SimplexList previous;
  previous.append(edge_list);
  Columns().swap(edge_list);
  PivotMap previous_pivots;
  for (std::uint64_t d = 1; d <= maxdim; ++d) {
    PivotMap pivots;
    if (const std::uint64_t workers = parallel_workers(columns.size()); workers != 0) {
      auto [map, found] = reduce_dimension_parallel(columns, d, previous_pivots, workers);
      pivots = std::move(map);
      bars.insert(bars.end(), found.begin(), found.end());
    } else {
      pivots = reduce_dimension_impl(columns, d, previous_pivots, bars, nullptr);
    }
    if (d < maxdim) {
      auto [kept, next] = assemble(previous, d + 1, pivots, d + 1 < maxdim);
      previous = std::move(kept);
      columns = std::move(next);
    }
    previous_pivots = std::move(pivots);
  }
}

}  // namespace kyven::engine
