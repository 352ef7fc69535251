/*
 * Tests how a sparse distance graph is built from triplets of two vertices and a distance. One
 * table of faulty triplets goes through four entry points, which must name the same first fault:
 * from_triplets builds, check_triplets only validates, and the admitted and judged forms also take
 * the caller's verdict on the vertex count. Other tests fix how rows are sorted, repeats merged
 * and missing pairs read. The pooled tests build a large seeded list on worker threads and compare
 * the outcome with a build without a pool, or interrupt it.
 */
#include "distances/sparse.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <random>

#include "core/memory.hpp"
#include "core/cancel.hpp"
#include "core/pool.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace {

using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;

using kyven::testing_support::inf;
using kyven::testing_support::nan;

struct SparseFailureCase {
  std::string name;
  std::uint64_t n;
  std::vector<Triplet> triplets;
  const char* display;
};

class TripletFailureTest : public testing::TestWithParam<SparseFailureCase> {};

TEST_P(TripletFailureTest, Message) {
  auto matrix = SparseDistanceMatrix::from_triplets(GetParam().n, GetParam().triplets);
  ASSERT_FALSE(matrix.has_value());
  EXPECT_EQ(matrix.error().display(), GetParam().display);
  // The check without the graph finds the same fault first.
  auto checked = SparseDistanceMatrix::check_triplets(GetParam().n, GetParam().triplets);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().display(), GetParam().display);
  // So does the builder whether the caller admits n or not, also before a
  // refusal of n of the caller's own.
  const kyven::Result<void> refusal = kyven::fail(kyven::Error::invalid_input("n refused"));
  for (bool admitted : {false, true}) {
    auto judged =
        SparseDistanceMatrix::from_admitted_triplets(admitted, GetParam().n, GetParam().triplets);
    ASSERT_FALSE(judged.has_value()) << admitted;
    EXPECT_EQ(judged.error().display(), GetParam().display) << admitted;
    // An empty result stands for an admitted vertex count; even when a refusal is passed, the
    // fault in the triplets comes first.
    auto built = SparseDistanceMatrix::from_judged_triplets(
        admitted ? kyven::Result<void>{} : refusal, GetParam().n, GetParam().triplets);
    ASSERT_FALSE(built.has_value()) << admitted;
    EXPECT_EQ(built.error().display(), GetParam().display) << admitted;
  }
}

// Clean triplets give the graph when n is admitted and the caller's refusal
// when it is not, without building anything by n.
TEST(SparseTest, AJudgedVertexCountGivesTheGraphOrItsRefusal) {
  const std::vector<Triplet> small{{0, 1, 1.0}, {2, 1, 2.0}};
  auto admitted = SparseDistanceMatrix::from_judged_triplets({}, 3, small);
  auto built = SparseDistanceMatrix::from_triplets(3, small);
  ASSERT_TRUE(admitted.has_value() && built.has_value());
  EXPECT_EQ(admitted->neighbors, built->neighbors);
  EXPECT_EQ(admitted->distances, built->distances);
  // The refusal is passed with the largest vertex count, so a build that went by n before looking
  // at it would ask for huge rows.
  auto refused = SparseDistanceMatrix::from_judged_triplets(
      kyven::fail(kyven::Error::invalid_input("n refused")), SparseDistanceMatrix::max_vertices,
      small);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "invalid input: n refused");
}

// A vertex count the caller refuses builds nothing by n: at 2^32 - 1
// vertices the rows alone would take 64 GB.
TEST(SparseTest, RefusedVertexCountBuildsNothing) {
  // 4294967294 is the highest valid vertex for n = 4294967295, so the triplets are faultless and
  // the caller's verdict alone decides.
  const std::vector<Triplet> triplets{{0, 1, 1.0}, {4294967294ULL, 1, 2.0}};
  auto refused =
      SparseDistanceMatrix::from_admitted_triplets(false, SparseDistanceMatrix::max_vertices, triplets);
  ASSERT_TRUE(refused.has_value()) << refused.error().display();
  // Here a refusal is a success that holds no graph, so two levels must be looked at;
  // from_judged_triplets returns the refusal as an error instead.
  EXPECT_FALSE(refused->has_value());
  const std::vector<Triplet> small{{0, 1, 1.0}, {2, 1, 2.0}};
  auto admitted = SparseDistanceMatrix::from_admitted_triplets(true, 3, small);
  auto built = SparseDistanceMatrix::from_triplets(3, small);
  ASSERT_TRUE(admitted.has_value() && admitted->has_value() && built.has_value());
  EXPECT_EQ((*admitted)->offsets, built->offsets);
  EXPECT_EQ((*admitted)->neighbors, built->neighbors);
  EXPECT_EQ((*admitted)->distances, built->distances);
}

TEST(SparseTest, CheckTripletsPassesWhatTheBuilderTakes) {
  // A pair may be repeated in either orientation if the distances agree, and 0.0 agrees with -0.0.
  const std::vector<Triplet> triplets{{0, 1, 1.0}, {1, 0, 1.0}, {2, 1, 0.0}, {1, 2, -0.0}};
  EXPECT_TRUE(SparseDistanceMatrix::from_triplets(3, triplets).has_value());
  EXPECT_TRUE(SparseDistanceMatrix::check_triplets(3, triplets).has_value());
  EXPECT_TRUE(SparseDistanceMatrix::check_triplets(SparseDistanceMatrix::max_vertices, triplets)
                  .has_value());
}

// Within a triplet the range is checked before the self-distance, as (5, 5) shows, and the
// self-distance before the value. Conflicts are reported by the lowest pair, not by place in the
// list: (0, 3) wins over the earlier (2, 3). The two smallest distances are named in rising order,
// so 9, 4 and 6 give 4 vs 6.
INSTANTIATE_TEST_SUITE_P(
    Triplets, TripletFailureTest,
    testing::Values(
        SparseFailureCase{"VertexOutOfRange", 3, {{0, 5, 1.0}},
                    "invalid input: triplet 0: vertex out of range (0, 5) for n = 3"},
        SparseFailureCase{"SecondTripletOutOfRange", 3, {{0, 1, 1.0}, {5, 5, 1.0}},
                    "invalid input: triplet 1: vertex out of range (5, 5) for n = 3"},
        SparseFailureCase{"SelfDistanceBeforeNan", 3, {{1, 1, nan}},
                    "invalid input: triplet 0: self-distance for vertex 1"},
        SparseFailureCase{
            "NegativeDistance", 3, {{0, 1, -1.0}},
            "invalid distance: triplet 0: distance must be finite and non-negative, got -1"},
        SparseFailureCase{
            "InfiniteDistance", 3, {{0, 1, inf}},
            "invalid distance: triplet 0: distance must be finite and non-negative, got inf"},
        SparseFailureCase{"ConflictingPair", 3, {{0, 1, 2.0}, {1, 0, 3.0}},
                    "invalid input: conflicting distances for pair (0, 1): 2 vs 3"},
        SparseFailureCase{"ConflictingPairSmallerSecond", 3, {{1, 0, 3.0}, {0, 1, 2.0}},
                    "invalid input: conflicting distances for pair (0, 1): 2 vs 3"},
        SparseFailureCase{"FirstConflictInRowOrder", 4, {{2, 3, 1.0}, {3, 2, 2.0}, {0, 3, 7.0}, {3, 0, 5.0}},
                    "invalid input: conflicting distances for pair (0, 3): 5 vs 7"},
        SparseFailureCase{"ThreeDistancesOfOnePair", 4, {{1, 2, 9.0}, {2, 1, 4.0}, {1, 2, 6.0}},
                    "invalid input: conflicting distances for pair (1, 2): 4 vs 6"},
        SparseFailureCase{
            "TooManyPoints", 4294967296ULL, {},
            "invalid input: sparse matrix holds at most 4294967295 points, got 4294967296"}),
    kyven::testing_support::CaseName());

TEST(SparseTest, EmptyGraphs) {
  auto empty = SparseDistanceMatrix::from_triplets(0, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->offsets, std::vector<std::uint64_t>{0});
  auto isolated = SparseDistanceMatrix::from_triplets(3, {});
  // Three vertices need four offsets, and two equal offsets in succession mark an empty row.
  EXPECT_EQ(isolated->offsets, (std::vector<std::uint64_t>{0, 0, 0, 0}));
  EXPECT_EQ(isolated->max_distance, 0.0);
}

TEST(SparseTest, RowsAreSortedAndRepeatsMerged) {
  // The pair 0 and 1 comes twice, once in each orientation, so four triplets make three edges.
  // Vertex 3 appears in none of them and keeps an empty row.
  std::vector<Triplet> triplets{{2, 0, 1.0}, {1, 0, 2.0}, {0, 1, 2.0}, {1, 2, -0.0}};
  auto matrix = SparseDistanceMatrix::from_triplets(4, triplets);
  ASSERT_TRUE(matrix.has_value());
  EXPECT_EQ(matrix->edge_count(), 3u);
  auto row = matrix->row_neighbors(0);
  EXPECT_EQ(std::vector<std::uint32_t>(row.begin(), row.end()), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(matrix->edges(),
            (std::vector<Triplet>{{0, 1, 2.0}, {0, 2, 1.0}, {1, 2, 0.0}}));
  EXPECT_FALSE(std::signbit(matrix->get(1, 2)));
  // A vertex is at distance 0 from itself, and a pair with no edge reads as infinite.
  EXPECT_EQ(matrix->get(2, 2), 0.0);
  EXPECT_EQ(matrix->get(3, 1), inf);
  EXPECT_EQ(matrix->max_distance, 2.0);
  EXPECT_TRUE(matrix->row_neighbors(3).empty());
}

TEST(SparseTest, HugeVertexIndexIsRefusedBeforeAllocating) {
  // A triplet naming vertex 4294967294 asks for 2^32 rows of 16 bytes.
  if (kyven::core::memory::physical_bytes() >= (1ULL << 36)) {
    // 2^32 rows of 16 bytes are 2^36 bytes, or 64 GiB; with that much memory the refusal may not
    // come, and the test would go on to the allocation.
    GTEST_SKIP() << "this machine could hold the rows";
  }
  std::vector<Triplet> triplets{{0, 4294967294ULL, 1.0}};
  auto matrix = SparseDistanceMatrix::from_triplets(4294967295ULL, triplets);
  ASSERT_FALSE(matrix.has_value());
  EXPECT_TRUE(matrix.error().message().starts_with("sparse matrix rows needs")) << matrix.error().message();
}

TEST(SparseTest, FromLowerRows) {
  // Row i lists vertices below i with their distances, so row 0 is empty, and row 2 holds vertex 0
  // at 2.0 and vertex 1 at 0.5.
  auto matrix = SparseDistanceMatrix::from_lower_rows({{}, {{0, 1.5}}, {{0, 2.0}, {1, 0.5}}});
  ASSERT_TRUE(matrix.has_value());
  EXPECT_EQ(matrix->edges(),
            (std::vector<Triplet>{{0, 1, 1.5}, {0, 2, 2.0}, {1, 2, 0.5}}));
  EXPECT_EQ(matrix->max_distance, 2.0);
  EXPECT_EQ(matrix->get(2, 1), 0.5);
}

}  // namespace

namespace {

struct PoolCase {
  std::string name;
  std::uint64_t threads;
  // Where the fault is put in the list of triplets, if anywhere.
  enum class Fault { None, Range, Conflict } fault;
};

class PooledTripletsTest : public testing::TestWithParam<PoolCase> {};

// Many triplets over few vertices, so that rows are long, out of order and
// full of repeats in both orientations; a fault far down the list.
std::vector<Triplet> crowded_triplets(PoolCase::Fault fault) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::uint64_t> vertex(0, 499);
  std::vector<Triplet> triplets;
  // Skipped self-pairs do not count, so the list reaches exactly 100000 entries, which the fixed
  // positions below rely on.
  while (triplets.size() < 100000) {
    const std::uint64_t i = vertex(random);
    const std::uint64_t j = vertex(random);
    if (i == j) {
      continue;
    }
    // One distance per pair, -0.0 among them.
    const std::uint64_t key = std::min(i, j) * 1000 + std::max(i, j);
    // The key does not depend on the order of i and j, so repeats of a pair agree. For vertices 12
    // and 3 it is 3012, and the distance is 986 / 7, about 140.9.
    const double d = key % 97 == 0 ? -0.0 : static_cast<double>(key % 1013) / 7.0;
    triplets.push_back({i, j, d});
  }
  if (fault == PoolCase::Fault::Range) {
    // Drawn vertices end at 499, so 500 is the first out of range for n = 500. With two faults in
    // the list, a worker may meet the later one first, while the report must be the same as
    // without a pool.
    triplets[70000] = {3, 500, 1.0};
    triplets[90000] = {600, 3, 1.0};
  }
  if (fault == PoolCase::Fault::Conflict) {
    // Two conflicts; the one in the lower row is reported.
    triplets[80000] = {triplets[5].i, triplets[5].j, triplets[5].d + 1.0};
    // Entries 5 and 9 are contradicted far down the list, this one with its ends swapped, so the
    // clash appears only once both orientations of the pair are brought together.
    triplets[60000] = {triplets[9].j, triplets[9].i, triplets[9].d + 2.0};
  }
  return triplets;
}

TEST_P(PooledTripletsTest, SameMatrixAndRefusalAsOneThread) {
  const std::vector<Triplet> triplets = crowded_triplets(GetParam().fault);
  auto pool = kyven::core::pool::WorkerPool::build(GetParam().threads);
  ASSERT_TRUE(pool.has_value());
  auto serial = SparseDistanceMatrix::from_triplets(500, triplets);
  auto pooled = SparseDistanceMatrix::from_triplets(500, triplets, &*pool);
  ASSERT_EQ(serial.has_value(), pooled.has_value());
  if (!serial) {
    // The refusal without a pool is the reference, and there is no matrix to compare after it.
    EXPECT_EQ(pooled.error().display(), serial.error().display());
    EXPECT_NE(GetParam().fault, PoolCase::Fault::None);
    return;
  }
  EXPECT_EQ(GetParam().fault, PoolCase::Fault::None);
  EXPECT_EQ(pooled->n, serial->n);
  EXPECT_EQ(pooled->offsets, serial->offsets);
  EXPECT_EQ(pooled->neighbors, serial->neighbors);
  EXPECT_EQ(pooled->max_distance, serial->max_distance);
  ASSERT_EQ(pooled->distances.size(), serial->distances.size());
  for (std::size_t k = 0; k < serial->distances.size(); ++k) {
    // Bits are compared so that a zero of the other sign counts as a difference.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(pooled->distances[k]),
              std::bit_cast<std::uint64_t>(serial->distances[k]))
        << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Threads, PooledTripletsTest,
    testing::Values(PoolCase{"two", 2, PoolCase::Fault::None},
                    PoolCase{"three", 3, PoolCase::Fault::None},
                    PoolCase{"eight", 8, PoolCase::Fault::None},
                    PoolCase{"two_out_of_range", 2, PoolCase::Fault::Range},
                    PoolCase{"eight_out_of_range", 8, PoolCase::Fault::Range},
                    PoolCase{"two_conflict", 2, PoolCase::Fault::Conflict},
                    PoolCase{"eight_conflict", 8, PoolCase::Fault::Conflict}),
    kyven::testing_support::CaseName());

}  // namespace

namespace {

// An interrupted call's build on the pool ends with the interruption.
TEST(PooledTripletsInterruptTest, InterruptionIsTheError) {
  // The triplets have no fault, so the interruption is the only error expected.
  const std::vector<Triplet> triplets = crowded_triplets(PoolCase::Fault::None);
  auto pool = kyven::core::pool::WorkerPool::build(4);
  ASSERT_TRUE(pool.has_value());
  kyven::core::cancel::Token token;
  // The request comes before the build starts, so the outcome does not hang on timing.
  token.request();
  // The scope puts the token in force for the build below; declared after the token, it is
  // destroyed before it.
  kyven::core::cancel::Scope scope(&token);
  auto pooled = SparseDistanceMatrix::from_triplets(500, triplets, &*pool);
  ASSERT_FALSE(pooled.has_value());
  EXPECT_EQ(pooled.error(), kyven::core::cancel::interrupted());
}

}  // namespace
