/*
 * Breaks a graph into the smaller vertex and edge sets a persistence program can work on. The
 * graph is first decomposed into biconnected blocks, then each block is searched for a separator
 * of two or three vertices at pairwise distance zero and split along it, again and again, until no
 * piece splits further. One search object serves all blocks, so its candidate budget and its
 * counters are shared between them. Once the budget is spent, remaining blocks pass through whole
 * and the result is marked as incomplete.
 */
#include "factorization/program.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>

#include "core/cancel.hpp"
#include "core/float_text.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "engine/index_map.hpp"
#include "factorization/cuts.hpp"
#include "factorization/decomposition.hpp"

namespace kyven::factorization::program {

using core::float_text::Shown;

// Drops every edge that touches the separator and collects what is still connected by an
// explicit-stack walk. Vertices left without an edge form components of their own. The separator
// is scanned linearly, which suits the two or three vertices that split passes.
std::vector<std::vector<std::uint64_t>> components_without(
    const ProgramBlock& block, const std::vector<std::uint64_t>& separator) {
  engine::IndexMap<std::uint64_t> positions;
  positions.reserve(block.vertices.size());
  for (std::uint64_t p = 0; p < block.vertices.size(); ++p) {
    *positions.try_emplace(block.vertices[p], p).first = p;
  }
  auto position = [&](std::uint64_t v) {
    const std::uint64_t* found = positions.find(v);
    return found != nullptr ? *found : 0;
  };
  auto in_separator = [&](std::uint64_t v) {
    return std::find(separator.begin(), separator.end(), v) != separator.end();
  };
  std::vector<std::vector<std::uint64_t>> adjacent(block.vertices.size());
  for (const auto& [u, v] : block.edges) {
    if (in_separator(u) || in_separator(v)) {
      continue;
    }
    adjacent[position(u)].push_back(position(v));
    adjacent[position(v)].push_back(position(u));
  }
  std::vector<bool> reached(block.vertices.size(), false);
  std::vector<std::vector<std::uint64_t>> components;
  std::vector<std::uint64_t> stack;
  for (std::uint64_t start = 0; start < block.vertices.size(); ++start) {
    if (reached[start] || in_separator(block.vertices[start])) {
      continue;
    }
    std::vector<std::uint64_t> component;
    reached[start] = true;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::uint64_t p = stack.back();
      stack.pop_back();
      component.push_back(block.vertices[p]);
      for (std::uint64_t q : adjacent[p]) {
        if (!reached[q]) {
          reached[q] = true;
          stack.push_back(q);
        }
      }
    }
    // Sorted members, and below sorted components, make the result independent of the order in
    // which the walk met the vertices.
    std::sort(component.begin(), component.end());
    components.push_back(std::move(component));
  }
  if (components.size() >= 2) {
    std::sort(components.begin(), components.end());
  }
  return components;
}

namespace {

// The block's edges as rows over the positions of its vertices.
cuts::CutGraph block_graph(const ProgramBlock& block) {
  // Builds compressed rows in two passes over the edges, counting first and filling second. The
  // binary search needs block.vertices ascending and holding every endpoint of the edges.
  const std::uint64_t n = block.vertices.size();
  core::memory::require(n + 1 + 2 * block.edges.size(), sizeof(std::uint64_t),
                        "program separator search");
  auto position = [&](std::uint64_t v) {
    return static_cast<std::uint64_t>(
        std::lower_bound(block.vertices.begin(), block.vertices.end(), v) - block.vertices.begin());
  };
  cuts::CutGraph graph;
  graph.offsets.assign(n + 1, 0);
  for (const auto& [u, v] : block.edges) {
    ++graph.offsets[position(u) + 1];
    ++graph.offsets[position(v) + 1];
  }
  // Turns the counts, stored one place to the right, into row starts: a triangle has two
  // neighbours per vertex, so 0, 2, 2, 2 becomes 0, 2, 4, 6.
  for (std::uint64_t p = 0; p < n; ++p) {
    graph.offsets[p + 1] += graph.offsets[p];
  }
  // Next free place of each row; a copy, because the offsets themselves must stay as they are.
  std::vector<std::uint64_t> next(graph.offsets.begin(), graph.offsets.end() - 1);
  graph.neighbours.resize(graph.offsets[n]);
  for (const auto& [u, v] : block.edges) {
    const std::uint64_t a = position(u);
    const std::uint64_t b = position(v);
    graph.neighbours[next[a]++] = static_cast<std::uint32_t>(b);
    graph.neighbours[next[b]++] = static_cast<std::uint32_t>(a);
  }
  return graph;
}

}  // namespace

// Tries vertex sets of size 2, then 3, in lexicographic order and splits along the first that
// qualifies and leaves at least two components. Returns nothing when no set does or when the
// budget runs out; only the second case clears enabled.
std::optional<std::vector<ProgramBlock>> SeparatorSearch::split(const ProgramBlock& block) {
  const std::uint64_t a = block.vertices.size();
  // At least two vertices must stay outside a separator for it to part anything. A block of 4
  // vertices gives 2 and one of 5 gives 3, while one of 3 gives 1, so the loop below does not run.
  const std::uint64_t largest = std::min<std::uint64_t>(a < 2 ? 0 : a - 2, 3);
  std::vector<std::uint64_t> positions;
  std::vector<std::uint64_t> separator;
  // Candidates that share all but their last vertex form a run: the shared
  // vertices are removed once and what each last vertex does is read off one
  // pass, made when the run's first qualifying candidate needs it.
  std::optional<cuts::CutGraph> graph;
  cuts::CutScratch scratch;
  std::vector<cuts::VertexCut> cut_of;
  std::vector<std::uint8_t> removed(a, 0);
  std::vector<std::uint64_t> passed_prefix;
  bool passed = false;
  for (std::uint64_t k = 2; k <= largest; ++k) {
    positions.resize(k);
    for (std::uint64_t i = 0; i < k; ++i) {
      positions[i] = i;
    }
    passed = false;
    while (true) {
      // The budget is tested before each candidate and charged whether or not the candidate
      // qualifies, so the search ends even when no set does. Clearing enabled also stops the
      // search for all later blocks.
      if (candidates.exhausted()) {
        enabled = false;
        return std::nullopt;
      }
      core::cancel::poll();
      candidates.charge(1);
      separator.clear();
      for (std::uint64_t p : positions) {
        separator.push_back(block.vertices[p]);
      }
      bool qualifies = true;
      for (std::uint64_t x = 0; x < k && qualifies; ++x) {
        for (std::uint64_t y = x + 1; y < k && qualifies; ++y) {
          const double d = graph_->get(separator[x], separator[y]);
          // The bit test accepts only positive zero: negative zero compares equal to 0.0 but has
          // its sign bit set, and is turned down.
          qualifies = std::isfinite(d) && std::bit_cast<std::uint64_t>(d) == 0;
        }
      }
      if (qualifies) {
        const std::span<const std::uint64_t> prefix(positions.data(), k - 1);
        // Lexicographic order keeps sets with the same leading vertices together, so remembering
        // the last prefix is enough. For positions {0, 1, 2} and {0, 1, 3} the pass made for {0,
        // 1} answers both.
        if (!passed || !std::equal(prefix.begin(), prefix.end(), passed_prefix.begin(),
                                   passed_prefix.end())) {
          if (!graph) {
            graph = block_graph(block);
          }
          for (std::uint64_t p : prefix) {
            removed[p] = 1;
          }
          cuts::vertex_cuts(*graph, removed, scratch, cut_of);
          // The marks are cleared again so that the next prefix starts from an empty set.
          for (std::uint64_t p : prefix) {
            removed[p] = 0;
          }
          passed_prefix.assign(prefix.begin(), prefix.end());
          passed = true;
        }
        // The pass already left the prefix out, so this entry counts the components with the whole
        // separator gone. Only a set that really splits pays for building the components.
        if (cut_of[positions[k - 1]].components >= 2) {
          auto components = components_without(block, separator);
          ++splits;
          largest_separator = std::max(largest_separator, k);
          std::vector<ProgramBlock> pieces;
          for (const auto& component : components) {
            ProgramBlock piece;
            // Each piece keeps the whole separator beside its own component: separator {1, 2} with
            // components {3} and {4} gives {1, 2, 3} and {1, 2, 4}. Every piece is smaller than
            // the block, which makes repeated splitting end.
            piece.vertices = separator;
            piece.vertices.insert(piece.vertices.end(), component.begin(), component.end());
            std::sort(piece.vertices.begin(), piece.vertices.end());
            // An edge between two separator vertices goes into every piece; any other edge goes
            // into exactly one, as none joins two components.
            for (const auto& edge : block.edges) {
              if (std::binary_search(piece.vertices.begin(), piece.vertices.end(), edge.first) &&
                  std::binary_search(piece.vertices.begin(), piece.vertices.end(), edge.second)) {
                piece.edges.push_back(edge);
              }
            }
            pieces.push_back(std::move(piece));
          }
          return pieces;
        }
      }
      // Next k-subset of positions in lexicographic order.
      std::uint64_t i = k;
      // Steps back over positions already at their highest value. With a = 5 and k = 3, {0, 3, 4}
      // stops at the first position and becomes {1, 2, 3}; {2, 3, 4} brings i to 0 and ends this
      // size.
      while (i > 0 && positions[i - 1] == a - k + (i - 1)) {
        --i;
      }
      if (i == 0) {
        break;
      }
      ++positions[i - 1];
      for (std::uint64_t j = i; j < k; ++j) {
        positions[j] = positions[j - 1] + 1;
      }
    }
  }
  return std::nullopt;
}

void SeparatorSearch::refine(ProgramBlock block, std::vector<ProgramBlock>& out) {
  // Depth first with an explicit stack: the pieces of a split are refined in
  // order, each completely before the next, as a recursion would.
  std::vector<ProgramBlock> stack;
  stack.push_back(std::move(block));
  while (!stack.empty()) {
    core::cancel::poll();
    ProgramBlock current = std::move(stack.back());
    stack.pop_back();
    core::memory::make_room(out, 1, "program blocks");
    // These blocks go out unsplit: the budget is spent, or there are fewer edges than vertices, or
    // fewer than four vertices, which leaves no room for a separator of two with two vertices
    // outside it.
    if (!enabled || current.edges.size() < current.vertices.size() ||
        current.vertices.size() < 4) {
      out.push_back(std::move(current));
      continue;
    }
    auto pieces = split(current);
    if (!pieces) {
      out.push_back(std::move(current));
      continue;
    }
    // Pushed in reverse so that the first piece is on top and is refined next.
    for (auto piece = pieces->rbegin(); piece != pieces->rend(); ++piece) {
      stack.push_back(std::move(*piece));
    }
  }
}

namespace {

Result<ProgramBlocks> blocks_within(const distances::SparseDistanceMatrix& graph, double t) {
  const auto split = decomposition::decompose(
      graph, std::isfinite(t) ? t : std::numeric_limits<double>::max());
  ProgramBlocks result;
  result.block_count = split.block_count;
  result.cyclic_blocks = split.cyclic_blocks;
  result.acyclic_blocks = split.acyclic_blocks;
  result.cyclic_edges = split.cyclic_edges;
  result.largest_cyclic_block = split.largest_cyclic_block;

  // The blocks hold every edge within t once and at most two vertices per
  // edge; the block count of every vertex takes a word.
  if (auto room = core::memory::check_allocation(
          split.edges.size(),
          sizeof(std::pair<std::uint64_t, std::uint64_t>) + 2 * sizeof(std::uint64_t),
          "program blocks");
      !room) {
    return fail(std::move(room.error()));
  }
  if (auto room =
          core::memory::check_allocation(graph.n, sizeof(std::uint64_t), "program block vertices");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<ProgramBlock> blocks;
  blocks.reserve(split.blocks.size());
  // Counts the blocks each vertex lies in. block_vertices lists a vertex once per block, so a
  // count of 2 or more means that blocks meet there.
  std::vector<std::uint64_t> membership(graph.n, 0);
  for (const auto& indices : split.blocks) {
    core::cancel::poll();
    ProgramBlock block;
    block.vertices = decomposition::block_vertices(indices, split.edges);
    for (std::uint64_t e : indices) {
      block.edges.emplace_back(split.edges[e].i, split.edges[e].j);
    }
    std::sort(block.edges.begin(), block.edges.end());
    for (std::uint64_t v : block.vertices) {
      ++membership[v];
    }
    blocks.push_back(std::move(block));
  }
  result.articulation_vertices = static_cast<std::uint64_t>(
      std::count_if(membership.begin(), membership.end(), [](std::uint64_t c) { return c >= 2; }));

  SeparatorSearch search(graph);
  for (auto& block : blocks) {
    search.refine(std::move(block), result.blocks);
  }
  // Orders by vertices and then by edges, so the list does not show which block or split a piece
  // came from.
  std::stable_sort(result.blocks.begin(), result.blocks.end(),
                   [](const ProgramBlock& x, const ProgramBlock& y) {
                     if (x.vertices != y.vertices) {
                       return x.vertices < y.vertices;
                     }
                     return x.edges < y.edges;
                   });
  // Read only after every block has been refined, since the counters add up over all of them.
  result.separator_splits = search.splits;
  result.largest_separator = search.largest_separator;
  result.separator_candidates = search.candidates.spent();
  result.search_complete = search.enabled;
  return result;
}

}  // namespace

Result<ProgramBlocks> program_blocks(const distances::SparseDistanceMatrix& graph,
                                     std::optional<double> threshold) {
  const double t = threshold.value_or(std::numeric_limits<double>::infinity());
  // The negated comparison also turns down NaN, which t < 0.0 would let through. A missing
  // threshold became infinity above and passes.
  if (!(t >= 0.0)) {
    return fail(Error::invalid_input("threshold must be non-negative, got {}", Shown{t}));
  }
  return core::stop::guard([&] { return blocks_within(graph, t); });
}

}  // namespace kyven::factorization::program
