#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/budget.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"

// The atoms of a compiled persistence program: the biconnected blocks of the
// thresholded graph, cut further wherever two or three vertices pairwise
// joined by zero-weight edges separate a block. Every piece keeps its
// separator.
namespace kyven::factorization::program {

struct ProgramBlock {
  std::vector<std::uint64_t> vertices;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;

  friend bool operator==(const ProgramBlock&, const ProgramBlock&) = default;
};

struct ProgramBlocks {
  std::uint64_t block_count = 0;
  std::uint64_t cyclic_blocks = 0;
  std::uint64_t acyclic_blocks = 0;
  std::uint64_t cyclic_edges = 0;
  std::uint64_t largest_cyclic_block = 0;
  std::uint64_t articulation_vertices = 0;
  std::uint64_t separator_splits = 0;
  std::uint64_t largest_separator = 1;
  std::uint64_t separator_candidates = 0;
  bool search_complete = true;
  std::vector<ProgramBlock> blocks;
};

// At most this many candidate vertex sets are tested per call.
inline constexpr std::uint64_t separator_budget = 100000;

class SeparatorSearch {
 public:
  explicit SeparatorSearch(const distances::SparseDistanceMatrix& graph) : graph_(&graph) {}

  // Appends the atoms of one block to out.
  void refine(ProgramBlock block, std::vector<ProgramBlock>& out);

  // One unit per candidate vertex set tested.
  core::budget::WorkBudget candidates{separator_budget};
  std::uint64_t splits = 0;
  std::uint64_t largest_separator = 1;
  bool enabled = true;

 private:
  // The pieces of block cut at a qualifying separator, or none.
  std::optional<std::vector<ProgramBlock>> split(const ProgramBlock& block);

  const distances::SparseDistanceMatrix* graph_;
};

// The connected components of block with the vertices of separator removed,
// each sorted, ordered by their smallest vertex.
std::vector<std::vector<std::uint64_t>> components_without(
    const ProgramBlock& block, const std::vector<std::uint64_t>& separator);

// Polls the call's cancellation per block and per candidate, and gives a stop
// on request or a refused list as its error.
Result<ProgramBlocks> program_blocks(const distances::SparseDistanceMatrix& graph,
                                     std::optional<double> threshold);

}  // namespace kyven::factorization::program
