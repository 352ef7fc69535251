#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relative_interface/cancellation.hpp"
#include "relative_interface/chain.hpp"
#include "relative_interface/composition.hpp"
#include "relative_interface/reduction.hpp"
#include "support/error_text.hpp"

// Each bound on what a relative interface holds and does, on a fixture made
// to pass it by a little.
namespace {

namespace ri = kyven::relative_interface;
using kyven::certificate::CertificateLimits;
using kyven::testing_support::error_message;
using ri::CellLists;
using ri::InterfaceCell;

CertificateLimits with_terms(std::uint64_t max_terms) {
  CertificateLimits limits;
  limits.max_terms = max_terms;
  return limits;
}

// Vertices 0 .. 12 and the edge [0, 1] at 1.0 with eleven triangles [0, 1, x]
// at 1.0 over the edges [0, x], [1, x] at 0.5, over Z/2. Cancelling the
// triangle [0, 1, 12] with [0, 1] grows each of the ten other triangles by one
// term: five more terms held than the input's, 60 entries merged.
CellLists fan() {
  CellLists cells(3);
  for (std::uint64_t v = 13; v-- > 0;) cells[0].push_back({{v}, 0.0, {}});
  for (std::uint64_t x = 12; x >= 2; --x) {
    cells[1].push_back({{1, x}, 0.5, {{{1}, 1}, {{x}, 1}}});
    cells[1].push_back({{0, x}, 0.5, {{{0}, 1}, {{x}, 1}}});
  }
  cells[1].push_back({{0, 1}, 1.0, {{{0}, 1}, {{1}, 1}}});
  for (std::uint64_t x = 12; x >= 2; --x) {
    cells[2].push_back({{0, 1, x}, 1.0, {{{0, 1}, 1}, {{0, x}, 1}, {{1, x}, 1}}});
  }
  return cells;
}

TEST(HeldTerms, CancellationsAddAtMostMaxTermsToTheInput) {
  const CellLists cells = fan();
  ASSERT_EQ(error_message(ri::chain::check_chain_complex(cells, 1, 2, CertificateLimits{})),
            kyven::testing_support::succeeded);
  for (const auto& [max_terms, expected] :
       {std::pair<std::uint64_t, std::string>{4, "relative boundary terms exceed the limit"},
        {5, std::string(kyven::testing_support::succeeded)}}) {
    auto maps = ri::composition::cells_to_maps(cells, with_terms(max_terms));
    ASSERT_TRUE(maps.has_value());
    EXPECT_EQ(error_message(
                  ri::cancellation::apply_cancellation(*maps, {{0, 1, 12}, {0, 1}, 1}, {}, 2)),
              expected);
  }
}

TEST(Work, CancellationsMergeAtMostSixteenTimesMaxTerms) {
  // 60 entries merged: limit 48 (max_terms 3) refuses, 64 accepts.
  for (const auto& [max_terms, expected] :
       {std::pair<std::uint64_t, std::string>{3, "relative interface work exceeds the limit 48"},
        {4, "relative boundary terms exceed the limit"}}) {
    auto maps = ri::composition::cells_to_maps(fan(), with_terms(max_terms));
    ASSERT_TRUE(maps.has_value());
    EXPECT_EQ(error_message(
                  ri::cancellation::apply_cancellation(*maps, {{0, 1, 12}, {0, 1}, 1}, {}, 2)),
              expected);
  }
}

TEST(Work, BoundaryOfBoundaryReadsAreBounded) {
  // Each triangle reads the two faces of each of its three edges: 66 reads.
  EXPECT_EQ(error_message(ri::chain::check_chain_complex(fan(), 1, 2, with_terms(4))),
            "relative interface work exceeds the limit 64");
  EXPECT_EQ(error_message(ri::chain::check_chain_complex(fan(), 1, 2, with_terms(5))),
            kyven::testing_support::succeeded);
}

// A general chain complex of the sort cancellations leave: 31 vertices, one
// cell whose boundary is all of them and thirty cells whose boundary is the
// last vertex. Over Z/2 the first of the thirty keeps the other thirty
// vertices as its reduced column and each later one reads 64 entries:
// 1888 entries read by additions, 61 change terms, 61 reduced entries kept.
CellLists broad() {
  CellLists cells(2);
  for (std::uint64_t v = 0; v <= 30; ++v) cells[0].push_back({{v}, 0.0, {}});
  InterfaceCell all{{0, 31}, 1.0, {}};
  for (std::uint64_t v = 0; v <= 30; ++v) all.boundary.push_back({{v}, 1});
  cells[1].push_back(all);
  for (std::uint64_t k = 1; k <= 30; ++k) cells[1].push_back({{k, 31}, 1.0, {{{30}, 1}}});
  return cells;
}

TEST(Work, CoreReductionReadsAreBounded) {
  EXPECT_EQ(error_message(ri::reduction::reduce_core(broad(), 2, 100, 100)),
            "relative interface work exceeds the limit 1600");
  auto reduced = ri::reduction::reduce_core(broad(), 2, 120, 100);
  ASSERT_TRUE(reduced.has_value()) << reduced.error().message;
  EXPECT_EQ(reduced->changes[0].term_count(), 61u);
  // The change terms and the reduced entries kept, 61 each, against max_terms.
  EXPECT_EQ(error_message(ri::reduction::reduce_core(broad(), 2, 60, 100)),
            "relative core reduction exceeds the term limit");
}

TEST(Work, TheCheckAddsAtMostSixteenTimesMaxTermsEntries) {
  // One change term naming the cell of 31 faces: 31 entries added.
  const CellLists cells = broad();
  auto reduced = ri::reduction::reduce_core(cells, 2, 120, 100);
  ASSERT_TRUE(reduced.has_value());
  const std::vector<kyven::certificate::ChangeColumns> first_only{
      kyven::certificate::ChangeColumns{{{0, 1}}}};
  CellLists one = cells;
  one[1].resize(1);
  EXPECT_EQ(error_message(ri::reduction::check_reduction(one, 2, first_only, 1, 100)),
            "relative interface work exceeds the limit 16");
  EXPECT_EQ(error_message(ri::reduction::check_reduction(one, 2, first_only, 2, 100)),
            kyven::testing_support::succeeded);
}

}  // namespace
