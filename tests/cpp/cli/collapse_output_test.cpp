#include <gtest/gtest.h>

#include "cli/capture_sink.hpp"
#include "cli/compute.hpp"
#include "support/case_name.hpp"

namespace {

using kyven::cli::testing::CaptureSink;
using kyven::collapse::model::CollapsedRips;
using kyven::collapse::model::Completeness;

struct OutputCase {
  std::string name;
  std::uint32_t version;
  Completeness completeness;
  std::string expected;
};

class CollapseOutputTest : public testing::TestWithParam<OutputCase> {};

// The statistics lines: passes or rounds by the schedule, and a third line
// for the adaptive schedule only.
TEST_P(CollapseOutputTest, StatisticsLines) {
  CollapsedRips collapse;
  collapse.certificate.algorithm_version = GetParam().version;
  collapse.certificate.completeness = GetParam().completeness;
  collapse.certificate.work = 40;
  collapse.statistics = {.input_edges = 12,
                         .kept_edges = 5,
                         .removed_edges = 7,
                         .passes = 3,
                         .edge_tests = 40,
                         .witness_segments = 9,
                         .largest_common_neighbourhood = 4,
                         .score_evaluations = 11};
  CaptureSink sink;
  ASSERT_TRUE(kyven::cli::compute::write_collapse_artifact(collapse, std::nullopt, sink));
  EXPECT_EQ(sink.err_text,
            GetParam().expected +
                "collapse detail: 40 edge tests, 9 witness segments, max common neighborhood 4\n" +
                (GetParam().version == 3
                     ? std::string("collapse adaptive: ") +
                           (GetParam().completeness == Completeness::CompleteFixedPoint
                                ? "complete fixed point"
                                : "budget-limited partial collapse") +
                           ", 40 work units, 11 score evaluations\n"
                     : ""));
  EXPECT_TRUE(sink.out_writes.empty());

  // A certificate file is refused once the statistics are out.
  CaptureSink refused;
  auto result = kyven::cli::compute::write_collapse_artifact(collapse, "c.bin", refused);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "invalid input: collapse certificates are not available in this build");
  EXPECT_EQ(refused.err_text, sink.err_text);
}

const std::string passes = "collapse: kept 5 of 12 edges, removed 7, 3 passes\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, CollapseOutputTest,
    testing::Values(
        OutputCase{"SerialOrOrdered", 1, Completeness::CompleteFixedPoint, passes},
        OutputCase{"Rounds", 2, Completeness::CompleteFixedPoint,
                   "collapse: kept 5 of 12 edges, removed 7, 3 rounds\n"},
        OutputCase{"AdaptiveComplete", 3, Completeness::CompleteFixedPoint, passes},
        OutputCase{"AdaptiveBudgetLimited", 3, Completeness::BudgetLimited, passes}),
    kyven::testing_support::CaseName());

}  // namespace
