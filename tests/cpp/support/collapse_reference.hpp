#pragma once

// Test support: edge removability straight from its definition, to compare
// the collapse with. A graph is a full table of distances, +infinity where
// there is no edge (or the edge was removed), 0 on the diagonal.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "collapse/model.hpp"
#include "distances/dense.hpp"
#include "distances/sparse.hpp"

namespace kyven::testing_support {

using DistanceTable = std::vector<std::vector<double>>;

inline DistanceTable table_of(const distances::SparseDistanceMatrix& graph) {
  DistanceTable table(graph.n, std::vector<double>(graph.n, std::numeric_limits<double>::infinity()));
  for (std::uint64_t i = 0; i < graph.n; ++i) {
    table[i][i] = 0.0;
  }
  for (const auto& [i, j, d] : graph.edges()) {
    table[i][j] = table[j][i] = d;
  }
  return table;
}

// The edges of a table within t (finite, at most t): the graph a collapse at
// threshold t prepares.
inline DistanceTable within(DistanceTable table, double t) {
  for (std::uint64_t i = 0; i < table.size(); ++i) {
    for (std::uint64_t j = 0; j < table.size(); ++j) {
      if (i != j && !(table[i][j] <= t)) {
        table[i][j] = std::numeric_limits<double>::infinity();
      }
    }
  }
  return table;
}

// The pairs of a dense matrix within t (finite, at most t) as a table.
inline DistanceTable table_of(const distances::DistanceMatrix& matrix, double t) {
  DistanceTable table(matrix.n, std::vector<double>(matrix.n, std::numeric_limits<double>::infinity()));
  for (std::uint64_t i = 0; i < matrix.n; ++i) {
    table[i][i] = 0.0;
    for (std::uint64_t j = 0; j < i; ++j) {
      const double d = matrix.get(i, j);
      if (d <= t && d != std::numeric_limits<double>::infinity()) {
        table[i][j] = table[j][i] = d;
      }
    }
  }
  return table;
}

// The proof that the edge uv may be removed below the terminal level L, or
// none: at its value b and at every distinct edge value of the graph in
// (b, L], some vertex adjacent at that level to u and v must be adjacent at
// that level to every other vertex adjacent to both. The apex is the
// smallest such vertex, kept for as long as it works.
inline std::optional<std::vector<collapse::model::WitnessSegment>> brute_force_witness(
    const DistanceTable& d, std::uint64_t u, std::uint64_t v, double terminal_level) {
  const std::uint64_t n = d.size();
  const double b = d[u][v];
  std::vector<double> levels{b};
  for (std::uint64_t x = 0; x < n; ++x) {
    for (std::uint64_t y = x + 1; y < n; ++y) {
      if (d[x][y] > b && d[x][y] <= terminal_level) {
        levels.push_back(d[x][y]);
      }
    }
  }
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());

  std::vector<collapse::model::WitnessSegment> witness;
  std::optional<std::uint64_t> apex;
  for (double t : levels) {
    std::vector<std::uint64_t> common;
    for (std::uint64_t w = 0; w < n; ++w) {
      if (w != u && w != v && d[u][w] <= t && d[v][w] <= t) {
        common.push_back(w);
      }
    }
    auto works = [&](std::uint64_t a) {
      return std::all_of(common.begin(), common.end(), [&](std::uint64_t x) { return d[a][x] <= t; });
    };
    if (apex && works(*apex)) {
      continue;
    }
    apex.reset();
    for (std::uint64_t a : common) {
      if (works(a)) {
        apex = a;
        break;
      }
    }
    if (!apex) {
      return std::nullopt;
    }
    witness.push_back({t, *apex});
  }
  return witness;
}

// Some edge of the graph that may still be removed, if there is one.
inline std::optional<std::pair<std::uint64_t, std::uint64_t>> brute_force_removable_edge(
    const DistanceTable& d, double terminal_level) {
  for (std::uint64_t u = 0; u < d.size(); ++u) {
    for (std::uint64_t v = u + 1; v < d.size(); ++v) {
      if (d[u][v] <= terminal_level && brute_force_witness(d, u, v, terminal_level)) {
        return std::pair{u, v};
      }
    }
  }
  return std::nullopt;
}

// Replays the removals of a certificate in order on the input graph, each
// checked against the definition at the moment it is made; then the graph
// left must be the reduced one. Returns the first fault, or nothing.
inline std::string replay_collapse(DistanceTable d, const collapse::model::CollapsedRips& collapsed) {
  const auto& certificate = collapsed.certificate;
  for (std::size_t k = 0; k < certificate.steps.size(); ++k) {
    const auto& step = certificate.steps[k];
    const std::string where = "step " + std::to_string(k) + " (" + std::to_string(step.u) + ", " +
                              std::to_string(step.v) + ")";
    if (step.u >= step.v || step.v >= d.size() || d[step.u][step.v] != step.value) {
      return where + ": not an edge of the graph with its value";
    }
    if (!(step.value <= certificate.terminal_level)) {
      return where + ": above the terminal level";
    }
    auto expected = brute_force_witness(d, step.u, step.v, certificate.terminal_level);
    if (!expected) {
      return where + ": not removable";
    }
    if (*expected != step.witness) {
      return where + ": witness differs from the definition's";
    }
    d[step.u][step.v] = d[step.v][step.u] = std::numeric_limits<double>::infinity();
  }
  if (table_of(collapsed.reduced) != d) {
    return "the reduced graph is not the input without the removed edges";
  }
  if (certificate.output_edge_count + certificate.steps.size() != certificate.input_edge_count) {
    return "edge counts do not add up";
  }
  return {};
}

// The edges of a table in the collapse's edge order: value descending, then
// larger endpoint, then smaller endpoint.
inline std::vector<std::pair<std::uint64_t, std::uint64_t>> edges_in_order(const DistanceTable& d) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
  for (std::uint64_t v = 0; v < d.size(); ++v) {
    for (std::uint64_t u = 0; u < v; ++u) {
      if (d[u][v] != std::numeric_limits<double>::infinity()) {
        edges.emplace_back(u, v);
      }
    }
  }
  std::sort(edges.begin(), edges.end(), [&](const auto& a, const auto& b) {
    const double da = d[a.first][a.second];
    const double db = d[b.first][b.second];
    if (da != db) return da > db;
    if (a.second != b.second) return a.second < b.second;
    return a.first < b.first;
  });
  return edges;
}

inline void remove_edge(DistanceTable& d, std::uint64_t u, std::uint64_t v) {
  d[u][v] = d[v][u] = std::numeric_limits<double>::infinity();
}

// The serial schedule by its definition, without dirty flags: passes over
// every live edge in edge order, each removed when removable as it is
// reached, until a pass removes nothing. Testing more edges than the dirty
// ones changes nothing, so these are its steps and pass numbers; returns the
// steps and the number of passes.
inline std::pair<std::vector<collapse::model::RemovalStep>, std::uint64_t> reference_serial(
    DistanceTable d, double terminal_level) {
  const auto order = edges_in_order(d);
  std::vector<collapse::model::RemovalStep> steps;
  std::uint64_t pass = 0;
  for (bool removed = !order.empty(); removed;) {
    ++pass;
    removed = false;
    for (const auto& [u, v] : order) {
      if (d[u][v] == std::numeric_limits<double>::infinity()) continue;
      if (auto witness = brute_force_witness(d, u, v, terminal_level)) {
        steps.push_back({u, v, d[u][v], {collapse::model::PositionKind::Pass, pass}, *witness});
        remove_edge(d, u, v);
        removed = true;
      }
    }
  }
  return {steps, std::max<std::uint64_t>(pass, 1)};
}

// The rounds schedule by its definition, every live edge due in every round:
// on the round's snapshot, a removable edge is accepted in edge order unless
// both its endpoints lie in the closed common neighbourhood of an edge
// accepted before it; then the accepted edges go. The run ends at the first
// round that accepts nothing.
inline std::pair<std::vector<collapse::model::RemovalStep>, std::uint64_t> reference_rounds(
    DistanceTable d, double terminal_level) {
  std::vector<collapse::model::RemovalStep> steps;
  for (std::uint64_t round = 1;; ++round) {
    std::vector<std::vector<bool>> stamped(d.size(), std::vector<bool>(d.size(), false));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> accepted;
    for (const auto& [u, v] : edges_in_order(d)) {
      auto witness = brute_force_witness(d, u, v, terminal_level);
      if (!witness || stamped[u][v]) continue;
      accepted.emplace_back(u, v);
      steps.push_back({u, v, d[u][v], {collapse::model::PositionKind::Round, round}, *witness});
      std::vector<std::uint64_t> closed;
      for (std::uint64_t w = 0; w < d.size(); ++w) {
        if (w == u || w == v || (d[u][w] != std::numeric_limits<double>::infinity() &&
                                 d[v][w] != std::numeric_limits<double>::infinity())) {
          closed.push_back(w);
        }
      }
      for (std::uint64_t x : closed) {
        for (std::uint64_t y : closed) {
          stamped[x][y] = true;
        }
      }
    }
    if (accepted.empty()) {
      return {steps, round};
    }
    for (const auto& [u, v] : accepted) {
      remove_edge(d, u, v);
    }
  }
}

struct ReferenceAdaptive {
  std::vector<collapse::model::RemovalStep> steps;
  std::uint64_t passes = 0;
  std::uint64_t work = 0;
  bool budget_limited = false;
};

// The adaptive schedule by its definition: each pass scores every removable
// live edge (h1: its common neighbours entering within L; h2: the live edges
// among them, then their number), then tests the candidates again best
// first (ties by edge order) and removes those still removable; every test
// is one unit of work, and none is made once the limit is spent.
inline ReferenceAdaptive reference_adaptive(DistanceTable d, double terminal_level, bool h2,
                                            std::optional<std::uint64_t> limit) {
  const auto order = edges_in_order(d);
  ReferenceAdaptive result;
  result.passes = 1;
  // One unit of work, unless the limit is spent.
  auto spend = [&] {
    if (limit && result.work >= *limit) {
      result.budget_limited = true;
      return false;
    }
    ++result.work;
    return true;
  };
  auto live = [&](std::size_t e) {
    return d[order[e].first][order[e].second] != std::numeric_limits<double>::infinity();
  };
  while (!order.empty()) {
    // (score, secondary, edge index)
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>> candidates;
    for (std::size_t e = 0; e < order.size(); ++e) {
      if (!live(e)) continue;
      if (!spend()) break;
      const auto [u, v] = order[e];
      if (!brute_force_witness(d, u, v, terminal_level)) continue;
      std::vector<std::uint64_t> common;
      for (std::uint64_t w = 0; w < d.size(); ++w) {
        if (w != u && w != v && std::max({d[u][v], d[u][w], d[v][w]}) <= terminal_level) {
          common.push_back(w);
        }
      }
      std::uint64_t pairs = 0;
      for (std::uint64_t x : common) {
        for (std::uint64_t y : common) {
          pairs += x < y && d[x][y] != std::numeric_limits<double>::infinity();
        }
      }
      candidates.emplace_back(h2 ? pairs : common.size(), h2 ? common.size() : 0, e);
    }
    if (result.budget_limited || candidates.empty()) break;
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
      if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
      if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) > std::get<1>(b);
      return std::get<2>(a) < std::get<2>(b);
    });
    for (const auto& candidate : candidates) {
      const std::size_t e = std::get<2>(candidate);
      if (!live(e)) continue;
      if (!spend()) break;
      const auto [u, v] = order[e];
      if (auto witness = brute_force_witness(d, u, v, terminal_level)) {
        result.steps.push_back({u, v, d[u][v],
                                {collapse::model::PositionKind::Sequence, result.steps.size() + 1},
                                *witness});
        remove_edge(d, u, v);
      }
    }
    if (result.budget_limited) break;
    ++result.passes;
  }
  return result;
}

}  // namespace kyven::testing_support
