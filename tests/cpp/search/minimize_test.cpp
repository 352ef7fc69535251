#include "search/minimize.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cancel.hpp"
#include "search/helpers.hpp"
#include "search/problems.hpp"
#include "search/reference.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/failing_allocation.hpp"

// Named, so that its cases meet no other file's in one unity batch.
namespace minimize_cases {
namespace {

namespace cancel = kyven::core::cancel;
using kyven::core::model::Error;
using kyven::core::model::Result;
using kyven::search::Candidate;
using kyven::search::minimize_antitone;
using kyven::search::SearchResult;
using kyven::search::SearchStatus;
using kyven::search::Selection;
using kyven::search_test::brute_optimum;
using kyven::search_test::cost_of;
using kyven::search_test::Problem;
using kyven::search_test::Reading;
using kyven::search_test::ReferenceSearch;
using kyven::testing_support::error_message;

// An oracle over a problem that records what it is asked and holds the
// search to its promises: increasing candidates below n, never the same
// selection twice.
struct WatchedOracle {
  const Problem* problem;
  std::set<Selection> asked;
  bool broken = false;

  Result<bool> operator()(std::span<const Candidate> selection) {
    const Selection copy(selection.begin(), selection.end());
    for (std::size_t k = 0; k < copy.size(); ++k) {
      if (copy[k] >= problem->costs.size() || (k > 0 && copy[k - 1] >= copy[k])) broken = true;
    }
    if (!asked.insert(copy).second) broken = true;
    return problem->survives(copy);
  }
};

struct Budget {
  std::uint64_t limit;
  std::uint64_t oracle_limit;
  std::uint64_t node_limit;
};

void check_against_brute_force(const Problem& problem, const Budget& budget) {
  WatchedOracle oracle{&problem, {}, false};
  const auto searched = minimize_antitone(problem.costs, budget.limit, budget.oracle_limit,
                                          budget.node_limit, oracle);
  ASSERT_TRUE(searched.has_value()) << searched.error().display();
  const SearchResult& r = *searched;
  ReferenceSearch reference(problem.costs, budget.limit, budget.oracle_limit, budget.node_limit,
                            [&](const Selection& s) { return problem.survives(s); });
  EXPECT_EQ(r, reference.run());
  EXPECT_FALSE(oracle.broken);
  EXPECT_EQ(r.oracle_calls, oracle.asked.size());
  EXPECT_LE(r.oracle_calls, budget.oracle_limit);
  EXPECT_LE(r.nodes, budget.node_limit);

  const std::size_t n = problem.costs.size();
  const auto optimum = brute_optimum(problem, budget.limit);
  const bool ample = budget.oracle_limit >= (std::uint64_t{1} << n) + 2 &&
                     budget.node_limit >= (std::uint64_t{1} << n) + 2;
  if (!r.incumbent.empty() || r.upper_bound) {
    EXPECT_FALSE(problem.survives(r.incumbent));
    EXPECT_LE(r.incumbent.size(), budget.limit);
    EXPECT_EQ(r.upper_bound, cost_of(problem, r.incumbent));
  }
  switch (r.status) {
    case SearchStatus::Optimal:
      ASSERT_TRUE(optimum.has_value());
      EXPECT_EQ(r.upper_bound, *optimum);
      EXPECT_EQ(r.lower_bound, *optimum);
      break;
    case SearchStatus::Infeasible:
      EXPECT_FALSE(optimum.has_value());
      EXPECT_FALSE(r.lower_bound || r.upper_bound);
      break;
    case SearchStatus::Incomplete:
      EXPECT_FALSE(ample) << "an ample budget always settles the question";
      ASSERT_TRUE(r.lower_bound.has_value());
      if (optimum) {
        EXPECT_LE(*r.lower_bound, *optimum);
      }
      if (r.upper_bound) {
        ASSERT_TRUE(optimum.has_value());
        EXPECT_LE(*optimum, *r.upper_bound);
      }
      break;
  }
  // Every root blocker must be hit by every sufficient selection: its
  // complement survives, the blockers are disjoint, and their bound is below
  // any sufficient selection's cost.
  Selection all;
  for (Candidate k = 0; k < n; ++k) all.push_back(k);
  std::set<Candidate> seen;
  for (const Selection& blocker : r.root_blockers) {
    EXPECT_FALSE(blocker.empty());
    for (const Candidate c : blocker) EXPECT_TRUE(seen.insert(c).second);
    EXPECT_TRUE(problem.survives(kyven::search::difference(all, blocker)));
  }
  if (const auto unlimited = brute_optimum(problem, n)) {
    EXPECT_LE(r.root_blocker_bound, *unlimited);
  }
}

struct FamilyCase {
  std::string name;
  Reading reading;
  // 0 random sets; 1 no set; 2 a single empty set.
  int shape;
};

class SearchAgainstBruteForce : public testing::TestWithParam<FamilyCase> {};

// Random antitone problems up to 12 candidates at every selection limit and
// at budgets from 1 to ample: the answer is the brute-force optimum or
// bounds it, and matches the search written down as it reads, counters,
// incumbent and root blockers included.
TEST_P(SearchAgainstBruteForce, AgreesWithTheOptimumAndTheReference) {
  const FamilyCase& c = GetParam();
  std::mt19937_64 random(11 + static_cast<int>(c.reading) * 7 + c.shape);
  for (int round = 0; round < 60; ++round) {
    const std::size_t n = round < 4 ? round : 1 + random() % 12;
    Problem problem = kyven::search_test::random_problem(random, n, c.reading);
    if (c.shape == 1) problem.sets.clear();
    if (c.shape == 2) problem.sets = {Selection{}};
    const std::uint64_t ample = (std::uint64_t{1} << n) + 2;
    for (const std::uint64_t limit : {std::uint64_t{0}, n / 2, n, n + 3}) {
      for (const Budget budget : {Budget{limit, ample, ample}, Budget{limit, 1, ample},
                                  Budget{limit, 2 + random() % 6, ample},
                                  Budget{limit, 3 + random() % 40, 1 + random() % 6},
                                  Budget{limit, ample, 1}, Budget{limit, ample, 2}}) {
        SCOPED_TRACE(testing::Message() << "round " << round << " n " << n << " limit "
                                        << limit << " oracle " << budget.oracle_limit
                                        << " nodes " << budget.node_limit);
        check_against_brute_force(problem, budget);
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, SearchAgainstBruteForce,
    testing::Values(FamilyCase{"up_closures", Reading::UpClosure, 0},
                    FamilyCase{"hitting_sets", Reading::HittingSet, 0},
                    FamilyCase{"nothing_sufficient", Reading::UpClosure, 1},
                    FamilyCase{"everything_sufficient", Reading::UpClosure, 2},
                    FamilyCase{"nothing_to_hit", Reading::HittingSet, 1},
                    FamilyCase{"empty_set_to_hit", Reading::HittingSet, 2}),
    kyven::testing_support::CaseName());

struct ExampleCase {
  std::string name;
  Problem problem;
  Budget budget;
  SearchResult expected;
};

class SearchExamples : public testing::TestWithParam<ExampleCase> {};

// Small problems whose whole answer, counters included, is worked out by
// hand.
TEST_P(SearchExamples, GiveTheWorkedAnswer) {
  const ExampleCase& c = GetParam();
  WatchedOracle oracle{&c.problem, {}, false};
  const auto r = minimize_antitone(c.problem.costs, c.budget.limit, c.budget.oracle_limit,
                                   c.budget.node_limit, oracle);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(*r, c.expected);
  EXPECT_FALSE(oracle.broken);
}

SearchResult answer(SearchStatus status, Selection incumbent, std::optional<std::uint64_t> lower,
                    std::optional<std::uint64_t> upper, std::vector<Selection> blockers,
                    std::uint64_t bound, std::uint64_t calls, std::uint64_t nodes,
                    std::uint64_t hits) {
  return SearchResult{status, std::move(incumbent), lower, upper, std::move(blockers),
                      bound, calls, nodes, hits};
}

const std::uint64_t ample = 1000;
const Problem example = kyven::search_test::worked_example();

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchExamples,
    testing::Values(
        ExampleCase{"worked_example", example, {3, ample, ample},
                    answer(SearchStatus::Optimal, {0}, 5, 5, {{0, 2}}, 4, 7, 3, 29)},
        ExampleCase{"no_candidates_sufficient", Problem{{}, Reading::HittingSet, {}},
                    {3, ample, ample}, answer(SearchStatus::Optimal, {}, 0, 0, {}, 0, 1, 0, 0)},
        ExampleCase{"no_candidates_surviving", Problem{{}, Reading::UpClosure, {}},
                    {3, ample, ample},
                    answer(SearchStatus::Infeasible, {}, {}, {}, {}, 0, 1, 0, 1)},
        ExampleCase{"selection_limit_zero", example, {0, ample, ample},
                    answer(SearchStatus::Infeasible, {}, {}, {}, {{0, 2}}, 4, 6, 1, 3)},
        ExampleCase{"oracle_limit_one", example, {3, 1, ample},
                    answer(SearchStatus::Incomplete, {}, 0, {}, {}, 0, 1, 0, 0)},
        ExampleCase{"node_limit_one", example, {3, ample, 1},
                    answer(SearchStatus::Incomplete, {1, 2}, 4, 7, {{0, 2}}, 4, 7, 1, 22)}),
    kyven::testing_support::CaseName());

struct RefusalCase {
  std::string name;
  std::vector<std::uint64_t> costs;
  std::uint64_t oracle_limit;
  std::uint64_t node_limit;
  std::string message;
};

class SearchRefusals : public testing::TestWithParam<RefusalCase> {};

// Bad input is refused before the oracle is asked anything.
TEST_P(SearchRefusals, NameTheFaultBeforeAnyOracleCall) {
  const RefusalCase& c = GetParam();
  std::uint64_t calls = 0;
  const auto r = minimize_antitone(c.costs, 2, c.oracle_limit, c.node_limit,
                                   [&](std::span<const Candidate>) -> Result<bool> {
                                     ++calls;
                                     return true;
                                   });
  EXPECT_EQ(error_message(r), c.message);
  EXPECT_EQ(calls, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchRefusals,
    testing::Values(
        RefusalCase{"zero_cost", {3, 0, 2}, 5, 5, "monotone search candidate costs must be positive"},
        RefusalCase{"cost_sum_past_64_bits", {UINT64_MAX - 1, 2}, 5, 5,
                    "monotone search cost sum overflows"},
        RefusalCase{"zero_oracle_limit", {1}, 0, 5, "monotone search limits must be positive"},
        RefusalCase{"zero_node_limit", {1}, 5, 0, "monotone search limits must be positive"}),
    kyven::testing_support::CaseName());

// An oracle's error ends the search unchanged, wherever it comes.
TEST(SearchOracleErrors, PassThroughUnchanged) {
  for (std::uint64_t failing_call = 1; failing_call <= 7; ++failing_call) {
    std::uint64_t calls = 0;
    const auto r = minimize_antitone(example.costs, 3, ample, ample,
                                     [&](std::span<const Candidate> s) -> Result<bool> {
                                       if (++calls == failing_call) {
                                         return std::unexpected(Error::io("disk on fire"));
                                       }
                                       return example.survives(s);
                                     });
    EXPECT_EQ(kyven::testing_support::error_display(r), "io error: disk on fire")
        << "failing call " << failing_call;
  }
}

// Runs work on a thread of its own with a stack of the given size.
template <class Work>
void run_on_stack(std::size_t stack_bytes, Work& work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  (*static_cast<Work*>(argument))();
                  return nullptr;
                },
                &work),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// A chain as deep as it has candidates but one: the only cheap sufficient
// selection holds all of 0..depth-1, and each node's one blocker pairs its
// next candidate with an expensive one that is sufficient alone. The search
// walks the whole chain on a thread stack that a recursion this deep
// overflows: written as it reads, the search needs about 650 bytes of stack
// a level, three times this stack. (Each level packs blockers over the
// candidates still open, with a trial of its own selection and one more for
// each, so any chain's work grows with the cube of its depth.)
TEST(SearchDepth, DeepChainRunsOnASmallStack) {
  constexpr std::size_t depth = 300;
  std::vector<std::uint64_t> costs(depth + 1, 1);
  costs[depth] = depth + 1;
  const auto survives = [&](std::span<const Candidate> s) {
    return !(s.size() >= depth || (!s.empty() && s.back() == depth));
  };
  Result<SearchResult> result = std::unexpected(Error::io("not run"));
  auto work = [&] {
    result = minimize_antitone(costs, depth + 1, UINT64_MAX, UINT64_MAX,
                               [&](std::span<const Candidate> s) -> Result<bool> {
                                 return survives(s);
                               });
  };
  run_on_stack(std::size_t{64} << 10, work);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->status, SearchStatus::Optimal);
  EXPECT_EQ(result->upper_bound, depth);
  // Every level but the last branches in two; the last closes by its bound.
  EXPECT_EQ(result->nodes, 2 * depth - 1);
}

struct InterruptCase {
  std::string name;
  std::uint64_t stop_at;
};

class SearchInterrupt : public testing::TestWithParam<InterruptCase> {};

// A token that stops at its k-th probe ends the search with the
// interruption at the poll that saw it.
TEST_P(SearchInterrupt, StopsAtThePollThatSeesTheRequest) {
  std::mt19937_64 random(3);
  Problem problem = kyven::search_test::random_problem(random, 12, Reading::HittingSet);
  problem.sets = {{0, 1, 2}, {3, 4}, {5, 6, 7}, {8, 9}, {10, 11}, {1, 5, 9}};
  std::uint64_t calls = 0;
  cancel::Token token([&] { return ++calls == GetParam().stop_at; },
                      std::chrono::nanoseconds(0));
  cancel::Scope scope(&token);
  const auto r = minimize_antitone(problem.costs, 12, ample, ample,
                                   [&](std::span<const Candidate> s) -> Result<bool> {
                                     return problem.survives(s);
                                   });
  EXPECT_EQ(kyven::testing_support::error_display(r), cancel::interrupted().display());
  EXPECT_EQ(calls, GetParam().stop_at);
}

INSTANTIATE_TEST_SUITE_P(Polls, SearchInterrupt,
                         testing::Values(InterruptCase{"first", 1}, InterruptCase{"in_greedy", 3},
                                         InterruptCase{"in_nodes", 40}),
                         kyven::testing_support::CaseName());

// Running out of memory at any allocation of a small search ends it with
// std::bad_alloc and leaves nothing broken.
TEST(SearchMemory, EveryAllocationMayFail) {
  const Problem problem{{2, 1, 3, 1, 2}, Reading::HittingSet, {{0, 1}, {1, 2}, {3, 4}, {0, 4}}};
  Result<SearchResult> last = std::unexpected(Error::io("not run"));
  const std::uint64_t allocations = kyven::testing_support::fail_each_allocation([&] {
    last = minimize_antitone(problem.costs, 5, ample, ample,
                             [&](std::span<const Candidate> s) -> Result<bool> {
                               return problem.survives(s);
                             });
  });
  EXPECT_GT(allocations, 20u);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->status, SearchStatus::Optimal);
}

}  // namespace
}  // namespace minimize_cases
