/*
 * Gives tests slow, direct answers to hold against the index's own results, together with the
 * graphs and settings they run on. root_scope turns a graph and its envelope into a starting
 * scope, and LiteralSearch::decompose splits that scope recursively while its counters carry one
 * candidate budget through the whole tree. assembled_digest rebuilds the hash of a single node
 * from its fields and the digests its children already hold, so a test of a whole tree calls it on
 * each node that preorder lists. random_glued_graph is repeatable: the same generator state gives
 * the same graph.
 */
#pragma once

// What the index tests share: the separator search as it reads, one
// component pass per candidate, as the oracle of the run-based search;
// random graphs with cut vertices and zero-weight separators; node digests
// assembled byte by byte; the parameters of a run.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bytes/digest.hpp"
#include "bytes/writer.hpp"
#include "index/index.hpp"
#include "support/case_name.hpp"
#include "support/graphs.hpp"

namespace kyven::index::fixtures {

using distances::SparseDistanceMatrix;
using distances::Triplet;

inline constexpr double inf = std::numeric_limits<double>::infinity();

inline RipsParameters run_parameters(std::optional<double> threshold, std::uint64_t max_dim = 1,
                                     std::uint32_t p = 2, std::uint64_t threads = 1) {
  RipsParameters parameters;
  parameters.threshold = threshold;
  parameters.max_dim = max_dim;
  parameters.modulus = p;
  parameters.threads = threads;
  return parameters;
}

inline IndexOptions options(std::uint64_t width, std::uint64_t limit, std::uint64_t leaf,
                            InterfacePolicy policy) {
  return IndexOptions{width, limit, leaf, policy};
}

// A value-returning function cannot use ASSERT, so a failed listing is recorded as a test failure
// and an empty envelope is returned.
inline Envelope envelope_of_graph(const SparseDistanceMatrix& graph) {
  auto listed = envelope_of(graph);
  EXPECT_TRUE(listed.has_value());
  return listed ? *listed : Envelope{};
}

// The search state of the literal search.
struct LiteralSearch {
  // Largest separator size tried; a scope of n vertices lowers it to n - 2.
  std::uint64_t width = 0;
  // Number of candidates that may be examined over the whole tree, not per scope.
  std::uint64_t limit = 0;
  // A scope with at most this many vertices is not split.
  std::uint64_t leaf = 0;
  // Borrowed: the caller sets it before the search and keeps it alive. Scopes refer to edges by
  // their position in it.
  const Envelope* envelope = nullptr;
  // Counts candidates across the recursion, so an instance starts its next search with what the
  // last one left of the budget.
  std::uint64_t used = 0;
  // Cleared once a candidate is wanted after the budget is spent; from then on each scope still to
  // be visited becomes a leaf.
  bool open = true;

  // Each candidate gets its own component pass; recursion along the tree.
  decompose::TreeSpec decompose(const decompose::Scope& scope) {
    decompose::TreeSpec spec;
    spec.vertices = scope.vertices;
    spec.edges = scope.edges;
    const std::uint64_t n = scope.vertices.size();
    if (n <= leaf || !open) {
      return spec;
    }
    // A scope that is already disconnected is split with an empty separator, and this costs
    // nothing from the budget.
    auto whole = decompose::scope_components(scope, {}, *envelope);
    std::vector<std::uint64_t> separator;
    std::vector<std::vector<std::uint64_t>> components;
    if (whole.size() >= 2) {
      components = whole;
    } else {
      // Two components need at least two vertices outside the separator, hence n - 2: with width 3
      // and n = 4, sizes 1 and 2 are tried. The test for n < 2 keeps the unsigned subtraction from
      // wrapping.
      const std::uint64_t w = n < 2 ? 0 : std::min(width, n - 2);
      bool found = false;
      // A larger size is tried only when no separator of the current size splits the scope.
      for (std::uint64_t k = 1; k <= w && !found; ++k) {
        std::optional<std::pair<std::uint64_t, std::vector<std::uint64_t>>> best;
        std::vector<std::uint64_t> index(k);
        for (std::uint64_t i = 0; i < k; ++i) index[i] = i;
        bool closed = false;
        while (true) {
          // Checking before counting lets exactly limit candidates through. When the budget ends
          // partway through a size, the best candidate found so far for that size is still used
          // below.
          if (used == limit) {
            open = false;
            closed = true;
            break;
          }
          ++used;
          std::vector<std::uint64_t> candidate;
          for (std::uint64_t i : index) candidate.push_back(scope.vertices[i]);
          auto parts = decompose::scope_components(scope, candidate, *envelope);
          if (parts.size() >= 2) {
            std::uint64_t largest = 0;
            for (const auto& part : parts) largest = std::max<std::uint64_t>(largest, part.size());
            // The pair orders candidates by their largest component first, then by their vertices.
            // Parts of 2 and 2 beat parts of 3 and 1, and on a tie the lexicographically smaller
            // candidate wins.
            if (!best || std::pair(largest, candidate) < *best) best.emplace(largest, candidate);
          }
          // Steps to the next combination in lexicographic order: skip the trailing positions
          // already at their largest value, raise the one before them, and reset those after it to
          // consecutive values. With n = 4 and k = 2, {0, 3} becomes {1, 2}; at {2, 3} no position
          // can rise, i reaches 0 and the size is finished.
          std::uint64_t i = k;
          while (i > 0 && index[i - 1] == n - k + (i - 1)) --i;
          if (i == 0) break;
          ++index[i - 1];
          for (std::uint64_t j = i; j < k; ++j) index[j] = index[j - 1] + 1;
        }
        if (best) {
          separator = best->second;
          components = decompose::scope_components(scope, separator, *envelope);
          found = true;
        } else if (closed) {
          // The budget ended with no usable candidate, so the scope stays a leaf and larger sizes
          // are not tried.
          return spec;
        }
      }
      if (!found) {
        return spec;
      }
    }
    spec.separator = separator;
    for (const auto& component : components) {
      decompose::Scope child;
      child.vertices = separator;
      child.vertices.insert(child.vertices.end(), component.begin(), component.end());
      // The binary searches below need sorted vertices, and so does the child's own search, whose
      // tie-break compares candidates in vertex order.
      std::sort(child.vertices.begin(), child.vertices.end());
      for (std::uint64_t e : scope.edges) {
        const EdgeKey edge = (*envelope)[e];
        if (std::binary_search(child.vertices.begin(), child.vertices.end(), edge.u) &&
            std::binary_search(child.vertices.begin(), child.vertices.end(), edge.v)) {
          // An edge goes to each child that holds both its ends, so an edge between two separator
          // vertices is repeated in every child.
          child.edges.push_back(e);
        }
      }
      // Children are searched depth first, so an earlier child's subtree draws on the shared
      // budget before a later sibling does.
      spec.children.push_back(decompose(child));
    }
    return spec;
  }
};

inline decompose::Scope root_scope(const SparseDistanceMatrix& graph, const Envelope& envelope) {
  decompose::Scope scope;
  for (std::uint64_t v = 0; v < graph.n; ++v) scope.vertices.push_back(v);
  for (std::uint64_t e = 0; e < envelope.size(); ++e) scope.edges.push_back(e);
  return scope;
}

// A random graph of up to max_n vertices: blocks glued at cut vertices,
// some glued along a pair joined at weight 0, weights tied often, 0 among
// them.
inline std::pair<std::uint64_t, std::vector<Triplet>> random_glued_graph(std::mt19937_64& random,
                                                                        std::uint64_t max_n) {
  // 1.0 is listed twice and so is drawn twice as often as any other length.
  static const std::vector<double> lengths{0.0, 0.5, 1.0, 1.0, 1.5, 2.0, 3.0};
  const std::uint64_t n = std::uniform_int_distribution<std::uint64_t>(1, max_n)(random);
  std::vector<Triplet> edges;
  auto has = [&](std::uint64_t a, std::uint64_t b) {
    for (const auto& e : edges)
      if ((e.i == a && e.j == b) || (e.i == b && e.j == a)) return true;
    return false;
  };
  // Drops loops and repeated pairs, so the first weight given to a pair is the one that stays.
  auto add = [&](std::uint64_t a, std::uint64_t b, double d) {
    if (a != b && !has(a, b)) edges.push_back({a, b, d});
  };
  // Vertices in small groups; each group a dense random block; a group
  // shares one or two vertices with an earlier one.
  std::uint64_t start = 0;
  while (start < n) {
    const std::uint64_t size =
        std::min<std::uint64_t>(n - start, std::uniform_int_distribution<std::uint64_t>(1, 4)(random));
    std::vector<std::uint64_t> group;
    for (std::uint64_t v = start; v < start + size; ++v) group.push_back(v);
    // About one group in five is left unglued, which can make the graph disconnected.
    if (start > 0 && random() % 5 != 0) {
      const std::uint64_t a = random() % start;
      group.push_back(a);
      if (random() % 2 == 0 && start > 1) {
        // The offset runs from 1 to start - 1, so b never equals a. With start = 5 and a = 3, b is
        // one of 4, 0, 1, 2.
        const std::uint64_t b = (a + 1 + random() % (start - 1)) % start;
        group.push_back(b);
        // This must come before the block's loop: add keeps the first weight, so the loop cannot
        // replace the zero chosen here.
        add(std::min(a, b), std::max(a, b), random() % 2 == 0 ? 0.0 : lengths[random() % lengths.size()]);
      }
    }
    for (std::size_t x = 0; x < group.size(); ++x)
      for (std::size_t y = x + 1; y < group.size(); ++y)
        if (random() % 3 != 0) add(group[x], group[y], lengths[random() % lengths.size()]);
    start += size;
  }
  // Shuffle the vertex ids so that cut vertices are not always the smallest.
  std::vector<std::uint64_t> relabel(n);
  for (std::uint64_t v = 0; v < n; ++v) relabel[v] = v;
  std::shuffle(relabel.begin(), relabel.end(), random);
  for (auto& e : edges) {
    e.i = relabel[e.i];
    e.j = relabel[e.j];
  }
  return {n, edges};
}

// Writing the length first keeps neighbouring lists apart: {1}, {2, 3} and {1, 2}, {3} give
// different bytes.
template <class Sink>
void list(Sink& out, const std::vector<std::uint64_t>& values) {
  out.u64(values.size());
  for (std::uint64_t v : values) out.u64(v);
}

// The node's digest from bytes assembled here: the tag, then every field.
inline bytes::Digest assembled_digest(const InterfaceNode& node) {
  bytes::ByteWriter out;
  const std::string tag = "kyven-filtered-interface-v4";
  out.raw(std::span(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()));
  list(out, node.vertices);
  list(out, node.edges);
  list(out, node.separator);
  list(out, node.protected_vertices);
  out.u64(node.children.size());
  // Children enter by their digest, so a change in a leaf changes the digest of each node above
  // it.
  for (const auto& child : node.children) out.digest(child->digest);
  // Indexed by the numeric value of the mode, so the table depends on the order of the
  // enumerators.
  const std::uint8_t byte[] = {4, 0, 1, 2, 3};
  out.u8(byte[static_cast<std::size_t>(node.mode())]);
  // A materialized node writes its change columns, a relative one two digests, and any other state
  // nothing between the mode byte and the bars.
  if (const auto* graded = node.state.materialized()) {
    out.digest(graded->graph_digest).u64(graded->max_dim).u64(graded->change_columns.size());
    for (const auto& columns : graded->change_columns) {
      out.u64(columns.size());
      for (auto column : columns) {
        out.u64(column.size());
        for (const auto& term : column) out.u64(term.index).u32(term.coefficient);
      }
    }
  } else if (const auto* relative = node.state.relative()) {
    out.digest(relative->source_digest()).digest(relative->digest);
  }
  out.u64(node.bars().size());
  for (const Bar& bar : node.bars()) out.u64(bar.dim).f64(bar.birth).f64(bar.death);
  return bytes::sha256(out.bytes());
}

// Every node of the tree in preorder, by a recursion the small trees of the
// tests allow.
inline void preorder(const NodeRef& node, std::vector<NodeRef>& out) {
  // A subtree reached through two parents is appended once for each of them.
  out.push_back(node);
  for (const auto& child : node->children) preorder(child, out);
}

// Returns an assertion result instead of a bool so that a failing EXPECT_TRUE prints both
// diagrams.
inline testing::AssertionResult same_bars(const Diagram& expected, const Diagram& actual) {
  if (core::model::diagram_bits_equal(expected, actual)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "expected " << core::model::debug_text(expected)
                                     << ", got " << core::model::debug_text(actual);
}

}  // namespace kyven::index::fixtures
