#pragma once

// Small programs for the update tests: graphs of a few blocks hung on
// articulation vertices (a few joined at both ends of a zero-weight edge, so
// that separators are wider than a vertex), pendant trees and lone vertices,
// and the moves an update meets.

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "certificate/limits.hpp"
#include "distances/sparse.hpp"
#include "program/model.hpp"
#include "atlas/wire/artifact.hpp"
#include "certificate/region.hpp"
#include "classes/model.hpp"
#include "support/graphs.hpp"

namespace kyven::program_test {

using distances::SparseDistanceMatrix;
using distances::Triplet;
using core::model::RipsParameters;
using program::PersistenceProgram;

struct Graph {
  std::uint64_t n = 0;
  std::vector<Triplet> edges;

  SparseDistanceMatrix matrix() const { return testing_support::graph_of(n, edges); }

  Triplet* find(std::uint64_t u, std::uint64_t v) {
    for (Triplet& e : edges)
      if ((e.i == u && e.j == v) || (e.i == v && e.j == u)) return &e;
    return nullptr;
  }
};

inline const std::vector<double>& weight_pool() {
  static const std::vector<double> pool{0.5, 1.0, 1.0, 1.5, 2.0, 2.0, 2.5, 3.0};
  return pool;
}

// Two to four blocks, each a cycle through one vertex already there (or,
// when wide, sometimes both ends of an edge, which then weighs 0: the
// separator contract) and two to four new ones, with chords.
inline Graph random_program_graph(std::mt19937_64& random, bool wide) {
  Graph g;
  g.n = 1;
  const auto& pool = weight_pool();
  const auto weight = [&] { return pool[random() % pool.size()]; };
  const std::uint64_t blocks = 2 + random() % 3;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    std::vector<std::uint64_t> cycle;
    if (wide && b > 0 && random() % 2 == 0) {
      Triplet& shared = g.edges[random() % g.edges.size()];
      shared.d = 0.0;
      cycle = {shared.i, shared.j};
    } else {
      cycle = {random() % g.n};
    }
    for (std::uint64_t k = 2 + random() % 3; k > 0; --k) cycle.push_back(g.n++);
    for (std::uint64_t k = 0; k < cycle.size(); ++k) {
      const std::uint64_t u = cycle[k];
      const std::uint64_t v = cycle[(k + 1) % cycle.size()];
      if (!g.find(u, v)) g.edges.push_back({std::min(u, v), std::max(u, v), weight()});
    }
    for (std::uint64_t chord = random() % 3; chord > 0; --chord) {
      const std::uint64_t u = cycle[random() % cycle.size()];
      const std::uint64_t v = cycle[random() % cycle.size()];
      if (u != v && !g.find(u, v)) g.edges.push_back({std::min(u, v), std::max(u, v), weight()});
    }
  }
  // A pendant edge and, sometimes, a lone vertex.
  g.edges.push_back({random() % g.n, g.n, weight()});
  ++g.n;
  if (random() % 2 == 0) ++g.n;
  return g;
}

inline RipsParameters program_parameters(std::optional<double> threshold, std::uint64_t threads,
                                         std::uint32_t modulus = 2) {
  RipsParameters params;
  params.threshold = threshold;
  params.max_dim = 1;
  params.threads = threads;
  params.modulus = modulus;
  return params;
}

inline PersistenceProgram compiled(const SparseDistanceMatrix& graph, const RipsParameters& params,
                                   const certificate::CertificateLimits& limits = {}) {
  auto program = PersistenceProgram::compile(graph, params, limits);
  EXPECT_TRUE(program) << program.error().display() << [&] {
    std::string text = " n=" + std::to_string(graph.n) + " t=" +
                       (params.threshold ? std::to_string(*params.threshold) : "none");
    for (const auto& e : graph.edges())
      text += " {" + std::to_string(e.i) + "," + std::to_string(e.j) + "," +
              fmt::format("{}", e.d) + "}";
    return text;
  }();
  return program ? std::move(*program) : PersistenceProgram{};
}

// The kinds of new weights an update meets.
enum class Move {
  Same,
  ScaleAll,
  ScaleBlockEdges,
  Reweight,
  NegativeZero,
  CrossThreshold,
  AddEdge,
  RemoveEdge,
  SeparatorLeavesZero,
};

inline const char* move_name(Move move) {
  switch (move) {
    case Move::Same: return "Same";
    case Move::ScaleAll: return "ScaleAll";
    case Move::ScaleBlockEdges: return "ScaleBlockEdges";
    case Move::Reweight: return "Reweight";
    case Move::NegativeZero: return "NegativeZero";
    case Move::CrossThreshold: return "CrossThreshold";
    case Move::AddEdge: return "AddEdge";
    case Move::RemoveEdge: return "RemoveEdge";
    case Move::SeparatorLeavesZero: return "SeparatorLeavesZero";
  }
  return "";
}

inline constexpr int move_count = 9;

// The graph moved: weights scaled (order kept), redrawn, crossing the
// threshold, an edge more or fewer, a zero weight left.
inline Graph moved(const Graph& g, Move move, std::optional<double> threshold,
                   std::mt19937_64& random) {
  Graph m = g;
  const auto& pool = weight_pool();
  const double t = threshold.value_or(std::numeric_limits<double>::infinity());
  const auto pick = [&]() -> Triplet& { return m.edges[random() % m.edges.size()]; };
  switch (move) {
    case Move::Same:
      break;
    case Move::ScaleAll:
      for (Triplet& e : m.edges)
        if (e.d <= t && e.d * 1.001 <= t) e.d *= 1.001;
      break;
    case Move::ScaleBlockEdges: {
      // The edges around one vertex: a few atoms, order inside kept or not.
      const std::uint64_t v = random() % m.n;
      for (Triplet& e : m.edges)
        if ((e.i == v || e.j == v) && e.d * 1.25 <= t) e.d *= 1.25;
      break;
    }
    case Move::Reweight:
      for (std::uint64_t k = 1 + random() % 3; k > 0; --k) {
        Triplet& e = pick();
        std::vector<double> side;
        for (const double w : pool)
          if ((w <= t) == (e.d <= t)) side.push_back(w);
        if (!side.empty() && e.d != 0.0) e.d = side[random() % side.size()];
      }
      break;
    case Move::NegativeZero:
      pick().d = -0.0;
      break;
    case Move::CrossThreshold:
      pick().d = t + 1.0 == t ? 1e300 : t + 1.0;
      if (!threshold) pick().d = 4.0;
      break;
    case Move::AddEdge:
      for (int attempt = 0; attempt < 20; ++attempt) {
        const std::uint64_t u = random() % m.n;
        const std::uint64_t v = random() % m.n;
        if (u != v && !m.find(u, v)) {
          m.edges.push_back({std::min(u, v), std::max(u, v), pool[random() % pool.size()]});
          break;
        }
      }
      break;
    case Move::RemoveEdge:
      m.edges.erase(m.edges.begin() + static_cast<std::ptrdiff_t>(random() % m.edges.size()));
      break;
    case Move::SeparatorLeavesZero:
      for (Triplet& e : m.edges)
        if (e.d == 0.0) {
          e.d = random() % 2 == 0 ? 0.5 : -0.0;
          break;
        }
      break;
  }
  return m;
}

// Everything a failed update must leave as it was.
struct Snapshot {
  std::vector<Triplet> graph;
  classes::ExplainedDiagram explained;
  program::ProgramSummary summary;
  std::vector<program::EdgeKey> h0_edges;
  std::uint64_t components = 0;
  std::vector<atlas::wire::AtlasArtifact> atlases;
  std::vector<std::vector<Triplet>> local_graphs;
  std::vector<std::vector<certificate::ReductionGuard>> guards;
  std::vector<classes::ExplainedDiagram> atom_explained;

  explicit Snapshot(const PersistenceProgram& p)
      : graph(p.graph.edges()),
        explained(p.explained),
        summary(p.summary),
        h0_edges(p.h0_edges),
        components(p.components) {
    for (const auto& s : p.atom_states) {
      atlases.push_back(s.atlas);
      local_graphs.push_back(s.local_graph.edges());
      guards.push_back(s.region.guards);
      atom_explained.push_back(s.explained);
    }
  }

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Three cycles of 3, 4 and 5 edges hung on the vertices 2 and 5, with a
// pendant edge: atoms in that order, each larger than the one before.
inline Graph three_cycles() {
  return {11,
          {{0, 1, 1.0}, {1, 2, 2.0}, {0, 2, 3.0},
           {2, 3, 1.0}, {3, 4, 2.0}, {4, 5, 3.0}, {2, 5, 4.0},
           {5, 6, 1.0}, {6, 7, 2.0}, {7, 8, 3.0}, {8, 9, 4.0}, {5, 9, 5.0},
           {9, 10, 1.5}}};
}

// Every weight of the cycles scaled: every atom touched, every region held.
inline Graph scaled(const Graph& g, double factor) {
  Graph m = g;
  for (Triplet& e : m.edges) e.d *= factor;
  return m;
}

inline Graph guard_swapped() {
  Graph m = three_cycles();
  // The last cycle's two longest edges trade places.
  m.find(8, 9)->d = 5.0;
  m.find(5, 9)->d = 4.0;
  return m;
}

}  // namespace kyven::program_test
