/*
 * Checks index proofs by encoding them, reading the bytes back with a separate reader and
 * comparing the fields with the live index. Snapshots are compared with the nodes of one tree, and
 * deltas with the nodes of the newer tree whose digests the older tree lacks. distinct_preorder
 * supplies the expected node order in both cases, and expect_recorded compares node by node. The
 * remaining tests call collect_nodes directly on hand-made nodes, or interrupt it at its polls.
 */
#include <gtest/gtest.h>

#include <set>

#include "index/fixtures.hpp"
#include "support/index_proofs.hpp"
#include "support/stops.hpp"

namespace kyven::index::proof_test {
namespace {

using certificate::standard_limits;
using fixtures::options;
using fixtures::run_parameters;
using testing_support::graph_of;
using testing_support::index_proofs::read_proof;
using testing_support::index_proofs::ReadNode;
using testing_support::index_proofs::ReadProof;

// Three triangles in a row, joined at vertices 2 and 4, so each of those two vertices is a
// separator of size one. The last edge, at 2.5, lies above the threshold of 2.0 that most tests
// here use.
const std::vector<distances::Triplet> bowtie{{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 1.5},
                                             {2, 3, 1.0}, {3, 4, 1.0}, {2, 4, 2.0},
                                             {4, 5, 1.0}, {5, 6, 1.0}, {4, 6, 2.5}};

PersistenceIndex compiled(const distances::SparseDistanceMatrix& graph,
                          const RipsParameters& parameters, const IndexOptions& chosen) {
  auto index = PersistenceIndex::compile(graph, parameters, chosen, standard_limits);
  EXPECT_TRUE(index.has_value()) << index.error().display();
  return std::move(*index);
}

// Accepts snapshots and deltas alike. A failed encoding is recorded and gives an empty vector,
// because ASSERT cannot be used in a function that returns a value.
std::vector<std::uint8_t> encoded(const auto& proof) {
  auto bytes = proof.encode();
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// A read node against the node it records.
void expect_recorded(const ReadNode& read, const InterfaceNode& node, std::uint64_t max_dim) {
  EXPECT_EQ(read.digest, node.digest);
  // The same table as in fixtures::assembled_digest; the two have to change together.
  const std::uint8_t wire[] = {4, 0, 1, 2, 3};
  EXPECT_EQ(read.wire_kind, wire[static_cast<std::size_t>(node.mode())]);
  EXPECT_EQ(read.vertices, node.vertices);
  EXPECT_EQ(read.edges, node.edges);
  EXPECT_EQ(read.separator, node.separator);
  EXPECT_EQ(read.protected_vertices, node.protected_vertices);
  // The sizes are asserted before the loop indexes read.children. A fatal failure leaves this
  // helper only, and the caller goes on to its next node.
  ASSERT_EQ(read.children.size(), node.children.size());
  for (std::size_t k = 0; k < node.children.size(); ++k)
    EXPECT_EQ(read.children[k], node.children[k]->digest);
  EXPECT_TRUE(fixtures::same_bars(node.bars(), read.bars));
  if (const auto* graded = node.state.materialized()) {
    ASSERT_EQ(read.columns.size(), graded->change_columns.size());
    for (std::size_t d = 0; d < read.columns.size(); ++d) {
      ASSERT_EQ(read.columns[d].size(), graded->change_columns[d].size());
      // The columns are walked as a range, so j keeps the matching position in the read list.
      std::size_t j = 0;
      for (auto column : graded->change_columns[d]) {
        ASSERT_EQ(read.columns[d][j].terms.size(), column.size());
        for (std::size_t t = 0; t < column.size(); ++t) {
          EXPECT_EQ(read.columns[d][j].terms[t].first, column[t].index);
          EXPECT_EQ(read.columns[d][j].terms[t].second, column[t].coefficient);
        }
        ++j;
      }
    }
    EXPECT_TRUE(read.interface.empty());
  } else {
    // A node that is not materialized still records one empty column list per dimension: max_dim 2
    // gives three empty lists.
    EXPECT_EQ(read.columns, std::vector<std::vector<testing_support::index_proofs::ProofColumn>>(
                                max_dim + 1));
  }
  if (const auto* relative = node.state.relative()) {
    // The bytes read back verify, and are the certificate's own.
    auto decoded = RelativeInterfaceCertificate::decode(read.interface, standard_limits);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
    EXPECT_EQ(decoded->digest, relative->digest);
  } else if (!node.state.materialized()) {
    // A node that is neither materialized nor relative carries no interface bytes at all.
    EXPECT_TRUE(read.interface.empty());
  }
}

// Every node once, in preorder of first appearance.
std::vector<const InterfaceNode*> distinct_preorder(const NodeRef& root,
                                                    const std::set<bytes::Digest>& excluded = {}) {
  std::vector<NodeRef> all;
  fixtures::preorder(root, all);
  // Nodes are told apart by digest and not by address, so two separate nodes with equal digests
  // count as one.
  std::set<bytes::Digest> seen;
  std::vector<const InterfaceNode*> out;
  std::vector<const InterfaceNode*> stack{root.get()};
  while (!stack.empty()) {
    const InterfaceNode* node = stack.back();
    stack.pop_back();
    // Skipping before the children are pushed drops the whole subtree of an excluded node. Marking
    // a node when it is popped, not when it is pushed, keeps the order of first appearance.
    if (excluded.contains(node->digest) || !seen.insert(node->digest).second) continue;
    out.push_back(node);
    // Pushed in reverse so that the first child is popped first: for children A and B the stack
    // receives B, then A, and A's subtree is finished before B.
    for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
      stack.push_back(child->get());
  }
  // The pointers are borrowed from the tree, so the root has to outlive the list.
  return out;
}

// Parameterized by policy so that the same checks run over the different node states the policies
// lead to.
class Snapshots : public testing::TestWithParam<InterfacePolicy> {};

TEST_P(Snapshots, RecordEveryNodeOnceInPreorder) {
  auto graph = graph_of(7, bowtie);
  // The largest dimension 2 and the modulus 3 differ on purpose from the defaults 1 and 2 of
  // run_parameters, so a proof that ignored the given values would fail.
  const PersistenceIndex index =
      compiled(graph, run_parameters(2.0, 2, 3), options(2, 1000, 3, GetParam()));
  auto proof = proof::IndexSnapshotProof::from_index(index);
  ASSERT_TRUE(proof.has_value()) << proof.error().display();
  ReadProof read;
  ASSERT_TRUE(read_proof(encoded(*proof), read));
  EXPECT_FALSE(read.delta);
  EXPECT_EQ(read.max_dim, 2u);
  EXPECT_EQ(read.modulus, 3u);
  EXPECT_EQ(read.threshold, 2.0);
  EXPECT_EQ(read.vertex_count, 7u);
  ASSERT_EQ(read.edges.size(), graph.edge_count());
  // The expected order is that of graph.edges(), which need not be the order of the bowtie list.
  const auto edges = graph.edges();
  for (std::size_t k = 0; k < edges.size(); ++k)
    EXPECT_EQ(read.edges[k], std::make_tuple(edges[k].i, edges[k].j, edges[k].d));
  EXPECT_EQ(read.root_digest, index.version());
  EXPECT_TRUE(fixtures::same_bars(index.diagram(), read.bars));
  const auto nodes = distinct_preorder(index.root);
  ASSERT_EQ(read.nodes.size(), nodes.size());
  for (std::size_t k = 0; k < nodes.size(); ++k) expect_recorded(read.nodes[k], *nodes[k], 2);
  // The second number counts changed edges, which a snapshot does not have.
  EXPECT_EQ(proof::proof_summary(proof->nodes, 0), (proof::ProofSummary{nodes.size(), 0}));
}

INSTANTIATE_TEST_SUITE_P(Index, Snapshots,
                         testing::Values(InterfacePolicy::Relative, InterfacePolicy::Compose,
                                         InterfacePolicy::Materialize),
                         [](const auto& info) { return std::string(policy_name(info.param)); });

TEST(Snapshots, WithoutThresholdTheVertexCountFollowsTheTag) {
  auto graph = graph_of(3, {{0, 1, 1.0}, {1, 2, 1.0}});
  const PersistenceIndex index = compiled(graph, run_parameters(std::nullopt, 1),
                                          options(1, 10, 2, InterfacePolicy::Compose));
  auto proof = proof::IndexSnapshotProof::from_index(index);
  ASSERT_TRUE(proof.has_value());
  const auto bytes = encoded(*proof);
  // Guards the reads below, which go as far as byte 31.
  ASSERT_GT(bytes.size(), 32u);
  // A zero tag means no threshold, and no threshold value follows it: the vertex count begins at
  // the very next byte.
  EXPECT_EQ(bytes[23], 0);
  std::uint64_t n = 0;
  // The count is stored with its highest byte first, so 3 is seven zero bytes followed by a 3.
  for (int k = 24; k < 32; ++k) n = (n << 8) | bytes[k];
  EXPECT_EQ(n, 3u);
}

TEST(Deltas, HoldTheChangedWeightsAndTheNewPath) {
  auto graph = graph_of(7, bowtie);
  const PersistenceIndex older = compiled(graph, run_parameters(2.0, 1),
                                          options(2, 1000, 3, InterfacePolicy::Relative));
  // Raises the weight of (5, 6) from 1.0 to 1.25; the edge stays in the list, so the envelope that
  // a delta requires is unchanged.
  auto next = older.transition_edits_with({{IndexEdit::Kind::Set, 5, 6, 1.25}}, true);
  ASSERT_TRUE(next.has_value());
  const PersistenceIndex& newer = next->index;
  auto delta = proof::IndexDeltaProof::between(older, newer);
  ASSERT_TRUE(delta.has_value()) << delta.error().display();
  ReadProof read;
  ASSERT_TRUE(read_proof(encoded(*delta), read));
  EXPECT_TRUE(read.delta);
  EXPECT_EQ(read.edge_count, older.envelope->size());
  // (5, 6) is the last listed edge.
  ASSERT_EQ(read.changes.size(), 1u);
  // Positions count from zero, so 8 is the last of the nine edges. The change records the new
  // weight itself, not the difference from the old one.
  EXPECT_EQ(read.changes[0], std::make_pair(std::uint64_t{8}, 1.25));
  EXPECT_EQ(read.old_root_digest, older.version());
  EXPECT_EQ(read.root_digest, newer.version());
  // Nodes the older tree already holds are left out of a delta, so its digests serve as the
  // excluded set for the expected list.
  std::set<bytes::Digest> old_digests;
  proof::collect_digests(*older.root, old_digests);
  const auto fresh = distinct_preorder(newer.root, old_digests);
  // The touched path: root, right child, its right leaf.
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_EQ(fresh[0], newer.root.get());
  ASSERT_EQ(read.nodes.size(), fresh.size());
  for (std::size_t k = 0; k < fresh.size(); ++k) {
    expect_recorded(read.nodes[k], *fresh[k], 1);
    EXPECT_FALSE(old_digests.contains(read.nodes[k].digest));
  }
  EXPECT_EQ(proof::proof_summary(delta->nodes, delta->changes.size()),
            (proof::ProofSummary{3, 1}));

  // A delta between an index and itself is valid and empty, not an error.
  auto same = proof::IndexDeltaProof::between(older, older);
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->nodes.empty());
  EXPECT_TRUE(same->changes.empty());
  EXPECT_EQ(same->old_root_digest, same->new_root_digest);
}

// One way in which a newer index can stop matching the older one. The change is a plain function
// pointer, so the lambdas below must not capture anything.
struct Mismatch {
  const char* name;
  void (*change)(PersistenceIndex&);
};

class DeltaRefusals : public testing::TestWithParam<Mismatch> {};

TEST_P(DeltaRefusals, NameTheirRule) {
  auto graph = graph_of(7, bowtie);
  const PersistenceIndex older = compiled(graph, run_parameters(2.0, 1),
                                          options(2, 1000, 3, InterfacePolicy::Relative));
  // The copy keeps the older tree and is not recompiled, so the altered field is the one
  // difference between the two indexes.
  PersistenceIndex newer = older;
  GetParam().change(newer);
  auto delta = proof::IndexDeltaProof::between(older, newer);
  ASSERT_FALSE(delta.has_value());
  // Each mismatch gives this same message, so the name of the case is what tells them apart in a
  // failure.
  EXPECT_EQ(delta.error().display(),
            "index proof: a proof delta requires one field, threshold, and listed-edge envelope");
}

INSTANTIATE_TEST_SUITE_P(
    Index, DeltaRefusals,
    testing::Values(
        Mismatch{"max_dim", [](PersistenceIndex& x) { x.params.max_dim = 2; }},
        Mismatch{"modulus", [](PersistenceIndex& x) { x.params.modulus = 3; }},
        Mismatch{"threshold_value", [](PersistenceIndex& x) { x.params.threshold = 2.5; }},
        Mismatch{"threshold_absent", [](PersistenceIndex& x) { x.params.threshold.reset(); }},
        Mismatch{"vertex_count",
                 [](PersistenceIndex& x) {
                   auto graph = *x.graph;
                   graph.n += 1;
                   // Repeating the last offset gives the added vertex an empty row, which keeps
                   // the offsets in step with n.
                   graph.offsets.push_back(graph.offsets.back());
                   x.graph = std::make_shared<const distances::SparseDistanceMatrix>(graph);
                 }},
        Mismatch{"envelope_order",
                 [](PersistenceIndex& x) {
                   Envelope swapped = *x.envelope;
                   // Swapping two entries keeps the size and the set of edges, so this case fails
                   // on order alone.
                   std::swap(swapped[0], swapped[1]);
                   // The envelope is shared and const, so the change installs a new one; editing
                   // in place would alter the older index too.
                   x.envelope = std::make_shared<const Envelope>(swapped);
                 }}),
    testing_support::CaseName{});

TEST(CollectNodes, WritesASharedSubtreeOnce) {
  // The three nodes have different vertex lists, which keeps their digests apart although leaf and
  // middle hold the same bars.
  auto leaf = interface::make_node(
      {1}, {}, {}, {}, {},
      InterfaceState{InterfaceState::Composed{{{0, 0.0, fixtures::inf}}, InterfaceMode::Disjoint}});
  auto middle = interface::make_node(
      {1, 2}, {}, {}, {}, {leaf},
      InterfaceState{InterfaceState::Composed{{{0, 0.0, fixtures::inf}}, InterfaceMode::Disjoint}});
  // The same child is given twice, which makes the tree a graph with one shared subtree.
  auto root = interface::make_node(
      {1, 2, 3}, {}, {}, {}, {middle, middle},
      InterfaceState{InterfaceState::Composed{{}, InterfaceMode::Disjoint}});
  std::set<bytes::Digest> visited;
  std::vector<proof::ProofNode> out;
  ASSERT_TRUE(proof::collect_nodes(*root, 1, standard_limits, {}, visited, out).has_value());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].digest, root->digest);
  EXPECT_EQ(out[1].digest, middle->digest);
  EXPECT_EQ(out[2].digest, leaf->digest);
  // The shared node is written once, but its parent still lists it twice, so the child list keeps
  // its true length.
  EXPECT_EQ(out[0].children, (std::vector<bytes::Digest>{middle->digest, middle->digest}));
  // An excluded digest leaves its subtree out.
  std::set<bytes::Digest> again;
  std::vector<proof::ProofNode> cut;
  ASSERT_TRUE(
      proof::collect_nodes(*root, 1, standard_limits, {middle->digest}, again, cut).has_value());
  // The leaf can be reached only through the excluded middle node, so the root alone is left.
  EXPECT_EQ(cut.size(), 1u);
}

TEST(CollectNodes, RefusesACertificateThatDoesNotVerify) {
  auto graph = graph_of(3, {{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 1.0}});
  auto built = RelativeInterfaceCertificate::build(graph, run_parameters(std::nullopt, 1),
                                                   std::vector<std::uint64_t>{}, standard_limits);
  ASSERT_TRUE(built.has_value());
  RelativeInterfaceCertificate broken = *built;
  // The bar is added to a finished certificate, so the bars no longer agree with the rest of it.
  // Every edge of this triangle has weight 1.0, so nothing in the graph could give a bar from 0.5
  // to 0.75.
  broken.bars.push_back({1, 0.5, 0.75});
  auto node = interface::make_node({0, 1, 2}, {0, 1, 2}, {}, {}, {},
                                   InterfaceState{InterfaceState::Relative{broken}});
  std::set<bytes::Digest> visited;
  std::vector<proof::ProofNode> out;
  auto refused = proof::collect_nodes(*node, 1, standard_limits, {}, visited, out);
  ASSERT_FALSE(refused.has_value());
  // rfind with position 0 looks only at the start of the text, so this tests a prefix and leaves
  // the certificate's own message open.
  EXPECT_EQ(refused.error().display().rfind("index proof: reduction certificate: ", 0), 0u)
      << refused.error().display();
}

TEST(CollectNodes, StopsAtEveryPoll) {
  std::vector<distances::Triplet> path;
  for (std::uint64_t v = 0; v + 1 < 16; ++v) path.push_back({v, v + 1, 1.0});
  // Compiled outside the lambda, so the polls met inside it are those of building the proof.
  const PersistenceIndex index = compiled(graph_of(16, path), run_parameters(std::nullopt, 1),
                                          options(1, 1000, 2, InterfacePolicy::Relative));
  testing_support::expect_stops_at_every_poll([&]() -> Result<void> {
    auto proof = proof::IndexSnapshotProof::from_index(index);
    if (!proof) {
      // The stop's own text is the proof error's message.
      return fail(proof.error().message == "io error: operation interrupted"
                      ? Error::io("operation interrupted")
                      : Error::invalid_input(proof.error().display()));
    }
    return {};
  });
}

}  // namespace
}  // namespace kyven::index::proof_test
