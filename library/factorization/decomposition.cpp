/*
 * Splits a thresholded graph into its biconnected blocks and counts which of them hold a cycle.
 * Edges are known throughout by their index in the thresholded list, so a block is a list of
 * indices and means nothing without that list. A depth-first walk keeps the edges not yet assigned
 * on a stack and cuts a block off whenever a finished subtree cannot reach above its parent.
 * Blocks share vertices but never edges, and they are sorted at the end so their order does not
 * depend on the walk.
 */
#include "factorization/decomposition.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "core/cancel.hpp"
#include "core/memory.hpp"

namespace kyven::factorization::decomposition {

std::vector<std::uint64_t> block_vertices(const std::vector<std::uint64_t>& block,
                                          const std::vector<Triplet>& edges) {
  std::vector<std::uint64_t> vertices;
  vertices.reserve(2 * block.size());
  for (std::uint64_t e : block) {
    vertices.push_back(edges[e].i);
    vertices.push_back(edges[e].j);
  }
  std::sort(vertices.begin(), vertices.end());
  vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
  return vertices;
}

// A triangle passes with 3 edges on 3 vertices, while a single edge fails both tests with 1 edge
// on 2 vertices.
bool block_is_cyclic(const std::vector<std::uint64_t>& block, const std::vector<Triplet>& edges) {
  return block.size() >= 3 && block.size() >= block_vertices(block, edges).size();
}

std::vector<Triplet> threshold_edges(const distances::SparseDistanceMatrix& matrix, double t) {
  std::vector<Triplet> edges;
  matrix.for_each_triplet([&](const Triplet& edge) {
    // Written so that a NaN distance fails; the negated form !(edge.d > t) would let it in.
    if (edge.d <= t) {
      edges.push_back(edge);
    }
    return true;
  });
  return edges;
}

namespace {

// Steps of the walk between two polls.
constexpr std::uint64_t poll_steps = std::uint64_t{1} << 14;

}  // namespace

Decomposition decompose(const distances::SparseDistanceMatrix& matrix, double t) {
  Decomposition result;
  result.edges = threshold_edges(matrix, t);
  const std::uint64_t n = matrix.n;
  const auto& edges = result.edges;
  // The adjacency (two entries per edge, a list per vertex), the walk's five
  // arrays per vertex and its stacks and blocks (up to two entries per edge).
  core::memory::require(4 * edges.size() + 8 * n, sizeof(std::uint64_t), "block decomposition");

  // Adjacency by (neighbour, edge index), ascending.
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> adjacent(n);
  for (std::uint64_t e = 0; e < edges.size(); ++e) {
    adjacent[edges[e].i].emplace_back(edges[e].j, e);
    adjacent[edges[e].j].emplace_back(edges[e].i, e);
  }
  // Sorted neighbours make the walk visit vertices in the same order whatever order the edges came
  // in.
  for (auto& list : adjacent) {
    std::sort(list.begin(), list.end());
  }

  // Tarjan's method with an edge stack, run with explicit stacks so that
  // long paths cannot exhaust the call stack.
  constexpr std::uint64_t unvisited = UINT64_MAX;
  std::vector<std::uint64_t> discovery(n, unvisited);
  std::vector<std::uint64_t> low(n, 0);
  std::vector<std::uint64_t> cursor(n, 0);
  // Empty for the root of a walk, which is how the end of a component is recognised below.
  std::vector<std::optional<std::uint64_t>> parent_edge(n);
  std::vector<std::uint64_t> vertex_stack;
  std::vector<std::uint64_t> edge_stack;
  std::uint64_t time = 0;
  std::uint64_t steps = 0;
  for (std::uint64_t root = 0; root < n; ++root) {
    if (discovery[root] != unvisited || adjacent[root].empty()) {
      continue;
    }
    discovery[root] = low[root] = time++;
    vertex_stack.push_back(root);
    while (!vertex_stack.empty()) {
      if (++steps % poll_steps == 0) {
        core::cancel::poll();
      }
      const std::uint64_t u = vertex_stack.back();
      // The cursor remembers how far the list of u has been read, so the walk resumes there after
      // a child is finished.
      if (cursor[u] < adjacent[u].size()) {
        const auto [w, e] = adjacent[u][cursor[u]++];
        if (discovery[w] == unvisited) {
          parent_edge[w] = e;
          edge_stack.push_back(e);
          discovery[w] = low[w] = time++;
          vertex_stack.push_back(w);
        } else if (parent_edge[u] && *parent_edge[u] == e) {
          // the tree edge back to the parent
        } else if (discovery[w] < discovery[u]) {
          // An edge to an earlier vertex is stacked here, from its later end. Seen again from the
          // earlier end it matches no branch, so each edge enters the stack once.
          low[u] = std::min(low[u], discovery[w]);
          edge_stack.push_back(e);
        }
        continue;
      }
      vertex_stack.pop_back();
      if (!parent_edge[u]) {
        continue;
      }
      const std::uint64_t pe = *parent_edge[u];
      const std::uint64_t p = edges[pe].i == u ? edges[pe].j : edges[pe].i;
      low[p] = std::min(low[p], low[u]);
      // Nothing below u reaches above p, so p separates that subtree from the rest. In triangles
      // 0-1-2 and 2-3-4 walked from 0, vertex 3 finishes with low 2, equal to the discovery time
      // of 2, and the second triangle is cut off. For a root the test holds for every child.
      if (low[u] >= discovery[p]) {
        std::vector<std::uint64_t> block;
        // The edges stacked since the tree edge pe belong to this block, and pe itself is its
        // last.
        while (true) {
          if (edge_stack.empty()) {
            throw std::logic_error("tree edge is on the block stack");
          }
          const std::uint64_t top = edge_stack.back();
          edge_stack.pop_back();
          block.push_back(top);
          if (top == pe) {
            break;
          }
        }
        result.blocks.push_back(std::move(block));
      }
    }
  }
  core::cancel::poll();
  for (auto& block : result.blocks) {
    std::sort(block.begin(), block.end());
  }
  // Blocks have no edge in common, so their smallest indices differ and decide the order.
  std::sort(result.blocks.begin(), result.blocks.end());
  result.block_count = result.blocks.size();
  for (const auto& block : result.blocks) {
    if (block_is_cyclic(block, edges)) {
      ++result.cyclic_blocks;
      result.cyclic_edges += block.size();
      result.largest_cyclic_block = std::max<std::uint64_t>(result.largest_cyclic_block, block.size());
    } else {
      ++result.acyclic_blocks;
    }
  }
  return result;
}

}  // namespace kyven::factorization::decomposition
