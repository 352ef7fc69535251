/*
 * Extends each simplex of the previous dimension by larger vertices, over a dense or a sparse
 * matrix, and returns the simplices to keep along with the sorted columns left to reduce.
 * Engine::assemble filters what the matching for_each_upper_cofacet overload emits. Small inputs
 * take one pass on the calling thread; larger ones are cut into chunks that run on the pool. Chunk
 * results are joined in chunk order, so the kept list has the same order on both roads.
 */
#pragma once

// The columns of dimension b, generated once each from the facet without
// their largest vertex, with the cleared and apparent ones left out.

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "reduce/pairing.hpp"

namespace kyven::reduce {

namespace assemble_detail {

// Generates every b-simplex tau = sigma + {w} within the threshold with w
// above sigma's largest vertex, in descending w, and hands it to emit.
template <class Engine, class Emit>
void for_each_upper_cofacet(const Engine& engine, const distances::DistanceMatrix& matrix,
                            const Simplex& sigma, const std::vector<std::uint64_t>& vertices,
                            std::uint64_t b, Emit&& emit) {
  const std::uint64_t n = matrix.n;
  // A b-simplex needs b + 1 vertices; testing n == 0 first keeps n - 1 from wrapping around.
  if (n == 0 || n - 1 < b) {
    return;
  }
  const auto& binomial = engine.binomial;
  const double threshold = engine.threshold;
  // The index is a sum of binomials, so binomial(h, b) exceeds it exactly when h lies above
  // sigma's largest vertex. For sigma = {1, 3} and b = 2 the index is 3 + 1 = 4: h = 4 gives 6 and
  // is taken, h = 3 gives 3 and ends the loop. Adding h = 4 gives tau the index 4 + binomial(4, 3)
  // = 8.
  for (std::uint64_t h = n - 1; h >= b && binomial(h, b) > sigma.index; --h) {
    // h lies above every vertex of sigma, so row h holds all its distances in
    // either storage form.
    const double* row = matrix.square ? matrix.values.data() + h * n
                                      : matrix.values.data() + h * (h - 1) / 2;
    double diameter = sigma.diameter;
    bool within = true;
    for (std::uint64_t v : vertices) {
      const double d = row[v];
      // A distance equal to the threshold stays within it.
      if (d > threshold) {
        within = false;
        break;
      }
      diameter = std::max(diameter, d);
    }
    if (within) {
      emit(Simplex{diameter, sigma.index + binomial(h, b + 1)}, h);
    }
  }
}

template <class Engine, class Emit>
void for_each_upper_cofacet(const Engine& engine, const distances::SparseDistanceMatrix& matrix,
                            const Simplex& sigma, const std::vector<std::uint64_t>& vertices,
                            std::uint64_t b, Emit&& emit) {
  // Candidates start above sigma's largest vertex in the row of its smallest.
  const std::uint32_t* row = matrix.neighbors.data() + matrix.offsets[vertices[0]];
  const std::uint32_t* row_end = matrix.neighbors.data() + matrix.offsets[vertices[0] + 1];
  // An absolute position in neighbors, not one relative to the row. The search relies on ascending
  // rows: with a row 2, 5, 7, 9 and a largest vertex 5 it points at 7.
  const std::uint64_t first =
      matrix.offsets[vertices[0]] +
      static_cast<std::uint64_t>(
          std::upper_bound(row, row_end, static_cast<std::uint32_t>(vertices.back())) - row);
  distances::cofacet::for_each_common_neighbor(
      matrix, vertices, engine.threshold, first, [&](std::uint64_t w, double largest) {
        emit(Simplex{std::max(sigma.diameter, largest), sigma.index + engine.binomial(w, b + 1)}, w);
        return true;
      });
}

// Aims at four chunks per thread, each of 64 to 4096 simplices. The count must be at least 128 and
// threads at least 1, or share is zero and the division fails. For 10000 simplices and 8 threads
// the size is 10000 / 32 = 312; for 256 and 8, share is 2 and 32 is raised to 64.
inline std::uint64_t chunk_size(std::uint64_t count, std::uint64_t threads) {
  const std::uint64_t share = std::min(count / 128, threads);
  return std::clamp<std::uint64_t>(count / (4 * share), 64, 4096);
}

}  // namespace assemble_detail

template <class Field, class Matrix>
template <class List>
std::pair<SimplexList, typename Engine<Field, Matrix>::Columns> Engine<Field, Matrix>::assemble(
    const List& previous, std::uint64_t b, const PivotMap& pivots, bool keep) {
  const bool clearing = parameters->clearing && !pivots.empty();
  const bool apparent = parameters->apparent_pairs;

  // Engine::assemble_chunk
  auto assemble_chunk = [&](std::uint64_t first, std::uint64_t last, auto& kept,
                            Columns& columns) {
    PairScratch scratch;
    std::vector<std::uint64_t> vertices;
    std::vector<std::uint64_t> cofacet_vertices;
    for (std::uint64_t s = first; s < last; ++s) {
      const Simplex& sigma = previous[s];
      binomial.unrank(sigma.index, b - 1, n, vertices);
      assemble_detail::for_each_upper_cofacet(
          *this, *matrix, sigma, vertices, b, [&](const Simplex& tau, std::uint64_t w) {
            // Kept before either filter: a simplex that needs no column here can still be the
            // facet from which simplices of the next dimension are generated.
            if (keep) {
              kept.push_back(tau);
            }
            if (clearing && pivots.contains(tau.index)) {
              return;
            }
            if (apparent) {
              cofacet_vertices.assign(vertices.begin(), vertices.end());
              // w lies above all of sigma's vertices, so appending it keeps the list ascending.
              cofacet_vertices.push_back(w);
              if (zero_apparent(cofacet_vertices, tau.index, b, tau.diameter, scratch) ||
                  zero_apparent_facet(cofacet_vertices, tau.index, b, tau.diameter, scratch)) {
                return;
              }
            }
            columns.push_back(tau);
          });
    }
  };

  const std::uint64_t count = previous.size();
  const std::uint64_t threads = parameters->threads;
  SimplexList kept;
  Columns columns;
  // The bound of 256 also keeps chunk_size above its smallest valid count.
  if (!pool || threads < 2 || count < 256) {
    assemble_chunk(0, count, kept, columns);
    std::sort(columns.begin(), columns.end(), simplex::ColumnOrder{});
    return {std::move(kept), std::move(columns)};
  }
  const std::uint64_t size = assemble_detail::chunk_size(count, threads);
  // Rounds up, so a remainder gets its own chunk: 10000 simplices in chunks of 312 make 33, the
  // last holding 16.
  const std::uint64_t chunks = (count + size - 1) / size;
  // Chunks run in waves and each wave is joined before the next starts, so
  // only one wave's chunk results are held besides the joined lists.
  const std::uint64_t wave = 8 * threads;
  std::vector<Columns> chunk_kept(std::min(chunks, wave));
  std::vector<Columns> chunk_columns(std::min(chunks, wave));
  for (std::uint64_t first = 0; first < chunks; first += wave) {
    const std::uint64_t last = std::min(chunks, first + wave);
    on_pool([&] {
      // Each task writes only to the slot c - first, so the tasks need no lock.
      tbb::parallel_for(first, last, [&](std::uint64_t c) {
        assemble_chunk(c * size, std::min(count, (c + 1) * size), chunk_kept[c - first],
                       chunk_columns[c - first]);
      });
    });
    for (std::uint64_t c = first; c < last; ++c) {
      kept.append(chunk_kept[c - first]);
      // The slots are reused by the next wave; left uncleared, their contents would be joined a
      // second time.
      chunk_kept[c - first].clear();
      columns.insert(columns.end(), chunk_columns[c - first].begin(), chunk_columns[c - first].end());
      chunk_columns[c - first].clear();
    }
  }
  if (columns.size() >= 20000) {
    on_pool([&] { tbb::parallel_sort(columns.begin(), columns.end(), simplex::ColumnOrder{}); });
  } else {
    std::sort(columns.begin(), columns.end(), simplex::ColumnOrder{});
  }
  return {std::move(kept), std::move(columns)};
}

}  // namespace kyven::reduce
