/*
 * Checks PersistenceIndex::compile: first which inputs it refuses and in what order, then that the
 * index it returns agrees with independent answers. Bars are compared with
 * factorization::compute_sparse on the same graph and parameters, the tree, candidate count and
 * flag with fixtures::LiteralSearch, and digests with a recomputation from the node. Other tests
 * call single steps directly, such as composition_mode, compose_diagram, local_graph and
 * compile_children, on inputs small enough to work out by hand.
 */
#include <gtest/gtest.h>

#include <random>

#include "factorization/compute.hpp"
#include "index/fixtures.hpp"
#include "pipeline/pipeline.hpp"
#include "support/stops.hpp"

namespace kyven::index::compile_test {
namespace {

using certificate::standard_limits;
using fixtures::inf;
using fixtures::options;
using fixtures::run_parameters;
using testing_support::graph_of;
using testing_support::outcome;
using testing_support::unit_graph;

// A row lists leaf before limit, while options() takes width, limit, leaf, so the two swap places
// in the call.
struct OptionCase {
  const char* name;
  std::uint64_t leaf;
  std::uint64_t limit;
  const char* expected;
};

class OptionChecks : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionChecks, ComeFirst) {
  const OptionCase& c = GetParam();
  auto graph = unit_graph(3, {{0, 1}, {1, 2}});
  // A modulus no certificate takes: the options are refused before it is read.
  RipsParameters parameters = run_parameters(std::nullopt);
  // The accepted row has to compile to the end, so it gets the valid modulus 2. The refused rows
  // get 4: were the modulus looked at first, the error would carry the reduction certificate
  // prefix and the comparison would fail.
  parameters.modulus = c.expected == std::string("ok") ? 2 : 4;
  auto index = PersistenceIndex::compile(
      graph, parameters, options(4, c.limit, c.leaf, InterfacePolicy::Relative), standard_limits);
  EXPECT_EQ(outcome(index), c.expected);
}

// A leaf size of 2 and a budget of 1 are the smallest values accepted. With both at zero the leaf
// message must win, which fixes the order of the two checks.
INSTANTIATE_TEST_SUITE_P(
    Index, OptionChecks,
    testing::Values(
        OptionCase{"leaf_two_taken", 2, 1, "ok"},
        OptionCase{"leaf_one", 1, 5, "invalid input: index leaf_vertices must be at least 2"},
        OptionCase{"leaf_zero", 0, 5, "invalid input: index leaf_vertices must be at least 2"},
        OptionCase{"both_wrong_names_the_leaf", 0, 0,
                   "invalid input: index leaf_vertices must be at least 2"},
        OptionCase{"limit_zero", 4, 0,
                   "invalid input: index separator_search_limit must be positive"}),
    testing_support::CaseName{});

TEST(Compile, CertificateRefusalsCarryTheirPrefix) {
  auto graph = unit_graph(3, {{0, 1}, {1, 2}});
  RipsParameters parameters = run_parameters(std::nullopt);
  parameters.modulus = 4;
  for (InterfacePolicy policy :
       {InterfacePolicy::Relative, InterfacePolicy::Compose, InterfacePolicy::Materialize}) {
    auto index = PersistenceIndex::compile(graph, parameters, options(4, 10, 2, policy),
                                           standard_limits);
    ASSERT_FALSE(index.has_value());
    EXPECT_EQ(index.error().display().rfind("invalid input: reduction certificate: ", 0), 0u)
        << index.error().display();
  }
}

// The tree of nodes matches the decomposition tree node by node.
void expect_same_tree(const InterfaceNode& node, const decompose::TreeSpec& spec) {
  ASSERT_EQ(node.vertices, spec.vertices);
  ASSERT_EQ(node.edges, spec.edges);
  ASSERT_EQ(node.separator, spec.separator);
  // An ASSERT leaves only the current call of this helper. The size check therefore protects the
  // indexing below, while a mismatch inside one child still lets the loop go on to its siblings.
  ASSERT_EQ(node.children.size(), spec.children.size());
  for (std::size_t k = 0; k < spec.children.size(); ++k) {
    expect_same_tree(*node.children[k], spec.children[k]);
  }
}

// Every node's protected list follows from its parent's, every digest from
// its bytes, every state from the policy.
void expect_sound_nodes(const NodeRef& node, const std::vector<std::uint64_t>& protected_list,
                        InterfacePolicy policy) {
  // The expected list comes from the caller, which derives it from the parent, so a node is not
  // measured against its own claim. The root call passes an empty list.
  EXPECT_EQ(node->protected_vertices, protected_list);
  EXPECT_EQ(node->digest, fixtures::assembled_digest(*node));
  const InterfaceMode mode = node->mode();
  switch (policy) {
    case InterfacePolicy::Relative:
      EXPECT_EQ(mode, InterfaceMode::Relative);
      EXPECT_EQ(node->state.relative()->protected_vertices, protected_list);
      break;
    case InterfacePolicy::Materialize:
      EXPECT_EQ(mode, InterfaceMode::Materialized);
      break;
    case InterfacePolicy::Compose:
      // A leaf has no children to compose from, so it must be materialized. For a split on a
      // non-empty separator no mode is checked here, since it depends on the weights between the
      // separator's vertices, which the CompositionModes cases cover.
      if (node->children.empty()) {
        EXPECT_EQ(mode, InterfaceMode::Materialized);
      }
      if (node->children.size() > 0 && node->separator.empty()) {
        EXPECT_EQ(mode, InterfaceMode::Disjoint);
      }
      break;
  }
  for (const NodeRef& child : node->children) {
    // With a root that protects nothing and separates on {2}, the child {0, 1, 2} must protect
    // exactly {2}. Walking child->vertices keeps the child's own order, which the vector
    // comparison relies on; binary_search needs the parent's protected list ascending.
    std::vector<std::uint64_t> expected;
    for (std::uint64_t v : child->vertices) {
      const bool kept = std::binary_search(node->protected_vertices.begin(),
                                           node->protected_vertices.end(), v) ||
                        std::find(node->separator.begin(), node->separator.end(), v) !=
                            node->separator.end();
      if (kept) expected.push_back(v);
    }
    expect_sound_nodes(child, expected, policy);
  }
}

// Random glued graphs under every policy, field, dimension, threshold,
// width and budget: the root's bars are the block road's bit for bit, the
// tree, count and flag those of the literal search.
TEST(Compile, AgreesWithTheEngineAndTheLiteralSearch) {
  std::mt19937_64 random(56560);
  const std::vector<std::optional<double>> thresholds{std::nullopt, 1.0, 1.5, inf};
  // The small budgets can run out part way through a search, while UINT64_MAX lets it finish, so
  // both values of search_complete get exercised.
  const std::vector<std::uint64_t> limits{1, 3, 12, 60, UINT64_MAX};
  for (int trial = 0; trial < 240; ++trial) {
    const auto [n, triplets] = fixtures::random_glued_graph(random, 9);
    auto graph = graph_of(n, triplets);
    const auto policy = static_cast<InterfacePolicy>(trial % 3);
    const RipsParameters parameters =
        run_parameters(thresholds[random() % thresholds.size()], 1 + random() % 2,
                       random() % 2 == 0 ? 2 : 3);
    // Widths run from 0 to 3, leaf sizes from 2 to 4, and no budget is zero, so the option checks
    // pass and a refusal here is a failure.
    const IndexOptions chosen =
        options(random() % 4, limits[random() % limits.size()], 2 + random() % 3, policy);
    auto index = PersistenceIndex::compile(graph, parameters, chosen, standard_limits);
    ASSERT_TRUE(index.has_value()) << index.error().display() << " trial " << trial;

    auto expected = factorization::compute_sparse(graph, parameters);
    ASSERT_TRUE(expected.has_value());
    ASSERT_TRUE(fixtures::same_bars(*expected, index->diagram())) << "trial " << trial;

    const Envelope envelope = fixtures::envelope_of_graph(graph);
    EXPECT_EQ(*index->envelope, envelope);
    // The literal search needs the same width, budget and leaf size as the compile. Its used and
    // open are filled in by decompose, so they are read only after it.
    fixtures::LiteralSearch literal{chosen.separator_width, chosen.separator_search_limit,
                                    chosen.leaf_vertices, &envelope};
    const auto tree = literal.decompose(fixtures::root_scope(graph, envelope));
    expect_same_tree(*index->root, tree);
    EXPECT_EQ(index->summary.separator_candidates, literal.used);
    EXPECT_EQ(index->summary.search_complete, literal.open);
    expect_sound_nodes(index->root, {}, policy);
    EXPECT_EQ(index->version(), index->root->digest);
    EXPECT_EQ(index->summary.nodes, summary::count_nodes(*index->root));
  }
}

TEST(Compile, TwoCompilationsGiveOneVersionWhateverTheTripletOrder) {
  const std::vector<distances::Triplet> forward{{0, 1, 1.0}, {1, 2, 2.0}, {2, 3, 1.0},
                                                {3, 0, 2.5}, {1, 3, 3.0}, {3, 4, 0.5}};
  std::vector<distances::Triplet> backward(forward.rbegin(), forward.rend());
  for (auto& t : backward) std::swap(t.i, t.j);
  const IndexOptions chosen = options(2, 100, 2, InterfacePolicy::Relative);
  auto a = PersistenceIndex::compile(graph_of(5, forward), run_parameters(2.0, 1), chosen,
                                     standard_limits);
  auto b = PersistenceIndex::compile(graph_of(5, backward), run_parameters(2.0, 1), chosen,
                                     standard_limits);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a->envelope, *b->envelope);
  EXPECT_EQ(a->version(), b->version());
  // Keys put the smaller endpoint first and are sorted: the triplet (3, 0) appears as (0, 3),
  // right after (0, 1). Its weight 2.5 is above the threshold 2.0, and it is listed all the same.
  EXPECT_EQ((*a->envelope)[0], (EdgeKey{0, 1}));
  EXPECT_EQ((*a->envelope)[1], (EdgeKey{0, 3}));
}

TEST(Compile, RelativeRootProtectsNothingAndItsChildrenTheSeparator) {
  // Two triangles sharing vertex 2.
  auto graph = unit_graph(5, {{0, 1}, {1, 2}, {0, 2}, {2, 3}, {3, 4}, {2, 4}});
  // Five vertices exceed the leaf size of 3, so a separator is sought. Removing vertex 2 leaves
  // {0, 1} and {3, 4}; each child takes the separator back, giving {0, 1, 2} and {2, 3, 4}, small
  // enough to be leaves.
  auto index = PersistenceIndex::compile(graph, run_parameters(std::nullopt, 1),
                                         options(2, 100, 3, InterfacePolicy::Relative),
                                         standard_limits);
  ASSERT_TRUE(index.has_value());
  EXPECT_TRUE(index->root->protected_vertices.empty());
  EXPECT_TRUE(index->root->state.relative()->protected_vertices.empty());
  ASSERT_EQ(index->root->separator, (std::vector<std::uint64_t>{2}));
  ASSERT_EQ(index->root->children.size(), 2u);
  for (const auto& child : index->root->children) {
    EXPECT_EQ(child->protected_vertices, (std::vector<std::uint64_t>{2}));
  }
  EXPECT_TRUE(index->summary.interface_root);
}

TEST(Compile, SmallGraphIsOneLeafWithACompleteSearch) {
  auto graph = unit_graph(4, {{0, 1}, {1, 2}, {2, 3}});
  // Four vertices do not exceed the leaf size of 4, so no separator is tried: the count stays 0,
  // and the search is complete because no budget ran out.
  auto index = PersistenceIndex::compile(graph, run_parameters(std::nullopt, 1),
                                         options(4, 100, 4, InterfacePolicy::Materialize),
                                         standard_limits);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->summary.nodes, 1u);
  EXPECT_EQ(index->summary.leaves, 1u);
  EXPECT_EQ(index->summary.separator_candidates, 0u);
  EXPECT_TRUE(index->summary.search_complete);
  EXPECT_FALSE(index->summary.interface_root);
  EXPECT_EQ(index->summary.materialized_nodes, 1u);
  EXPECT_EQ(index->summary.max_materialized_vertices, 4u);
  EXPECT_EQ(index->summary.max_materialized_edges, 3u);
}

struct ModeCase {
  const char* name;
  std::vector<std::uint64_t> separator;
  std::vector<distances::Triplet> edges;
  std::optional<double> threshold;
  std::optional<InterfaceMode> expected;
};

class CompositionModes : public testing::TestWithParam<ModeCase> {};

TEST_P(CompositionModes, FollowTheSeparatorsEdges) {
  const ModeCase& c = GetParam();
  auto graph = graph_of(4, c.edges);
  // The 2 is the number of children. LeafHasNone passes 0 with an empty separator and gets no
  // mode, where two children give Disjoint.
  EXPECT_EQ(interface::composition_mode(c.separator, 2, graph, c.threshold), c.expected);
}

// A pair is a simplex only with a listed edge of weight 0; weight 0.5 is refused both within
// threshold 1.0 and above threshold 0.25. Three vertices need an apex joined to both others at
// weight 0, here vertex 0 or 2. A pair (1, 2) of weight 0.5 then spoils the cone under threshold
// 1.0 but is ignored under 0.25.
INSTANTIATE_TEST_SUITE_P(
    Index, CompositionModes,
    testing::Values(
        ModeCase{"empty_separator_is_disjoint", {}, {}, std::nullopt, InterfaceMode::Disjoint},
        ModeCase{"one_vertex_is_a_simplex", {1}, {}, std::nullopt, InterfaceMode::ZeroSimplex},
        ModeCase{"zero_pair_is_a_simplex", {0, 1}, {{0, 1, 0.0}}, 1.0, InterfaceMode::ZeroSimplex},
        ModeCase{"weighted_pair_within_threshold", {0, 1}, {{0, 1, 0.5}}, 1.0, std::nullopt},
        ModeCase{"weighted_pair_above_threshold", {0, 1}, {{0, 1, 0.5}}, 0.25, std::nullopt},
        ModeCase{"unlisted_pair", {0, 1}, {}, std::nullopt, std::nullopt},
        ModeCase{"cone_with_apex_a", {0, 1, 2}, {{0, 1, 0.0}, {0, 2, 0.0}}, std::nullopt,
                 InterfaceMode::ZeroCone},
        ModeCase{"cone_apex_found_later", {0, 1, 2}, {{0, 2, 0.0}, {1, 2, 0.0}}, 2.0,
                 InterfaceMode::ZeroCone},
        ModeCase{"cone_refused_by_a_weighted_pair", {0, 1, 2},
                 {{0, 1, 0.0}, {0, 2, 0.0}, {1, 2, 0.5}}, 1.0, std::nullopt},
        ModeCase{"weighted_pair_above_threshold_is_absent", {0, 1, 2},
                 {{0, 1, 0.0}, {0, 2, 0.0}, {1, 2, 0.5}}, 0.25, InterfaceMode::ZeroCone}),
    testing_support::CaseName{});

TEST(CompositionModes, LeafHasNone) {
  auto graph = graph_of(2, {});
  EXPECT_EQ(interface::composition_mode({}, 0, graph, std::nullopt), std::nullopt);
}

// Builds a childless node around the given bars, so compose_diagram can be tested without
// compiling a graph.
NodeRef composed_leaf(std::vector<Bar> bars) {
  InterfaceState state{InterfaceState::Composed{std::move(bars), InterfaceMode::Disjoint}};
  return interface::make_node({0}, {}, {}, {}, {}, std::move(state));
}

TEST(ComposeDiagram, TakesOneEssentialClassPerExtraChild) {
  const std::vector<NodeRef> children{
      composed_leaf({{0, 0.0, inf}, {1, 1.0, 2.0}}),
      composed_leaf({{0, 0.0, 1.0}, {0, 0.0, inf}}),
  };
  // Gluing along a contractible separator joins the children into one component, so two infinite
  // H0 bars become one and the four input bars give three. A disjoint union keeps both components,
  // hence all four bars.
  auto simplex = interface::compose_diagram(children, InterfaceMode::ZeroSimplex);
  ASSERT_TRUE(simplex.has_value());
  EXPECT_TRUE(fixtures::same_bars({{0, 0.0, 1.0}, {0, 0.0, inf}, {1, 1.0, 2.0}}, *simplex));
  auto disjoint = interface::compose_diagram(children, InterfaceMode::Disjoint);
  ASSERT_TRUE(disjoint.has_value());
  EXPECT_TRUE(fixtures::same_bars({{0, 0.0, 1.0}, {0, 0.0, inf}, {0, 0.0, inf}, {1, 1.0, 2.0}},
                                  *disjoint));
  // The second leaf has only a finite H0 bar, so it has no essential class to merge and the
  // composition must fail rather than return bars.
  const std::vector<NodeRef> lacking{composed_leaf({{0, 0.0, inf}}), composed_leaf({{0, 0.0, 2.0}}),
                                     composed_leaf({{0, 0.5, inf}})};
  auto refused = interface::compose_diagram(lacking, InterfaceMode::ZeroCone);
  EXPECT_EQ(outcome(refused),
            "invalid input: a contractible composition requires one essential H0 class per child");
}

TEST(LocalGraph, RenumbersTheScopeByRank) {
  auto graph = graph_of(10, {{3, 7, 1.5}, {7, 9, 2.5}, {3, 9, 0.5}, {1, 2, 4.0}});
  const Envelope envelope = fixtures::envelope_of_graph(graph);
  // Envelope: (1,2) (3,7) (3,9) (7,9).
  auto local = interface::local_graph(std::vector<std::uint64_t>{3, 7, 9},
                                      std::vector<std::uint64_t>{1, 2, 3}, graph, envelope);
  ASSERT_TRUE(local.has_value());
  // Vertices 3, 7, 9 become 0, 1, 2 by their position in the scope, and the edge list holds
  // envelope positions. Position 1 is (3, 7), so its weight 1.5 is read at (0, 1). Position 0, the
  // edge (1, 2), is outside the scope.
  EXPECT_EQ(local->n, 3u);
  EXPECT_EQ(local->get(0, 1), 1.5);
  EXPECT_EQ(local->get(1, 2), 2.5);
  EXPECT_EQ(local->get(0, 2), 0.5);
}

TEST(NodeDigest, BindsTheProtectedList) {
  // The two digests share vertices and state and differ only in the protected list. Without it in
  // the digest, nodes with different protection would look identical.
  InterfaceState state{InterfaceState::Composed{{{0, 0.0, inf}}, InterfaceMode::Disjoint}};
  const std::vector<std::uint64_t> vertices{0, 1};
  const auto a = summary::node_digest(vertices, {}, {}, std::vector<std::uint64_t>{}, {}, state);
  const auto b = summary::node_digest(vertices, {}, {}, std::vector<std::uint64_t>{1}, {}, state);
  EXPECT_NE(a, b);
}

TEST(Compile, StopsAtEveryPoll) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
  for (std::uint64_t v = 0; v < 12; ++v) edges.emplace_back(v, (v + 1) % 12);
  // Removing one vertex from a cycle leaves it connected, so the search must go on to pairs.
  // Twelve vertices against a leaf size of 3 also make it split more than once.
  auto graph = unit_graph(12, edges);
  for (InterfacePolicy policy : {InterfacePolicy::Relative, InterfacePolicy::Compose}) {
    testing_support::expect_stops_at_every_poll([&] {
      return PersistenceIndex::compile(graph, run_parameters(std::nullopt, 1),
                                       options(2, 1000, 3, policy), standard_limits);
    });
  }
}

}  // namespace
}  // namespace kyven::index::compile_test

namespace kyven::index::compile_test {
namespace {

TEST(CompileChildren, GiveTheNodesTheCompileHolds) {
  auto graph = unit_graph(5, {{0, 1}, {1, 2}, {0, 2}, {2, 3}, {3, 4}, {2, 4}});
  const RipsParameters parameters = run_parameters(std::nullopt, 1);
  const IndexOptions chosen = options(2, 100, 3, InterfacePolicy::Relative);
  auto index = PersistenceIndex::compile(graph, parameters, chosen, standard_limits);
  ASSERT_TRUE(index.has_value());
  const Envelope envelope = fixtures::envelope_of_graph(graph);
  // The search must get the compile's own options and envelope. Another width, budget or leaf size
  // could cut the graph elsewhere, and the children would no longer pair up by index.
  decompose::SeparatorSearch search(chosen, envelope);
  const auto tree = search.decompose(fixtures::root_scope(graph, envelope));
  pipeline::Run run(parameters);
  const interface::NodeInputs inputs{&graph, envelope, chosen.interface_policy, &standard_limits};
  auto children = interface::compile_children(run, tree, inputs, {});
  ASSERT_TRUE(children.has_value());
  ASSERT_EQ(children->size(), index->root->children.size());
  for (std::size_t k = 0; k < children->size(); ++k) {
    EXPECT_EQ((*children)[k]->digest, index->root->children[k]->digest);
  }
}

}  // namespace
}  // namespace kyven::index::compile_test

namespace kyven::index::compile_test {
namespace {

struct SmallCase {
  const char* name;
  std::uint64_t n;
  std::vector<distances::Triplet> edges;
};

class SmallGraphs : public testing::TestWithParam<SmallCase> {};

// Graphs without vertices or without edges compile under every policy, the
// edgeless ones split into one-vertex leaves.
TEST_P(SmallGraphs, CompileUnderEveryPolicy) {
  const SmallCase& c = GetParam();
  auto graph = graph_of(c.n, c.edges);
  for (InterfacePolicy policy :
       {InterfacePolicy::Relative, InterfacePolicy::Compose, InterfacePolicy::Materialize}) {
    auto index = PersistenceIndex::compile(graph, run_parameters(1.0, 1),
                                           options(2, 100, 2, policy), standard_limits);
    ASSERT_TRUE(index.has_value()) << index.error().display();
    auto expected = factorization::compute_sparse(graph, run_parameters(1.0, 1));
    ASSERT_TRUE(expected.has_value());
    EXPECT_TRUE(fixtures::same_bars(*expected, index->diagram()));
    // Five isolated vertices exceed the leaf size of 2 and fall apart into five leaves. The other
    // rows have at most two vertices and stay whole; the empty graph still counts one leaf.
    EXPECT_EQ(index->summary.leaves, c.n > 2 && c.edges.empty() ? c.n : 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Index, SmallGraphs,
                         testing::Values(SmallCase{"no_vertex", 0, {}},
                                         SmallCase{"one_vertex", 1, {}},
                                         SmallCase{"five_without_edges", 5, {}},
                                         SmallCase{"one_edge", 2, {{0, 1, 0.5}}}),
                         testing_support::CaseName{});

}  // namespace
}  // namespace kyven::index::compile_test
