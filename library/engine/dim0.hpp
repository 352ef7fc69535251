#pragma once

// Dimension 0 by union-find over the edges in filtration order; the cycle
// edges that no apparent pair settles become the columns of dimension 1.

#include <algorithm>
#include <bit>
#include <limits>


#include "core/phase.hpp"
#include "engine/pairing.hpp"
#include "engine/union_find.hpp"

namespace kyven::engine {

namespace dim0_detail {

using simplex::u128;

// Ascending keys: diameter ascending, then index descending.
inline u128 edge_key(const Simplex& edge) {
  return (static_cast<u128>(std::bit_cast<std::uint64_t>(edge.diameter)) << 64) | ~edge.index;
}
inline double key_diameter(u128 key) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(key >> 64));
}
inline std::uint64_t key_index(u128 key) { return ~static_cast<std::uint64_t>(key); }

struct CycleRecord {
  double diameter;
  std::uint64_t index;
  std::uint64_t u;
  std::uint64_t v;
};

// Slices of min(4096, max(64, count / (4 w))) items.
inline std::uint64_t slice_length(std::uint64_t count, std::uint64_t workers) {
  return std::min<std::uint64_t>(4096, std::max<std::uint64_t>(64, count / (4 * workers)));
}

}  // namespace dim0_detail

template <field::Coeffs Field, Distances Matrix>
typename Engine<Field, Matrix>::Columns Engine<Field, Matrix>::dim0_pairs(const Columns& edges,
                                                                          Diagram& bars) {
  using namespace dim0_detail;
  const std::uint64_t edge_count = edges.size();
  const std::uint64_t cycles =
      n == 0 ? edge_count : (edge_count >= n - 1 ? edge_count - (n - 1) : 0);
  const std::uint64_t threads = parameters->threads;
  const bool parallel = pool != nullptr && threads >= 2;

  // The edge keys in filtration order.
  core::phase::Timer sorting("edge sort");
  core::memory::require(edge_count, sizeof(u128), "edge list");
  const core::memory::Storage<u128> keys = core::memory::make_storage<u128>(edge_count);
  if (parallel) {
    pool->sort_keys(edges.begin(), edges.end(), keys.get(), edge_key, std::less<u128>{});
  } else {
    for (std::uint64_t e = 0; e < edge_count; ++e) {
      keys[e] = edge_key(edges[e]);
    }
    std::sort(keys.get(), keys.get() + edge_count);
  }
  sorting.stop();

  union_find::UnionFind components(n);
  Columns columns;
  std::vector<std::uint64_t> pair_vertices;
  PairScratch scratch;

  // Once the components are one, every later edge closes a cycle: the
  // finds are skipped.
  std::uint64_t separate = n;
  // Union-find on one edge; returns whether it closes a cycle.
  auto merge = [&](double diameter, std::uint64_t u, std::uint64_t v) {
    if (separate <= 1) {
      return true;
    }
    const std::uint64_t ru = components.find(u);
    const std::uint64_t rv = components.find(v);
    if (ru == rv) {
      return true;
    }
    if (diameter > 0.0) {
      bars.push_back(Bar{0, 0.0, diameter});
    }
    components.unite(ru, rv);
    --separate;
    return false;
  };
  auto essential_bars = [&] {
    for (std::uint64_t v = 0; v < n; ++v) {
      if (components.find(v) == v) {
        bars.push_back(Bar{0, 0.0, std::numeric_limits<double>::infinity()});
      }
    }
  };
  auto is_apparent = [&](const CycleRecord& record, PairScratch& own, std::vector<std::uint64_t>& own_vertices) {
    own_vertices.assign({record.u, record.v});
    return zero_apparent(own_vertices, record.index, 1, record.diameter, own).has_value();
  };

  if (!adjacency) {
    // Without adjacency rows: cycle edges are tested by a cofacet search,
    // deferred and run in parallel when there are many.
    const bool deferred = parallel && cycles > 127;
    std::vector<CycleRecord> pending;
    for (std::uint64_t e = 0; e < edge_count; ++e) {
      if (e % 4096 == 0) {
        step(reduction_step, 0);
      }
      const u128 key = keys[e];
      const double diameter = key_diameter(key);
      const std::uint64_t index = key_index(key);
      binomial.unrank(index, 1, n, pair_vertices);
      const std::uint64_t u = pair_vertices[0];
      const std::uint64_t v = pair_vertices[1];
      if (!merge(diameter, u, v) || maxdim < 1) {
        continue;
      }
      CycleRecord record{diameter, index, u, v};
      if (deferred) {
        pending.push_back(record);
      } else if (!parameters->apparent_pairs || !is_apparent(record, scratch, pair_vertices)) {
        columns.push_back(Simplex{diameter, index});
      }
    }
    essential_bars();
    if (deferred) {
      // The deferred apparent-pair tests, and the columns they leave.
      const std::uint64_t count = pending.size();
      if (!parameters->apparent_pairs) {
        for (const CycleRecord& record : pending) {
          columns.push_back(Simplex{record.diameter, record.index});
        }
      } else if (count < 128) {
        for (const CycleRecord& record : pending) {
          if (!is_apparent(record, scratch, pair_vertices)) {
            columns.push_back(Simplex{record.diameter, record.index});
          }
        }
      } else {
        const std::uint64_t workers = std::min(count / 64, threads);
        const std::uint64_t slice = slice_length(count, workers);
        std::vector<std::uint8_t> keep(count, 0);
        pool->for_each_task((count + slice - 1) / slice, [&](std::uint64_t s) {
          PairScratch own;
          std::vector<std::uint64_t> own_vertices;
          const std::uint64_t end = std::min(count, (s + 1) * slice);
          for (std::uint64_t r = s * slice; r < end; ++r) {
            keep[r] = !is_apparent(pending[r], own, own_vertices);
          }
        });
        for (std::uint64_t r = 0; r < count; ++r) {
          if (keep[r]) {
            columns.push_back(Simplex{pending[r].diameter, pending[r].index});
          }
        }
      }
    }
  } else {
    // With adjacency rows: edges enter the incremental rows a chunk at a time
    // (never separating equal diameters), and a cycle edge is tested on two
    // bit rows.
    const std::uint64_t workers =
        (parallel && cycles >= 64) ? std::min(cycles / 64, threads) : 1;
    const bool chunked_parallel = workers >= 2;
    const std::uint64_t chunk_length = chunked_parallel ? 65536 : 512;
    adjacency::Rows rows(n);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ends;
    std::vector<std::uint64_t> pending;
    std::vector<std::uint8_t> keep;
    std::uint64_t start = 0;
    while (start < edge_count) {
      step(reduction_step, 0);
      std::uint64_t end = std::min(start + chunk_length, edge_count);
      while (end < edge_count &&
             static_cast<std::uint64_t>(keys[end] >> 64) == static_cast<std::uint64_t>(keys[end - 1] >> 64)) {
        ++end;
      }
      const std::uint64_t length = end - start;
      // The ends of the chunk's edges.
      ends.resize(length);
      auto decode = [&](std::uint64_t first, std::uint64_t last, std::vector<std::uint64_t>& buffer) {
        for (std::uint64_t e = first; e < last; ++e) {
          binomial.unrank(key_index(keys[start + e]), 1, n, buffer);
          ends[e] = {buffer[0], buffer[1]};
        }
      };
      if (chunked_parallel) {
        const std::uint64_t slice = slice_length(length, workers);
        pool->for_each_task((length + slice - 1) / slice, [&](std::uint64_t s) {
          std::vector<std::uint64_t> buffer;
          decode(s * slice, std::min(length, (s + 1) * slice), buffer);
        });
      } else {
        decode(0, length, pair_vertices);
      }
      if (chunked_parallel) {
        // Rows never share a word: each task sets the bits of its own rows.
        pool->for_each_task(workers, [&](std::uint64_t part) {
          const std::uint64_t low = part * n / workers;
          const std::uint64_t high = (part + 1) * n / workers;
          for (const auto& [u, v] : ends) {
            rows.add_within(u, v, low, high);
          }
        });
      } else {
        for (const auto& [u, v] : ends) {
          rows.add(u, v);
        }
      }
      // The chunk's cycle edges to test in parallel, by their place in it;
      // all of them once the components are one.
      const bool all_cycles = chunked_parallel && separate <= 1 && maxdim >= 1;
      pending.clear();
      for (std::uint64_t e = 0; e < length && !all_cycles; ++e) {
        const double diameter = key_diameter(keys[start + e]);
        const auto [u, v] = ends[e];
        if (!merge(diameter, u, v) || maxdim < 1) {
          continue;
        }
        if (!chunked_parallel) {
          if (!rows.pairs_edge(*adjacency, u, v, diameter)) {
            columns.push_back(Simplex{diameter, key_index(keys[start + e])});
          }
        } else {
          pending.push_back(e);
        }
      }
      const std::uint64_t count = all_cycles ? length : pending.size();
      if (chunked_parallel && count != 0) {
        // The chunk's cycle edges tested on the rows in parallel.
        auto place = [&](std::uint64_t r) { return all_cycles ? r : pending[r]; };
        const std::uint64_t slice = slice_length(count, workers);
        keep.assign(count, 0);
        pool->for_each_task((count + slice - 1) / slice, [&](std::uint64_t s) {
          const std::uint64_t last = std::min(count, (s + 1) * slice);
          for (std::uint64_t r = s * slice; r < last; ++r) {
            const std::uint64_t e = place(r);
            keep[r] = !rows.pairs_edge(*adjacency, ends[e].first, ends[e].second,
                                       key_diameter(keys[start + e]));
          }
        });
        for (std::uint64_t r = 0; r < count; ++r) {
          if (keep[r]) {
            const u128 key = keys[start + place(r)];
            columns.push_back(Simplex{key_diameter(key), key_index(key)});
          }
        }
      }
      start = end;
    }
    essential_bars();
  }

  std::reverse(columns.begin(), columns.end());
  return columns;
}

}  // namespace kyven::engine
