/*
 * Turns a graph's stored edges into an ordered edge list, translates the index's enum codes to
 * words, reads whichever certificate or diagram a node's state holds, and releases node trees
 * without deep recursion. The word tables are indexed by enumerator value, so table and enum have
 * to change together. State readers hand out references or pointers into the node, which last as
 * long as that node does. Tree release follows shared ownership: a subtree another version still
 * holds stays intact.
 */
#include "index/model.hpp"

#include <array>

#include "core/memory.hpp"
#include "core/overloaded.hpp"

namespace kyven::index {

namespace {

// Position is the enumerator's value: InterfacePolicy::Compose is 1 and reads policy_names[1],
// "compose". The lookups do no bounds check, so a new enumerator needs its word at the same
// position.
constexpr std::array<std::string_view, 3> policy_names{"relative", "compose", "materialize"};
constexpr std::array<std::string_view, 5> mode_names{"relative", "materialized", "disjoint",
                                                     "zero_simplex", "zero_cone"};
constexpr std::array<std::string_view, 6> kind_names{"unchanged", "repaired", "composed",
                                                     "relative",  "rebuilt",  "recompiled"};
constexpr std::array<std::string_view, 7> reason_names{
    "threshold_crossing",    "reduction_repaired",     "reduction_rebuilt",
    "interface_composed",    "relative_core_rebuilt",  "relative_core_composed",
    "envelope_recompiled"};

}  // namespace

Result<Envelope> envelope_of(const distances::SparseDistanceMatrix& graph) {
  if (auto room =
          core::memory::check_allocation(graph.edge_count(), sizeof(EdgeKey), "index envelope");
      !room) {
    return fail(std::move(room.error()));
  }
  Envelope envelope;
  envelope.reserve(graph.edge_count());
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    // The pair is ordered, so a triplet (5, 2) is stored as (2, 5). The list itself is not sorted,
    // because a position has to keep matching the graph's own edge order.
    envelope.push_back(EdgeKey{std::min(edge.i, edge.j), std::max(edge.i, edge.j)});
    return true;
  });
  return envelope;
}

std::string_view policy_name(InterfacePolicy policy) {
  return policy_names[static_cast<std::size_t>(policy)];
}

// Matches the whole word exactly, so "Compose" or an empty text gives nullopt. The position found
// is cast back to the enum, the inverse of policy_name.
std::optional<InterfacePolicy> policy_named(std::string_view text) {
  for (std::size_t k = 0; k < policy_names.size(); ++k) {
    if (policy_names[k] == text) {
      return static_cast<InterfacePolicy>(k);
    }
  }
  return std::nullopt;
}

std::string_view mode_name(InterfaceMode mode) { return mode_names[static_cast<std::size_t>(mode)]; }

std::string_view kind_name(IndexTransitionKind kind) {
  return kind_names[static_cast<std::size_t>(kind)];
}

std::string_view reason_name(InterfaceChangeReason reason) {
  return reason_names[static_cast<std::size_t>(reason)];
}

InterfaceMode InterfaceState::mode() const {
  return std::visit(core::Overloaded{
                        [](const Relative&) { return InterfaceMode::Relative; },
                        [](const Materialized&) { return InterfaceMode::Materialized; },
                        [](const Composed& composed) { return composed.mode; },
                    },
                    value);
}

const std::vector<Bar>& InterfaceState::bars() const {
  // The lambdas spell out their reference return type; a deduced one would copy the vector and
  // leave the caller a reference to a temporary.
  return std::visit(
      core::Overloaded{
          [](const Relative& relative) -> const std::vector<Bar>& {
            return relative.certificate.bars;
          },
          [](const Materialized& materialized) -> const std::vector<Bar>& {
            return materialized.certificate.bars;
          },
          [](const Composed& composed) -> const std::vector<Bar>& { return composed.diagram; },
      },
      value);
}

const RelativeInterfaceCertificate* InterfaceState::relative() const {
  const auto* held = std::get_if<Relative>(&value);
  return held == nullptr ? nullptr : &held->certificate;
}

const GradedReductionCertificate* InterfaceState::materialized() const {
  const auto* held = std::get_if<Materialized>(&value);
  return held == nullptr ? nullptr : &held->certificate;
}

InterfaceNode::~InterfaceNode() {
  if (children.empty()) {
    return;
  }
  std::vector<NodeRef> pending = std::move(children);
  while (!pending.empty()) {
    NodeRef node = std::move(pending.back());
    pending.pop_back();
    // Only the last holder takes the node's children over; a node held
    // elsewhere keeps its subtree.
    if (node.use_count() != 1) {
      // Dropping this reference only lowers the count; the remaining holder releases the subtree
      // later.
      continue;
    }
    auto& held = const_cast<InterfaceNode&>(*node).children;
    try {
      pending.reserve(pending.size() + held.size());
    } catch (...) {
      // A destructor must not let an exception out. If the list cannot grow, the node goes with
      // its children still attached, and its own destructor runs this loop one level deeper.
      continue;
    }
    for (NodeRef& child : held) {
      pending.push_back(std::move(child));
    }
    // With no children left, this node's destructor takes the early return when the reference is
    // dropped at the end of the pass.
    held.clear();
  }
}

}  // namespace kyven::index
