/*
 * Binds planar coordinates to a small coverage result and checks the record that comes out, both
 * as an object and as bytes. The helper bound() builds that record afresh for each test, from a
 * two-state result on a square and one point list per state. The layout test walks the bytes with
 * a reader that keeps its position, so fields have to be read in the order they were written. The
 * remaining tests change a limit, the record or the kind of source and compare the exact message,
 * which also fixes the order in which the checks run.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes/digest.hpp"
#include "coverage/geometry/artifact/model.hpp"
#include "coverage/synthesis/model.hpp"
#include "kinetic/model.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"

// "KYVENGEO": the layout read back by a reader written for these tests
// alone, the nested artifact byte for byte, and the refusals of a record
// whose geometry, digest or size is wrong.
namespace coverage_geometry_artifact_cases {
namespace {

using kyven::coverage::AffineCoverageSource;
using kyven::coverage::CoverageFence;
using kyven::coverage::CoverageSpecification;
using kyven::coverage::CoverageState;
using kyven::coverage::CoverageSynthesisLimits;
using kyven::coverage::geometry::CoverageGeometry;
using kyven::coverage::geometry::GeometryBoundCoverageArtifact;
using kyven::coverage::geometry::GeometryLimits;
using kyven::coverage::geometry::PlanarPoint;
using kyven::coverage::synthesis::CoverageSynthesisArtifact;
using kyven::testing_support::error_message;
using Bytes = std::vector<std::uint8_t>;

// Both defaults are shared by the tests. A test that needs a tighter limit changes a copy.
const CoverageSynthesisLimits limits{};
const GeometryLimits geometry_limits{};

// A square of side 2 around sensor 4, in two states; switching 4 on covers
// both.
CoverageSynthesisArtifact square_result() {
  std::vector<CoverageState> states;
  for (std::uint64_t step = 0; step < 2; ++step) {
    // The edges are the complete graph for a radius of 2: four sides of length 2 and four spokes
    // of length √2. The diagonals measure about 2.83 and are absent. The pairs are listed in
    // ascending order.
    states.push_back(CoverageState{
        {0, 1, 2, 3}, {{0, 1}, {0, 3}, {0, 4}, {1, 2}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}, 0, step});
  }
  auto instance = CoverageSpecification::create(
      5, 2, *CoverageFence::create({0, 1, 2, 3}), {}, 0, 2.0, 2.0, std::move(states), {});
  // One action suffices: vertex 4 at cost 3 covers states 0 and 1, within the allowance of one
  // activation.
  return *CoverageSynthesisArtifact::build(*instance, {{4, 3, {0, 1}}}, 1, limits);
}

// The position in the list is the vertex number, so the fifth point is sensor 4.
const std::vector<PlanarPoint> square_points{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}};
// The same graph: the centre anywhere within √2 of every corner.
const std::vector<PlanarPoint> moved_points{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 0.5}};

GeometryBoundCoverageArtifact bound() {
  // The two states get different coordinates, so a layout that repeated or swapped the states
  // would be noticed.
  return *GeometryBoundCoverageArtifact::build(square_result(),
                                               CoverageGeometry{{square_points, moved_points}},
                                               limits, geometry_limits);
}

// The layout read back field by field.
class Reader {
 public:
  // Holds a view and no copy, so the bytes have to outlive the reader.
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t number(int width) {
    // The bounds are checked before a byte is read, so a short record throws and leaves the
    // position where it was.
    if (at_ + static_cast<std::size_t>(width) > bytes_.size()) throw std::out_of_range("truncated");
    std::uint64_t value = 0;
    // The most significant byte comes first: 01 02 reads as 1 * 256 + 2 = 258.
    for (int i = 0; i < width; ++i) value = value << 8 | bytes_[at_++];
    return value;
  }
  std::uint64_t u64() { return number(8); }
  // Takes the eight bytes as the bit pattern of a double, with no conversion, so coordinates can
  // be compared for exact equality.
  double f64() { return std::bit_cast<double>(u64()); }
  std::span<const std::uint8_t> take(std::uint64_t count) {
    if (at_ + count > bytes_.size()) throw std::out_of_range("truncated");
    auto part = bytes_.subspan(at_, count);
    at_ += count;
    return part;
  }
  std::size_t at() const { return at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

TEST(GeometryArtifact, LayoutCarriesThePointsAndTheNestedArtifact) {
  const auto artifact = bound();
  const Bytes bytes = *artifact.encode(limits, geometry_limits, 1 << 30);
  Reader reader(bytes);
  const auto magic = reader.take(8);
  EXPECT_EQ(std::string(magic.begin(), magic.end()), "KYVENGEO");
  EXPECT_EQ(reader.number(2), 1u);
  EXPECT_EQ(reader.number(1), 1u);
  // The number of states comes first, then for each state its number of points followed by x and y
  // of each point.
  ASSERT_EQ(reader.u64(), 2u);
  for (const auto& state : {square_points, moved_points}) {
    ASSERT_EQ(reader.u64(), state.size());
    for (const PlanarPoint point : state) {
      EXPECT_EQ(reader.f64(), point.x);
      EXPECT_EQ(reader.f64(), point.y);
    }
  }
  // The nested artifact is preceded by its length, which is what lets the reader find where it
  // ends.
  const std::uint64_t length = reader.u64();
  const auto nested = reader.take(length);
  EXPECT_EQ(Bytes(nested.begin(), nested.end()), *artifact.coverage.encode(limits));
  // The payload ends here. The digest is taken over everything before it, including the leading
  // name and the nested bytes.
  const std::size_t payload = reader.at();
  const auto digest = reader.take(32);
  // Nothing may follow the 32 bytes of the digest.
  EXPECT_EQ(reader.at(), bytes.size());
  const auto expected = kyven::bytes::sha256(std::span(bytes).first(payload));
  EXPECT_EQ(Bytes(digest.begin(), digest.end()), Bytes(expected.bytes.begin(), expected.bytes.end()));
  EXPECT_EQ(*GeometryBoundCoverageArtifact::compute_digest(artifact, limits), artifact.digest);
  EXPECT_EQ(*GeometryBoundCoverageArtifact::encode_payload(artifact, limits),
            Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(payload)));
}

TEST(GeometryArtifact, ByteLimitAtTheLengthAndOneBelow) {
  const auto artifact = bound();
  const std::uint64_t length = artifact.encode(limits, geometry_limits, 1 << 30)->size();
  // The limit is inclusive: a record of exactly that length is still encoded.
  EXPECT_TRUE(artifact.encode(limits, geometry_limits, length).has_value());
  EXPECT_EQ(error_message(artifact.encode(limits, geometry_limits, length - 1)),
            "coverage geometry: geometry-bound artifact exceeds its byte limit");
  // The nested artifact keeps its own limit.
  auto small = limits;
  // Lets the nested artifact miss its limit by one byte while the outer limit stays ample, so the
  // message must be the nested one.
  small.max_bytes = artifact.coverage.encode(limits)->size() - 1;
  EXPECT_EQ(error_message(artifact.encode(small, geometry_limits, 1 << 30)),
            "coverage artifact exceeds its byte limit");
  EXPECT_EQ(error_message(GeometryBoundCoverageArtifact::encode_payload(artifact, small)),
            "coverage artifact exceeds its byte limit");
}

struct Tamper {
  const char* name;
  // Changes a built record.
  void (*change)(GeometryBoundCoverageArtifact&);
  std::string message;
};

class Tampered : public testing::TestWithParam<Tamper> {};

TEST_P(Tampered, IsRefusedByVerifyAndEncode) {
  // Each case changes a fresh record, so no change carries over into another case.
  auto artifact = bound();
  GetParam().change(artifact);
  // Empty: the nested result's own refusal.
  const std::string message =
      GetParam().message.empty()
          ? error_message(CoverageSynthesisArtifact::verify(artifact.coverage, limits))
          : GetParam().message;
  // Makes sure that a refusal is expected at all. Without it, a nested result that still verified
  // would turn the comparison below into a check for success.
  ASSERT_NE(message, kyven::testing_support::succeeded);
  EXPECT_EQ(error_message(GeometryBoundCoverageArtifact::verify(artifact, limits, geometry_limits)),
            message);
  // Encoding has to refuse with the same message as verify, so a broken record never reaches its
  // byte form.
  EXPECT_EQ(error_message(artifact.encode(limits, geometry_limits, 1 << 30)), message);
}

// Moving the centre to (1, 0.75) keeps it within 2 of every corner, so the graph is unchanged and
// only the digest gives the move away. At (1.9, 1.9) it is about 2.69 from corner 0 and edge {0,
// 4} no longer holds. That record and the one with a state removed have stale digests too, yet the
// geometry message is expected, so the geometry is checked before the digest.
INSTANTIATE_TEST_SUITE_P(
    GeometryArtifact, Tampered,
    testing::Values(
        Tamper{"centre_moved_within_its_graph",
               [](GeometryBoundCoverageArtifact& a) { a.geometry.states[1][4].y = 0.75; },
               "coverage geometry: geometry-bound artifact digest does not match"},
        Tamper{"digest_changed",
               [](GeometryBoundCoverageArtifact& a) { a.digest.bytes[31] ^= 1; },
               "coverage geometry: geometry-bound artifact digest does not match"},
        Tamper{"centre_moved_out_of_reach",
               [](GeometryBoundCoverageArtifact& a) { a.geometry.states[0][4] = {1.9, 1.9}; },
               "coverage geometry: coverage state differs from its complete Euclidean radius "
               "graph"},
        Tamper{"a_state_without_points",
               [](GeometryBoundCoverageArtifact& a) { a.geometry.states.pop_back(); },
               "coverage geometry: geometry state or vertex count is empty, mismatched, or over "
               "its limit"},
        // The nested result is checked before the geometry.
        Tamper{"nested_result_broken",
               [](GeometryBoundCoverageArtifact& a) {
                 // The only action costs 3, so an upper bound of 2 contradicts the result. The
                 // geometry is broken as well, to show which refusal comes first.
                 a.coverage.upper_bound = 2;
                 a.geometry.states.pop_back();
               },
               ""}),
    kyven::testing_support::CaseName());

TEST(GeometryArtifact, AnAffineResultCannotBeBound) {
  std::vector<kyven::kinetic::KineticEdge> edges{{0, 1, 2, 0}, {1, 2, 2, 0}, {2, 3, 2, 0},
                                                 {0, 3, 2, 0}, {0, 4, 1, 0}, {1, 4, 1, 0},
                                                 {2, 4, 1, 0}, {3, 4, 1, 0}};
  auto filtration = kyven::kinetic::KineticFiltration::create(5, edges, {}, 0, 2);
  ASSERT_TRUE(filtration.has_value());
  auto instance = CoverageSpecification::from_kinetic(
      *filtration, 0, 2, *CoverageFence::create({0, 1, 2, 3}), {}, 2, 2, 0, {0, 1, 2, 3}, {});
  // The steps before the binding are asserted one by one, so the refusal at the end can only come
  // from the binding.
  ASSERT_TRUE(instance.has_value());
  auto result = CoverageSynthesisArtifact::build(*instance, {{4, 3, {0}}}, 1, limits);
  ASSERT_TRUE(result.has_value());
  // Refused before a coordinate is looked at: there are none.
  EXPECT_EQ(error_message(GeometryBoundCoverageArtifact::build(*result, CoverageGeometry{}, limits,
                                                               geometry_limits)),
            "coverage geometry: geometry binding accepts finite coverage states only");
}

}  // namespace
}  // namespace coverage_geometry_artifact_cases
