/*
 * Draws small random intervention problems from a fixed seed per family and puts the same
 * questions to the library and to a reference implementation. For each problem the oracle judges
 * every subset of the candidate edges, then the artifact is built under a random edit cap and
 * compared by status, bounds, cost and ranks. One generator runs through both the draws and the
 * caps, so adding or moving a random call changes the problems that follow. A hand-built pair of
 * scenarios then pins the order in which a survival query visits them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cohomology/api.hpp"
#include "cohomology/graph.hpp"
#include "intervention/cohomology/artifact/model.hpp"
#include "intervention/cohomology/oracle.hpp"
#include "intervention/reference.hpp"
#include "support/case_name.hpp"

// The survival oracle and the whole artifact against the dense reference on
// every small problem of a seeded family: each selection judged, the optimal
// cost or infeasibility, the ranks before and after the edits.
namespace brute_force_cases {
namespace {

using kyven::intervention::cohomology::CohomologyInterventionCandidate;
using kyven::intervention::cohomology::CohomologyInterventionLimits;
using kyven::intervention::cohomology::CohomologyInterventionScenario;
using kyven::intervention::cohomology::artifact::CohomologyInterventionArtifact;
using kyven::intervention::cohomology::artifact::CohomologyInterventionStatus;
using kyven::intervention::cohomology::oracle::TopologyOracle;
using kyven::intervention_test::EdgeSet;
using kyven::intervention_test::ReferenceProblem;

struct FamilyCase {
  std::string name;
  std::uint64_t dimension;
  std::uint64_t modulus;
  std::uint64_t seed;
};

// Scenario graphs on at most 7 vertices that each hold a class of degree d,
// the first drawn at random and the others edited copies of it, and up to 8
// candidate edges that no scenario has, with random costs.
std::optional<ReferenceProblem> draw(const FamilyCase& c, std::mt19937_64& random) {
  ReferenceProblem problem;
  problem.dimension = c.dimension;
  problem.modulus = c.modulus;
  // Dimension 1 gets 4 to 7 vertices; otherwise 6 or 7, because the octahedron below needs six.
  problem.n = c.dimension == 1 ? 4 + random() % 4 : 6 + random() % 2;
  // In dimension 1 this is the chance of each edge, otherwise the chance that the final single
  // toggle happens at all.
  const double density = c.dimension == 1 ? 0.45 : 0.75;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (std::uint64_t u = 0; u < problem.n; ++u) {
    for (std::uint64_t v = u + 1; v < problem.n; ++v) pairs.emplace_back(u, v);
  }
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  EdgeSet first;
  if (c.dimension == 1) {
    for (const auto& pair : pairs) {
      if (unit(random) < density) first.insert(pair);
    }
  } else {
    // An octahedron (a 2-sphere: six vertices, every pair but three
    // opposite ones) on six of the vertices, the seventh joined at random,
    // then one pair toggled at random.
    std::vector<std::uint64_t> order(problem.n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    for (std::uint64_t a = 0; a < 6; ++a) {
      for (std::uint64_t b = a + 1; b < 6; ++b) {
        // Positions a and a + 3 are opposite, so 0-3, 1-4 and 2-5 are left out and 12 of the 15
        // pairs remain. The minmax puts the smaller vertex first, the form in which pairs lists
        // them, so later lookups match.
        if (b != a + 3) first.insert(std::minmax(order[a], order[b]));
      }
    }
    // Runs for the vertex at position 6 when there are 7 vertices, and not at all when there are
    // 6.
    for (std::uint64_t a = 6; a < problem.n; ++a) {
      for (std::uint64_t b = 0; b < a; ++b) {
        if (unit(random) < 0.5) first.insert(std::minmax(order[a], order[b]));
      }
    }
    if (unit(random) < density) {
      const auto& pair = pairs[random() % pairs.size()];
      if (!first.erase(pair)) first.insert(pair);
    }
  }
  const std::size_t scenario_count = 1 + random() % 3;
  std::vector<EdgeSet> graphs{first};
  while (graphs.size() < scenario_count) {
    // Every further scenario differs from the first in exactly one pair; two of them may draw the
    // same pair and be equal.
    EdgeSet changed = first;
    const auto& pair = pairs[random() % pairs.size()];
    if (!changed.erase(pair)) changed.insert(pair);
    graphs.push_back(changed);
  }
  EdgeSet any;
  // The union over all scenarios keeps out candidates that some scenario already has as an edge,
  // where adding them would change nothing.
  for (const auto& graph : graphs) any.insert(graph.begin(), graph.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> free;
  for (const auto& pair : pairs) {
    if (!any.contains(pair)) free.push_back(pair);
  }
  std::shuffle(free.begin(), free.end(), random);
  // At most 8 candidates keep the exhaustive loop at 256 selections or fewer. When the union is
  // the complete graph nothing is free, and the problem has no candidates.
  free.resize(std::min<std::size_t>(free.size(), 1 + random() % 8));
  std::sort(free.begin(), free.end());
  for (const auto& [u, v] : free) {
    problem.candidates.push_back({u, v, 1 + random() % 5});
  }
  for (const auto& graph : graphs) {
    std::vector<kyven::distances::Triplet> triplets;
    for (const auto& [u, v] : graph) triplets.push_back({u, v, 0.5});
    auto built = kyven::distances::SparseDistanceMatrix::from_triplets(problem.n, triplets);
    if (!built) return std::nullopt;
    auto space = kyven::cohomology::api::cohomology_space(
        *built, c.dimension, 1.0, static_cast<std::uint32_t>(c.modulus), {});
    // One scenario without a class discards the whole draw; the generator has moved on, so the
    // next attempt starts from other random values.
    if (!space || space->classes.empty()) return std::nullopt;
    const std::uint64_t target = random() % space->classes.size();
    auto scenario = CohomologyInterventionScenario::from_graph(*built, target, 1.0);
    if (!scenario) return std::nullopt;
    problem.scenarios.push_back(std::move(*scenario));
    // The scenario carries the class index and targets holds its terms; both vectors grow
    // together, so entry b of each describes the same scenario.
    problem.targets.push_back(space->classes[target].terms);
  }
  return problem;
}

// Bit k of the mask selects candidate k, in ascending order: mask 5 with count 4 gives {0, 2}.
std::vector<std::size_t> selection_of(std::uint64_t mask, std::size_t count) {
  std::vector<std::size_t> selection;
  for (std::size_t k = 0; k < count; ++k) {
    if (mask >> k & 1) selection.push_back(k);
  }
  return selection;
}

class BruteForceTest : public testing::TestWithParam<FamilyCase> {};

TEST_P(BruteForceTest, OracleAndArtifactAgreeWithTheDenseReference) {
  const FamilyCase& c = GetParam();
  std::mt19937_64 random(c.seed);
  const CohomologyInterventionLimits limits;
  int checked = 0;
  for (int attempt = 0; attempt < 400 && checked < 12; ++attempt) {
    auto drawn = draw(c, random);
    if (!drawn) continue;
    const ReferenceProblem& problem = *drawn;
    ++checked;
    auto oracle = TopologyOracle::build(problem.n, problem.dimension,
                                        static_cast<std::uint32_t>(problem.modulus),
                                        problem.scenarios, problem.candidates, 1.0, limits);
    ASSERT_TRUE(oracle.has_value()) << oracle.error().display();
    const std::size_t count = problem.candidates.size();
    for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << count); ++mask) {
      const auto selection = selection_of(mask, count);
      auto survives = oracle->survives(selection);
      ASSERT_TRUE(survives.has_value());
      EXPECT_EQ(*survives, kyven::intervention_test::reference_survives(problem, selection))
          << "attempt " << attempt << " mask " << mask;
    }
    // Ranges from 0 to count, which covers both no edits permitted and no effective cap.
    const std::uint64_t max_edits = random() % (count + 1);
    auto artifact = CohomologyInterventionArtifact::build(
        problem.n, problem.dimension, static_cast<std::uint32_t>(problem.modulus),
        problem.scenarios, 1.0, problem.candidates, max_edits, limits);
    ASSERT_TRUE(artifact.has_value()) << artifact.error().display();
    // Empty when no selection within the cap does the job, which the artifact must report as
    // infeasible with no edits.
    const auto optimum = kyven::intervention_test::reference_optimum(problem, max_edits);
    if (optimum) {
      EXPECT_EQ(artifact->status, CohomologyInterventionStatus::Optimal);
      EXPECT_EQ(artifact->upper_bound, optimum->cost);
      EXPECT_EQ(artifact->lower_bound, optimum->cost);
    } else {
      EXPECT_EQ(artifact->status, CohomologyInterventionStatus::Infeasible);
      EXPECT_TRUE(artifact->edits.empty());
    }
    // Several selections can share the least cost, so the edits are compared with the reference by
    // total cost, not one by one.
    std::uint64_t cost = 0;
    std::vector<std::size_t> chosen;
    for (const auto& edit : artifact->edits) {
      cost += edit.cost;
      // Each edit must equal one of the offered candidates; its position turns it back into the
      // index that the reference works with.
      const auto at = std::find(problem.candidates.begin(), problem.candidates.end(), edit);
      ASSERT_NE(at, problem.candidates.end());
      chosen.push_back(static_cast<std::size_t>(at - problem.candidates.begin()));
    }
    if (optimum) {
      EXPECT_EQ(cost, optimum->cost);
    }
    for (std::size_t b = 0; b < problem.scenarios.size(); ++b) {
      const auto& edges = problem.scenarios[b].edges;
      EXPECT_EQ(artifact->base_ranks[b],
                kyven::intervention_test::reference_rank(problem.n, {edges.begin(), edges.end()},
                                                         problem.dimension, problem.modulus));
      // With an infeasible problem chosen is empty, so these are the ranks of the unedited graphs.
      EXPECT_EQ(artifact->edited_ranks[b],
                kyven::intervention_test::reference_rank(
                    problem.n, kyven::intervention_test::edited_edges(problem, b, chosen),
                    problem.dimension, problem.modulus));
    }
  }
  // Keeps the test from passing with hardly any comparison made.
  EXPECT_GE(checked, 6) << "the family drew too few problems with a class";
}

INSTANTIATE_TEST_SUITE_P(
    Families, BruteForceTest,
    testing::Values(FamilyCase{"H1OverZ2", 1, 2, 11}, FamilyCase{"H1OverZ3", 1, 3, 12},
                    FamilyCase{"H1OverZ5", 1, 5, 13}, FamilyCase{"H2OverZ2", 2, 2, 21},
                    FamilyCase{"H2OverZ3", 2, 3, 22}, FamilyCase{"H2OverZ5", 2, 5, 23}),
    kyven::testing_support::CaseName());

// Scenario 0 keeps its 4-cycle class whatever edge is added far from it;
// scenario 1 is exactly at the limit of 16 simplices a dimension (16
// vertices, 16 edges), so any added edge takes its edited space over. A query that examined scenario 1 after scenario 0
// survived would fail.
TEST(SurvivalQuery, StopsAtTheFirstSurvivingScenario) {
  std::vector<kyven::intervention::cohomology::Edge> cycle{{0, 1}, {0, 3}, {1, 2}, {2, 3}};
  std::vector<kyven::intervention::cohomology::Edge> crowded = cycle;
  // Nine leaves on 6 and three on 4 join the four cycle edges to make 16.
  for (std::uint64_t leaf = 7; leaf < 16; ++leaf) crowded.emplace_back(6, leaf);
  for (std::uint64_t leaf = 7; leaf < 10; ++leaf) crowded.emplace_back(4, leaf);
  std::sort(crowded.begin(), crowded.end());
  // Vertices 4 and 5 are off the 4-cycle, so this edge leaves its class alone; in the crowded
  // scenario it is the 17th edge.
  const std::vector<CohomologyInterventionCandidate> candidates{{4, 5, 1}};
  CohomologyInterventionLimits limits;
  limits.cohomology.max_simplices = 16;
  const std::vector<CohomologyInterventionScenario> in_order{{cycle, 0}, {crowded, 0}};
  auto oracle = TopologyOracle::build(16, 1, 2, in_order, candidates, 1.0, limits);
  ASSERT_TRUE(oracle.has_value()) << oracle.error().display();
  const std::vector<std::size_t> selection{0};
  auto survives = oracle->survives(selection);
  ASSERT_TRUE(survives.has_value()) << survives.error().display();
  EXPECT_TRUE(*survives);
  // Every scenario's edited space: the crowded one is over the limit.
  EXPECT_FALSE(oracle->ranks(selection).has_value());
  const std::vector<CohomologyInterventionScenario> reversed{{crowded, 0}, {cycle, 0}};
  auto crowded_first = TopologyOracle::build(16, 1, 2, reversed, candidates, 1.0, limits);
  ASSERT_TRUE(crowded_first.has_value());
  // The crowded scenario now comes first, so the query itself fails; this is an error, distinct
  // from an answer of false.
  EXPECT_FALSE(crowded_first->survives(selection).has_value());
}

}  // namespace
}  // namespace brute_force_cases
