#pragma once

#include <cstdint>
#include <span>
#include <vector>

// What removing one vertex does to a graph, for every vertex at once: a
// separator search tries the sets that share all but their last vertex as
// one run, so it removes the shared part once and reads each last vertex's
// effect off one depth-first pass, instead of a component pass per set.
namespace kyven::factorization::cuts {

// A graph on positions 0 .. n-1 (n below 2^32 - 2) as compressed rows: the
// neighbours of p are neighbours[offsets[p] .. offsets[p + 1]). Every edge
// stands in both rows.
struct CutGraph {
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint32_t> neighbours;

  std::uint64_t size() const { return offsets.size() - 1; }
};

// The components left when one more vertex goes: how many, and the vertex
// count of the largest (0 when none is left).
struct VertexCut {
  std::uint64_t components = 0;
  std::uint64_t largest = 0;

  friend bool operator==(const VertexCut&, const VertexCut&) = default;
};

// Reusable working storage of the pass, so that a search of many runs
// allocates once.
struct CutScratch {
  std::vector<std::uint32_t> discovered;
  std::vector<std::uint32_t> low;
  std::vector<std::uint32_t> subtree;
  std::vector<std::uint32_t> component;
  std::vector<std::uint32_t> cut_pieces;
  std::vector<std::uint32_t> cut_sizes;
  std::vector<std::uint32_t> cut_largest;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> stack;
  std::vector<std::uint64_t> component_sizes;
};

// For every position p that removed leaves out, what remains of the graph
// without the removed positions and without p: cuts[p]. Entries of removed
// positions are left as they are. One pass over the graph, the blocks found
// by low points on an explicit stack. cuts and removed have the graph's size.
void vertex_cuts(const CutGraph& graph, std::span<const std::uint8_t> removed, CutScratch& scratch,
                 std::vector<VertexCut>& cuts);

}  // namespace kyven::factorization::cuts
