#include <gtest/gtest.h>

#include "certificate/limits.hpp"
#include "support/tally.hpp"
#include "graded_certificate/model.hpp"
#include "pipeline/pipeline.hpp"
#include "support/graphs.hpp"

// A graded certificate built on a call's run checks its bars against the
// run's reference diagram of the graph: the call's other cross-checks have
// solved it already, so the build adds no engine run and no collapse.
namespace {

using kyven::core::tally::Counts;
using kyven::graded_certificate::GradedReductionCertificate;

TEST(GradedOnARun, ReadsTheRunsReference) {
  // A square with a diagonal and a pendant edge: a collapse removes something.
  const auto graph = kyven::testing_support::graph_of(
      5, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1}, {3, 4, 1}, {0, 2, 2}});
  for (const bool collapse : {false, true}) {
    kyven::core::model::RipsParameters parameters;
    parameters.max_dim = 2;
    parameters.collapse_edges = collapse;
    kyven::pipeline::Run run(parameters);
    const auto& reference = run.reference(graph);
    ASSERT_TRUE(reference) << reference.error().display();
    const Counts before = kyven::core::tally::counts();
    auto built = GradedReductionCertificate::build(run, graph, kyven::certificate::standard_limits);
    ASSERT_TRUE(built) << built.error().display();
    EXPECT_EQ(kyven::core::tally::since(before), Counts{}) << "collapse " << collapse;
    EXPECT_TRUE(kyven::core::model::diagram_bits_equal(built->bars, *reference));
  }
}

}  // namespace
