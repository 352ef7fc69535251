#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bytes/model.hpp"
#include "index/model.hpp"

// The read-only functions over index trees: the node digest that names every
// node and versions every index, the summary, the per-node listing, node and
// column counts, the nodes two versions share, the class correspondences of
// two versions and the difference of two diagrams. Every walk along a tree
// keeps its own stack: a tree is as deep as its graph allows.
namespace kyven::index::summary {

// SHA-256 under "kyven-filtered-interface-v4" of the four lists, the
// children's digests, the mode byte, the state's own part and the diagram.
bytes::Digest node_digest(std::span<const std::uint64_t> vertices,
                          std::span<const std::uint64_t> edges,
                          std::span<const std::uint64_t> separator,
                          std::span<const std::uint64_t> protected_vertices,
                          std::span<const NodeRef> children, const InterfaceState& state);

// The mode byte of the digest: materialized 0, disjoint 1, zero_simplex 2,
// zero_cone 3, relative 4.
std::uint8_t digest_mode_byte(InterfaceMode mode);

// Adds the counts of the subtree to summary.
void summarize(const InterfaceNode& node, IndexSummary& summary);

// Nodes of the subtree; a node reachable twice counts twice.
std::uint64_t count_nodes(const InterfaceNode& node);

// Nodes the two subtrees share by identity: a shared pair counts its whole
// subtree, other pairs their children by position.
std::uint64_t shared_nodes(const NodeRef& a, const NodeRef& b);

// Reduction columns held in the subtree: a materialized node's change
// columns, a relative node's core-reduction columns.
std::uint64_t count_columns(const InterfaceNode& node);

// One row per node, as the `interfaces` listing shows it.
struct InterfaceSummary {
  std::vector<std::uint64_t> vertices;
  std::vector<std::uint64_t> separator;
  std::vector<std::uint64_t> protected_vertices;
  std::vector<std::uint64_t> dimension_columns;
  bytes::Digest digest;
  std::uint64_t depth = 0;
  std::uint64_t edges = 0;
  std::uint64_t children = 0;
  std::uint64_t columns = 0;
  std::uint64_t input_cells = 0;
  std::uint64_t core_cells = 0;
  std::uint64_t cancellations = 0;
  InterfaceMode mode = InterfaceMode::Relative;

  friend bool operator==(const InterfaceSummary&, const InterfaceSummary&) = default;
};

// Appends the rows of the subtree in preorder, the node at depth.
void collect_interfaces(const InterfaceNode& node, std::uint64_t depth,
                        std::vector<InterfaceSummary>& out);

// The class correspondences of the two versions' graphs, both explained on
// the pipeline's road at max_dim 1; nothing when skip is set.
Result<std::vector<classes::ClassCorrespondence>> correspondences(pipeline::Run& run,
                                                                  const PersistenceIndex& before,
                                                                  const PersistenceIndex& after,
                                                                  bool skip);

// Bars of before not matched in after (removed) and of after not matched in
// before (added), bit for bit, with multiplicity, both sorted.
DiagramDelta diagram_delta(std::span<const Bar> before, std::span<const Bar> after);

}  // namespace kyven::index::summary
