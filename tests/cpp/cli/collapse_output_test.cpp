/*
 * Checks what write_collapse_artifact reports and what ends up on disk. A parameterised test hands
 * it a result filled in by hand and no path, then compares the whole error text with the numbers
 * it put in. A file test collapses a real three-point matrix, passes a path, and reads the file
 * back after publishing. The capture sink holds the staged file between the two steps, so publish
 * has to follow the write.
 */
#include <gtest/gtest.h>

#include "cli/capture_sink.hpp"
#include "cli/compute.hpp"
#include "collapse/execution.hpp"
#include "collapse/wire/model.hpp"
#include "support/file_test.hpp"
#include "support/case_name.hpp"

namespace {

using kyven::cli::fixtures::CaptureSink;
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
  // The 5 kept and 7 removed edges add up to the 12 given. Apart from the 40 shared by the work
  // units and the edge tests, the counts differ, so two swapped fields would show in the text.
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
  // Equality on the whole text also catches a line too many: for versions 1 and 2 the last part is
  // empty, and completeness is printed for version 3 alone.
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

}

// Shared by versions 1 and 3; version 2 counts rounds, so its case spells out its own line.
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

class CollapseCertificateFileTest : public kyven::testing_support::FileTest {};

// The artifact follows the statistics, published whole; a path that cannot
// be published fails after them and leaves nothing behind.
TEST_F(CollapseCertificateFileTest, WrittenAfterTheStatistics) {
  // Edge 0-1 has the largest value, 3, and vertex 2 is joined to both its ends earlier, at 1 and
  // 2. That makes it the one edge removed, hence 2 of 3 kept below.
  auto input = kyven::distances::SparseDistanceMatrix::from_triplets(
      3, std::vector<kyven::distances::Triplet>{{0, 1, 3}, {0, 2, 1}, {1, 2, 2}});
  auto collapse = kyven::collapse::execution::collapse_impl(*input, std::nullopt);
  ASSERT_TRUE(collapse.has_value());
  CaptureSink sink;
  const std::string file = path("c.bin");
  ASSERT_TRUE(kyven::cli::compute::write_collapse_artifact(*collapse, file, sink));
  // Staged with the run's files until the run has succeeded.
  EXPECT_FALSE(sink.err_text.contains("wrote"));
  // The write has already reported success here, yet the directory must still be empty.
  EXPECT_TRUE(names().empty());
  ASSERT_TRUE(sink.publish());
  EXPECT_TRUE(sink.err_text.starts_with("collapse: kept 2 of 3 edges, removed 1, 2 passes\n"));
  EXPECT_TRUE(sink.err_text.ends_with("collapse artifact: wrote 244 bytes to " + file + "\n"));
  const std::string bytes = read(file);
  using kyven::collapse::wire::model::CollapseArtifact;
  // Decoding and comparing with an artifact built from the same result checks the content, where
  // the message above vouches for the length alone.
  auto decoded = CollapseArtifact::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      {1 << 20, 10, 10, 10, 10});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, *CollapseArtifact::from_result(*collapse));

  CaptureSink refused;
  ASSERT_TRUE(
      kyven::cli::compute::write_collapse_artifact(*collapse, path("missing/c.bin"), refused));
  // The missing directory goes unnoticed by the write and comes to light at publish.
  auto result = refused.publish();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().display().starts_with("io error: cannot create output file"));
  EXPECT_FALSE(refused.err_text.contains("wrote"));
  // The one name left is the file from the first half, so the refused run added neither an output
  // nor a temporary file.
  EXPECT_EQ(names(), std::vector<std::string>{"c.bin"});
}

}  // namespace
