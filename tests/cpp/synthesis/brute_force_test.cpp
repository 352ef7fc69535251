/*
 * Draws small random graph problems, solves them with the library and compares the answers with
 * the reference functions of the test support. The test passes one seeded generator to draw,
 * converts an accepted problem through library_problem, and builds a TopologyOracle and a
 * SynthesisArtifact from the same instance and actions. The oracle is asked about sets of actions
 * given as bit masks, the artifact about the cheapest set within an edit bound. Draws, skipped
 * attempts and the edit bound all consume the shared generator, so adding or moving one random()
 * call changes the problems that follow.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/case_name.hpp"
#include "synthesis/artifact/model.hpp"
#include "synthesis/oracle.hpp"
#include "synthesis/problems.hpp"

// The oracle and the whole artifact against the dense reference on every
// small problem of a seeded family: each selection's ranks, the optimal cost
// or infeasibility, the ranks before and after the selection.
namespace synthesis_brute_force_cases {
namespace {

using kyven::synthesis::SynthesisLimits;
using kyven::synthesis::TopologyOracle;
using kyven::synthesis::artifact::SynthesisArtifact;
using kyven::synthesis::artifact::SynthesisStatus;
using kyven::synthesis_test::EdgeSet;
using kyven::synthesis_test::ReferenceAction;
using kyven::synthesis_test::ReferenceProblem;

struct FamilyCase {
  std::string name;
  std::uint64_t dimension;
  std::uint64_t modulus;
  std::uint64_t seed;
};

// One to three states on at most 7 vertices, each an edited copy of a first
// graph with classes of degree d, and up to 8 actions on distinct edges
// (some already present in a state), each in a random nonempty set of
// states, with random costs and bounds.
std::optional<ReferenceProblem> draw(const FamilyCase& c, std::mt19937_64& random) {
  ReferenceProblem problem;
  problem.dimension = c.dimension;
  problem.modulus = c.modulus;
  // Gives 4 to 7 vertices in degree 1 and 6 or 7 otherwise, since the octahedron below needs six
  // entries of the order.
  problem.n = c.dimension == 1 ? 4 + random() % 4 : 6 + random() % 2;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (std::uint64_t u = 0; u < problem.n; ++u) {
    for (std::uint64_t v = u + 1; v < problem.n; ++v) pairs.emplace_back(u, v);
  }
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  EdgeSet first;
  if (c.dimension == 1) {
    for (const auto& pair : pairs) {
      if (unit(random) < 0.45) first.insert(pair);
    }
  } else {
    // An octahedron on six of the vertices, the seventh joined at random.
    std::vector<std::uint64_t> order(problem.n);
    for (std::uint64_t k = 0; k < problem.n; ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), random);
    for (std::uint64_t a = 0; a < 6; ++a) {
      for (std::uint64_t b = a + 1; b < 6; ++b) {
        // Positions a and a + 3 are opposite corners and stay unjoined: 0-3, 1-4 and 2-5 are left
        // out, so 12 of the 15 pairs go in.
        if (b != a + 3) first.insert(std::minmax(order[a], order[b]));
      }
    }
    for (std::uint64_t a = 6; a < problem.n; ++a) {
      for (std::uint64_t b = 0; b < a; ++b) {
        // The order is shuffled, so minmax has to put the smaller vertex first, as in pairs; the
        // erase below would miss a reversed edge.
        if (unit(random) < 0.5) first.insert(std::minmax(order[a], order[b]));
      }
    }
  }
  const std::size_t state_count = 1 + random() % 3;
  problem.states.push_back(first);
  while (problem.states.size() < state_count) {
    EdgeSet changed = first;
    const auto& pair = pairs[random() % pairs.size()];
    // Toggles the pair: erase returns 0 when the edge is absent, and then it is inserted. The copy
    // starts from first, not from the previous state, so two later states can be equal.
    if (!changed.erase(pair)) changed.insert(pair);
    problem.states.push_back(changed);
  }
  for (const EdgeSet& edges : problem.states) {
    const std::uint64_t dimension = kyven::synthesis_test::reference_dimension(
        problem.n, edges, problem.dimension, problem.modulus);
    // Without a class the modulo below would divide by zero. Otherwise the bound lies between 0
    // and dimension - 1, strictly below the rank before any edit.
    if (dimension == 0) return std::nullopt;
    problem.bounds.push_back(random() % dimension);
  }
  std::shuffle(pairs.begin(), pairs.end(), random);
  // Four vertices have only 6 pairs, so the min keeps resize from padding the list with 0-0 pairs
  // when 7 or 8 are drawn.
  pairs.resize(std::min<std::size_t>(pairs.size(), 1 + random() % 8));
  std::sort(pairs.begin(), pairs.end());
  for (const auto& pair : pairs) {
    ReferenceAction action{pair, 1 + random() % 5, {}};
    for (std::size_t s = 0; s < state_count; ++s) {
      if (random() % 3 != 0) action.states.push_back(s);
    }
    if (action.states.empty()) action.states.push_back(random() % state_count);
    problem.actions.push_back(action);
  }
  return problem;
}

// Turns the set bits of mask into ascending action indices: mask 5 with count 3 gives 0 and 2.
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
  const SynthesisLimits limits;
  int checked = 0;
  for (int attempt = 0; attempt < 400 && checked < 10; ++attempt) {
    const auto reference = draw(c, random);
    if (!reference) continue;
    auto problem = kyven::synthesis_test::library_problem(*reference);
    ASSERT_TRUE(problem.has_value());
    ++checked;
    auto oracle = TopologyOracle::build(problem->instance, problem->actions, limits);
    ASSERT_TRUE(oracle.has_value()) << oracle.error().display();
    const std::size_t count = reference->actions.size();
    // Covers the empty selection too; with at most 8 actions there are no more than 256 masks.
    for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << count); ++mask) {
      const auto selection = selection_of(mask, count);
      auto ranks = oracle->intersection_ranks(selection);
      ASSERT_TRUE(ranks.has_value()) << ranks.error().display();
      for (std::size_t s = 0; s < reference->states.size(); ++s) {
        EXPECT_EQ((*ranks)[s], kyven::synthesis_test::reference_rank(*reference, s, selection))
            << "attempt " << attempt << " mask " << mask << " state " << s;
      }
    }
    // Ranges from 0 to count + 1, so the bound can forbid all edits or exceed the number of
    // actions.
    const std::uint64_t max_edits = random() % (count + 2);
    auto artifact = SynthesisArtifact::build(problem->instance, problem->actions, max_edits,
                                             limits);
    ASSERT_TRUE(artifact.has_value()) << artifact.error().display();
    const auto optimum = kyven::synthesis_test::reference_optimum(*reference, max_edits);
    std::uint64_t cost = 0;
    // Adds the cost up from the reference's own actions, so a selection that does not match the
    // reported bounds fails even when both bounds are right.
    for (const std::size_t k : artifact->selection) cost += reference->actions[k].cost;
    if (optimum) {
      EXPECT_EQ(artifact->status, SynthesisStatus::Optimal);
      EXPECT_EQ(artifact->lower_bound, *optimum);
      EXPECT_EQ(artifact->upper_bound, *optimum);
      EXPECT_EQ(cost, *optimum);
    } else {
      EXPECT_EQ(artifact->status, SynthesisStatus::Infeasible);
      EXPECT_TRUE(artifact->selection.empty());
    }
    // In the infeasible case the selection is expected to be empty, so edited_ranks is then
    // compared with the reference rank for no edits.
    const std::vector<std::size_t> chosen(artifact->selection.begin(), artifact->selection.end());
    for (std::size_t s = 0; s < reference->states.size(); ++s) {
      EXPECT_EQ(artifact->base_ranks[s],
                kyven::synthesis_test::reference_dimension(reference->n, reference->states[s],
                                                           reference->dimension,
                                                           reference->modulus));
      EXPECT_EQ(artifact->edited_ranks[s],
                kyven::synthesis_test::reference_rank(*reference, s, chosen));
    }
  }
  // Keeps the test from passing with little or nothing compared when too many draws are skipped.
  EXPECT_GE(checked, 6) << "the family drew too few problems with a class";
}

INSTANTIATE_TEST_SUITE_P(
    Families, BruteForceTest,
    testing::Values(FamilyCase{"H1OverZ2", 1, 2, 31}, FamilyCase{"H1OverZ3", 1, 3, 32},
                    FamilyCase{"H2OverZ2", 2, 2, 41}, FamilyCase{"H2OverZ3", 2, 3, 42}),
    kyven::testing_support::CaseName());

}  // namespace
}  // namespace synthesis_brute_force_cases
