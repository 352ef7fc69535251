/*
 * Tests how cocycle_from_ripser_terms turns loose edge rows into a cocycle on a fixed five-vertex
 * graph. The expected terms have the smaller vertex first, one term per edge, in increasing order
 * and scaled so that the first coefficient is 1. One table drives both outcomes: a case with an
 * error text must fail with exactly that text, and the others must return the listed terms with
 * the modulus and scale unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "circular/api.hpp"
#include "circular/fixtures.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace kyven::circular_test {
namespace {

using circular::api::cocycle_from_ripser_terms;

using kyven::testing_support::nan;
using kyven::testing_support::inf;

// The filled triangle 0, 1, 2 at distance 1, the edge (2, 3) at 3 (beyond
// the cases' usual scale 1.5), the edge (0, 3) at 0 and vertex 4 alone.
SparseDistanceMatrix rows_graph() {
  return graph_of(5, {{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 1.0}, {2, 3, 3.0}, {0, 3, 0.0}});
}

// An empty error marks a case that must succeed; terms is not compared when error is set.
struct RowsCase {
  std::string name;
  std::uint32_t modulus;
  double scale;
  std::vector<CocycleRow> rows;
  // The cocycle's terms, or the error's display text.
  std::vector<CocycleTerm> terms;
  std::string error;
};

class CocycleFromRows : public testing::TestWithParam<RowsCase> {};

TEST_P(CocycleFromRows, OrientsMergesAndNormalises) {
  const RowsCase& c = GetParam();
  auto cocycle = cocycle_from_ripser_terms(rows_graph(), c.modulus, c.rows, c.scale);
  if (!c.error.empty()) {
    ASSERT_FALSE(cocycle);
    EXPECT_EQ(cocycle.error().display(), c.error);
    return;
  }
  ASSERT_TRUE(cocycle) << cocycle.error().display();
  EXPECT_EQ(cocycle->terms, c.terms);
  EXPECT_EQ(cocycle->modulus, c.modulus);
  // A plain equality would take 0.0 for the -0.0 of NegativeZeroScale, so the scales are compared
  // through bits.
  EXPECT_EQ(bits(cocycle->scale), bits(c.scale));
}

const std::string zero = "invalid input: Ripser cocycle is zero";
const std::string bad_row = "invalid input: Ripser cocycle term is not a valid oriented edge coefficient";
const std::string bad_modulus = "invalid input: circular cocycle modulus must be a supported prime";
const std::string bad_scale = "invalid input: circular cocycle scale must be finite and non-negative";

// OppositeRowsCancel adds 3 and 5 - 3 = 2, which is 0 modulo 5 and leaves no term. In
// ScaledByTheFirstInverse the edge (0, 1) with 3 leads after sorting; the inverse of 3 modulo 7 is
// 5, so the 5 on (1, 2) becomes 25 mod 7 = 4. CoefficientAtModulusFailsOnLongEdge shows that a
// row's coefficient is checked even when its edge is beyond the scale. In NegativeZeroScale the
// edge (0, 3) at distance 0 still counts as within the scale, while (0, 1) is dropped.
INSTANTIATE_TEST_SUITE_P(
    Rows, CocycleFromRows,
    testing::Values(
        RowsCase{"ReversedRowIsNegatedThenNormalised", 47, 1.5, {{1, 0, 1}}, {{0, 1, 1}}, ""},
        RowsCase{"OppositeRowsCancel", 5, 1.5, {{0, 1, 3}, {1, 0, 3}}, {}, zero},
        RowsCase{"RepeatedRowsSum", 7, 1.5, {{0, 1, 2}, {0, 1, 3}}, {{0, 1, 1}}, ""},
        RowsCase{"ScaledByTheFirstInverse", 7, 1.5, {{1, 2, 5}, {0, 1, 3}}, {{0, 1, 1}, {1, 2, 4}}, ""},
        RowsCase{"ReversedRowAmongOthers", 7, 1.5, {{0, 1, 1}, {2, 1, 3}}, {{0, 1, 1}, {1, 2, 4}}, ""},
        RowsCase{"ZeroCoefficientAddsNothing", 7, 1.5, {{0, 1, 0}}, {}, zero},
        RowsCase{"RowOnLongEdgeDropped", 7, 1.5, {{2, 3, 1}, {0, 1, 2}}, {{0, 1, 1}}, ""},
        RowsCase{"RowOnMissingEdgeDropped", 7, 1.5, {{1, 3, 1}, {0, 1, 2}}, {{0, 1, 1}}, ""},
        RowsCase{"OnlyDroppedRowsLeaveZero", 7, 1.5, {{2, 3, 1}, {4, 1, 1}}, {}, zero},
        RowsCase{"NoRows", 7, 1.5, {}, {}, zero},
        RowsCase{"CoefficientAtModulusFailsOnLongEdge", 7, 1.5, {{2, 3, 7}}, {}, bad_row},
        RowsCase{"CoefficientAboveModulus", 7, 1.5, {{0, 1, 1}, {0, 1, 9}}, {}, bad_row},
        RowsCase{"Loop", 7, 1.5, {{1, 1, 1}}, {}, bad_row},
        RowsCase{"EndpointOutOfRange", 7, 1.5, {{0, 5, 1}}, {}, bad_row},
        RowsCase{"FirstEndpointOutOfRange", 7, 1.5, {{5, 0, 1}}, {}, bad_row},
        RowsCase{"ModulusTwo", 2, 1.5, {{1, 0, 1}, {1, 2, 1}}, {{0, 1, 1}, {1, 2, 1}}, ""},
        RowsCase{"LargestPrime", 32749, 1.5, {{1, 0, 2}}, {{0, 1, 1}}, ""},
        RowsCase{"ModulusZero", 0, 1.5, {{0, 1, 1}}, {}, bad_modulus},
        RowsCase{"ModulusOne", 1, 1.5, {{0, 1, 0}}, {}, bad_modulus},
        RowsCase{"ModulusFour", 4, 1.5, {{0, 1, 1}}, {}, bad_modulus},
        RowsCase{"ModulusNine", 9, 1.5, {{0, 1, 1}}, {}, bad_modulus},
        RowsCase{"PrimeAboveTheBound", 32771, 1.5, {{0, 1, 1}}, {}, bad_modulus},
        RowsCase{"ModulusBeforeScale", 4, nan, {{0, 1, 1}}, {}, bad_modulus},
        RowsCase{"NegativeZeroScale", 7, -0.0, {{3, 0, 1}, {0, 1, 1}}, {{0, 3, 1}}, ""},
        RowsCase{"NaNScale", 7, nan, {{0, 1, 1}}, {}, bad_scale},
        RowsCase{"NegativeScale", 7, -1.0, {{0, 1, 1}}, {}, bad_scale},
        RowsCase{"InfiniteScale", 7, inf, {{0, 1, 1}}, {}, bad_scale}),
    testing_support::CaseName());

}  // namespace
}  // namespace kyven::circular_test
