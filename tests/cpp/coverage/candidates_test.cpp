/*
 * Checks how candidate_actions turns a caller's candidates into sorted, cleaned actions, and how
 * CoverageState::create judges a state that has more vertices than its graph. candidate_actions
 * answers in two layers: the outer one says whether the call succeeded, and the inner one is empty
 * when two candidates share their first field. The tests unwrap both layers before they look at an
 * action.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "coverage/model.hpp"
#include "distances/sparse.hpp"
#include "support/error_text.hpp"

// The candidates of a caller made actions, and a state on more sensors than
// its graph names.
namespace coverage_candidates_cases {
namespace {

using kyven::coverage::CandidateActivation;
using kyven::coverage::candidate_actions;
using kyven::coverage::CoverageAction;
using kyven::coverage::CoverageEdge;
using kyven::coverage::CoverageLimits;
using kyven::coverage::CoverageState;
using kyven::distances::SparseDistanceMatrix;
using kyven::testing_support::error_message;
using List = std::vector<std::uint64_t>;

TEST(CandidateActions, SortedStablyWithListsCleanedAndEveryStateWritten) {
  // An absent list stands for every state, here 0, 1 and 2, while an empty list stays empty. {2,
  // 0, 2} is sorted and loses its repeat.
  auto actions = candidate_actions({{7, 2, List{2, 0, 2}}, {3, 1, std::nullopt}, {5, 4, List{}}}, 3,
                                   CoverageLimits{});
  ASSERT_TRUE(actions.has_value() && actions->has_value());
  EXPECT_EQ(**actions, (std::vector<CoverageAction>{{3, 1, {0, 1, 2}}, {5, 4, {}}, {7, 2, {0, 2}}}));
}

TEST(CandidateActions, RepeatsAreNoneWhateverTheirCosts) {
  auto actions = candidate_actions({{7, 2, List{0}}, {3, 1, std::nullopt}, {7, 9, std::nullopt}}, 3,
                                   CoverageLimits{});
  ASSERT_TRUE(actions.has_value());
  EXPECT_FALSE(actions->has_value());
}

// Past the cap no list is written out: the synthesis refuses the number
// before it reads one, and 65537 × 4096 indices would take 2 GiB.
TEST(CandidateActions, EveryStateIsWrittenOnlyWithinTheCap) {
  const CoverageLimits limits{.max_actions = 2};
  std::vector<CandidateActivation> two{{1, 1, std::nullopt}, {2, 1, std::nullopt}};
  auto within = candidate_actions(two, 4096, limits);
  EXPECT_EQ((**within)[1].states.size(), 4096u);
  // The third candidate crosses the cap of 2. Its own list is still cleaned, but the first
  // candidate, which brought none, comes back with no states.
  two.push_back({3, 1, List{5, 5}});
  auto beyond = candidate_actions(two, 4096, limits);
  EXPECT_TRUE((**beyond)[0].states.empty());
  EXPECT_EQ((**beyond)[2].states, List{5});
}

TEST(CoverageStateOnMoreVertices, KeepsTheGraphsEdgesAndJudgesTheBaseByTheCount) {
  auto graph = SparseDistanceMatrix::from_triplets(3, std::vector<kyven::distances::Triplet>{
                                                          {0, 1, 1.0}, {1, 2, 3.0}, {0, 2, 2.0}});
  ASSERT_TRUE(graph.has_value());
  // At radius 2.0 the edge (0, 2) just fits and (1, 2) at 3.0 is dropped. With a count of
  // 1000000000 the largest base vertex is 999999999, so the last check below refuses the count
  // itself.
  auto wide = CoverageState::create(0, 1, 1000000000, *graph, {999999999, 0, 0}, 2.0);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->edges, (std::vector<CoverageEdge>{{0, 1}, {0, 2}}));
  EXPECT_EQ(wide->base, (List{0, 999999999}));
  auto narrow = CoverageState::create(0, 1, *graph, {0}, 2.0);
  EXPECT_EQ(wide->edges, narrow->edges);
  EXPECT_EQ(error_message(CoverageState::create(0, 1, 1000000000, *graph, {1000000000}, 2.0)),
            "coverage state has an invalid radius or base vertex");
}

}  // namespace
}  // namespace coverage_candidates_cases
