#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/tally.hpp"
#include "pipeline/pipeline.hpp"
#include "support/case_name.hpp"
#include "support/graphs.hpp"

// A run solves the reference diagram of a graph once, by the road its
// parameters choose, and every later read of the same graph takes that one
// solve: the cross-checks of one call cost one engine run and one collapse.
namespace {

using kyven::core::model::RipsParameters;
using kyven::core::tally::Counts;
using kyven::testing_support::graph_of;
namespace pipeline = kyven::pipeline;

// A square with a diagonal and a pendant edge: a collapse removes something.
kyven::distances::SparseDistanceMatrix square() {
  return graph_of(5, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1}, {3, 4, 1}, {0, 2, 2}});
}

struct ReferenceCase {
  std::string name;
  bool collapse = false;
  std::uint64_t threads = 1;
  // The pool the call builds: one from two threads on.
  std::uint64_t pools = 0;

  friend void PrintTo(const ReferenceCase& c, std::ostream* out) { *out << c.name; }
};

class Reference : public testing::TestWithParam<ReferenceCase> {};

TEST_P(Reference, SolvedOncePerGraphAsTheRoadGivesIt) {
  RipsParameters parameters;
  parameters.max_dim = 1;
  parameters.threads = GetParam().threads;
  parameters.collapse_edges = GetParam().collapse;
  const auto graph = square();
  const auto other = square();
  const auto expected = pipeline::solve_graph(graph, parameters);
  ASSERT_TRUE(expected) << expected.error().display();

  pipeline::Run run(parameters);
  const Counts before = kyven::core::tally::counts();
  for (int read = 0; read < 3; ++read) {
    const auto& reference = run.reference(graph);
    ASSERT_TRUE(reference) << reference.error().display();
    EXPECT_TRUE(kyven::core::model::diagram_bits_equal(*reference, *expected));
  }
  const std::uint64_t collapses = GetParam().collapse ? 1 : 0;
  EXPECT_EQ(kyven::core::tally::since(before), (Counts{GetParam().pools, 1, collapses}));
  // Another graph is solved for itself, equal or not.
  const auto& again = run.reference(other);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_TRUE(kyven::core::model::diagram_bits_equal(*again, *expected));
  EXPECT_EQ(kyven::core::tally::since(before).solves, 2u);
}

INSTANTIATE_TEST_SUITE_P(Roads, Reference,
                         testing::Values(ReferenceCase{"engine", false, 1, 0},
                                         ReferenceCase{"collapse", true, 1, 0},
                                         ReferenceCase{"collapse_on_three_threads", true, 3, 1}),
                         kyven::testing_support::CaseName{});

}  // namespace
