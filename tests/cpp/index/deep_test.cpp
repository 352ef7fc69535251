#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <functional>

#include "index/fixtures.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::index::deep_test {
namespace {

using certificate::standard_limits;
using fixtures::options;
using fixtures::run_parameters;
using testing_support::graph_of;

// Runs body on a thread whose stack is 256 KiB: a walk that recursed once
// per level of a deep tree would overflow it.
void on_small_stack(std::function<void()> body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

constexpr std::uint64_t depth = 5000;

// A path 0 - 1 - ... - depth + 1 cut one vertex per level: the node at level
// k covers {k, k + 1}, is split at k + 1 and holds the leaf's edge besides
// its own, so that a change of the leaf's edge touches every level.
decompose::TreeSpec chain_tree() {
  decompose::TreeSpec root;
  decompose::TreeSpec* at = &root;
  for (std::uint64_t k = 0; k <= depth; ++k) {
    at->vertices = {k, k + 1};
    at->edges = k == depth ? std::vector<std::uint64_t>{depth}
                           : std::vector<std::uint64_t>{k, depth};
    if (k < depth) {
      at->separator = {k + 1};
      at->children.resize(1);
      at = &at->children[0];
    }
  }
  return root;
}

TEST(DeepTree, EveryWalkKeepsItsOwnStack) {
  std::vector<distances::Triplet> path;
  for (std::uint64_t v = 0; v <= depth; ++v) path.push_back({v, v + 1, 1.0});
  const auto graph = graph_of(depth + 2, path);
  const RipsParameters parameters = run_parameters(2.0, 1);
  const IndexOptions chosen = options(1, UINT64_MAX, 2, InterfacePolicy::Compose);

  bool compiled = false;
  std::uint64_t nodes = 0, rows = 0, shared = 0, proof_nodes = 0, delta_nodes = 0;
  IndexTransitionKind kind = IndexTransitionKind::Unchanged;
  std::uint64_t touched = 0;
  on_small_stack([&] {
    auto envelope = std::make_shared<const Envelope>(fixtures::envelope_of_graph(graph));
    {
      const decompose::TreeSpec tree = chain_tree();
      pipeline::Run run(parameters);
      const interface::NodeInputs inputs{&graph, *envelope, chosen.interface_policy,
                                         &standard_limits};
      auto root = interface::compile_node(run, tree, inputs, {});
      if (!root) return;
      compiled = true;
      PersistenceIndex index;
      index.graph = std::make_shared<const distances::SparseDistanceMatrix>(graph);
      index.envelope = envelope;
      index.params = parameters;
      index.options = chosen;
      index.limits = standard_limits;
      index.root = *root;
      index.summary.max_dim = 1;
      summary::summarize(*index.root, index.summary);
      nodes = summary::count_nodes(*index.root);
      std::vector<summary::InterfaceSummary> listing;
      summary::collect_interfaces(*index.root, 0, listing);
      rows = listing.size();
      auto transition =
          index.transition_edits_with({{IndexEdit::Kind::Set, depth, depth + 1, 0.5}}, true);
      if (!transition) return;
      kind = transition->kind;
      touched = transition->work.nodes_touched;
      shared = summary::shared_nodes(index.root, transition->index.root);
      auto snapshot = proof::IndexSnapshotProof::from_index(transition->index);
      if (snapshot) proof_nodes = snapshot->nodes.size();
      auto delta = proof::IndexDeltaProof::between(index, transition->index);
      if (delta) delta_nodes = delta->nodes.size();
      // The old and the new tree, and the decomposition tree, are dropped
      // here, on the small stack.
    }
  });
  ASSERT_TRUE(compiled);
  EXPECT_EQ(nodes, depth + 1);
  EXPECT_EQ(rows, depth + 1);
  EXPECT_EQ(kind, IndexTransitionKind::Repaired);
  EXPECT_EQ(touched, depth + 1);
  EXPECT_EQ(shared, 0u);
  EXPECT_EQ(proof_nodes, depth + 1);
  EXPECT_EQ(delta_nodes, depth + 1);
}

// A cycle with a pendant on every vertex is cut one pendant per level by the
// search itself.
TEST(DeepTree, TheSearchCutsACycleWithPendantsOneLevelAtATime) {
  constexpr std::uint64_t n = 600;
  std::vector<distances::Triplet> edges;
  for (std::uint64_t v = 0; v < n; ++v) {
    edges.push_back({v, (v + 1) % n, 1.0});
    edges.push_back({v, n + v, 0.5});
  }
  const auto graph = graph_of(2 * n, edges);
  std::uint64_t levels = 0;
  bool built = false;
  Diagram bars;
  on_small_stack([&] {
    auto index = PersistenceIndex::compile(graph, run_parameters(std::nullopt, 1),
                                           options(1, UINT64_MAX, 2, InterfacePolicy::Compose),
                                           standard_limits);
    if (!index) return;
    built = true;
    bars = index->diagram();
    const InterfaceNode* at = index->root.get();
    while (!at->children.empty()) {
      ++levels;
      // The child that goes on is the larger one; the other is a pendant.
      const auto& children = at->children;
      at = std::max_element(children.begin(), children.end(),
                            [](const NodeRef& a, const NodeRef& b) {
                              return a->vertices.size() < b->vertices.size();
                            })
               ->get();
    }
  });
  ASSERT_TRUE(built);
  EXPECT_EQ(levels, n);
  // One essential class, one cycle, every pendant dying at its weight.
  std::uint64_t ones = 0;
  for (const Bar& bar : bars) ones += bar.dim == 1;
  EXPECT_EQ(ones, 1u);
}

}  // namespace
}  // namespace kyven::index::deep_test
