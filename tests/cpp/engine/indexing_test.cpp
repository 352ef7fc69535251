// Combinatorial indexing, the coefficient fields and the working columns.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/combinadic.hpp"
#include "engine/field.hpp"
#include "engine/heap.hpp"
#include "support/error_text.hpp"

namespace {

using kyven::engine::combinadic::BinomialTable;
using kyven::engine::combinadic::CofacetIter;
using kyven::engine::field::Fp;
using kyven::engine::heap::Heap;
using kyven::engine::simplex::heap_entry;

using kyven::testing_support::error_display;

TEST(BinomialTableTest, OverflowBoundaries) {
  // The largest n with C(n, 3) <= 2^64 - 1 is 4801280.
  EXPECT_TRUE(kyven::engine::combinadic::largest_binomial(4801280, 3).has_value());
  EXPECT_FALSE(kyven::engine::combinadic::largest_binomial(4801281, 3).has_value());
  // The reported dimension is the table's second argument minus 2: 3 gives dimension 1 here, and 2
  // gives dimension 0 below.
  auto overflow = BinomialTable::create(4801281, 3);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().display(),
            "simplex index space overflows u64 for 4801281 points in dimension 1");
  // A table with a row for each of about 2^63 points could not be allocated, so the error has to
  // come from the check and not from filling the table.
  EXPECT_EQ(error_display(BinomialTable::create(UINT64_MAX / 2, 2)),
            fmt::format("simplex index space overflows u64 for {} points in dimension 0",
                        UINT64_MAX / 2));
  // With no points the table still answers for row 0, where C(0, 0) is 1 and C(0, 1) is 0.
  auto empty = BinomialTable::create(0, 3);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)(0, 0), 1u);
  EXPECT_EQ((*empty)(0, 1), 0u);
}

TEST(UnrankTest, EdgesTrianglesAndLargeIndices) {
  auto table = *BinomialTable::create(100, 4);
  std::vector<std::uint64_t> out;
  // An edge {a, b} with a < b has index C(b, 2) + a, so {98, 99} gives 4851 + 98 = 4949, the last
  // edge on 100 vertices.
  const std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> edges{
      {0, {0, 1}}, {1, {0, 2}}, {2, {1, 2}}, {3, {0, 3}}, {4949, {98, 99}}};
  for (const auto& [index, vertices] : edges) {
    table.unrank(index, 1, 100, out);
    EXPECT_EQ(out, vertices) << index;
  }
  // C(2^31, 2) is 2^61 - 2^30, so 2^30 is left for the lower vertex. Both vertices lie far above
  // the 100 passed as the vertex count, so edges must be unranked without being bounded by it.
  table.unrank(std::uint64_t{1} << 61, 1, 100, out);
  EXPECT_EQ(out, (std::vector<std::uint64_t>{1073741824, 2147483648}));
  // The first and last edges of large vertices, on both sides of the index
  // 2^61 where 8 index + 1 leaves 64 bits, up to the last index.
  for (const std::uint64_t i : {std::uint64_t{1} << 20, std::uint64_t{3037000499},
                                std::uint64_t{3037000500}, std::uint64_t{1} << 32,
                                std::uint64_t{6074000999}}) {
    // For the largest i the product i * (i - 1) is about 3.7e19 and leaves 64 bits, though its
    // half still fits; hence the 128-bit step before the division.
    const std::uint64_t below = static_cast<std::uint64_t>(
        static_cast<unsigned __int128>(i) * (i - 1) / 2);
    for (const std::uint64_t j : {std::uint64_t{0}, i / 3, i - 1}) {
      table.unrank(below + j, 1, 100, out);
      EXPECT_EQ(out, (std::vector<std::uint64_t>{j, i})) << i << " " << j;
    }
  }
  // C(6074001000, 2) is 18446744070963499500, and adding 2746052115 gives 2^64 - 1. The edges of
  // this top vertex are cut off there, as its later ones have no 64-bit index.
  table.unrank(UINT64_MAX, 1, 100, out);
  EXPECT_EQ(out, (std::vector<std::uint64_t>{2746052115, 6074001000}));
  table.unrank(0, 2, 100, out);
  EXPECT_EQ(out, (std::vector<std::uint64_t>{0, 1, 2}));
  // The last triangle on 100 vertices has index C(100, 3) - 1 = 161699, which is 97 + C(98, 2) +
  // C(99, 3).
  table.unrank(table(100, 3) - 1, 2, 100, out);
  EXPECT_EQ(out, (std::vector<std::uint64_t>{97, 98, 99}));
  // Every index of dimension 3 round-trips.
  for (std::uint64_t index = 0; index < table(12, 4); ++index) {
    table.unrank(index, 3, 12, out);
    std::uint64_t back = 0;
    for (std::uint64_t k = 0; k < out.size(); ++k) {
      // Ranking is the inverse sum: the k-th smallest vertex, counted from 0, adds C(vertex, k +
      // 1).
      back += table(out[k], k + 1);
    }
    ASSERT_EQ(back, index);
    ASSERT_TRUE(std::is_sorted(out.begin(), out.end()));
  }
}

// Indices on both sides of each top vertex's first index, and random ones,
// over a table of many vertices: the vertices come back strictly ascending
// and below n, and name the index again (which makes them the only answer).
TEST(UnrankTest, LargeVertexCountsRoundTripAtEveryBoundary) {
  struct Case {
    std::uint64_t n;
    std::uint64_t dim;
  };
  std::mt19937_64 random(66);
  // Case{5, 4} has a single simplex, so its only index is 0 and the boundary loop below does not
  // run.
  for (const Case& c : {Case{100000, 2}, Case{100000, 3}, Case{std::uint64_t{1} << 20, 2},
                        Case{3000, 4}, Case{5, 4}, Case{64, 2}}) {
    auto table = *BinomialTable::create(c.n, c.dim + 1);
    const std::uint64_t end = table(c.n, c.dim + 1);
    std::vector<std::uint64_t> indices{0, end - 1};
    // Every top vertex below 64 is tried, then steps of about a seventh (64, 73, 83, ...) keep the
    // number of boundaries small even for 2^20 vertices.
    for (std::uint64_t v = c.dim + 1; v < c.n; v = v < 64 ? v + 1 : v + v / 7) {
      // The first index with top vertex v is C(v, dim + 1), and the one before it belongs to top
      // vertex v - 1. Starting at v = dim + 1 makes this at least 1, so first - 1 cannot wrap
      // around.
      const std::uint64_t first = table(v, c.dim + 1);
      for (const std::uint64_t index : {first - 1, first, first + 1}) {
        if (index < end) {
          indices.push_back(index);
        }
      }
    }
    std::uniform_int_distribution<std::uint64_t> any(0, end - 1);
    for (int k = 0; k < 20000; ++k) {
      indices.push_back(any(random));
    }
    std::vector<std::uint64_t> out;
    for (const std::uint64_t index : indices) {
      table.unrank(index, c.dim, c.n, out);
      ASSERT_EQ(out.size(), c.dim + 1) << c.n << " " << index;
      ASSERT_LT(out.back(), c.n) << c.n << " " << index;
      std::uint64_t back = 0;
      for (std::uint64_t k = 0; k < out.size(); ++k) {
        if (k > 0) {
          ASSERT_LT(out[k - 1], out[k]) << c.n << " " << index;
        }
        back += table(out[k], k + 1);
      }
      ASSERT_EQ(back, index) << c.n << " " << c.dim;
    }
  }
}

TEST(CofacetIterTest, DescendingAddedVertex) {
  auto table = *BinomialTable::create(4, 3);
  // The vertices to add are 3 and then 1. Adding 3 gives {0, 2, 3} with index 0 + 1 + 1 = 2, and
  // adding 1 gives {0, 1, 2} with index 0. The position is the added vertex's place in the
  // ascending cofacet, counted from 0.
  CofacetIter cursor(table, 1, 1, 4);  // the edge {0, 2}
  auto first = cursor.next_all();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->index, 2u);
  EXPECT_EQ(first->vertex, 3u);
  EXPECT_EQ(first->position, 2u);
  auto second = cursor.next_all();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->index, 0u);
  EXPECT_EQ(second->vertex, 1u);
  EXPECT_EQ(second->position, 1u);
  EXPECT_FALSE(cursor.next_all().has_value());
  auto none = *BinomialTable::create(0, 3);
  EXPECT_FALSE(CofacetIter(none, 0, 0, 0).next_all().has_value());
}

TEST(FpTest, InverseTablesAndBits) {
  auto three = Fp::create(3);
  // Slot a holds the inverse of a modulo p, and slot 0 is only a filler since 0 has none. Modulo
  // 7, for instance, 2 * 4 = 8 and 3 * 5 = 15 both leave 1.
  EXPECT_EQ(three.inverses, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(three.bits, 2u);
  auto seven = Fp::create(7);
  EXPECT_EQ(seven.inverses, (std::vector<std::uint64_t>{0, 1, 4, 5, 2, 3, 6}));
  EXPECT_EQ(seven.bits, 3u);
  auto large = Fp::create(32749);
  // The largest coefficient is 32748, which needs 15 bits.
  EXPECT_EQ(large.bits, 15u);
  for (std::uint64_t a = 1; a < 32749; a += 97) {
    EXPECT_EQ(a * large.inverses[a] % 32749, 1u);
  }
}

TEST(HeapTest, PopsInMaxOrderWithDuplicates) {
  std::mt19937_64 random(5);
  std::uniform_int_distribution<int> small(0, 50);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<kyven::engine::simplex::HeapEntry> values;
    Heap heap;
    for (int k = 0; k < 1000 + trial * 37; ++k) {
      // Only 51 * 51 = 2601 different entries can be drawn, so duplicates are plentiful and each
      // copy must be popped separately.
      auto entry = heap_entry(small(random) * 0.5, small(random));
      values.push_back(entry);
      if (k % 3 == 0) {
        heap.push(entry);
      } else {
        // Entries appended this way may break the heap order until the next heapify, and some
        // pushes land in between. Nothing is popped before the final heapify, which has to restore
        // the order whatever the mix was.
        heap.append_unordered(entry);
        if (k % 7 == 0) heap.heapify();
      }
    }
    heap.heapify();
    // Sorting through reverse iterators leaves the values descending, the order in which the heap
    // must give them.
    std::sort(values.rbegin(), values.rend());
    for (auto expected : values) {
      ASSERT_EQ(heap.pop(), expected);
    }
    EXPECT_TRUE(heap.empty());
  }
}

// The sorted handover leaves the entries still on the heap ascending in
// the heap's own storage, whatever the heap's size and history, and the
// emptied heap takes entries again.
TEST(HeapTest, TakeSortedGivesWhatIsLeftAscending) {
  std::mt19937_64 random(11);
  std::uniform_int_distribution<int> small(0, 50);
  // One heap serves all the counts, so each round after the first starts from a heap whose storage
  // was handed over.
  Heap heap;
  for (int count : {0, 1, 2, 5, 17, 3000}) {
    std::vector<kyven::engine::simplex::HeapEntry> values;
    for (int k = 0; k < count; ++k) {
      auto entry = heap_entry(small(random) * 0.5, small(random));
      values.push_back(entry);
      heap.push(entry);
    }
    std::sort(values.begin(), values.end());
    // Some entries leave first, from the top.
    for (int k = 0; k < count / 3; ++k) {
      ASSERT_EQ(heap.pop(), values.back());
      values.pop_back();
    }
    const auto sorted = heap.take_sorted();
    EXPECT_TRUE(heap.empty());
    // A capacity of zero shows that the buffer left with the result and was not copied.
    EXPECT_EQ(heap.capacity(), 0u);
    ASSERT_EQ(std::vector(sorted.begin(), sorted.end()), values) << "count " << count;
  }
}

TEST(PopPivotTest, MergeRules) {
  // Over Z/2 equal entries cancel in pairs.
  Heap z2;
  for (std::uint64_t packed : {5, 5, 7, 7, 7, 9}) {
    z2.push(heap_entry(1.0, packed));
  }
  // The single 9 survives, the three 7s leave one after a pair cancels, and the two 5s vanish, so
  // the third call finds nothing.
  auto pivot = kyven::engine::field::Z2{}.pop_pivot(z2);
  ASSERT_TRUE(pivot.has_value());
  EXPECT_EQ(pivot->packed, 9u);
  EXPECT_EQ(kyven::engine::field::Z2{}.pop_pivot(z2)->packed, 7u);
  EXPECT_FALSE(kyven::engine::field::Z2{}.pop_pivot(z2).has_value());
  // Over Z/3 coefficients of one simplex are summed; a zero sum gives way.
  auto field = Fp::create(3);
  Heap fp;
  // Index 4 sums to 1 + 2 = 0 modulo 3, so the first call must pass over it and return index 2
  // with coefficient 1 + 1 = 2. Index 1 is left for the second call.
  for (auto [index, c] : {std::pair{4, 1}, {4, 2}, {2, 1}, {2, 1}, {1, 2}}) {
    fp.push(heap_entry(1.0, field.pack(index, c)));
  }
  auto first = field.pop_pivot(fp);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(field.index(first->packed), 2u);
  EXPECT_EQ(field.coefficient(first->packed), 2u);
  EXPECT_EQ(field.index(field.pop_pivot(fp)->packed), 1u);
  EXPECT_FALSE(field.pop_pivot(fp).has_value());
}

}  // namespace
