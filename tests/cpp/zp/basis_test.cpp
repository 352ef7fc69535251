/*
 * Tests sparse linear algebra over Z/p: scaled addition, reduced row echelon form, null spaces,
 * coordinates in a basis, and images that remember which rows they came from. Small examples with
 * worked values come first. Random rows are then run through both the sparse code and a dense
 * reference, for p = 2, 3, 5 and 7. Results are compared entry by entry, which works because the
 * reduced forms are unique; where a basis is not unique, the tests check its defining properties
 * instead.
 */
#include "zp/basis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/case_name.hpp"
#include "support/dense_zp.hpp"

namespace {

using kyven::zp::SparseVector;
using CoordinatePair = kyven::zp::Term;
namespace algebra = kyven::zp;
namespace dense_zp = kyven::testing_support::dense_zp;

TEST(SparseVectorTest, AddScaled) {
  SparseVector v{{0, 1}, {3, 2}};
  SparseVector before = v;
  v.add_scaled(SparseVector{{1, 4}, {3, 1}}, 0, 5);
  EXPECT_EQ(v, before) << "factor 0 changes nothing";

  // At index 3 the sum is 2 + 1 · 3 = 5, which is 0 mod 5. A zero must not stay behind as a stored
  // entry, or equal vectors would compare as different.
  v.add_scaled(SparseVector{{1, 4}, {3, 3}}, 1, 5);
  EXPECT_EQ(v, (SparseVector{{0, 1}, {1, 4}})) << "3 + 3 vanishes mod 5 and is removed";

  SparseVector w{{2, 3}, {7, 1}};
  // The vector is both the target and the argument, so the addition must cope with reading what it
  // is changing: 3 + 4 · 3 = 15 and 1 + 4 · 1 = 5 both vanish.
  w.add_scaled(w, 4, 5);
  EXPECT_TRUE(w.empty()) << "adding (p - 1) times itself leaves zero";

  SparseVector z2{{0, 1}, {2, 1}};
  z2.add_scaled(SparseVector{{0, 1}, {1, 1}}, 1, 2);
  // Index 0 cancels while index 1 is inserted before index 2, so the order by index is kept.
  EXPECT_EQ(z2, (SparseVector{{1, 1}, {2, 1}}));
}

// Zero rows add nothing to a basis and are dropped, not returned as empty vectors.
TEST(RrefTest, EmptyAndZeroRows) {
  EXPECT_TRUE(algebra::rref({}, 5).empty());
  EXPECT_TRUE(algebra::rref({SparseVector{}, SparseVector{}}, 5).empty());
}

struct RrefCase {
  std::string name;
  std::uint64_t p;
  std::vector<SparseVector> rows;
  // The expected rows are sorted by pivot, each pivot is 1, and no other row has an entry at a
  // pivot index.
  std::vector<SparseVector> basis;
};

class RrefExamples : public testing::TestWithParam<RrefCase> {};

TEST_P(RrefExamples, ReducedBasis) {
  EXPECT_EQ(algebra::rref(GetParam().rows, GetParam().p), GetParam().basis);
  // The reduced basis depends only on the span of the rows, so feeding them in reverse must give
  // the same answer.
  std::vector<SparseVector> reversed(GetParam().rows.rbegin(), GetParam().rows.rend());
  EXPECT_EQ(algebra::rref(reversed, GetParam().p), GetParam().basis);
}

// Z7Normalises multiplies by 5, the inverse of 3 mod 7, so (3, 1) becomes (1, 5). In
// FarApartIndices the second row is scaled by 4 to (1, 4); taking twice that from the first clears
// its middle entry and leaves 0 - 8 = 2 mod 5 at the last index. The indices reach 2^64 - 1, so
// nothing may be sized by the largest index.
INSTANTIATE_TEST_SUITE_P(
    Examples, RrefExamples,
    testing::Values(
        RrefCase{"Z5SecondRowVanishes", 5, {{{0, 1}, {1, 2}}, {{0, 3}, {1, 1}}}, {{{0, 1}, {1, 2}}}},
        RrefCase{"Z7Normalises", 7, {{{2, 3}, {5, 1}}}, {{{2, 1}, {5, 5}}}},
        RrefCase{"Z7BackElimination", 7, {{{0, 1}, {2, 3}}, {{2, 2}}}, {{{0, 1}}, {{2, 1}}}},
        RrefCase{"RepeatedRow", 3, {{{1, 2}, {4, 1}}, {{1, 2}, {4, 1}}}, {{{1, 1}, {4, 2}}}},
        RrefCase{"Z2", 2, {{{0, 1}, {1, 1}}, {{1, 1}, {2, 1}}, {{0, 1}, {2, 1}}},
                 {{{0, 1}, {2, 1}}, {{1, 1}, {2, 1}}}},
        RrefCase{"FarApartIndices", 5,
                 {{{3, 1}, {1000000000000, 2}}, {{1000000000000, 4}, {18446744073709551615ULL, 1}}},
                 {{{3, 1}, {18446744073709551615ULL, 2}}, {{1000000000000, 1}, {18446744073709551615ULL, 4}}}}),
    kyven::testing_support::CaseName());

TEST(NullspaceTest, Examples) {
  // The second row is 3 times the first, so one equation x0 + 2 · x1 = 0 is left. The free x1 = 1
  // gives x0 = -2 = 3 mod 5.
  EXPECT_EQ(algebra::nullspace({{{0, 1}, {1, 2}}, {{0, 3}, {1, 1}}}, 2, 5),
            (std::vector<SparseVector>{{{0, 3}, {1, 1}}}));
  // Without equations every column is free and the unit vectors come back; with no columns there
  // is nothing to return.
  EXPECT_EQ(algebra::nullspace({}, 3, 5), (std::vector<SparseVector>{{{0, 1}}, {{1, 1}}, {{2, 1}}}));
  EXPECT_TRUE(algebra::nullspace({}, 0, 5).empty());
}

TEST(CoordinatesInBasisTest, Examples) {
  // The pivots are at 0 and 1, so a vector's entries there are its only possible coordinates. For
  // (2, 3, 4) they give 2 · 3 + 3 · 1 = 9 = 4 at index 2, which matches; the last check has 3
  // there and is refused.
  const std::vector<SparseVector> basis{{{0, 1}, {2, 3}}, {{1, 1}, {2, 1}}};
  EXPECT_EQ(algebra::coordinates_in_basis({}, basis, 5).value(), SparseVector{});
  EXPECT_EQ(algebra::coordinates_in_basis({{0, 2}, {1, 3}, {2, 4}}, basis, 5).value(),
            (SparseVector{{0, 2}, {1, 3}}));
  // Mostly in the span, but not wholly.
  EXPECT_FALSE(algebra::coordinates_in_basis({{0, 2}, {1, 3}, {2, 3}}, basis, 5).has_value());
}

struct CoordinateCase {
  std::string name;
  std::vector<CoordinatePair> pairs;
  bool accepted;
};

class CheckedCoordinateVector : public testing::TestWithParam<CoordinateCase> {};

TEST_P(CheckedCoordinateVector, CanonicalOnly) {
  // 4 bounds the index and 5 is the modulus, so indices run over 0..3 and coefficients over 1..4.
  auto checked = algebra::canonical_vector(GetParam().pairs, 4, 5);
  ASSERT_EQ(checked.has_value(), GetParam().accepted);
  if (GetParam().accepted) {
    // An accepted vector holds the pairs exactly as given.
    EXPECT_EQ(std::vector<CoordinatePair>(checked->begin(), checked->end()), GetParam().pairs);
  }
}

// Increasing uses the largest allowed index and coefficient, 3 and 4; IndexAtBound and
// CoefficientP each go one beyond.
INSTANTIATE_TEST_SUITE_P(
    Pairs, CheckedCoordinateVector,
    testing::Values(CoordinateCase{"Empty", {}, true},
                    CoordinateCase{"Increasing", {{0, 1}, {3, 4}}, true},
                    CoordinateCase{"Repeated", {{1, 1}, {1, 2}}, false},
                    CoordinateCase{"Decreasing", {{2, 1}, {1, 2}}, false},
                    CoordinateCase{"IndexAtBound", {{4, 1}}, false},
                    CoordinateCase{"CoefficientZero", {{0, 0}}, false},
                    CoordinateCase{"CoefficientP", {{0, 5}}, false}),
    kyven::testing_support::CaseName());

// Random sparse rows against the dense reference: the same reduced rows, a
// solution space of the right size, and coordinates of random combinations.
struct Field {
  std::string name;
  std::uint64_t p;
};

class RandomAlgebra : public testing::TestWithParam<Field> {};

TEST_P(RandomAlgebra, MatchesDenseElimination) {
  const std::uint64_t p = GetParam().p;
  std::mt19937_64 random(p * 7919);
  for (int trial = 0; trial < 300; ++trial) {
    const std::size_t columns = 1 + random() % 12;
    // Up to 9 rows over 1 to 12 columns, so no rows at all, dependent rows and free columns all
    // occur.
    const std::size_t count = random() % 10;
    std::vector<SparseVector> rows;
    dense_zp::Matrix dense;
    for (std::size_t r = 0; r < count; ++r) {
      SparseVector row;
      dense_zp::Vector values(columns, 0);
      for (std::size_t c = 0; c < columns; ++c) {
        if (random() % 3 == 0) {
          // Drawn from 1 to p - 1, so no zero is stored. The columns are visited in order, which
          // keeps the row sorted.
          values[c] = 1 + random() % (p - 1);
          row.push_back(c, static_cast<std::uint32_t>(values[c]));
        }
      }
      rows.push_back(row);
      dense.push_back(values);
    }
    const auto reduced = algebra::rref(rows, p);
    const auto expected = dense_zp::rref(dense, p);
    ASSERT_EQ(reduced.size(), expected.size());
    for (std::size_t r = 0; r < reduced.size(); ++r) {
      dense_zp::Vector got(columns, 0);
      for (const auto& entry : reduced[r]) got[entry.index] = entry.coefficient;
      EXPECT_EQ(got, expected[r]) << "trial " << trial << " row " << r;
    }
    // Only the sparse rows are shuffled. `dense` keeps the old order, which does no harm below,
    // where each of its rows is used as a separate equation.
    std::shuffle(rows.begin(), rows.end(), random);
    EXPECT_EQ(algebra::rref(rows, p), reduced) << "row order must not matter";
    // Reduced only at the end, and told of fewer columns than the rows hold.
    algebra::EchelonBasisBuilder echelon(p, columns / 2);
    for (const auto& row : rows) {
      // Empty rows are left out here, as they have no pivot to add.
      if (!row.empty()) echelon.add(row.entries());
    }
    // finish is called on an rvalue and uses the builder up, so it comes last.
    EXPECT_EQ(std::move(echelon).finish(), reduced) << "trial " << trial;

    const auto solutions = algebra::nullspace(rows, columns, p);
    // Rank and nullity add up to the number of columns. With the zero products and the
    // independence checked below, this makes the solutions a basis of the null space.
    ASSERT_EQ(solutions.size(), columns - reduced.size());
    dense_zp::Matrix solution_rows;
    for (const auto& x : solutions) {
      dense_zp::Vector values(columns, 0);
      for (const auto& entry : x) values[entry.index] = entry.coefficient;
      for (const auto& row : dense) {
        // Reduced only once at the end: 12 products of at most 6 · 6 stay far below the range.
        std::uint64_t dot = 0;
        for (std::size_t c = 0; c < columns; ++c) dot += row[c] * values[c];
        EXPECT_EQ(dot % p, 0u);
      }
      solution_rows.push_back(values);
    }
    EXPECT_EQ(dense_zp::rank(solution_rows, p), solutions.size());

    // With an empty basis there is nothing to combine.
    if (reduced.empty()) continue;
    SparseVector combination;
    SparseVector coefficients;
    for (std::size_t k = 0; k < reduced.size(); ++k) {
      if (random() % 2 == 0) continue;
      const auto c = static_cast<std::uint32_t>(1 + random() % (p - 1));
      combination.add_scaled(reduced[k], c, p);
      // k only grows, so the coefficients are already in canonical order. If every k is skipped,
      // both vectors are empty and must still match.
      coefficients.push_back(k, c);
    }
    EXPECT_EQ(algebra::coordinates_in_basis(combination, reduced, p).value(), coefficients);
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, RandomAlgebra,
                         testing::Values(Field{"p2", 2}, Field{"p3", 3}, Field{"p5", 5}, Field{"p7", 7}),
                         kyven::testing_support::CaseName());

using kyven::zp::ImageVector;

// Spreads a sparse vector over `columns` slots, with 0 where no term is stored. Every index must
// be below `columns`.
dense_zp::Vector dense_of(const SparseVector& v, std::size_t columns) {
  dense_zp::Vector values(columns, 0);
  for (const auto& term : v) values[term.index] = term.coefficient;
  return values;
}

// Random rows over `columns` indices with about one entry in three set, and
// repeated or combined rows now and then so that some are dependent.
std::vector<SparseVector> random_rows(std::mt19937_64& random, std::size_t count,
                                      std::size_t columns, std::uint64_t p) {
  std::vector<SparseVector> rows;
  for (std::size_t r = 0; r < count; ++r) {
    SparseVector row;
    if (!rows.empty() && random() % 4 == 0) {
      row = rows[random() % rows.size()];
      // Both picks may be the same row, and a factor of p - 1 then cancels it completely, so the
      // result can contain zero rows.
      row.add_scaled(rows[random() % rows.size()], 1 + random() % (p - 1), p);
    } else {
      for (std::size_t c = 0; c < columns; ++c) {
        if (random() % 3 == 0) row.push_back(c, static_cast<std::uint32_t>(1 + random() % (p - 1)));
      }
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(IndependentImageTest, Examples) {
  // Over Z/5: the second row is twice the first, the third reduces at the
  // first's pivot only (no back elimination into the first).
  const std::vector<SparseVector> rows{{{0, 2}, {1, 1}}, {{0, 4}, {1, 2}}, {{0, 1}, {2, 3}}};
  // The second row reduces to zero and yields no image, so three rows give two.
  const auto images = algebra::independent_image(rows, 5);
  ASSERT_EQ(images.size(), 2u);
  // 2 at the pivot scaled by 3 = 2^-1: (1, 3).
  EXPECT_EQ(images[0].image, (SparseVector{{0, 1}, {1, 3}}));
  EXPECT_EQ(images[0].combination, (SparseVector{{0, 3}}));
  // (0 1, 2 3) - (1, 3) = (1: -3, 2: 3) = (1: 2, 2: 3), scaled by 3.
  EXPECT_EQ(images[1].image, (SparseVector{{1, 1}, {2, 4}}));
  // The scaling applies to the combination too: (row 2 - 3 · row 0) · 3 is 3 · row 2 - 9 · row 0,
  // and -9 is 1 mod 5. Back in the rows, (2, 1, 0) + 3 · (1, 0, 3) = (5, 1, 9) = (0, 1, 4).
  EXPECT_EQ(images[1].combination, (SparseVector{{0, 1}, {2, 3}}));
  EXPECT_TRUE(algebra::independent_image({}, 5).empty());
  EXPECT_TRUE(algebra::independent_image(std::vector<SparseVector>{{}, {}}, 3).empty());
}

class RandomImages : public testing::TestWithParam<Field> {};

TEST_P(RandomImages, IndependentImageMatchesDenseRank) {
  const std::uint64_t p = GetParam().p;
  std::mt19937_64 random(p * 104729);
  for (int trial = 0; trial < 300; ++trial) {
    const std::size_t columns = 1 + random() % 10;
    const auto rows = random_rows(random, random() % 8, columns, p);
    dense_zp::Matrix dense;
    for (const auto& row : rows) dense.push_back(dense_of(row, columns));
    const auto images = algebra::independent_image(rows, p);
    ASSERT_EQ(images.size(), dense_zp::rank(dense, p)) << "trial " << trial;
    dense_zp::Matrix image_rows;
    for (std::size_t k = 0; k < images.size(); ++k) {
      const ImageVector& vector = images[k];
      // Fatal, because the next check reads the first entry.
      ASSERT_FALSE(vector.image.empty());
      // Each image is scaled so that its pivot is 1.
      EXPECT_EQ(std::uint32_t{vector.image.entries().front().coefficient}, 1u);
      if (k > 0) {
        // Strictly increasing pivots put the images in echelon form. Entries above a pivot may
        // remain, so the images are not compared with the reduced rows.
        EXPECT_LT(images[k - 1].pivot(), vector.pivot());
      }
      // The combination of the rows gives the image.
      std::vector<std::pair<std::size_t, std::uint64_t>> terms;
      for (const auto& term : vector.combination) {
        const auto [index, coefficient] = kyven::bytes::fields_of(term);
        terms.emplace_back(index, coefficient);
      }
      // Rebuilds the image from the original rows, which shows that the recorded combination is
      // the one that produced it.
      EXPECT_EQ(dense_zp::combine(dense, terms, columns, p), dense_of(vector.image, columns))
          << "trial " << trial << " vector " << k;
      image_rows.push_back(dense_of(vector.image, columns));
    }
    // The images are independent and, by the count above, as many as the rank; being combinations
    // of the rows, they span the same space.
    EXPECT_EQ(dense_zp::rank(image_rows, p), images.size()) << "trial " << trial;
  }
}

// The null space covers all pairs (x, y) with x · old = y · new. A dependence among the old rows
// alone therefore counts too, with y = 0, and likewise for the new rows.
TEST_P(RandomImages, ImageIntersectionIsTheCanonicalNullSpace) {
  const std::uint64_t p = GetParam().p;
  std::mt19937_64 random(p * 7927);
  for (int trial = 0; trial < 300; ++trial) {
    const std::size_t columns = 1 + random() % 8;
    const auto old_rows = random_rows(random, random() % 6, columns, p);
    auto new_rows = random_rows(random, random() % 6, columns, p);
    // Now and then a new row that is an old one, so that the images meet.
    if (!old_rows.empty() && !new_rows.empty() && random() % 2 == 0) {
      new_rows[random() % new_rows.size()] = old_rows[random() % old_rows.size()];
    }
    const std::size_t a = old_rows.size();
    const std::size_t b = new_rows.size();
    // The equations of x · old = y · new, one per column over the a + b
    // unknowns; the dense null space is the canonical one.
    dense_zp::Matrix equations(columns, dense_zp::Vector(a + b, 0));
    // The rows become columns of the system: unknown i is the factor of old row i, and each column
    // index gives one equation.
    for (std::size_t i = 0; i < a; ++i) {
      for (const auto& term : old_rows[i]) equations[term.index][i] = term.coefficient;
    }
    for (std::size_t j = 0; j < b; ++j) {
      // The new rows move to the other side of the equation, so they enter negated, as unknowns a
      // + j.
      for (const auto& term : new_rows[j]) equations[term.index][a + j] = (p - term.coefficient) % p;
    }
    const auto expected = dense_zp::nullspace(equations, a + b, p);
    const auto pairs = algebra::image_intersection(old_rows, new_rows, p);
    ASSERT_EQ(pairs.size(), expected.size()) << "trial " << trial;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      // Joins x and y into one vector in the order of the unknowns. The comparison is by position,
      // so the order of the pairs is checked as well as their values.
      dense_zp::Vector got(a + b, 0);
      for (const auto& term : pairs[k].first) got[term.index] = term.coefficient;
      for (const auto& term : pairs[k].second) got[a + term.index] = term.coefficient;
      EXPECT_EQ(got, expected[k]) << "trial " << trial << " pair " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, RandomImages,
                         testing::Values(Field{"p2", 2}, Field{"p3", 3}, Field{"p5", 5}, Field{"p7", 7}),
                         kyven::testing_support::CaseName());

}  // namespace
