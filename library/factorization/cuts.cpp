#include "factorization/cuts.hpp"

#include <algorithm>

#include "core/memory.hpp"

namespace kyven::factorization::cuts {

namespace {

constexpr std::uint32_t unseen = UINT32_MAX;
// A removed vertex counts as discovered later than any other, so that an
// edge to it lowers no low point and starts no walk: the scan of a
// neighbour needs no test of its own for it.
constexpr std::uint32_t gone = UINT32_MAX - 1;

}  // namespace

void vertex_cuts(const CutGraph& graph, std::span<const std::uint8_t> removed, CutScratch& scratch,
                 std::vector<VertexCut>& cuts) {
  const std::uint64_t n = graph.size();
  core::memory::require(n, 7 * sizeof(std::uint32_t) + sizeof(VertexCut), "vertex cut pass");
  scratch.discovered.assign(n, unseen);
  for (std::uint64_t p = 0; p < n; ++p) {
    if (removed[p]) {
      scratch.discovered[p] = gone;
    }
  }
  // Per vertex, set when the walk reaches it: its low point, subtree size and
  // component, and the pieces its removal splits its own component into,
  // their total size (the part still joined to the root excepted) and the
  // largest.
  scratch.low.resize(n);
  scratch.subtree.resize(n);
  scratch.component.resize(n);
  scratch.cut_pieces.resize(n);
  scratch.cut_sizes.resize(n);
  scratch.cut_largest.resize(n);
  scratch.component_sizes.clear();
  auto reach = [&](std::uint32_t p, std::uint32_t id, std::uint32_t at) {
    scratch.discovered[p] = scratch.low[p] = at;
    scratch.component[p] = id;
    scratch.subtree[p] = 1;
    scratch.cut_pieces[p] = scratch.cut_sizes[p] = scratch.cut_largest[p] = 0;
  };
  cuts.resize(n);
  std::uint32_t clock = 0;
  for (std::uint64_t root = 0; root < n; ++root) {
    if (scratch.discovered[root] != unseen) {
      continue;
    }
    const auto id = static_cast<std::uint32_t>(scratch.component_sizes.size());
    std::uint64_t size = 0;
    scratch.stack.clear();
    scratch.stack.emplace_back(static_cast<std::uint32_t>(root), graph.offsets[root]);
    reach(static_cast<std::uint32_t>(root), id, clock++);
    ++size;
    while (!scratch.stack.empty()) {
      auto& [p, next] = scratch.stack.back();
      if (next < graph.offsets[p + 1]) {
        const std::uint32_t q = graph.neighbours[next++];
        const std::uint32_t seen = scratch.discovered[q];
        if (seen == unseen) {
          reach(q, id, clock++);
          ++size;
          scratch.stack.emplace_back(q, graph.offsets[q]);
        } else {
          scratch.low[p] = std::min(scratch.low[p], seen);
        }
        continue;
      }
      const std::uint32_t child = p;
      scratch.stack.pop_back();
      if (scratch.stack.empty()) {
        break;
      }
      const std::uint32_t parent = scratch.stack.back().first;
      scratch.subtree[parent] += scratch.subtree[child];
      scratch.low[parent] = std::min(scratch.low[parent], scratch.low[child]);
      // The child's subtree reaches nothing above the parent: without the
      // parent it is a piece of its own.
      if (scratch.low[child] >= scratch.discovered[parent]) {
        ++scratch.cut_pieces[parent];
        scratch.cut_sizes[parent] += scratch.subtree[child];
        scratch.cut_largest[parent] = std::max(scratch.cut_largest[parent], scratch.subtree[child]);
      }
    }
    scratch.component_sizes.push_back(size);
  }

  // The two largest components, so that each vertex finds the largest of the
  // components it does not belong to.
  const std::uint64_t total = scratch.component_sizes.size();
  std::uint64_t first = unseen;
  std::uint64_t second = unseen;
  for (std::uint64_t c = 0; c < total; ++c) {
    const std::uint64_t size = scratch.component_sizes[c];
    if (first == unseen || size > scratch.component_sizes[first]) {
      second = first;
      first = c;
    } else if (second == unseen || size > scratch.component_sizes[second]) {
      second = c;
    }
  }
  for (std::uint64_t p = 0; p < n; ++p) {
    if (removed[p]) {
      continue;
    }
    const std::uint64_t own = scratch.component[p];
    const std::uint64_t other = own == first ? second : first;
    const std::uint64_t other_largest = other == unseen ? 0 : scratch.component_sizes[other];
    const std::uint64_t size = scratch.component_sizes[own];
    std::uint64_t pieces = scratch.cut_pieces[p];
    std::uint64_t largest = scratch.cut_largest[p];
    // Besides the pieces cut off below it, a vertex leaves the part of its
    // component that holds the pass's root; the root itself leaves none.
    const std::uint64_t rest = size - 1 - scratch.cut_sizes[p];
    if (rest > 0) {
      ++pieces;
      largest = std::max(largest, rest);
    }
    cuts[p] = VertexCut{total - 1 + pieces, std::max(largest, other_largest)};
  }
}

}  // namespace kyven::factorization::cuts
