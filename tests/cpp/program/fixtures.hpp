#pragma once

// What the program tests share: small graphs glued from cycles, the
// parameters of a program, and comparisons that say what differs.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "classes/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "program/model.hpp"
#include "support/case_name.hpp"
#include "support/graphs.hpp"

namespace kyven::program::fixtures {

using distances::SparseDistanceMatrix;
using distances::Triplet;

inline constexpr double inf = std::numeric_limits<double>::infinity();

inline RipsParameters program_parameters(std::optional<double> threshold, std::uint32_t p = 2,
                                         std::uint64_t threads = 1) {
  RipsParameters parameters;
  parameters.threshold = threshold;
  parameters.modulus = p;
  parameters.max_dim = 1;
  parameters.threads = threads;
  return parameters;
}

inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline testing::AssertionResult same_bars(const Diagram& expected, const Diagram& actual) {
  if (core::model::diagram_bits_equal(expected, actual)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "expected " << core::model::debug_text(expected)
                                     << ", got " << core::model::debug_text(actual);
}

// Two lists of class spaces alike in everything a space is named and built
// by: identity, bar, basis (identities, indices, cocycles) and critical pairs
// in their order. Provenance records take no part: composed spaces have none.
inline testing::AssertionResult same_spaces(const std::vector<classes::PersistentClassSpace>& expected,
                                            const std::vector<classes::PersistentClassSpace>& actual) {
  if (expected.size() != actual.size()) {
    return testing::AssertionFailure() << expected.size() << " spaces expected, got "
                                       << actual.size();
  }
  for (std::size_t s = 0; s < expected.size(); ++s) {
    const auto& a = expected[s];
    const auto& b = actual[s];
    const char* part = a.id != b.id ? "identity"
                       : !(same_bits(a.bar.birth, b.bar.birth) && same_bits(a.bar.death, b.bar.death))
                           ? "bar"
                       : a.critical_pairs != b.critical_pairs ? "critical pairs"
                       : a.classes.size() != b.classes.size() ? "rank"
                                                              : nullptr;
    if (part != nullptr) {
      auto pairs_text = [](const std::vector<classes::CriticalPair>& pairs) {
        std::string text;
        for (const auto& pair : pairs) {
          text += "(";
          for (auto v : pair.birth_vertices) text += std::to_string(v) + " ";
          text += std::to_string(pair.birth_value) + (pair.death_vertices ? " dies " : " ") +
                  std::to_string(pair.death_value) + ")";
        }
        return text;
      };
      return testing::AssertionFailure() << pairs_text(a.critical_pairs) << " / "
                                         << pairs_text(b.critical_pairs) << ": " << "space " << s << " differs in its " << part << " (bar "
                                         << core::model::debug_text(a.bar) << " against "
                                         << core::model::debug_text(b.bar) << ")";
    }
    for (std::size_t c = 0; c < a.classes.size(); ++c) {
      const auto& x = a.classes[c];
      const auto& y = b.classes[c];
      if (x.id != y.id || x.group_id != y.group_id || x.index != y.index || x.bar != y.bar ||
          x.cocycle != y.cocycle) {
        return testing::AssertionFailure() << "space " << s << " class " << c << " differs (scale "
                                           << x.cocycle.scale << " against " << y.cocycle.scale
                                           << ", " << x.cocycle.terms.size() << " against "
                                           << y.cocycle.terms.size() << " terms)";
      }
    }
  }
  return testing::AssertionSuccess();
}

// Everything a program computes from its graph; the parameters (whose thread
// count is the caller's) aside.
inline void expect_same_program(const PersistenceProgram& a, const PersistenceProgram& b) {
  EXPECT_EQ(a.listed_edges, b.listed_edges);
  EXPECT_EQ(a.membership, b.membership);
  EXPECT_EQ(a.separator_edges, b.separator_edges);
  EXPECT_EQ(a.h0_edges, b.h0_edges);
  EXPECT_EQ(a.atoms, b.atoms);
  EXPECT_EQ(a.explained, b.explained);
  EXPECT_EQ(a.summary, b.summary);
  EXPECT_EQ(a.components, b.components);
  ASSERT_EQ(a.atom_states.size(), b.atom_states.size());
  for (std::size_t k = 0; k < a.atom_states.size(); ++k) {
    const auto& x = a.atom_states[k];
    const auto& y = b.atom_states[k];
    EXPECT_EQ(x.atom, y.atom);
    EXPECT_EQ(x.vertices, y.vertices);
    EXPECT_EQ(x.edges, y.edges);
    EXPECT_EQ(x.edge_positions, y.edge_positions);
    EXPECT_EQ(x.atlas, y.atlas);
    EXPECT_EQ(x.explained, y.explained);
    EXPECT_EQ(x.region.guards, y.region.guards);
    EXPECT_EQ(x.region.collected_guards, y.region.collected_guards);
  }
}

// A graph of at most max_n vertices grown from a cycle: each further piece
// is a cycle, with a chord now and then, through new vertices and one, two or
// three vertices already there, which it shares with the rest; shared pairs
// are joined by zero-weight edges, so pieces meet at articulation vertices
// and at zero-weight separators. Lengths tie often, zeros among them.
struct GluedGraph {
  std::uint64_t n = 0;
  std::vector<Triplet> edges;
};

inline GluedGraph glued_graph(std::mt19937_64& random, std::uint64_t max_n = 10) {
  static const std::vector<double> lengths{0.0, 0.5, 1.0, 1.0, 2.0, 2.0, 3.0};
  auto pick = [&](std::uint64_t below) { return random() % below; };
  std::map<std::pair<std::uint64_t, std::uint64_t>, double> edges;
  auto join = [&](std::uint64_t a, std::uint64_t b, double d) {
    const auto key = std::minmax(a, b);
    edges.try_emplace({key.first, key.second}, d);
  };
  auto ring = [&](std::vector<std::uint64_t> vertices, const std::vector<std::uint64_t>& glued) {
    std::shuffle(vertices.begin(), vertices.end(), random);
    for (std::size_t k = 0; k < vertices.size(); ++k) {
      const std::uint64_t a = vertices[k];
      const std::uint64_t b = vertices[(k + 1) % vertices.size()];
      const bool shared = std::count(glued.begin(), glued.end(), a) + std::count(glued.begin(), glued.end(), b) == 2;
      join(a, b, shared ? 0.0 : lengths[pick(lengths.size())]);
    }
    if (vertices.size() >= 4 && pick(3) == 0) {
      join(vertices[0], vertices[2], lengths[pick(lengths.size())]);
    }
  };
  GluedGraph graph;
  graph.n = 3 + pick(3);
  std::vector<std::uint64_t> first(graph.n);
  for (std::uint64_t v = 0; v < graph.n; ++v) first[v] = v;
  ring(first, {});
  while (graph.n + 1 <= max_n && pick(4) != 0) {
    const std::uint64_t shared = 1 + pick(std::min<std::uint64_t>(3, graph.n));
    std::vector<std::uint64_t> vertices;
    while (vertices.size() < shared) {
      const std::uint64_t v = pick(graph.n);
      if (std::find(vertices.begin(), vertices.end(), v) == vertices.end()) vertices.push_back(v);
    }
    const std::vector<std::uint64_t> glued = vertices;
    for (std::size_t a = 0; a < glued.size(); ++a)
      for (std::size_t b = a + 1; b < glued.size(); ++b) {
        const auto key = std::minmax(glued[a], glued[b]);
        edges[{key.first, key.second}] = 0.0;
      }
    const std::uint64_t fresh = std::min<std::uint64_t>(max_n - graph.n, 1 + pick(3));
    for (std::uint64_t k = 0; k < fresh; ++k) vertices.push_back(graph.n++);
    if (vertices.size() >= 3) ring(vertices, glued);
  }
  if (graph.n < max_n && pick(4) == 0) {
    ++graph.n;  // an isolated vertex
  }
  // Vertex ids shuffled, so that a piece's lowest vertex is not always the
  // one it was glued at.
  std::vector<std::uint64_t> label(graph.n);
  for (std::uint64_t v = 0; v < graph.n; ++v) label[v] = v;
  std::shuffle(label.begin(), label.end(), random);
  for (const auto& [key, d] : edges) graph.edges.push_back({label[key.first], label[key.second], d});
  return graph;
}

// The dense matrix of a graph, +infinity off its edges.
inline std::vector<std::vector<double>> dense_of(const SparseDistanceMatrix& graph) {
  std::vector<std::vector<double>> dense(graph.n, std::vector<double>(graph.n));
  for (std::uint64_t i = 0; i < graph.n; ++i)
    for (std::uint64_t j = 0; j < graph.n; ++j) dense[i][j] = graph.get(i, j);
  return dense;
}

}  // namespace kyven::program::fixtures
