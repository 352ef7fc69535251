/*
 * Exercises certified regions on small hand-made graphs: the order of simplices, the reduction of
 * guards, the compiled tables, the judgement of new weights and the evaluation of bars. A
 * certificate is built for a graph and compiled into a region, which then judges other weightings
 * of that graph through violations and evaluate. Expected guards, violations and pairs are written
 * out by hand, while bars are checked against the engine or a literal list. The tie rule decides
 * many of the cases: at equal values the simplex with the larger key comes first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "certificate/region.hpp"
#include "certificate/support.hpp"
#include "certificate/verify.hpp"
#include "certificate/verify/guards.hpp"
#include "factorization/compute.hpp"
#include "support/case_name.hpp"

namespace {

using namespace kyven::certificate;
using namespace kyven::certificate::fixtures;
using kyven::core::model::diagram_bits_equal;
using kyven::testing_support::CaseName;
using Kind = ReductionGuardKind;

// Their tie keys are 0, 1, 2 and 4 in this order, so at equal weights the filtration runs e13,
// e12, e02, e01, the reverse of the order by vertex lists.
const FiltrationSimplex e01 = FiltrationSimplex::edge(0, 1);
const FiltrationSimplex e02 = FiltrationSimplex::edge(0, 2);
const FiltrationSimplex e12 = FiltrationSimplex::edge(1, 2);
const FiltrationSimplex e13 = FiltrationSimplex::edge(1, 3);

// Compiles against the same graph the certificate was built from, as the binding check demands. If
// compiling fails, the failure is recorded and the caller goes on with an empty region.
CertifiedReductionRegion compiled(const SparseDistanceMatrix& g, std::optional<double> threshold) {
  auto certificate = ReductionCertificate::build(g, parameters(threshold), {});
  EXPECT_TRUE(certificate) << certificate.error().message;
  auto region = certificate->compile_region(g, {});
  EXPECT_TRUE(region) << region.error().message;
  return region ? *region : CertifiedReductionRegion{};
}

// sample_graph with some weights replaced, or one more vertex.
SparseDistanceMatrix sample_with(const std::vector<Triplet>& changes, std::uint64_t n = 12,
                                 bool drop_changed = false) {
  // A change matches when i and j both agree, so it must name the pair in the order that edges()
  // uses. With drop_changed a matched edge is left out and its new weight is ignored.
  std::vector<Triplet> edges;
  for (const Triplet& e : sample_graph().edges()) {
    auto changed = std::find_if(changes.begin(), changes.end(),
                                [&](const Triplet& c) { return c.i == e.i && c.j == e.j; });
    if (changed == changes.end()) {
      edges.push_back(e);
    } else if (!drop_changed) {
      edges.push_back(*changed);
    }
  }
  // A pair the sample graph does not list reads as infinite there. Such a change adds an edge, as
  // {0, 11, 9.0} does below.
  for (const Triplet& c : changes) {
    if (std::isinf(sample_graph().get(c.i, c.j))) edges.push_back(c);
  }
  return graph(n, edges);
}

// Looks a guard up by its two simplices, so the tables below need not spell out positions that
// depend on how the region orders its guards. A miss is recorded as a failure and yields 0.
std::uint64_t guard_position(const CertifiedReductionRegion& region, const FiltrationSimplex& a,
                             const FiltrationSimplex& b) {
  for (std::uint64_t g = 0; g < region.guards.size(); ++g) {
    if (region.guards[g].earlier == a && region.guards[g].later == b) return g;
  }
  ADD_FAILURE() << "no such guard";
  return 0;
}

TEST(RegionTest, SimplexOrderAndTieKeys) {
  // Simplices compare by their vertex lists like words, a prefix first: (0), (0, 1), (0, 1, 2),
  // (0, 2), (1). This is the order for listing guards, not the filtration order.
  EXPECT_LT(e01, FiltrationSimplex::triangle(0, 1, 2));
  EXPECT_LT(FiltrationSimplex::triangle(0, 1, 2), e02);
  EXPECT_LT(FiltrationSimplex::vertex(0), e01);
  EXPECT_LT(e01, FiltrationSimplex::vertex(1));
  EXPECT_EQ(FiltrationSimplex::vertex(7).tie_key(), 7u);
  EXPECT_EQ(e13.tie_key(), 4u);
  EXPECT_EQ(FiltrationSimplex::triangle(1, 2, 4).tie_key(), 4u + 1 + 1);
  // Vertex ids near 2^32 need all 128 bits of the triangle key.
  const std::uint64_t big = 4294967295ULL;
  // The lower vertices 0 and 1 add C(0, 1) + C(1, 2) = 0, so the key is C(big, 3) alone. The
  // product before the division is below 2^96 and fits.
  const unsigned __int128 expected =
      static_cast<unsigned __int128>(big) * (big - 1) * (big - 2) / 6;
  EXPECT_TRUE(FiltrationSimplex::triangle(0, 1, big).tie_key() == expected);
  // Values in the total order of floats, ties to the larger key.
  EXPECT_TRUE(comes_after(1.0, 9, 0.5, 1));
  // At equal values the larger key comes first, so key 9 is not after key 1.
  EXPECT_FALSE(comes_after(1.0, 9, 1.0, 1));
  EXPECT_TRUE(comes_after(1.0, 1, 1.0, 9));
  // An ordinary comparison would call the zeros equal and let key 1 come after key 9. In the total
  // order -0.0 lies below 0.0, so the value decides and the keys are not consulted.
  EXPECT_FALSE(comes_after(-0.0, 1, 0.0, 9));
  EXPECT_TRUE(comes_after(0.0, 9, -0.0, 1));
}

// These texts also end the error message of evaluate, so changing one changes what callers see.
TEST(RegionTest, ViolationKindTexts) {
  EXPECT_EQ(debug_text(RegionViolationKind::VertexSetChanged), "VertexSetChanged");
  EXPECT_EQ(debug_text(RegionViolationKind::EdgeSetChanged), "EdgeSetChanged");
  EXPECT_EQ(debug_text(RegionViolationKind::ThresholdCrossing), "ThresholdCrossing");
  EXPECT_EQ(debug_text(RegionViolationKind::GuardFailed), "GuardFailed");
}

// Guard sets on three to five simplices, as (earlier, later, kind) nodes.
struct MinimizeCase {
  std::string name;
  // Nodes are positions in the simplex list handed to the GuardSet, and the earlier node has the
  // smaller number.
  std::vector<std::tuple<int, int, Kind>> inserted;
  // What was inserted, without repeats, sorted by kind with ChangeOfBasis first and then by the
  // vertex lists of the two simplices.
  std::vector<ReductionGuard> collected;
  // What is left once pairs of both kinds are merged and pairs implied by a longer path are
  // dropped.
  std::vector<ReductionGuard> kept;
};

class MinimizeTest : public ::testing::TestWithParam<MinimizeCase> {};

TEST_P(MinimizeTest, KeepsTheTransitiveReduction) {
  // Node order is filtration order; the vertex-list order differs from it.
  guards::GuardSet set({e13, e12, e02, e01});
  // Nodes 0 to 3 are e13, e12, e02 and e01, so inserting (0, 1) says that e13 must come before
  // e12.
  for (const auto& [earlier, later, kind] : GetParam().inserted) set.insert(earlier, later, kind);
  const guards::GuardLists lists = guards::minimize_guards(std::move(set));
  // Reducing must not shrink the collected list: it still holds the guards that kept leaves out.
  EXPECT_EQ(lists.collected.list(), GetParam().collected);
  EXPECT_EQ(lists.collected.size(), GetParam().collected.size());
  EXPECT_EQ(lists.kept, GetParam().kept);
  ASSERT_EQ(lists.kept_nodes.size(), lists.kept.size());
}

// Paths count whatever the kinds of their steps, so 0-1 and 1-2 imply 0-2 even when the kinds
// differ. In the parallel case 3 is reached from 0 through 1 and through 2, but no direct pair 0-3
// was inserted, so nothing is implied and the four guards stay.
INSTANTIATE_TEST_SUITE_P(
    Guards, MinimizeTest,
    ::testing::Values(
        MinimizeCase{"chain_drops_shortcut_of_other_kind",
                     {{0, 1, Kind::ChangeOfBasis}, {1, 2, Kind::ChangeOfBasis},
                      {0, 2, Kind::Pivot}},
                     {{e12, e02, Kind::ChangeOfBasis}, {e13, e12, Kind::ChangeOfBasis},
                      {e13, e02, Kind::Pivot}},
                     {{e12, e02, Kind::ChangeOfBasis}, {e13, e12, Kind::ChangeOfBasis}}},
        MinimizeCase{"pivot_chain_drops_change_shortcut",
                     {{0, 1, Kind::Pivot}, {1, 2, Kind::Pivot}, {0, 2, Kind::ChangeOfBasis}},
                     {{e13, e02, Kind::ChangeOfBasis}, {e12, e02, Kind::Pivot},
                      {e13, e12, Kind::Pivot}},
                     {{e12, e02, Kind::Pivot}, {e13, e12, Kind::Pivot}}},
        MinimizeCase{"pair_of_both_kinds_merges_to_change",
                     {{0, 3, Kind::Pivot}, {0, 3, Kind::ChangeOfBasis}, {0, 3, Kind::Pivot}},
                     {{e13, e01, Kind::ChangeOfBasis}, {e13, e01, Kind::Pivot}},
                     {{e13, e01, Kind::ChangeOfBasis}}},
        MinimizeCase{"long_path_implies_direct_pair",
                     {{0, 3, Kind::Pivot}, {0, 1, Kind::Pivot}, {1, 2, Kind::Pivot},
                      {2, 3, Kind::Pivot}},
                     {{e02, e01, Kind::Pivot}, {e12, e02, Kind::Pivot},
                      {e13, e01, Kind::Pivot}, {e13, e12, Kind::Pivot}},
                     {{e02, e01, Kind::Pivot}, {e12, e02, Kind::Pivot}, {e13, e12, Kind::Pivot}}},
        MinimizeCase{"parallel_branches_stay",
                     {{0, 1, Kind::Pivot}, {0, 2, Kind::Pivot}, {1, 3, Kind::Pivot},
                      {2, 3, Kind::Pivot}},
                     {{e02, e01, Kind::Pivot}, {e12, e01, Kind::Pivot},
                      {e13, e02, Kind::Pivot}, {e13, e12, Kind::Pivot}},
                     {{e02, e01, Kind::Pivot}, {e12, e01, Kind::Pivot},
                      {e13, e02, Kind::Pivot}, {e13, e12, Kind::Pivot}}},
        MinimizeCase{"nothing", {}, {}, {}}),
    CaseName());

// The compact collected list spells out the same guards whether its pairs are
// held in 32 or in 64 bits (the latter only for more than 2^30 simplices).
TEST(CollectedGuardsTest, NarrowAndWidePairsSpellTheSameList) {
  const auto a = FiltrationSimplex::edge(0, 1);
  const auto b = FiltrationSimplex::edge(0, 2);
  const auto c = FiltrationSimplex::triangle(0, 1, 2);
  // a -> b as both kinds, a -> c as a pivot row, b -> c as a change term.
  const std::vector<std::uint64_t> pairs{1 << 2 | 3, 2 << 2 | 2, 2 << 2 | 1};
  // The offsets 0, 2, 3, 3 delimit each earlier simplex's share: a has pairs 0 and 1, b has pair 2
  // and c has none.
  const CollectedGuards narrow({a, b, c}, {0, 2, 3, 3},
                               std::vector<std::uint32_t>(pairs.begin(), pairs.end()), {});
  const CollectedGuards wide({a, b, c}, {0, 2, 3, 3}, {}, pairs);
  // The change terms come first, then the pivot rows, each in the order in which the pairs are
  // stored. The pair a-b carries both flags and so appears twice.
  const std::vector<ReductionGuard> expected{{a, b, Kind::ChangeOfBasis},
                                             {b, c, Kind::ChangeOfBasis},
                                             {a, b, Kind::Pivot},
                                             {a, c, Kind::Pivot}};
  EXPECT_EQ(narrow.list(), expected);
  EXPECT_EQ(wide.list(), expected);
  // Three stored pairs make four guards, because size counts kinds and not pairs.
  EXPECT_EQ(narrow.size(), 4u);
  EXPECT_EQ(wide.size(), 4u);
  EXPECT_TRUE(CollectedGuards().list().empty());
}

// Tie keys beyond 64 bits are compared the general way; lifting every key by
// the same 2^64 keeps their order, so the verdicts must stay those of the
// one-number comparison.
TEST(RegionTest, WideTieKeysJudgeLikeNarrowOnes) {
  // Rebuilds the sample graph with a function applied to each weight. The edges stay the same and
  // the regions here have no threshold, so only guards can fail.
  const auto reweighted = [](double (*weight)(double)) {
    std::vector<Triplet> edges = sample_graph().edges();
    for (Triplet& e : edges) e.d = weight(e.d);
    return graph(12, edges);
  };
  const auto narrow = compiled(sample_graph(), std::nullopt);
  auto wide = narrow;
  // Lifting a copy of the same region leaves its guards and their positions alone, so the two
  // lists of violations can be compared directly.
  for (auto& key : wide.tie_keys) key += static_cast<unsigned __int128>(1) << 64;
  // Doubling keeps the order and 3.0 - w reverses it; the other two move one weight level, 1.0
  // slightly down and 2.0 to near the bottom.
  const std::vector<double (*)(double)> weightings{
      [](double w) { return 2 * w; }, [](double w) { return 3.0 - w; },
      [](double w) { return w == 1.0 ? 0.75 : w; }, [](double w) { return w == 2.0 ? 0.1 : w; }};
  int failing = 0;
  for (const auto weighting : weightings) {
    const auto expected = narrow.violations(reweighted(weighting));
    EXPECT_EQ(wide.violations(reweighted(weighting)), expected);
    failing += expected.empty() ? 0 : 1;
  }
  // If the weightings stayed inside the region, two empty lists would agree and the wide
  // comparison would go untested.
  EXPECT_GE(failing, 2) << "the table must leave the region too";
}

TEST(RegionTest, CompiledFromTheCertificate) {
  const CertifiedReductionRegion region = compiled(sample_graph(), 2.0);
  EXPECT_EQ(region.threshold, 2.0);
  EXPECT_EQ(region.vertex_count, 12u);
  ASSERT_EQ(region.listed_edges.size(), 13u);
  // Listed edges are ordered by vertices and not by weight; by weight (9, 10) at 0.0 would stand
  // in front.
  EXPECT_EQ(region.listed_edges.front(), (VertexPair{0, 1}));
  // (3, 5) at 2.5 lies beyond the threshold: listed, not a member.
  const auto beyond = std::find(region.listed_edges.begin(), region.listed_edges.end(),
                                VertexPair{3, 5}) - region.listed_edges.begin();
  EXPECT_FALSE(region.membership[beyond]);
  EXPECT_EQ(std::count(region.membership.begin(), region.membership.end(), true), 12);
  // 0-1-2 and 2-3-4-5 end components (the weight-0 edge too); 11 is alone.
  EXPECT_EQ(region.h0_death_edges.size(), 9u);
  EXPECT_EQ(region.essential_components, 3u);
  // Of the 12 member edges 9 join components, and each of the other 3 closes a cycle and starts an
  // H1 class. A class that no triangle fills has no death triangle, which is why the death is
  // optional.
  ASSERT_EQ(region.h1_pairs.size(), 3u);
  ASSERT_EQ(region.h1_pair_positions.size(), 3u);
  for (std::size_t k = 0; k < region.h1_pairs.size(); ++k) {
    const auto& birth = region.h1_pairs[k].birth_edge;
    // The positions point into listed_edges, from which evaluate can take new weights without
    // searching for vertex pairs.
    EXPECT_EQ(region.listed_edges[region.h1_pair_positions[k].birth], birth);
    EXPECT_EQ(region.h1_pairs[k].death_triangle.has_value(),
              region.h1_pair_positions[k].death.has_value());
  }
  // The simplex table: by first appearance, edges by listed position.
  std::vector<FiltrationSimplex> seen;
  // Rebuilds the table the slow way: going through the guards in order, the earlier simplex before
  // the later, and adding a simplex when it is first seen.
  for (std::size_t g = 0; g < region.guards.size(); ++g) {
    for (const auto& s : {region.guards[g].earlier, region.guards[g].later}) {
      if (std::find(seen.begin(), seen.end(), s) == seen.end()) seen.push_back(s);
    }
    const auto [e, l] = region.guard_simplices[g];
    EXPECT_EQ(seen[e], region.guards[g].earlier);
    EXPECT_EQ(seen[l], region.guards[g].later);
  }
  ASSERT_EQ(region.simplices.size(), seen.size());
  for (std::size_t k = 0; k < seen.size(); ++k) {
    EXPECT_TRUE(region.tie_keys[k] == seen[k].tie_key());
    const auto v = seen[k].vertices();
    const auto position = [&](std::uint64_t a, std::uint64_t b) {
      return static_cast<std::uint64_t>(std::find(region.listed_edges.begin(),
                                                  region.listed_edges.end(), VertexPair{a, b}) -
                                        region.listed_edges.begin());
    };
    // Guards relate edges to edges and triangles to triangles, so a simplex with two vertices is
    // an edge and any other here is a triangle.
    if (v.size() == 2) {
      EXPECT_EQ(region.simplices[k].tag, RegionSimplex::Tag::Edge);
      EXPECT_EQ(region.simplices[k].edges[0], position(v[0], v[1]));
    } else {
      EXPECT_EQ(region.simplices[k].tag, RegionSimplex::Tag::Triangle);
      // The edges of a triangle (a, b, c) are stored as ab, ac, bc. Their largest weight is the
      // triangle's value, so judging needs no other data.
      EXPECT_EQ(region.simplices[k].edges,
                (std::array<std::uint64_t, 3>{position(v[0], v[1]), position(v[0], v[2]),
                                              position(v[1], v[2])}));
    }
  }
  // (0, 1) before (0, 2) is both a change term and a pivot row.
  const auto collected = region.collected_guards.list();
  // The collected list keeps both kinds of this pair apart, while the reduced list below merges
  // them into one guard marked as a change of basis.
  EXPECT_EQ(std::count_if(collected.begin(), collected.end(),
                          [](const ReductionGuard& g) { return g.earlier == e01 && g.later == e02; }),
            2);
  EXPECT_EQ(region.guards[guard_position(region, e01, e02)].kind, Kind::ChangeOfBasis);
}

// The field essential is the number of connected components within the threshold.
struct EmptyCase {
  std::string name;
  SparseDistanceMatrix graph;
  std::optional<double> threshold;
  std::uint64_t essential;
};

class EmptyGuardsTest : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyGuardsTest, NoGuards) {
  const CertifiedReductionRegion region = compiled(GetParam().graph, GetParam().threshold);
  EXPECT_TRUE(region.guards.empty());
  EXPECT_TRUE(region.guard_simplices.empty());
  EXPECT_TRUE(region.simplices.empty());
  EXPECT_TRUE(region.tie_keys.empty());
  EXPECT_EQ(region.essential_components, GetParam().essential);
  // An absent threshold and an infinite one accept the same edges but are stored as different
  // values, and the region must hand back the one it was given.
  EXPECT_EQ(region.threshold, GetParam().threshold);
  EXPECT_TRUE(std::all_of(region.membership.begin(), region.membership.end(),
                          [](bool member) { return member; }));
}

// The path on four vertices leaves vertex 3 alone, hence two components; the same path on three
// vertices gives one.
INSTANTIATE_TEST_SUITE_P(
    Regions, EmptyGuardsTest,
    ::testing::Values(EmptyCase{"isolated_vertices", graph(5, {}), std::nullopt, 5},
                    // No triangle, every change column a single term.
                    EmptyCase{"path", graph(4, {{0, 1, 1.0}, {1, 2, 2.0}}), std::nullopt, 2},
                    EmptyCase{"path_at_infinity", graph(3, {{0, 1, 1.0}, {1, 2, 2.0}}), inf, 1}),
    CaseName());

// The field expected is the complete list in order; an empty list means that the new weights lie
// inside the region.
struct ViolationCase {
  std::string name;
  SparseDistanceMatrix graph;
  std::vector<RegionViolation> expected;
};

class ViolationTest : public ::testing::TestWithParam<ViolationCase> {};

// The checks run in stages, and a failing stage hides the later ones: once the vertex count
// differs, the missing edge is not reported as well. Within the failing stage each reason is
// listed.
TEST_P(ViolationTest, ListsEveryReasonOfTheFirstStage) {
  const CertifiedReductionRegion region = compiled(sample_graph(), 2.0);
  const auto found = region.violations(GetParam().graph);
  EXPECT_EQ(found, GetParam().expected);
  // evaluate must agree with violations: it gives bars where the list is empty, and otherwise an
  // error naming the kind of the first entry.
  auto evaluation = region.evaluate(GetParam().graph);
  if (GetParam().expected.empty()) {
    ASSERT_TRUE(evaluation) << evaluation.error().message;
    auto engine = kyven::factorization::compute_sparse(GetParam().graph, parameters(2.0));
    ASSERT_TRUE(engine);
    EXPECT_TRUE(diagram_bits_equal(evaluation->bars, *engine));
  } else {
    ASSERT_FALSE(evaluation);
    EXPECT_EQ(evaluation.error().message,
              "certified region ended at " +
                  std::string(debug_text(GetParam().expected.front().kind)));
  }
}

// Violations of an edge carry no guard position and no second simplex.
RegionViolation edge_violation(RegionViolationKind kind, std::uint64_t u, std::uint64_t v) {
  return {kind, std::nullopt, FiltrationSimplex::edge(u, v), std::nullopt};
}

// Here the position in the region's guards is set, and both of the guard's simplices are given,
// the earlier one first.
RegionViolation guard_failed(std::uint64_t position, FiltrationSimplex a, FiltrationSimplex b) {
  return {RegionViolationKind::GuardFailed, position, a, b};
}

// Compiles the same region as the test, with the same threshold of 2.0, so the position found here
// is the one that violations reports.
std::uint64_t sample_guard(const FiltrationSimplex& a, const FiltrationSimplex& b) {
  return guard_position(compiled(sample_graph(), 2.0), a, b);
}

const FiltrationSimplex e23 = FiltrationSimplex::edge(2, 3);
const FiltrationSimplex e34 = FiltrationSimplex::edge(3, 4);
const FiltrationSimplex e67 = FiltrationSimplex::edge(6, 7);
const FiltrationSimplex e78 = FiltrationSimplex::edge(7, 8);

// In the crossing case (3, 4) leaves at 2.2 and (3, 5) enters at 1.0, which hides the guard that
// (6, 7) at 0.9 fails when changed alone. For the ties, (1, 2) has key 2 against 1 for (0, 2) and
// stays first at 1.5, but 1.6 puts it behind. (2, 3) has key 5 against 9 for (3, 4), so at 2.0 it
// falls behind, while 1.9 still holds.
INSTANTIATE_TEST_SUITE_P(
    Weights, ViolationTest,
    ::testing::Values(
        ViolationCase{"unchanged", sample_graph(), {}},
        ViolationCase{"order_kept", sample_with({{0, 1, 0.75}, {3, 5, 7.0}}), {}},
        ViolationCase{"one_vertex_more_and_an_edge_gone",
                      sample_with({{3, 4, 2.0}}, 13, true),
                      {{RegionViolationKind::VertexSetChanged, {}, {}, {}}}},
        ViolationCase{"edge_removed", sample_with({{4, 5, 2.0}}, 12, true),
                      {edge_violation(RegionViolationKind::EdgeSetChanged, 4, 5)}},
        ViolationCase{"edge_added", sample_with({{0, 11, 9.0}}),
                      {edge_violation(RegionViolationKind::EdgeSetChanged, 0, 11)}},
        ViolationCase{"crossings_hide_failed_guards",
                      sample_with({{3, 4, 2.2}, {3, 5, 1.0}, {6, 7, 0.9}}),
                      {edge_violation(RegionViolationKind::ThresholdCrossing, 3, 4),
                       edge_violation(RegionViolationKind::ThresholdCrossing, 3, 5)}},
        ViolationCase{"swap_fails_guard", sample_with({{6, 7, 0.9}}),
                      {guard_failed(sample_guard(e78, e67), e78, e67)}},
        // (1, 2) has the larger key of the two, so it may tie with (0, 2).
        ViolationCase{"tie_with_larger_key_first_holds", sample_with({{1, 2, 1.5}}), {}},
        ViolationCase{"beyond_fails", sample_with({{1, 2, 1.6}}),
                      {guard_failed(sample_guard(e12, e02), e12, e02)}},
        // (2, 3) has the smaller key of the two, so it may not tie with (3, 4).
        ViolationCase{"tie_with_smaller_key_first_fails", sample_with({{2, 3, 2.0}}),
                      {guard_failed(sample_guard(e23, e34), e23, e34)}},
        ViolationCase{"just_below_holds", sample_with({{2, 3, 1.9}}), {}}),
    CaseName());

TEST(RegionEvaluationTest, BarsAndPairsAtNewWeights) {
  // A zero death weight drops the H0 bar; the class without a triangle is
  // reported with death +infinity and no death simplex.
  const CertifiedReductionRegion region = compiled(sample_graph(), std::nullopt);
  const auto moved = sample_with({{0, 1, 0.0}, {3, 5, 3.0}});
  auto evaluation = region.evaluate(moved);
  ASSERT_TRUE(evaluation) << evaluation.error().message;
  auto engine = kyven::factorization::compute_sparse(moved, parameters(std::nullopt));
  ASSERT_TRUE(engine);
  EXPECT_TRUE(diagram_bits_equal(evaluation->bars, *engine));
  // No bar may still end at 0.5: deaths come from the new weights and not from those the region
  // was compiled with.
  EXPECT_EQ(std::count_if(evaluation->bars.begin(), evaluation->bars.end(),
                          [](const auto& bar) { return bar.dim == 0 && bar.death == 0.5; }),
            0);
  EXPECT_EQ(evaluation->guards_checked, region.guards.size());
  // With no threshold 13 edges on 3 components close 13 - 9 = 4 cycles. Two of these classes are
  // born and die at the same value and are dropped, which leaves the open one and the one from 2.0
  // to 3.0.
  ASSERT_EQ(evaluation->critical_pairs.size(), 2u);
  const CriticalPairRecord& open = evaluation->critical_pairs[0];
  EXPECT_EQ(open.bar, (Bar{1, 1.0, inf}));
  EXPECT_FALSE(open.pair.death_vertices.has_value());
  EXPECT_EQ(open.pair.death_value, inf);
  const CriticalPairRecord& closed = evaluation->critical_pairs[1];
  EXPECT_EQ(closed.bar, (Bar{1, 2.0, 3.0}));
  ASSERT_TRUE(closed.pair.death_vertices.has_value());
  EXPECT_EQ(closed.pair.death_value, 3.0);
  EXPECT_EQ(closed.pair.birth_value, 2.0);
}

TEST(RegionEvaluationTest, BirthReachingDeathDropsBarAndPair) {
  const CertifiedReductionRegion region = compiled(square(true), std::nullopt);
  // With all weights equal the keys alone give the order. Both triangles, (0, 1, 2) and (0, 2, 3),
  // enter at 1.0 together with the edges that close their cycles.
  const auto moved = graph(4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}, {0, 2, 1.0}});
  // Checked first, since evaluate gives no bars once a guard has failed.
  ASSERT_TRUE(region.violations(moved).empty());
  auto evaluation = region.evaluate(moved);
  ASSERT_TRUE(evaluation) << evaluation.error().message;
  EXPECT_TRUE(evaluation->critical_pairs.empty());
  // Three edges join the four vertices at 1.0 and one component lives on; the two H1 classes would
  // last from 1.0 to 1.0 and leave no bar.
  EXPECT_TRUE(diagram_bits_equal(
      evaluation->bars, {{0, 0.0, 1.0}, {0, 0.0, 1.0}, {0, 0.0, 1.0}, {0, 0.0, inf}}));
}

TEST(RegionTest, CompileFailsAsVerification) {
  auto certificate = ReductionCertificate::build(sample_graph(), parameters(2.0), {});
  ASSERT_TRUE(certificate);
  // The new weight keeps the filtration order and would pass as new weights for a compiled region.
  // Compiling is stricter: it verifies the certificate first, and that is bound to the exact graph
  // within the threshold.
  auto region = certificate->compile_region(sample_with({{0, 1, 0.75}}), {});
  ASSERT_FALSE(region);
  EXPECT_EQ(region.error().message, "thresholded graph binding does not match");
  // Back on the matching graph, so the message must come from the threshold check, which does not
  // accept a negative value.
  certificate->threshold = -1.0;
  region = certificate->compile_region(sample_graph(), {});
  ASSERT_FALSE(region);
  EXPECT_EQ(region.error().message, "threshold must be non-negative, got -1");
}

}  // namespace
