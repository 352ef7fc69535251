/*
 * Compares what the diagram printer sends to a capturing sink with exact text. A parameterized
 * test covers small diagrams in the Ripser and CSV forms, where the whole text must arrive in one
 * write and nothing may reach standard error. Two further tests use 20000 bars, enough to overflow
 * the output buffer, to check how the text is cut into writes and what a failing write returns.
 */
#include "cli/diagram.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "cli/capture_sink.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace {

using kyven::cli::args::DiagramFormat;
using kyven::cli::fixtures::CaptureSink;
using kyven::core::model::Diagram;

using kyven::testing_support::inf;

struct PrintCase {
  std::string name;
  Diagram bars;
  std::uint64_t vertex_count;
  std::uint64_t max_dim;
  DiagramFormat format;
  std::string text;
};

class DiagramPrintTest : public testing::TestWithParam<PrintCase> {};

TEST_P(DiagramPrintTest, ExactText) {
  CaptureSink sink;
  const auto& c = GetParam();
  ASSERT_TRUE(kyven::cli::diagram::print(sink, c.bars, c.vertex_count, c.max_dim, c.format));
  EXPECT_EQ(sink.out_text(), c.text);
  EXPECT_EQ(sink.out_writes.size(), 1u);
  EXPECT_TRUE(sink.err_text.empty());
}

// The dimension 2 bar shows where the two forms differ: with max_dim 1 the Ripser form leaves it
// out, while CSV still lists it.
const Diagram triangle{{0, 0, 1}, {0, 0, 2}, {0, 0, inf}, {1, 2.5, 3}, {2, 0.125, 4}};

// A dimension without bars still gets its Ripser header, and dimension 0 gets one even with zero
// vertices. Numbers are written without an exponent, so 1e21 comes out as a 1 with 21 zeros.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiagramPrintTest,
    testing::Values(
        PrintCase{"Intervals", triangle, 5, 1, DiagramFormat::Ripser,
                  "persistence intervals in dim 0:\n [0,1)\n [0,2)\n [0, )\n"
                  "persistence intervals in dim 1:\n [2.5,3)\n"},
        // Dimensions above n - 1 are not printed, whatever --dim asks.
        PrintCase{"CappedByVertexCount", triangle, 3, 3, DiagramFormat::Ripser,
                  "persistence intervals in dim 0:\n [0,1)\n [0,2)\n [0, )\n"
                  "persistence intervals in dim 1:\n [2.5,3)\n"
                  "persistence intervals in dim 2:\n [0.125,4)\n"},
        PrintCase{"SingleVertex", {{0, 0, inf}}, 1, 3, DiagramFormat::Ripser,
                  "persistence intervals in dim 0:\n [0, )\n"},
        PrintCase{"NoVertices", {}, 0, 2, DiagramFormat::Ripser,
                  "persistence intervals in dim 0:\n"},
        PrintCase{"HeadersWithoutBars", {{0, 0, inf}, {2, 1, 1.5}}, 10, 3, DiagramFormat::Ripser,
                  "persistence intervals in dim 0:\n [0, )\n"
                  "persistence intervals in dim 1:\n"
                  "persistence intervals in dim 2:\n [1,1.5)\n"
                  "persistence intervals in dim 3:\n"},
        PrintCase{"NumberForms", {{0, 1e-7, 123456789012.0}, {0, 0.1, 1e21}}, 2, 0,
                  DiagramFormat::Ripser,
                  "persistence intervals in dim 0:\n [0.0000001,123456789012)\n"
                  " [0.1,1000000000000000000000)\n"},
        PrintCase{"CsvEveryBar", triangle, 3, 1, DiagramFormat::Csv,
                  "dim,birth,death\n0,0,1\n0,0,2\n0,0,inf\n1,2.5,3\n2,0.125,4\n"},
        PrintCase{"CsvHeaderWithoutBars", {}, 0, 1, DiagramFormat::Csv, "dim,birth,death\n"}),
    kyven::testing_support::CaseName());

TEST(DiagramBufferTest, WritesWholeBuffersOfAtMost65536Bytes) {
  Diagram bars;
  // The shortest line, "0,0,1" with its newline, has 6 bytes, so 20000 lines exceed 65536 bytes
  // and force a second write.
  for (int k = 0; k < 20000; ++k) {
    bars.push_back({0, 0.0, 1.0 + k / 1024.0});
  }
  CaptureSink sink;
  ASSERT_TRUE(kyven::cli::diagram::print(sink, bars, 20000, 1, DiagramFormat::Csv));
  ASSERT_GE(sink.out_writes.size(), 2u);
  for (std::size_t k = 0; k < sink.out_writes.size(); ++k) {
    EXPECT_LE(sink.out_writes[k].size(), 65536u);
    // Only the last write may be short; an earlier one must be filled to within 1000 bytes of the
    // limit.
    if (k + 1 < sink.out_writes.size()) {
      EXPECT_GT(sink.out_writes[k].size(), 65536u - 1000u);
    }
  }
  std::string expected = "dim,birth,death\n";
  for (const auto& bar : bars) {
    expected += fmt::format("0,0,{}\n", kyven::core::float_text::display(bar.death));
  }
  EXPECT_EQ(sink.out_text(), expected);
}

TEST(DiagramBufferTest, FailedWriteIsIoWithTheSystemText) {
  Diagram bars(20000, {0, 0.0, 1.5});
  CaptureSink sink;
  // Writes count from 0, so the first succeeds and the second fails. At 9 bytes a bar the text is
  // about 180000 bytes, so a printer that went on after the failure would have more to write.
  sink.fail_out_from = 1;
  auto printed = kyven::cli::diagram::print(sink, bars, 20000, 1, DiagramFormat::Ripser);
  ASSERT_FALSE(printed.has_value());
  EXPECT_EQ(printed.error().display(), "io error: Broken pipe (os error 32)");
  // The first buffer stays written; nothing follows the failure.
  EXPECT_EQ(sink.out_writes.size(), 1u);
}

}  // namespace
