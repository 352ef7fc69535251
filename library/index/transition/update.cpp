/*
 * Carries an index over to a new graph. transition_with compares envelopes: a different vertex
 * count or edge list means compiling afresh, while an equal one yields the ascending positions of
 * the changed weights. fixed_envelope then walks the old tree through an UpdateContext, sharing
 * subtrees without a changed edge and remaking the other nodes from the leaves up. The work
 * counters filled on the way decide the reported kind of transition, and the old and new diagrams
 * are compared at the end.
 */
#include "index/transition/update.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "index/summary.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::index {

namespace update {

namespace {

// While a stop is requested the certificate's own error is dropped, so the caller sees the
// interruption and not a failure of its input.
Error certificate_error(const certificate::CertificateError& error) {
  if (core::cancel::requested()) {
    return core::cancel::interrupted();
  }
  return error.to_error();
}

void add_cells(IndexWork& work, const RelativeInterfaceCertificate& certificate) {
  work.input_cells += certificate.input_cell_count;
  work.core_cells += certificate.retained_cell_count;
  work.cancellations += certificate.cancellation_count;
}

}  // namespace

decompose::Scope node_scope(const InterfaceNode& node) {
  return decompose::Scope{node.vertices, node.edges};
}

// Ranks the work by its heaviest kind: 5 repaired nodes and 1 rebuilt one report Rebuilt. Composed
// is the fallback, left when no touched node was rebuilt, repaired or given a relative core.
IndexTransitionKind fixed_kind(const IndexWork& work) {
  if (work.nodes_rebuilt > 0) {
    return IndexTransitionKind::Rebuilt;
  }
  if (work.nodes_repaired > 0) {
    return IndexTransitionKind::Repaired;
  }
  if (work.relative_cores_rebuilt + work.relative_cores_composed > 0) {
    return IndexTransitionKind::Relative;
  }
  return IndexTransitionKind::Composed;
}

// Borrows the graph and the old index's limits by address, so both must outlive the result.
interface::NodeInputs UpdateContext::inputs(const distances::SparseDistanceMatrix& graph) const {
  return interface::NodeInputs{&graph, envelope, old_index->options.interface_policy,
                               &old_index->limits};
}

// Returns the first match in the order of node.edges: for edges {4, 7, 9} and changed {7, 9} it
// gives 7. Only the node's own list is read, and an untouched node is shared with its whole
// subtree, so a parent's list must cover the edges of its children.
std::optional<std::uint64_t> UpdateContext::first_changed(const InterfaceNode& node) const {
  if (changed.empty()) {
    return std::nullopt;
  }
  for (std::uint64_t position : node.edges) {
    if (std::binary_search(changed.begin(), changed.end(), position)) {
      return position;
    }
  }
  return std::nullopt;
}

// Callers here pass the old node, so the record names the digest of the version being replaced,
// not of the new one.
void UpdateContext::record(std::uint64_t position, const InterfaceNode& node,
                           InterfaceChangeReason reason) {
  core::memory::make_room(*changes, 1, "index interface changes");
  changes->push_back(InterfaceChange{envelope[position], node.digest, reason});
}

// Reduces the node from nothing, so all its columns count as reduced and none as reused. A
// successful state must hold a graded certificate, since its columns are read without a null test.
Result<InterfaceState> UpdateContext::rebuild_state(const InterfaceNode& node,
                                                    std::uint64_t first) {
  auto state = interface::materialized_state(*run, node.vertices, node.edges, inputs(*new_graph));
  if (!state) {
    return fail(std::move(state.error()));
  }
  ++work->nodes_rebuilt;
  for (const auto& columns : state->materialized()->change_columns) {
    work->reduction_columns_reduced += columns.size();
  }
  record(first, node, InterfaceChangeReason::ReductionRebuilt);
  return state;
}

// Builds the replacement of one touched node from children that are already updated, keeping its
// vertices, edges, separator and protected vertices. Under the relative policy a leaf's core is
// recomputed and a parent's is glued from its children. Otherwise composition is tried first, then
// repair of an old materialized state, and a full rebuild last. first is the edge position named
// in the change records.
Result<NodeRef> UpdateContext::recomputed(const InterfaceNode& node, std::uint64_t first,
                                          std::vector<NodeRef> children) {
  // One crossing settles the question, so a node gets at most one such record. At threshold 2.0 a
  // weight going from 1.5 to 2.5 crosses, while 1.5 to 1.9 does not. An unset threshold arrives
  // here as infinity, which every weight but NaN satisfies on both sides.
  bool crossed = false;
  for (std::uint64_t q : node.edges) {
    const EdgeKey edge = envelope[q];
    const bool was = old_graph->get(edge.u, edge.v) <= threshold;
    const bool is = new_graph->get(edge.u, edge.v) <= threshold;
    if (was != is) {
      record(first, node, InterfaceChangeReason::ThresholdCrossing);
      crossed = true;
      break;
    }
  }

  const interface::NodeInputs now = inputs(*new_graph);
  std::optional<InterfaceState> state;
  const InterfacePolicy policy = old_index->options.interface_policy;
  if (policy == InterfacePolicy::Relative) {
    Result<RelativeInterfaceCertificate> certificate;
    InterfaceChangeReason reason;
    if (children.empty()) {
      certificate = interface::relative_leaf(*run, node.vertices, node.edges,
                                             node.protected_vertices, now);
      ++work->relative_cores_rebuilt;
      reason = InterfaceChangeReason::RelativeCoreRebuilt;
    } else {
      // Gluing works on the children's relative cores, so a child in another mode ends the update
      // with an error.
      for (const NodeRef& child : children) {
        if (child->state.relative() == nullptr) {
          return fail(
              Error::invalid_input("a relative index parent requires relative child cores"));
        }
      }
      certificate = interface::glue_children(children, node.protected_vertices, *now.limits);
      ++work->relative_cores_composed;
      reason = InterfaceChangeReason::RelativeCoreComposed;
    }
    // The counter has already been raised at this point; on failure the caller drops the whole
    // transition, counters included.
    if (!certificate) {
      return fail(std::move(certificate.error()));
    }
    add_cells(*work, *certificate);
    record(first, node, reason);
    state = InterfaceState{InterfaceState::Relative{std::move(*certificate)}};
  } else {
    std::optional<InterfaceMode> mode;
    if (policy == InterfacePolicy::Compose) {
      // The mode is worked out on the new graph, not taken from the old node, so a node may change
      // between composed and materialized from one version to the next.
      mode = interface::composition_mode(node.separator, children.size(), *new_graph,
                                         old_index->params.threshold);
    }
    if (mode) {
      auto diagram = interface::compose_diagram(children, *mode);
      if (!diagram) {
        return fail(std::move(diagram.error()));
      }
      ++work->nodes_composed;
      record(first, node, InterfaceChangeReason::InterfaceComposed);
      state = InterfaceState{InterfaceState::Composed{std::move(*diagram), *mode}};
    } else if (const auto* old = node.state.materialized(); old != nullptr && !crossed) {
      auto old_local =
          interface::local_graph(node.vertices, node.edges, *old_graph, envelope);
      if (!old_local) {
        return fail(std::move(old_local.error()));
      }
      auto new_local =
          interface::local_graph(node.vertices, node.edges, *new_graph, envelope);
      if (!new_local) {
        return fail(std::move(new_local.error()));
      }
      auto repaired = old->repair(*old_local, *new_local, old_index->limits);
      if (!repaired) {
        return fail(certificate_error(repaired.error()));
      }
      for (const auto& dimension : repaired->dimensions) {
        work->reduction_columns_reused += dimension.reused_columns;
        work->reduction_columns_reduced += dimension.reduced_columns;
        work->reduction_column_additions += dimension.column_additions;
      }
      // Column counts are tallied either way, but a result with mode 2 is counted and recorded as
      // a rebuild although it came from repair.
      if (repaired->mode == 2) {
        ++work->nodes_rebuilt;
        record(first, node, InterfaceChangeReason::ReductionRebuilt);
      } else {
        ++work->nodes_repaired;
        record(first, node, InterfaceChangeReason::ReductionRepaired);
      }
      state = InterfaceState{InterfaceState::Materialized{std::move(repaired->certificate)}};
    } else {
      auto rebuilt = rebuild_state(node, first);
      if (!rebuilt) {
        return fail(std::move(rebuilt.error()));
      }
      state = std::move(*rebuilt);
    }
  }
  // The children are given up only here, because gluing and composing above still read them.
  return interface::make_node(node.vertices, node.edges, node.separator, node.protected_vertices,
                              std::move(children), std::move(*state));
}

// Walks the touched part of the tree with one Frame per open node. The size of a frame's children
// doubles as its progress mark: it is the index of the next old child to handle. For a root with a
// touched leaf A and an untouched B, the root and A are pushed, A is remade and appended to the
// root's frame, B is shared, and the root is remade last.
Result<NodeRef> UpdateContext::update_node(const NodeRef& node) {
  struct Frame {
    // Points at a reference held by the old tree or by the caller, so the old tree must stay alive
    // during the walk.
    const NodeRef* node;
    std::uint64_t first;
    std::vector<NodeRef> children;
  };
  std::vector<Frame> stack;
  NodeRef result;
  // Whether a node is touched; an untouched one is shared whole.
  auto enter = [&](const NodeRef& entered) -> bool {
    const auto first = first_changed(*entered);
    if (!first) {
      work->nodes_reused += summary::count_nodes(*entered);
      return false;
    }
    ++work->nodes_touched;
    core::memory::make_room(stack, 1, "index update stack");
    stack.push_back(Frame{&entered, *first, {}});
    return true;
  };
  if (!enter(node)) {
    return node;
  }
  // Children before parents, in order: the order the changes are recorded in.
  while (!stack.empty()) {
    core::cancel::poll();
    // enter may grow the stack and move its frames, which would leave top dangling. After a
    // descent the inner loop is therefore left at once and top is fetched again.
    Frame& top = stack.back();
    const InterfaceNode& old = **top.node;
    bool descended = false;
    while (top.children.size() < old.children.size()) {
      const NodeRef& child = old.children[top.children.size()];
      if (top.children.empty()) {
        top.children.reserve(old.children.size());
      }
      if (first_changed(*child)) {
        // The same test is repeated inside enter and succeeds again, so its result is not looked
        // at. The child joins top.children later, once it has been remade.
        enter(child);
        descended = true;
        break;
      }
      work->nodes_reused += summary::count_nodes(*child);
      top.children.push_back(child);
    }
    if (descended) {
      continue;
    }
    auto made = recomputed(old, top.first, std::move(top.children));
    if (!made) {
      return fail(std::move(made.error()));
    }
    // The pop ends the life of top, so it waits until the node is made. The new node then belongs
    // to the frame beneath, now at the back; with no frame left, it is the new root.
    stack.pop_back();
    if (stack.empty()) {
      result = std::move(*made);
    } else {
      stack.back().children.push_back(std::move(*made));
    }
  }
  return result;
}

}  // namespace update

namespace {

// Expects changed to hold ascending positions in old's envelope and graph to have the same
// vertices and listed edges as old.
Result<IndexTransition> fixed_envelope(pipeline::Run& run, const PersistenceIndex& old,
                                       const distances::SparseDistanceMatrix& graph,
                                       std::vector<std::uint64_t> changed, bool skip,
                                       std::uint64_t edges_checked) {
  IndexTransition transition;
  transition.work.edges_checked = edges_checked;
  // With nothing changed the result is a copy of old; correspondences, changes and delta stay
  // empty and skip has no effect.
  if (changed.empty()) {
    transition.index = old;
    transition.work.nodes_reused = old.summary.nodes;
    transition.kind = IndexTransitionKind::Unchanged;
    return transition;
  }
  update::UpdateContext context;
  context.run = &run;
  context.old_graph = old.graph.get();
  context.new_graph = &graph;
  context.envelope = *old.envelope;
  context.changed = changed;
  context.old_index = &old;
  context.threshold = old.params.threshold.value_or(std::numeric_limits<double>::infinity());
  context.work = &transition.work;
  context.changes = &transition.changes;
  auto root = context.update_node(old.root);
  if (!root) {
    return fail(std::move(root.error()));
  }

  PersistenceIndex& index = transition.index;
  index.params = old.params;
  index.options = old.options;
  index.limits = old.limits;
  // Asks for 4 bytes of index and 8 bytes of weight per stored neighbour before copying: 1,000
  // entries are checked as 12,000 bytes.
  if (auto room = core::memory::check_allocation(graph.neighbors.size(),
                                                 sizeof(std::uint32_t) + sizeof(double),
                                                 "index graph copy");
      !room) {
    return fail(std::move(room.error()));
  }
  index.graph = std::make_shared<const distances::SparseDistanceMatrix>(graph);
  // The envelope is shared with the old version, because the positions kept in reused and remade
  // nodes refer to it.
  index.envelope = old.envelope;
  index.root = std::move(*root);
  index.summary.max_dim = old.params.max_dim;
  // No separator search runs for this version, so what the old one recorded is carried over; the
  // node counts are gathered anew by summarize.
  index.summary.separator_candidates = old.summary.separator_candidates;
  index.summary.search_complete = old.summary.search_complete;
  index.summary.interface_root = index.root->mode() != InterfaceMode::Materialized;
  summary::summarize(*index.root, index.summary);

  // Comes after index.graph is set, since the graphs of both versions are read.
  auto correspondences = summary::correspondences(run, old, index, skip);
  if (!correspondences) {
    return fail(std::move(correspondences.error()));
  }
  transition.correspondences = std::move(*correspondences);
  transition.kind = update::fixed_kind(transition.work);
  transition.delta = summary::diagram_delta(old.diagram(), index.diagram());
  return transition;
}

// Takes nothing from the old tree but its options, limits and params; the old version otherwise
// serves only for comparison.
Result<IndexTransition> recompiled(pipeline::Run& run, const PersistenceIndex& old,
                                   const distances::SparseDistanceMatrix& graph, bool skip) {
  auto index = PersistenceIndex::compile(run, graph, old.options, old.limits);
  if (!index) {
    return fail(std::move(index.error()));
  }
  // The new version keeps the old configuration whatever run built it (a
  // branch's worker runs on one thread).
  index->params = old.params;
  IndexTransition transition;
  auto correspondences = summary::correspondences(run, old, *index, skip);
  if (!correspondences) {
    return fail(std::move(correspondences.error()));
  }
  transition.correspondences = std::move(*correspondences);
  transition.delta = summary::diagram_delta(old.diagram(), index->diagram());
  // One record without an edge or a digest stands for the whole tree.
  transition.changes.push_back(
      InterfaceChange{std::nullopt, std::nullopt, InterfaceChangeReason::EnvelopeRecompiled});
  const IndexSummary& counts = index->summary;
  IndexWork& work = transition.work;
  // The larger of the two edge counts: 10 listed before and 12 now give 12.
  work.edges_checked = std::max<std::uint64_t>(old.envelope->size(), graph.edge_count());
  work.nodes_touched = counts.nodes;
  work.nodes_rebuilt = counts.materialized_nodes;
  work.nodes_composed = counts.composed_nodes;
  // Relative leaves are built and relative parents glued. 7 relative nodes over 4 leaves give
  // min(4, 7) = 4 rebuilt and 7 - 4 = 3 composed. Without relative nodes both are 0, and the
  // comparison before the subtraction keeps the unsigned difference from wrapping.
  work.relative_cores_rebuilt = std::min(counts.leaves, counts.relative_nodes);
  work.relative_cores_composed =
      counts.relative_nodes > counts.leaves ? counts.relative_nodes - counts.leaves : 0;
  work.input_cells = counts.relative_input_cells;
  work.core_cells = counts.relative_core_cells;
  work.cancellations = counts.relative_cancellations;
  work.reduction_columns_reduced = summary::count_columns(*index->root);
  transition.kind = IndexTransitionKind::Recompiled;
  // Moved out last, because counts refers into *index and count_columns reads its root.
  transition.index = std::move(*index);
  return transition;
}

}  // namespace

// For callers that already know the changed positions, such as transition_edits_with. The
// envelopes are not compared here, so that remains the caller's duty.
Result<IndexTransition> PersistenceIndex::transition_fixed_envelope(
    pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
    std::vector<std::uint64_t> changed, bool skip, std::uint64_t edges_checked) const {
  return core::stop::guard(
      [&] { return fixed_envelope(run, *this, graph, std::move(changed), skip, edges_checked); });
}

Result<IndexTransition> PersistenceIndex::transition_with(
    pipeline::Run& run, const distances::SparseDistanceMatrix& graph, bool skip) const {
  return core::stop::guard([&]() -> Result<IndexTransition> {
    auto listed = envelope_of(graph);
    if (!listed) {
      return fail(std::move(listed.error()));
    }
    // Nodes store edges as positions in the envelope. Another envelope gives those positions other
    // meanings, so the old tree cannot be carried over.
    if (graph.n != this->graph->n || *listed != *envelope) {
      return recompiled(run, *this, graph, skip);
    }
    std::vector<std::uint64_t> changed;
    for (std::uint64_t k = 0; k < envelope->size(); ++k) {
      // Polls at k = 0, 4096, 8192 and so on, which lets a long scan stop without paying for a
      // poll on each edge.
      if (k % 4096 == 0) {
        core::cancel::poll();
      }
      const EdgeKey edge = (*envelope)[k];
      // Compares bits, so any difference in the stored weight counts as a change. Going upward in
      // k leaves changed ascending, as the binary search in first_changed needs.
      if (std::bit_cast<std::uint64_t>(this->graph->get(edge.u, edge.v)) !=
          std::bit_cast<std::uint64_t>(graph.get(edge.u, edge.v))) {
        core::memory::make_room(changed, 1, "index changed edges");
        changed.push_back(k);
      }
    }
    return fixed_envelope(run, *this, graph, std::move(changed), skip, envelope->size());
  });
}

Result<IndexTransition> PersistenceIndex::transition_with(
    const distances::SparseDistanceMatrix& graph, bool skip) const {
  pipeline::Run run(params);
  return transition_with(run, graph, skip);
}

}  // namespace kyven::index
