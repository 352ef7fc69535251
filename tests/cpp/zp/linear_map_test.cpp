/*
 * Checks sparse linear maps over Z/p, stored as one sparse vector per domain dimension. Small
 * hand-worked maps cover reduction, cancellation and mismatched shapes in composition, and random
 * maps are then compared with dense products and dense rank. The last test works through scaling,
 * rank and reduced row echelon form on vectors of one or two entries.
 */
#include "zp/linear_map.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/dense_zp.hpp"
#include "zp/basis.hpp"

namespace {

namespace zp = kyven::zp;
namespace dense_zp = kyven::testing_support::dense_zp;
using zp::LinearMap;
using zp::SparseVector;

LinearMap one_by_one(std::uint32_t entry) {
  LinearMap map{{SparseVector{{0, entry}}}, 1, 1};
  return map;
}

TEST(LinearMapTest, ComposeSmallMaps) {
  EXPECT_EQ(LinearMap::compose(one_by_one(3), one_by_one(5), 7), one_by_one(1)) << "15 mod 7";
  EXPECT_EQ(LinearMap::compose(one_by_one(6), one_by_one(1), 7), one_by_one(6));
  // Products that cancel leave the column empty.
  const LinearMap row{{SparseVector{{0, 1}}, SparseVector{{0, 1}}}, 2, 1};
  // The product is 1 * 1 + 1 * 6 = 7 = 0 mod 7, and a zero sum must be dropped rather than stored
  // as a term.
  const LinearMap column{{SparseVector{{0, 1}, {1, 6}}}, 1, 2};
  const auto cancelled = LinearMap::compose(row, column, 7);
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_TRUE(cancelled->columns[0].empty());
  EXPECT_EQ(cancelled->domain, 1u);
  EXPECT_EQ(cancelled->codomain, 1u);
  // A codomain of 2 after a codomain of 3 does not fit.
  const LinearMap three{{SparseVector{}}, 1, 3};
  const LinearMap two{{SparseVector{}, SparseVector{}}, 2, 2};
  // The second argument is applied first, so its codomain must equal the domain of the first
  // argument. Here 3 meets 2, and compose returns no value.
  EXPECT_FALSE(LinearMap::compose(two, three, 7).has_value());
}

TEST(LinearMapTest, ComposeAgreesWithDenseProducts) {
  std::mt19937_64 random(11);
  for (std::uint64_t p : {2, 3, 5, 7}) {
    for (int round = 0; round < 20; ++round) {
      // Sizes run from 0 to 3, so maps with no rows or no columns take part too.
      const std::size_t m = random() % 4, k = random() % 4, n = random() % 4;
      auto random_map = [&](std::size_t rows, std::size_t columns) {
        LinearMap map;
        map.domain = columns;
        map.codomain = rows;
        map.columns.resize(columns);
        // Rows are appended in rising order with coefficients from 1 to p - 1; a zero entry is
        // expressed by leaving its row out.
        for (auto& column : map.columns)
          for (std::size_t r = 0; r < rows; ++r)
            if (random() % 2) column.push_back(r, static_cast<std::uint32_t>(1 + random() % (p - 1)));
        return map;
      };
      const LinearMap a = random_map(m, k);
      const LinearMap b = random_map(k, n);
      const auto product = LinearMap::compose(a, b, p);
      ASSERT_TRUE(product.has_value());
      EXPECT_EQ(LinearMap::compose(LinearMap::identity(m), a, p), a);
      EXPECT_EQ(LinearMap::compose(a, LinearMap::identity(k), p), a);
      for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t r = 0; r < m; ++r) {
          // At most three products of 6 * 6 are added, so a single reduction at the end is enough.
          std::uint64_t sum = 0;
          for (std::size_t t = 0; t < k; ++t) sum += a.columns[t].get(r) * b.columns[c].get(t);
          EXPECT_EQ(product->columns[c].get(r), sum % p);
        }
      }
      // Each product column becomes a dense row. This is the transpose, which has the same rank.
      dense_zp::Matrix rows;
      for (const auto& column : product->columns) {
        dense_zp::Vector v(m, 0);
        for (const auto& term : column) v[term.index] = term.coefficient;
        rows.push_back(v);
      }
      // With m = 0 the dense rows have no entries, so the rank is given as 0 without calling the
      // dense routine.
      EXPECT_EQ(zp::rank(product->columns, p), m == 0 ? 0 : dense_zp::rank(rows, p));
    }
  }
}

TEST(LinearMapTest, ScaleAndRank) {
  SparseVector v{{0, 2}, {3, 4}};
  // Modulo 5, 2 * 3 = 6 becomes 1 and 4 * 3 = 12 becomes 2. Scaling by 0 then has to remove the
  // entries, not keep them with coefficient 0.
  v.scale(3, 5);
  EXPECT_EQ(v, (SparseVector{{0, 1}, {3, 2}}));
  v.scale(0, 5);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(zp::rank({SparseVector{{0, 2}}, SparseVector{{0, 4}}}, 7), 1u);
  EXPECT_EQ(zp::rank({SparseVector{}, SparseVector{}}, 7), 0u);
  // Adding 2 times the first vector to the second clears row 1, as 1 + 2 = 0 mod 3. The results
  // come out ordered by leading index, not in input order.
  const auto reduced = zp::rref({SparseVector{{1, 1}}, SparseVector{{0, 1}, {1, 1}}}, 3);
  EXPECT_EQ(reduced, (std::vector<SparseVector>{SparseVector{{0, 1}}, SparseVector{{1, 1}}}));
}

}  // namespace
