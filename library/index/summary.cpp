/*
 * Hashes index nodes, walks node trees to gather counts, listings and shared nodes, and compares
 * two versions by their classes and their diagrams. The walks hold borrowed pointers on their
 * stacks, so the caller must keep the roots alive until they return. They ask core::memory for
 * room before pushing children. summarize and collect_interfaces push children in reverse, so the
 * first child is popped first and nodes are met in preorder; the plain counters push them as they
 * come.
 */
#include "index/summary.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <optional>
#include <tuple>

#include "bytes/digest.hpp"
#include "bytes/staging.hpp"
#include "certificate/wire.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::index::summary {

namespace {

constexpr std::string_view node_tag = "kyven-filtered-interface-v4";

// The length goes in ahead of the values so that neighbouring lists cannot run together: {1, 2},
// {3} is written as 2, 1, 2, 1, 3 and {1}, {2, 3} as 1, 1, 2, 2, 3.
template <class Sink>
void write_list(Sink& sink, std::span<const std::uint64_t> values) {
  sink.u64(values.size());
  for (std::uint64_t value : values) {
    sink.u64(value);
  }
}

std::uint64_t total_core_cells(const RelativeInterfaceCertificate& certificate) {
  return certificate.retained_cell_count;
}

// Sums over all stored dimensions, without the max_dim bound that collect_interfaces puts on its
// per-dimension list.
std::uint64_t change_column_total(const GradedReductionCertificate& certificate) {
  std::uint64_t total = 0;
  for (const auto& columns : certificate.change_columns) {
    total += columns.size();
  }
  return total;
}

std::uint64_t core_column_total(const RelativeInterfaceCertificate& certificate) {
  std::uint64_t total = 0;
  for (const auto& columns : certificate.core_reduction) {
    total += columns.size();
  }
  return total;
}

}  // namespace

// These numbers enter the node digests, so renumbering a mode changes the digest of nodes in that
// mode and of all their ancestors. The mapping is spelled out instead of cast, which keeps digests
// independent of the enum's order. Relative leaves the switch for the final return, as would a
// value outside the listed cases.
std::uint8_t digest_mode_byte(InterfaceMode mode) {
  switch (mode) {
    case InterfaceMode::Materialized:
      return 0;
    case InterfaceMode::Disjoint:
      return 1;
    case InterfaceMode::ZeroSimplex:
      return 2;
    case InterfaceMode::ZeroCone:
      return 3;
    case InterfaceMode::Relative:
      break;
  }
  return 4;
}

bytes::Digest node_digest(std::span<const std::uint64_t> vertices,
                          std::span<const std::uint64_t> edges,
                          std::span<const std::uint64_t> separator,
                          std::span<const std::uint64_t> protected_vertices,
                          std::span<const NodeRef> children, const InterfaceState& state) {
  bytes::DigestBuilder builder(node_tag);
  {
    // The inner block destroys sink before finish() consumes the builder it writes to.
    bytes::StagedDigest sink(builder);
    write_list(sink, vertices);
    write_list(sink, edges);
    write_list(sink, separator);
    write_list(sink, protected_vertices);
    sink.u64(children.size());
    // Children must already carry their digests. They are hashed in order, so a change in one node
    // reaches the digest of every ancestor, and swapping two different children changes the
    // parent's digest too.
    for (const NodeRef& child : children) {
      sink.digest(child->digest);
    }
    sink.u8(digest_mode_byte(state.mode()));
    // A state with neither certificate adds nothing here; its mode byte above and its bars below
    // still enter the digest.
    if (const auto* graded = state.materialized()) {
      sink.digest(graded->graph_digest);
      sink.u64(graded->max_dim);
      sink.u64(graded->change_columns.size());
      for (const auto& columns : graded->change_columns) {
        sink.u64(columns.size());
        certificate::wire::write_change_columns(sink, columns);
      }
    } else if (const auto* relative = state.relative()) {
      sink.digest(relative->source_digest());
      sink.digest(relative->digest);
    }
    const std::vector<Bar>& bars = state.bars();
    sink.u64(bars.size());
    for (const Bar& bar : bars) {
      sink.u64(bar.dim).f64(bar.birth).f64(bar.death);
    }
  }
  return std::move(builder).finish();
}

// Adds to what summary already holds and keeps no record of visited nodes, so a node reached by
// two paths counts twice. Fields that describe the search or configuration, such as max_dim and
// search_complete, are left to the caller.
void summarize(const InterfaceNode& root, IndexSummary& summary) {
  std::vector<const InterfaceNode*> stack{&root};
  while (!stack.empty()) {
    core::cancel::poll();
    const InterfaceNode& node = *stack.back();
    stack.pop_back();
    ++summary.nodes;
    switch (node.mode()) {
      case InterfaceMode::Relative: {
        const RelativeInterfaceCertificate& certificate = *node.state.relative();
        // A relative node with children counts as composed and as relative; a relative leaf counts
        // as relative only.
        if (!node.children.empty()) {
          ++summary.composed_nodes;
        }
        ++summary.relative_nodes;
        summary.relative_input_cells += certificate.input_cell_count;
        summary.relative_core_cells += total_core_cells(certificate);
        summary.max_relative_core_cells =
            std::max(summary.max_relative_core_cells, total_core_cells(certificate));
        summary.relative_cancellations += certificate.cancellation_count;
        break;
      }
      case InterfaceMode::Materialized:
        ++summary.materialized_nodes;
        summary.max_materialized_vertices =
            std::max<std::uint64_t>(summary.max_materialized_vertices, node.vertices.size());
        summary.max_materialized_edges =
            std::max<std::uint64_t>(summary.max_materialized_edges, node.edges.size());
        break;
      case InterfaceMode::Disjoint:
      case InterfaceMode::ZeroSimplex:
      case InterfaceMode::ZeroCone:
        ++summary.composed_nodes;
        break;
    }
    // Leaves stop here, so they are counted neither as separator nodes nor as disconnected ones.
    if (node.children.empty()) {
      ++summary.leaves;
      continue;
    }
    if (!node.separator.empty()) {
      ++summary.separator_nodes;
      summary.max_separator =
          std::max<std::uint64_t>(summary.max_separator, node.separator.size());
    } else {
      ++summary.disconnected_nodes;
    }
    core::memory::make_room(stack, node.children.size(), "index summary stack");
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
      stack.push_back(child->get());
    }
  }
}

std::uint64_t count_nodes(const InterfaceNode& root) {
  std::uint64_t count = 0;
  std::vector<const InterfaceNode*> stack{&root};
  while (!stack.empty()) {
    const InterfaceNode& node = *stack.back();
    stack.pop_back();
    ++count;
    core::memory::make_room(stack, node.children.size(), "index node count stack");
    for (const NodeRef& child : node.children) {
      stack.push_back(child.get());
    }
  }
  return count;
}

// Compares pointers, not digests: equal nodes built separately are not shared. If two different
// roots have the same first child, heading a subtree of 3 nodes, and different leaves as second
// children, the result is 3. Both references must be non-null.
std::uint64_t shared_nodes(const NodeRef& a, const NodeRef& b) {
  std::uint64_t shared = 0;
  std::vector<std::pair<const InterfaceNode*, const InterfaceNode*>> stack{{a.get(), b.get()}};
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    if (x == y) {
      // An identical pair adds its whole subtree at once and is not descended into, since that
      // would count the same nodes again.
      shared += count_nodes(*x);
      continue;
    }
    // With 3 children against 2, two pairs are pushed and the third child is left out. A child
    // that moved to another position is therefore not found as shared.
    const std::uint64_t pairs = std::min(x->children.size(), y->children.size());
    core::memory::make_room(stack, pairs, "index shared node stack");
    for (std::uint64_t i = 0; i < pairs; ++i) {
      stack.emplace_back(x->children[i].get(), y->children[i].get());
    }
  }
  return shared;
}

// Nodes with neither certificate contribute 0, but their children are still visited. A recompiled
// transition reports this total as its reduced columns.
std::uint64_t count_columns(const InterfaceNode& root) {
  std::uint64_t columns = 0;
  std::vector<const InterfaceNode*> stack{&root};
  while (!stack.empty()) {
    const InterfaceNode& node = *stack.back();
    stack.pop_back();
    if (const auto* graded = node.state.materialized()) {
      columns += change_column_total(*graded);
    } else if (const auto* relative = node.state.relative()) {
      columns += core_column_total(*relative);
    }
    core::memory::make_room(stack, node.children.size(), "index column count stack");
    for (const NodeRef& child : node.children) {
      stack.push_back(child.get());
    }
  }
  return columns;
}

void collect_interfaces(const InterfaceNode& root, std::uint64_t depth,
                        std::vector<InterfaceSummary>& out) {
  // Each entry carries its node's depth, because an explicit stack has no call depth to read it
  // from.
  std::vector<std::pair<const InterfaceNode*, std::uint64_t>> stack{{&root, depth}};
  while (!stack.empty()) {
    core::cancel::poll();
    const auto [node, level] = stack.back();
    stack.pop_back();
    InterfaceSummary row;
    row.vertices = node->vertices;
    row.separator = node->separator;
    row.protected_vertices = node->protected_vertices;
    row.digest = node->digest;
    row.depth = level;
    row.edges = node->edges.size();
    row.children = node->children.size();
    row.mode = node->mode();
    // Nodes with neither certificate take no branch and keep the row's zero defaults for columns
    // and cells.
    if (const auto* graded = node->state.materialized()) {
      // Stops after max_dim or after the last stored dimension, whichever comes first. With
      // max_dim 1 and three stored lists, two entries go in, while row.columns still counts all
      // three.
      for (std::uint64_t d = 0; d <= graded->max_dim && d < graded->change_columns.size(); ++d) {
        row.dimension_columns.push_back(graded->change_columns[d].size());
      }
      row.columns = change_column_total(*graded);
    } else if (const auto* relative = node->state.relative()) {
      row.input_cells = relative->input_cell_count;
      row.core_cells = total_core_cells(*relative);
      row.cancellations = relative->cancellation_count;
    }
    core::memory::make_room(out, 1, "index interface rows");
    out.push_back(std::move(row));
    core::memory::make_room(stack, node->children.size(), "index interface stack");
    for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
      stack.emplace_back(child->get(), level + 1);
    }
  }
}

Result<std::vector<classes::ClassCorrespondence>> correspondences(pipeline::Run& run,
                                                                  const PersistenceIndex& before,
                                                                  const PersistenceIndex& after,
                                                                  bool skip) {
  if (skip) {
    return std::vector<classes::ClassCorrespondence>{};
  }
  // The classes are read at max_dim 1: on the caller's run when that is its
  // configuration, else on a run of that configuration for both graphs,
  // which borrows the caller's pool.
  std::optional<pipeline::Run> own;
  pipeline::Run* road = &run;
  if (run.parameters().max_dim != 1) {
    RipsParameters parameters = run.parameters();
    parameters.max_dim = 1;
    // own keeps the replacement run alive until the function returns, so road stays valid through
    // both explain calls.
    road = &own.emplace(parameters, run);
  }
  auto explain = [&](const PersistenceIndex& index) {
    return pipeline::rips_persistence_with_classes(*road, *index.graph);
  };
  auto old_classes = explain(before);
  if (!old_classes) {
    return fail(std::move(old_classes.error()));
  }
  auto new_classes = explain(after);
  if (!new_classes) {
    return fail(std::move(new_classes.error()));
  }
  // Only the older version's modulus is passed, so both versions must share it. The transitions
  // that call this copy the old params into the new index first or keep the same modulus by
  // compiling from them.
  return classes::correspondence::class_correspondences(*before.graph, old_classes->spaces,
                                                        *after.graph, new_classes->spaces,
                                                        before.params.modulus);
}

// Counts each distinct bar as a pair of its copies before and after. A bar held 3 times before and
// once after gives (3, 1): the first inner loop runs for k = 1 and 2 and records two removals, and
// the second starts at 3 and adds none.
DiagramDelta diagram_delta(std::span<const Bar> before, std::span<const Bar> after) {
  using Key = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
  // Keying by bit pattern gives every double a strict place in the order, NaN included, and keeps
  // 0.0 and -0.0 apart. The map's order becomes that of both output lists: by dimension, then by
  // the unsigned patterns of birth and death, which agrees with numeric order for non-negative
  // values.
  std::map<Key, std::pair<std::uint64_t, std::uint64_t>> counts;
  auto key_of = [](const Bar& bar) {
    return Key{bar.dim, std::bit_cast<std::uint64_t>(bar.birth),
               std::bit_cast<std::uint64_t>(bar.death)};
  };
  for (const Bar& bar : before) {
    ++counts[key_of(bar)].first;
  }
  for (const Bar& bar : after) {
    ++counts[key_of(bar)].second;
  }
  DiagramDelta delta;
  for (const auto& [key, count] : counts) {
    const auto [dim, birth, death] = key;
    const Bar bar{dim, std::bit_cast<double>(birth), std::bit_cast<double>(death)};
    for (std::uint64_t k = count.second; k < count.first; ++k) {
      delta.removed.push_back(bar);
    }
    for (std::uint64_t k = count.first; k < count.second; ++k) {
      delta.added.push_back(bar);
    }
  }
  return delta;
}

}  // namespace kyven::index::summary
