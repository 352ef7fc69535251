/*
 * Tests zigzag modules, which are chains of vector spaces over Z/p joined by maps that point
 * either way, and their decomposition into intervals. Refusal tables pin the error text of
 * ZigzagModule::create, and small modules with known answers pin the ranks and intervals. The
 * random tests then check decompose in two independent ways: against intervals planted in a
 * scrambled basis, and against ranks computed by plain dense elimination. The remaining tests fix
 * the bytes hashed into the ids, the work charged against the limits and the response to a stop
 * request.
 */
#include <gtest/gtest.h>

#include <string>

#include "bytes/digest.hpp"
#include "bytes/writer.hpp"
#include "fixtures.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/stops.hpp"
#include "zigzag/model.hpp"
#include "zigzag/ranks.hpp"

namespace {

using namespace kyven::zigzag_test;
using kyven::testing_support::error_message;
using kyven::zigzag::ZigzagLimits;
using kyven::zigzag::ZigzagModule;
// Map j joins nodes j and j + 1: forward it runs from j to j + 1, backward from j + 1 to j.
// Columns therefore follow the dimension of node j or of node j + 1.
constexpr auto F = ZigzagDirection::Forward;
constexpr auto B = ZigzagDirection::Backward;

// Builds a module that the test expects to be accepted. The error is read only when the check
// fails, since a streamed message is evaluated only then.
ZigzagModule module_or_die(std::uint32_t p, std::vector<std::uint64_t> dimensions,
                           std::vector<ZigzagMap> maps, ZigzagLimits limits = {}) {
  auto module = ZigzagModule::create(p, std::move(dimensions), std::move(maps), limits);
  EXPECT_TRUE(module.has_value()) << module.error().message();
  return std::move(*module);
}

struct RefusalCase {
  std::string name;
  std::uint32_t p;
  std::vector<std::uint64_t> dimensions;
  std::vector<ZigzagMap> maps;
  // In order: nodes, total dimension, map terms and work, as the rows that lower one of them show.
  // Empty braces take the standard limits.
  ZigzagLimits limits;
  std::string message;
};

class ZigzagRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(ZigzagRefusals, SayWhy) {
  const RefusalCase& c = GetParam();
  // Compares the whole text, so the map number and the limit quoted in a message are checked too.
  EXPECT_EQ(error_message(ZigzagModule::create(c.p, c.dimensions, c.maps, c.limits)), c.message);
}

// One column with one term in row 0. The coefficient is passed on unreduced, which lets the table
// build the noncanonical values 0 and p.
ZigzagMap one_by_one(ZigzagDirection direction, std::uint32_t c) {
  return ZigzagMap{direction, {{{0, c}}}};
}

// Each row breaks one rule. The maps in the dimension rows have the right number of columns, so
// that only the sum is at fault: UINT64_MAX + 1 wraps, and 3 + 2 = 5 is over 4. In backward_source
// the source is node 1 with dimension 1, so two columns are one too many. A canonical column has
// strictly increasing rows below the target dimension and coefficients in 1..p-1, hence the
// repeated, descending and out-of-range rows.
INSTANTIATE_TEST_SUITE_P(
    Table, ZigzagRefusals,
    testing::Values(
        RefusalCase{"modulus_four", 4, {1}, {}, {}, "zigzag modulus must be a supported prime"},
        RefusalCase{"modulus_one", 1, {1}, {}, {}, "zigzag modulus must be a supported prime"},
        RefusalCase{"modulus_large_prime", 32771, {1}, {}, {}, "zigzag modulus must be a supported prime"},
        RefusalCase{"no_node", 2, {}, {}, {}, "zigzag node count must be in 1..=2049"},
        RefusalCase{"too_many_nodes", 2, {0, 0, 0}, {{F, {}}, {F, {}}}, {2, 100, 100, 100},
                    "zigzag node count must be in 1..=2"},
        RefusalCase{"as_many_maps_as_nodes", 2, {1, 1}, {one_by_one(F, 1), one_by_one(F, 1)}, {},
                    "zigzag requires one map between each adjacent node"},
        RefusalCase{"dimension_overflow", 2, {UINT64_MAX, 1}, {{B, {{}}}}, {},
                    "zigzag total dimension overflows"},
        RefusalCase{"dimension_over_limit", 2, {3, 2}, {{B, {{}, {}}}}, {10, 4, 100, 100},
                    "zigzag total dimension exceeds the limit 4"},
        RefusalCase{"columns_against_source", 3, {2, 1}, {one_by_one(F, 1)}, {},
                    "zigzag map 0 has 1 columns but its source dimension is 2"},
        RefusalCase{"backward_source", 3, {2, 1}, {ZigzagMap{B, {{{0, 1}}, {{1, 1}}}}}, {},
                    "zigzag map 0 has 2 columns but its source dimension is 1"},
        RefusalCase{"coefficient_zero", 2, {1, 1}, {one_by_one(F, 0)}, {},
                    "zigzag map 0 has a noncanonical term"},
        RefusalCase{"coefficient_p", 2, {1, 1}, {one_by_one(F, 2)}, {},
                    "zigzag map 0 has a noncanonical term"},
        RefusalCase{"row_beyond_target", 3, {1, 1, 1}, {one_by_one(F, 1), ZigzagMap{B, {{{1, 1}}}}}, {},
                    "zigzag map 1 has a noncanonical term"},
        RefusalCase{"rows_repeated", 3, {1, 2}, {ZigzagMap{F, {{{1, 1}, {1, 2}}}}}, {},
                    "zigzag map 0 has a noncanonical term"},
        RefusalCase{"rows_descending", 3, {1, 2}, {ZigzagMap{F, {{{1, 1}, {0, 2}}}}}, {},
                    "zigzag map 0 has a noncanonical term"},
        RefusalCase{"terms_over_limit", 3, {1, 2}, {ZigzagMap{F, {{{0, 1}, {1, 2}}}}}, {10, 100, 1, 100},
                    "zigzag map term count exceeds the limit 1"}),
    kyven::testing_support::CaseName{});

// The limit is inclusive: 3 + 2 = 5 passes at 5, while the table above refuses the same module at
// 4.
TEST(ZigzagLimitsEdge, TotalDimensionAtItsLimitPasses) {
  EXPECT_TRUE(ZigzagModule::create(2, {3, 2}, {{B, {{}, {}}}}, {10, 5, 100, 100}).has_value());
}

struct SmallCase {
  std::string name;
  std::vector<std::uint64_t> dimensions;
  std::vector<ZigzagMap> maps;
  // An n × n table by rows, with the rank of [a..=b] at a * n + b. Entries with a > b stay 0.
  std::vector<std::uint64_t> ranks;
  // Sorted by start and then by end, because the test compares position by position.
  std::vector<Planted> intervals;
};

class ZigzagSmall : public testing::TestWithParam<SmallCase> {};

TEST_P(ZigzagSmall, Decompose) {
  const SmallCase& c = GetParam();
  const auto module = module_or_die(3, c.dimensions, c.maps);
  auto barcode = module.decompose();
  ASSERT_TRUE(barcode.has_value()) << barcode.error().message();
  EXPECT_EQ(barcode->ranks, c.ranks);
  EXPECT_EQ(barcode->dimensions, c.dimensions);
  // The barcode carries the id of the module it came from.
  EXPECT_EQ(barcode->module_id, module.id());
  // Fatal on a mismatch, since the loop below indexes both lists by the same k.
  ASSERT_EQ(barcode->intervals.size(), c.intervals.size());
  for (std::size_t k = 0; k < c.intervals.size(); ++k) {
    EXPECT_EQ(barcode->intervals[k].start, c.intervals[k].start);
    EXPECT_EQ(barcode->intervals[k].end, c.intervals[k].end);
    EXPECT_EQ(barcode->intervals[k].multiplicity, c.intervals[k].multiplicity);
  }
}

// The intervals follow from the ranks by inclusion and exclusion: the copies of exactly [a..=b]
// are r(a, b) - r(a-1, b) - r(a, b+1) + r(a-1, b+1), with 0 outside the chain. In span_splitting,
// [1..=1] gives 2 - 1 - 1 + 0 = 0, so the 2-dimensional middle is used up by [0..=1] and [1..=2],
// each with 1 - 0 - 0 + 0 = 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ZigzagSmall,
    testing::Values(
        SmallCase{"one_node", {3}, {}, {3}, {{0, 0, 3}}},
        SmallCase{"one_empty_node", {0}, {}, {0}, {}},
        SmallCase{"isomorphism_forward", {1, 1}, {one_by_one(F, 2)}, {1, 1, 0, 1}, {{0, 1, 1}}},
        SmallCase{"isomorphism_backward", {1, 1}, {one_by_one(B, 1)}, {1, 1, 0, 1}, {{0, 1, 1}}},
        SmallCase{"zero_map", {1, 1}, {ZigzagMap{F, {{}}}}, {1, 0, 0, 1}, {{0, 0, 1}, {1, 1, 1}}},
        // 0 -> 1 <- 2 with both 1-dimensional ends onto one line: one
        // class lives throughout.
        SmallCase{"cospan_onto_one_line", {1, 1, 1}, {one_by_one(F, 1), one_by_one(B, 2)},
                  {1, 1, 1, 0, 1, 1, 0, 0, 1}, {{0, 2, 1}}},
        // 0 <- 1 -> 2 from a 2-dimensional middle, each end keeping one
        // coordinate.
        SmallCase{"span_splitting",
                  {1, 2, 1},
                  {ZigzagMap{B, {{{0, 1}}, {}}}, ZigzagMap{F, {{}, {{0, 1}}}}},
                  {1, 1, 0, 0, 2, 1, 0, 0, 1},
                  {{0, 1, 1}, {1, 2, 1}}}),
    kyven::testing_support::CaseName{});

// Generalized ranks from dense matrices: the limit solved at the first
// node, the colimit's relations, and the rank of one modulo the other.
std::uint64_t dense_generalized_rank(const std::vector<std::uint64_t>& dims,
                                     const std::vector<ZigzagMap>& maps, std::size_t a,
                                     std::size_t b, std::uint64_t p) {
  // Lays the spaces of nodes a to b end to end in one vector of `width` coordinates. offset[a]
  // stays 0, so node a comes first; the slots outside a + 1 to b + 1 are not used.
  std::vector<std::size_t> offset(dims.size() + 1, 0);
  for (std::size_t i = a; i <= b; ++i) offset[i + 1] = offset[i] + dims[i];
  const std::size_t width = offset[b + 1];
  Matrix relations;
  Matrix equations;
  for (std::size_t j = a; j < b; ++j) {
    const bool forward = maps[j].direction == F;
    const std::size_t s = forward ? j : j + 1;
    const std::size_t t = forward ? j + 1 : j;
    const Matrix m = matrix_of(maps[j], dims[t], dims[s]);
    // In the colimit a source vector equals its image, so each source unit vector minus its image
    // is a relation. The last % p turns p - 0 back into 0.
    for (std::size_t k = 0; k < dims[s]; ++k) {
      Vector row(width, 0);
      row[offset[s] + k] = 1;
      for (std::size_t r = 0; r < dims[t]; ++r) row[offset[t] + r] = (p - m[r][k]) % p;
      relations.push_back(row);
    }
    // In the limit the target part equals the map applied to the source part. Each target row
    // gives one equation: x_t[r] minus the sum of m[r][k] · x_s[k] is 0.
    for (std::size_t r = 0; r < dims[t]; ++r) {
      Vector row(width, 0);
      row[offset[t] + r] = 1;
      for (std::size_t k = 0; k < dims[s]; ++k) row[offset[s] + k] = (p - m[r][k]) % p;
      equations.push_back(row);
    }
  }
  Matrix images;
  // Each solution is a family of vectors that the maps between a and b respect. Its part at node a
  // is enough, since the relations identify the parts at all the nodes; the other coordinates are
  // padded with zeros.
  for (const Vector& solution : dense_zp::nullspace(equations, width, p)) {
    Vector image(solution.begin(), solution.begin() + static_cast<std::ptrdiff_t>(dims[a]));
    image.resize(width, 0);
    images.push_back(image);
  }
  // With all the spaces zero there are no coordinates to eliminate over, and the rank is 0.
  if (width == 0) return 0;
  // The growth in rank is the dimension of the images modulo the relations. For the 1 × 1 forward
  // map 2 over Z/3 the relation is (1, 1) and the image a multiple of (1, 0), so 2 - 1 = 1. For
  // the zero map both are multiples of (1, 0), so 1 - 1 = 0.
  return dense_zp::rank(relations, images, p) - dense_zp::rank(relations, p);
}

// Every generalized rank of the decomposed module equals the dense one.
void expect_dense_ranks(std::uint32_t p, const std::vector<std::uint64_t>& dims,
                        const std::vector<ZigzagMap>& maps, int trial) {
  const std::size_t n = dims.size();
  const auto module = module_or_die(p, dims, maps);
  auto barcode = module.decompose();
  ASSERT_TRUE(barcode.has_value()) << barcode.error().message();
  // Only a <= b names an interval, so the lower half of the table is not compared here.
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = a; b < n; ++b) {
      EXPECT_EQ(barcode->ranks[a * n + b], dense_generalized_rank(dims, maps, a, b, p))
          << "trial " << trial << " [" << a << ", " << b << "]";
    }
  }
}

// Takes one draw per map from the caller's generator, so the seed also fixes everything drawn
// afterwards.
std::vector<ZigzagDirection> random_directions(std::mt19937_64& random, std::size_t maps) {
  std::vector<ZigzagDirection> directions;
  for (std::size_t j = 0; j < maps; ++j) directions.push_back(random() % 2 ? F : B);
  return directions;
}

class ZigzagPlanted : public testing::TestWithParam<std::uint32_t> {};

TEST_P(ZigzagPlanted, DecomposesIntoThePlantedIntervals) {
  const std::uint32_t p = GetParam();
  // Seeded from p, so a failing trial number can be reproduced.
  std::mt19937_64 random(p);
  for (int trial = 0; trial < 40; ++trial) {
    const std::size_t n = 1 + random() % 7;
    std::vector<Planted> planted;
    // Between 0 and 5 intervals; with none, every node has dimension 0.
    for (int k = static_cast<int>(random() % 6); k > 0; --k) {
      const std::uint64_t a = random() % n;
      // Keeps a <= b <= n - 1: for n = 5 and a = 3 the remainder is 0 or 1, so b is 3 or 4.
      const std::uint64_t b = a + random() % (n - a);
      planted.push_back({a, b, 1 + random() % 2});
    }
    // The basis changes hide the intervals from the matrices but leave the isomorphism class
    // alone, so the decomposition must still find exactly the planted ones.
    const auto built = planted_module(random, random_directions(random, n - 1), planted, p);
    const auto module = module_or_die(p, built.dimensions, built.maps);
    auto barcode = module.decompose();
    ASSERT_TRUE(barcode.has_value()) << barcode.error().message();
    // The rank of [a..=b] counts the planted copies that contain it.
    std::vector<std::uint64_t> expected_ranks(n * n, 0);
    // Adds up, because the same interval may be drawn more than once while the barcode is expected
    // to list it with its total multiplicity.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> expected;
    for (const Planted& interval : planted) {
      expected[{interval.start, interval.end}] += interval.multiplicity;
      // A planted [1..=3] adds its copies to the ranks of [1], [1..=2], [1..=3], [2], [2..=3] and
      // [3].
      for (std::uint64_t a = interval.start; a <= interval.end; ++a) {
        for (std::uint64_t b = a; b <= interval.end; ++b) expected_ranks[a * n + b] += interval.multiplicity;
      }
    }
    EXPECT_EQ(barcode->ranks, expected_ranks) << "trial " << trial;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> found;
    std::pair<std::uint64_t, std::uint64_t> last{0, 0};
    for (const auto& interval : barcode->intervals) {
      // Checks that the entries come sorted by start and then by end. The first comparison, with
      // {0, 0}, holds for any interval.
      EXPECT_GE(std::pair(interval.start, interval.end), last);
      last = {interval.start, interval.end};
      // Assigns rather than adds, so an interval split over two entries would keep only its last
      // count and fail the comparison below.
      found[{interval.start, interval.end}] = interval.multiplicity;
    }
    EXPECT_EQ(found, expected) << "trial " << trial;
  }
}

TEST_P(ZigzagPlanted, RanksMatchDenseLimitToColimit) {
  const std::uint32_t p = GetParam();
  std::mt19937_64 random(100 + p);
  for (int trial = 0; trial < 80; ++trial) {
    const std::size_t n = 1 + random() % 9;
    std::vector<std::uint64_t> dims;
    // Dimension 0 is included, so zero spaces can interrupt the chain.
    for (std::size_t i = 0; i < n; ++i) dims.push_back(random() % 4);
    std::vector<ZigzagMap> maps;
    for (const ZigzagDirection direction : random_directions(random, n - 1)) {
      // One map is added per pass, so the number built so far is the index of the current one.
      const std::size_t j = maps.size();
      const std::size_t s = direction == F ? j : j + 1;
      const std::size_t t = direction == F ? j + 1 : j;
      Matrix m(dims[t], Vector(dims[s], 0));
      // Sparse random maps, so that kernels and cokernels occur.
      for (auto& row : m) for (auto& x : row) x = random() % 3 == 0 ? random() % p : 0;
      maps.push_back(map_of(direction, m, dims[s], p));
    }
    expect_dense_ranks(p, dims, maps, trial);
  }
}

// Identity maps, which the sweep crosses without work, between random maps
// of either direction: runs of identities, a kernel or cokernel after them,
// and square maps that are not the identity (a swap, a scaled unit).
TEST_P(ZigzagPlanted, IdentitiesAmongRandomMaps) {
  const std::uint32_t p = GetParam();
  std::mt19937_64 random(200 + p);
  for (int trial = 0; trial < 80; ++trial) {
    const std::size_t n = 2 + random() % 9;
    std::vector<std::uint64_t> dims;
    // With only two sizes, neighbouring nodes often match, which the square cases below need.
    for (std::size_t i = 0; i < n; ++i) dims.push_back(1 + random() % 2);
    std::vector<ZigzagMap> maps;
    for (const ZigzagDirection direction : random_directions(random, n - 1)) {
      const std::size_t j = maps.size();
      const std::size_t s = direction == F ? j : j + 1;
      const std::size_t t = direction == F ? j + 1 : j;
      Matrix m(dims[t], Vector(dims[s], 0));
      // For equal dimensions, kinds 0 and 1 give the identity, kind 2 the special square map and
      // kind 3 a random one. Unequal dimensions always get a random map.
      const std::uint64_t kind = random() % 4;
      if (dims[s] == dims[t] && kind < 2) {
        for (std::size_t k = 0; k < dims[s]; ++k) m[k][k] = 1;
      } else if (dims[s] == dims[t] && kind == 2) {
        // Writes p - 1 on the antidiagonal: a swap with both signs changed in dimension 2, and
        // multiplication by -1 in dimension 1. Over Z/2 the 1 × 1 case is the identity again, as p
        // - 1 = 1.
        for (std::size_t k = 0; k < dims[s]; ++k) m[dims[s] - 1 - k][k] = p - 1;
      } else {
        for (auto& row : m) for (auto& x : row) x = random() % 2 == 0 ? random() % p : 0;
      }
      maps.push_back(map_of(direction, m, dims[s], p));
    }
    expect_dense_ranks(p, dims, maps, trial);
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, ZigzagPlanted, testing::Values(2u, 3u, 5u),
                         [](const auto& info) { return fmt::format("p{}", info.param); });

TEST(ZigzagIdentity, ModuleAndIntervalIdsFollowTheByteTable) {
  const auto module = module_or_die(3, {1, 2}, {ZigzagMap{B, {{{0, 2}}, {}}}});
  kyven::bytes::ByteWriter bytes;
  // 22 is the length of the tag without its terminating zero, and so is 24 for the interval tag
  // below.
  bytes.raw(std::span(reinterpret_cast<const std::uint8_t*>("kyven-zigzag-module-v1"), 22));
  // The modulus, the number of nodes, then the dimension of each node.
  bytes.u32(3).u64(2).u64(1).u64(2);
  // Backward is written 2; two columns: one term (0, 2), then none.
  bytes.u8(2).u64(2).u64(1).u64(0).u32(2).u64(0);
  EXPECT_EQ(module.id(), kyven::bytes::sha256(bytes.bytes()));

  auto barcode = module.decompose();
  ASSERT_TRUE(barcode.has_value());
  // Without this, an empty barcode would pass the loop with nothing checked.
  ASSERT_FALSE(barcode->intervals.empty());
  for (const auto& interval : barcode->intervals) {
    kyven::bytes::ByteWriter id;
    id.raw(std::span(reinterpret_cast<const std::uint8_t*>("kyven-zigzag-interval-v1"), 24));
    // The multiplicity is not hashed: an interval is identified by its module and its two ends.
    id.digest(module.id()).u64(interval.start).u64(interval.end);
    EXPECT_EQ(interval.id, kyven::bytes::sha256(id.bytes()));
  }
}

// Each variant differs from the base in one field and still has [0..=1] as its first interval. The
// interval ids can therefore differ only through the module id they contain.
TEST(ZigzagIdentity, EveryFieldChangesTheIds) {
  const auto base = module_or_die(3, {1, 1}, {one_by_one(F, 1)});
  const auto coefficient = module_or_die(3, {1, 1}, {one_by_one(F, 2)});
  const auto direction = module_or_die(3, {1, 1}, {one_by_one(B, 1)});
  const auto dimension = module_or_die(3, {1, 2}, {one_by_one(F, 1)});
  const auto field = module_or_die(5, {1, 1}, {one_by_one(F, 1)});
  for (const auto* other : {&coefficient, &direction, &dimension, &field}) {
    EXPECT_NE(other->id(), base.id());
    EXPECT_NE(other->decompose()->intervals.front().id, base.decompose()->intervals.front().id);
  }
}

TEST(ZigzagWork, ChargedForEachStepOfTheSweepAgainstTheLimit) {
  // Three nodes of dimension 1: [2] charges its node (1), [1] too, [1..2]
  // one step across a map (1 + 1 + 1); [0], [0..1], [0..2]: 1, 3, 3. In
  // all 12: a step costs its two ends and node a, not the whole interval.
  const std::vector<ZigzagMap> maps{one_by_one(F, 1), one_by_one(F, 1)};
  // The limit is inclusive, so the exact charge passes and one less is refused; the pair fixes the
  // total from both sides.
  EXPECT_TRUE(module_or_die(2, {1, 1, 1}, maps, {10, 10, 10, 12}).decompose().has_value());
  EXPECT_EQ(error_message(module_or_die(2, {1, 1, 1}, maps, {10, 10, 10, 11}).decompose()),
            "zigzag generalized-rank work exceeds the limit 11");
  // Once nothing of node 0 reaches node 1, the sweep from 0 stops: a zero
  // first map leaves [0..2] uncharged (1 + 1 + 3 + 1 + 3 = 9).
  const std::vector<ZigzagMap> cut{ZigzagMap{F, {{}}}, one_by_one(F, 1)};
  EXPECT_TRUE(module_or_die(2, {1, 1, 1}, cut, {10, 10, 10, 9}).decompose().has_value());
  EXPECT_EQ(error_message(module_or_die(2, {1, 1, 1}, cut, {10, 10, 10, 8}).decompose()),
            "zigzag generalized-rank work exceeds the limit 8");
  // A long zigzag of one-dimensional nodes, all connected, is charged
  // about three per pair of nodes, well inside the standard limit.
  const std::uint64_t nodes = kyven::zigzag::ZigzagLimits{}.nodes;
  const std::vector<ZigzagMap> chain(nodes - 1, one_by_one(F, 1));
  const auto long_module = module_or_die(2, std::vector<std::uint64_t>(nodes, 1), chain);
  const auto decomposed = long_module.decompose();
  ASSERT_TRUE(decomposed.has_value()) << decomposed.error().message();
  // Every map is an isomorphism, so a single interval spans the chain.
  EXPECT_EQ(decomposed->intervals.size(), 1u);
  // Work sums that cannot be held are refused rather than wrapped.
  const auto huge = module_or_die(2, {UINT64_MAX / 2, 1}, {ZigzagMap{B, {{}}}},
                                  {10, UINT64_MAX, 10, UINT64_MAX});
  EXPECT_EQ(error_message(huge.decompose()), "zigzag rank work overflows");
}

TEST(ZigzagInterrupt, AStopRequestEndsTheDecomposition) {
  std::mt19937_64 random(7);
  // Two copies of [0..=7] cover all eight nodes, so the sweep from node 0 is not cut short by a
  // zero rank.
  const auto built = planted_module(random, random_directions(random, 7),
                                    {{0, 7, 2}, {2, 5, 1}, {1, 3, 2}}, 3);
  const auto module = module_or_die(3, built.dimensions, built.maps);
  // The lambda starts a new decomposition of the same module on each call.
  kyven::testing_support::expect_stops_at_every_poll([&] { return module.decompose(); });
}

}  // namespace
