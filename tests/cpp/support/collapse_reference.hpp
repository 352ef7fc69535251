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

}  // namespace kyven::testing_support
