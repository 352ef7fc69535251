#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "index/compile/decompose.hpp"
#include "index/compile/interface.hpp"
#include "index/model.hpp"

// Moving an index to the next version of its graph: within the same
// envelope only the nodes whose edges changed weight are recomputed, children
// before parents, and every untouched subtree is shared; otherwise the index
// is compiled again.
namespace kyven::index::update {

// What one fixed-envelope transition reads and fills.
struct UpdateContext {
  pipeline::Run* run = nullptr;
  const distances::SparseDistanceMatrix* old_graph = nullptr;
  const distances::SparseDistanceMatrix* new_graph = nullptr;
  std::span<const EdgeKey> envelope;
  // Ascending envelope positions whose weights differ.
  std::span<const std::uint64_t> changed;
  const PersistenceIndex* old_index = nullptr;
  double threshold = 0.0;
  IndexWork* work = nullptr;
  std::vector<InterfaceChange>* changes = nullptr;

  // The node to use in the new tree: the same shared node when none of its
  // edges changed, else a new one built over its updated children. A walk
  // with its own stack, polling per node.
  Result<NodeRef> update_node(const NodeRef& node);

  // A graded certificate of the node's scope built afresh at the new
  // weights, recorded under the node's first changed edge position.
  Result<InterfaceState> rebuild_state(const InterfaceNode& node, std::uint64_t first_changed);

 private:
  // The first of the node's edge positions that changed, if any.
  std::optional<std::uint64_t> first_changed(const InterfaceNode& node) const;
  // The node recomputed over its new children.
  Result<NodeRef> recomputed(const InterfaceNode& node, std::uint64_t first,
                             std::vector<NodeRef> children);
  void record(std::uint64_t position, const InterfaceNode& node, InterfaceChangeReason reason);
  interface::NodeInputs inputs(const distances::SparseDistanceMatrix& graph) const;
};

// A node's scope, for its local graph.
decompose::Scope node_scope(const InterfaceNode& node);

// The kind a fixed-envelope transition with changes gets from its work.
IndexTransitionKind fixed_kind(const IndexWork& work);

}  // namespace kyven::index::update
