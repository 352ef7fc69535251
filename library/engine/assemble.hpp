#pragma once

// The columns of dimension b, generated once each from the facet without
// their largest vertex, with the cleared and apparent ones left out.


#include "core/phase.hpp"
#include "engine/pairing.hpp"

namespace kyven::engine {

namespace assemble_detail {

inline std::uint64_t chunk_size(std::uint64_t count, std::uint64_t threads) {
  const std::uint64_t share = std::min(count / 128, threads);
  return std::clamp<std::uint64_t>(count / (4 * share), 64, 4096);
}

}  // namespace assemble_detail

template <field::Coeffs Field, Distances Matrix>
template <class List>
std::pair<SimplexList, typename Engine<Field, Matrix>::Columns> Engine<Field, Matrix>::assemble(
    const List& previous, std::uint64_t b, const PivotMap& pivots, bool keep) {
  const bool clearing = parameters->clearing && !pivots.empty();
  const bool apparent = parameters->apparent_pairs;

  // Assembles the previous simplices first .. last - 1 into kept and columns.
  auto assemble_chunk = [&](std::uint64_t first, std::uint64_t last, auto& kept,
                            Columns& columns) {
    PairScratch scratch;
    PairTable sigma_table;
    std::vector<std::uint64_t> vertices;
    std::vector<std::uint64_t> cofacet_vertices;
    std::vector<double> new_row(b);
    auto lookup = [this](std::uint64_t u, std::uint64_t v) { return matrix.distance(u, v); };
    for (std::uint64_t s = first; s < last; ++s) {
      step(assembly_step, b);
      const Simplex& sigma = previous[s];
      binomial.unrank(sigma.index, b - 1, n, vertices);
      bool sigma_table_ready = false;
      matrix.for_each_upper_cofacet(
          binomial, sigma, vertices, b, threshold, new_row, [&](const Simplex& tau, std::uint64_t w) {
            if (keep) {
              kept.push_back(tau);
            }
            if (clearing && pivots.contains(tau.index)) {
              return;
            }
            if (apparent) {
              // tau's distance table is sigma's plus the new vertex's row.
              if (!sigma_table_ready) {
                sigma_table.bring_to(sigma.index, b, sigma.diameter);
                sigma_table.fill(lookup, vertices, b);
                sigma_table_ready = true;
              }
              scratch.simplex_table.extend_upward(tau.index, sigma_table, new_row.data());
              cofacet_vertices.assign(vertices.begin(), vertices.end());
              cofacet_vertices.push_back(w);
              if (zero_apparent(cofacet_vertices, tau.index, b, tau.diameter, scratch) ||
                  zero_apparent_facet(cofacet_vertices, tau.index, b, tau.diameter, scratch)) {
                return;
              }
            }
            core::memory::make_room(columns, 1, "column list");
            columns.push_back(tau);
          });
    }
  };

  const std::uint64_t count = previous.size();
  const std::uint64_t threads = parameters->threads;
  SimplexList kept;
  Columns columns;
  if (!pool || threads < 2 || count < 256) {
    assemble_chunk(0, count, kept, columns);
    std::sort(columns.begin(), columns.end(), simplex::ColumnOrder{});
    return {std::move(kept), std::move(columns)};
  }
  const std::uint64_t size = assemble_detail::chunk_size(count, threads);
  const std::uint64_t chunks = (count + size - 1) / size;
  // Chunks run in waves and each wave is joined before the next starts, so
  // only one wave's chunk results are held besides the joined lists.
  const std::uint64_t wave = 8 * threads;
  core::phase::Timer chunking("assembly chunks", b);
  std::vector<Columns> chunk_kept(std::min(chunks, wave));
  std::vector<Columns> chunk_columns(std::min(chunks, wave));
  for (std::uint64_t first = 0; first < chunks; first += wave) {
    const std::uint64_t last = std::min(chunks, first + wave);
    pool->for_each_task(last - first, [&](std::uint64_t k) {
      const std::uint64_t c = first + k;
      assemble_chunk(c * size, std::min(count, (c + 1) * size), chunk_kept[k], chunk_columns[k]);
    });
    for (std::uint64_t c = first; c < last; ++c) {
      kept.append(chunk_kept[c - first]);
      chunk_kept[c - first].clear();
      core::memory::make_room(columns, chunk_columns[c - first].size(), "column list");
      columns.insert(columns.end(), chunk_columns[c - first].begin(), chunk_columns[c - first].end());
      chunk_columns[c - first].clear();
    }
  }
  chunking.stop();
  core::phase::Timer sorting("column sort", b);
  if (columns.size() >= 20000) {
    pool->sort(columns.begin(), columns.end(), simplex::ColumnOrder{});
  } else {
    std::sort(columns.begin(), columns.end(), simplex::ColumnOrder{});
  }
  return {std::move(kept), std::move(columns)};
}

}  // namespace kyven::engine
