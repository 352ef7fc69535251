/*
 * Checks how a collapse result becomes bytes and comes back. A graph is collapsed, from_result
 * turns the result into an artifact, encode writes it, and decode reads it under limits; the round
 * trips demand equal artifacts and equal bytes. The table of decode cases starts from one 244-byte
 * triangle encoding, alters it or tightens a limit, and expects an exact message, so the byte
 * offsets of that encoding are shared by many tests. The last tests call the edge-list check and
 * the graph digest directly, without an envelope.
 */
#include "collapse/wire/model.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <limits>
#include <random>

#include "collapse/adaptive.hpp"
#include "collapse/execution.hpp"
#include "collapse/fixtures.hpp"
#include "collapse/wire/primitives.hpp"
#include "collapse/wire/validation.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace {

using kyven::collapse::model::CollapsedRips;
using kyven::collapse::model::Completeness;
using kyven::collapse::fixtures::graph;
using kyven::collapse::wire::model::CollapseArtifact;
using kyven::collapse::wire::model::CollapseArtifactLimits;
using kyven::core::model::CollapseObjective;
using kyven::distances::Triplet;
namespace collapse = kyven::collapse;

using Bytes = std::vector<std::uint8_t>;

using kyven::testing_support::u64_max;
// With each limit at its maximum, no count is refused for its size. The two overflow cases need
// this: a count such as 2^62 would otherwise stop at a limit before the size arithmetic is
// reached.
const CollapseArtifactLimits generous{u64_max, u64_max, u64_max, u64_max, u64_max};
// Two decode cases write an edge count of 50000001, one above the edge limit set here, so the
// number and those cases must change together.
const CollapseArtifactLimits command_limits{1073741824, 10000000, 50000000, 50000000, 100000000};

// Uses EXPECT_TRUE because gtest's fatal ASSERT_ macros only work in functions that return void.
// The value is moved out of the local expected; returning *artifact alone would copy it.
CollapseArtifact artifact_of(const CollapsedRips& collapsed) {
  auto artifact = CollapseArtifact::from_result(collapsed);
  EXPECT_TRUE(artifact.has_value()) << artifact.error().message;
  return std::move(*artifact);
}

// Passes no limits to encode, so its default ones apply.
Bytes bytes_of(const CollapseArtifact& artifact) {
  auto bytes = artifact.encode();
  EXPECT_TRUE(bytes.has_value()) << bytes.error().message;
  return std::move(*bytes);
}

// Triangle 0, 1, 2 with d(0, 1) = 3 removed through apex 2; no threshold and
// no work limit, so the header is 139 bytes, the two output edges follow,
// then one step with one segment: 244 bytes in all.
//   17 threshold tag, 42 output edge count, 50 work limit tag, 59 input
//   digest, 91 output digest, 123 step count, 131 encoded edge count, 139
//   and 163 output edges, 187 the step (211 its position tag, 220 its
//   witness count, 228 its segment).
Bytes triangle_bytes() {
  // Vertex 2 can serve as apex because its edges to 0 and 1 have values 1 and 2, both below the 3
  // of edge (0, 1).
  const auto input = graph(3, {{0, 1, 3}, {0, 2, 1}, {1, 2, 2}});
  return bytes_of(artifact_of(*collapse::execution::collapse_impl(input, std::nullopt)));
}

// Overwrites eight bytes in big-endian order: k = 0 shifts by 56 and stores the highest byte
// first, so a small value shows up only in the last byte. Writing 3 at 42 leaves 42 to 48 zero and
// puts 3 in byte 49. The range is not checked, so at + 7 must lie inside the vector.
void put_u64(Bytes& bytes, std::size_t at, std::uint64_t value) {
  for (int k = 0; k < 8; ++k) {
    bytes[at + k] = static_cast<std::uint8_t>(value >> (56 - 8 * k));
  }
}

// Gives an empty text when decoding succeeds, so a case that expects a message also fails if the
// bytes are accepted.
std::string decode_message(const Bytes& bytes, const CollapseArtifactLimits& limits) {
  auto decoded = CollapseArtifact::decode(bytes, limits);
  return decoded ? std::string() : decoded.error().message;
}

TEST(CollapseWireTest, TriangleLayoutAndRoundTrip) {
  const Bytes bytes = triangle_bytes();
  ASSERT_EQ(bytes.size(), 244u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "KYVENCOL");
  // Integers are big-endian, so a small one is read from the last of its eight bytes: 146 for the
  // first endpoint and 154 for the second.
  EXPECT_EQ(bytes[139 + 7], 0u);   // first output edge (0, 2, 1)
  EXPECT_EQ(bytes[139 + 15], 2u);
  EXPECT_EQ(bytes[211], 1u);        // a pass
  EXPECT_EQ(bytes[227], 1u);        // one segment
  EXPECT_EQ(bytes[243], 2u);        // apex 2

  auto decoded = CollapseArtifact::decode(bytes, command_limits);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  // The bindings of the input triangle and of the two kept edges.
  EXPECT_EQ(kyven::bytes::to_hex(decoded->input_digest),
            "0b46165b932bdaec1915a89d08f6dbfeac2b1c015dc19857875184db881cf70b");
  // The digests are pinned as text because a round trip alone would still pass if writer and
  // reader changed the digest in the same way.
  EXPECT_EQ(kyven::bytes::to_hex(decoded->output_digest),
            "67da2676334af7f7f89d8b5af43f2afbb0dec86c51bf295670041b749a591d28");
  EXPECT_EQ(decoded->certificate.steps.size(), 1u);
  EXPECT_EQ(decoded->reduced.edges(), (std::vector<Triplet>{{0, 2, 1}, {1, 2, 2}}));
  EXPECT_EQ(bytes_of(*decoded), bytes);
}

// Every schedule, sparse and dense, with and without threshold and work
// limit: decoding the encoding gives the same artifact and the same bytes.
TEST(CollapseWireTest, RoundTripOfEverySchedule) {
  // The fixed seed makes the same graphs and points appear in every run, so a failing trial can be
  // repeated.
  std::mt19937_64 random(13);
  for (int trial = 0; trial < 30; ++trial) {
    const auto input = collapse::fixtures::random_graph(random, 9 + trial % 5, 0.6, 3);
    const auto points = collapse::fixtures::random_points(random, 8, 2, 3);
    // Trials 0, 3, 6 and so on run without a threshold; the others use 2.0 when the trial is even
    // and 3.0 when it is odd.
    const std::optional<double> threshold =
        trial % 3 == 0 ? std::optional<double>() : std::optional<double>(2.0 + trial % 2);
    std::vector<CollapsedRips> results;
    results.push_back(*collapse::execution::collapse_impl(input, threshold));
    results.push_back(*collapse::execution::collapse_impl(points, threshold));
    for (std::optional<std::uint64_t> limit : {std::optional<std::uint64_t>{}, {5}}) {
      // The prepared input is moved into the execution, so it has to be built anew for each limit.
      // The two runs here, one unlimited and one with a work limit of 5, bring each trial to four
      // results.
      auto prepared = collapse::preparation::prepare(input, threshold);
      results.push_back(*collapse::adaptive::AdaptiveExecution(std::move(*prepared), limit,
                                                               CollapseObjective::H2)
                             .run());
    }
    for (const auto& result : results) {
      const CollapseArtifact artifact = artifact_of(result);
      const Bytes bytes = bytes_of(artifact);
      auto decoded = CollapseArtifact::decode(bytes, command_limits);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
      EXPECT_EQ(*decoded, artifact);
      EXPECT_EQ(bytes_of(*decoded), bytes);
    }
  }
}

// With no edges and no steps, only the header remains. It takes 139 bytes when threshold and work
// limit are both absent; each one present adds eight, hence 139 + 8 + 8 = 155. The offsets used
// for the triangle therefore hold only while both are absent.
TEST(CollapseWireTest, EmptyArtifactSizes) {
  const auto empty = graph(2, {});
  auto plain = collapse::execution::collapse_impl(empty, std::nullopt);
  EXPECT_EQ(bytes_of(artifact_of(*plain)).size(), 139u);

  auto prepared = collapse::preparation::prepare(empty, 1.5);
  auto limited =
      collapse::adaptive::AdaptiveExecution(std::move(*prepared), 10, CollapseObjective::H1).run();
  const Bytes bytes = bytes_of(artifact_of(*limited));
  EXPECT_EQ(bytes.size(), 155u);
  auto decoded = CollapseArtifact::decode(bytes, command_limits);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->certificate.requested_threshold, 1.5);
  EXPECT_EQ(decoded->certificate.work_limit, 10u);
  EXPECT_EQ(decoded->certificate.objective, CollapseObjective::H1);
}

// The reader judges no algorithm version; that is the verifier's business.
TEST(CollapseWireTest, AlgorithmVersionIsNotJudged) {
  Bytes bytes = triangle_bytes();
  // This is the lowest byte of the version field, so the decoded version becomes exactly 7.
  // Decoding still succeeds with the stored digests untouched, which shows that the graph bindings
  // do not cover the version.
  bytes[14] = 7;
  auto decoded = CollapseArtifact::decode(bytes, command_limits);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->certificate.algorithm_version, 7u);
}

// One way to spoil a decode. The change may edit the bytes, the limits or both, and the message is
// compared in full, so rewording an error in the reader means updating it here.
struct DecodeCase {
  std::string name;
  std::function<void(Bytes&, CollapseArtifactLimits&)> change;
  std::string message;

  // gtest finds this through the argument's type and prints the case name in place of a raw dump
  // of the object.
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class CollapseDecodeTest : public testing::TestWithParam<DecodeCase> {};

// Bytes and limits are made fresh for each case, so a change cannot leak into the next one.
TEST_P(CollapseDecodeTest, FailsWithItsMessage) {
  Bytes bytes = triangle_bytes();
  CollapseArtifactLimits limits = command_limits;
  GetParam().change(bytes, limits);
  EXPECT_EQ(decode_message(bytes, limits), GetParam().message);
}

std::vector<DecodeCase> decode_cases() {
  using L = CollapseArtifactLimits;
  // Each case must get past all checks that come before the one it names. Removing the last byte,
  // for example, leaves 104 bytes after the header, still above the minimum of 89 for two edges of
  // 24 bytes and one step of 41, so the shortage is only met at the witness segment, where 15 of
  // 16 bytes remain.
  return {
      {"byte_limit", [](Bytes&, L& l) { l.max_bytes = 243; },
       "244 bytes exceed the decoder limit 243"},
      {"magic", [](Bytes& b, L&) { b[7] = 'X'; }, "wrong magic bytes"},
      {"wire_version", [](Bytes& b, L&) { b[9] = 2; }, "unsupported wire version 2"},
      {"scalar_codec", [](Bytes& b, L&) { b[10] = 0; }, "unsupported scalar codec 0"},
      {"objective_tag", [](Bytes& b, L&) { b[15] = 3; }, "unknown objective tag 3"},
      {"completeness_tag", [](Bytes& b, L&) { b[16] = 2; }, "unknown completeness tag 2"},
      {"threshold_tag", [](Bytes& b, L&) { b[17] = 2; }, "unknown optional-integer tag 2"},
      {"vertex_limit", [](Bytes&, L& l) { l.max_vertices = 2; },
       "vertex count 3 exceeds the decoder limit 2"},
      {"input_edge_limit", [](Bytes&, L& l) { l.max_edges = 2; },
       "input edge count 3 exceeds the decoder limit 2"},
      {"output_edge_limit", [](Bytes& b, L&) { put_u64(b, 42, 50000001); },
       "output edge count 50000001 exceeds the decoder limit 50000000"},
      {"work_limit_tag", [](Bytes& b, L&) { b[50] = 9; }, "unknown optional-integer tag 9"},
      {"step_limit", [](Bytes&, L& l) { l.max_steps = 0; },
       "step count 1 exceeds the decoder limit 0"},
      {"encoded_edge_limit", [](Bytes& b, L&) { put_u64(b, 131, 50000001); },
       "encoded output edge count 50000001 exceeds the decoder limit 50000000"},
      {"header_output_count", [](Bytes& b, L&) { put_u64(b, 42, 3); },
       "encoded output edge count 2 differs from header 3"},
      {"header_input_count", [](Bytes& b, L&) { put_u64(b, 34, 4); },
       "input edge count 4 differs from output 2 plus 1 steps"},
      {"records_exceed_input",
       [](Bytes& b, L&) {
         // Both counts change together so that 12 = 2 outputs + 10 steps still holds and the size
         // check is reached. The minimum is 2 * 24 + 10 * 41 = 458 bytes, while 244 - 139 = 105
         // follow the header.
         put_u64(b, 34, 12);
         put_u64(b, 123, 10);
       },
       "record counts need at least 458 bytes, only 105 remain"},
      {"record_bytes_overflow",
       [](Bytes& b, L& l) {
         // The counts again agree, 2^62 outputs plus 1 step, and the header and encoded output
         // counts match. At 24 bytes an edge, 2^62 edges need more than 64 bits can hold, so the
         // multiplication itself must be checked before any comparison with the remaining bytes.
         l = generous;
         put_u64(b, 34, (1ULL << 62) + 1);
         put_u64(b, 42, 1ULL << 62);
         put_u64(b, 131, 1ULL << 62);
       },
       "minimum record bytes overflow usize"},
      {"output_negative_zero", [](Bytes& b, L&) { put_u64(b, 163 + 16, 1ULL << 63); },
       "encoded output edge (1, 2) encodes negative zero"},
      {"output_order",
       [](Bytes& b, L&) { std::swap_ranges(b.begin() + 139, b.begin() + 163, b.begin() + 163); },
       "encoded output edges are not in ascending endpoint order"},
      {"output_endpoint", [](Bytes& b, L&) { put_u64(b, 139 + 8, 3); },
       "encoded output edge 0 has invalid endpoints (0, 3) for 3 vertices"},
      {"position_tag", [](Bytes& b, L&) { b[211] = 4; }, "unknown schedule-position tag 4"},
      {"witness_limit", [](Bytes&, L& l) { l.max_witness_segments = 0; },
       "1 witness segments exceed the decoder limit 0"},
      {"witness_bytes", [](Bytes& b, L&) { put_u64(b, 220, 1000); },
       "1000 witness segments need 16000 bytes, only 16 remain"},
      {"witness_bytes_overflow",
       [](Bytes& b, L& l) {
         // At 16 bytes a segment, 2^61 segments need 2^65 bytes. A product that wrapped would be 0
         // and seem to fit in the 16 bytes that remain.
         l = generous;
         put_u64(b, 220, 1ULL << 61);
       },
       "witness bytes overflow usize"},
      {"truncated_segment", [](Bytes& b, L&) { b.pop_back(); },
       "1 witness segments need 16 bytes, only 15 remain"},
      {"trailing", [](Bytes& b, L&) { b.push_back(0); }, "1 trailing bytes after the envelope"},
      {"input_binding", [](Bytes& b, L&) { b[59] ^= 1; }, "input graph binding does not match"},
      {"output_binding", [](Bytes& b, L&) { b[122] ^= 1; }, "output graph binding does not match"},
      {"step_value",
       [](Bytes& b, L&) { put_u64(b, 187 + 16, std::bit_cast<std::uint64_t>(2.5)); },
       "input graph binding does not match"},
      {"step_repeats_output_edge", [](Bytes& b, L&) { put_u64(b, 187 + 8, 2); },
       "reconstructed input repeats edge (0, 2)"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, CollapseDecodeTest, testing::ValuesIn(decode_cases()),
                         kyven::testing_support::CaseName());

// Every truncation and many random byte changes end in a message or a valid
// artifact, never in a crash.
TEST(CollapseWireTest, DamagedBytesNeverCrash) {
  const Bytes bytes = triangle_bytes();
  // Runs over lengths 0 to 243, so the complete encoding is left out and every prefix has to be
  // refused.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_NE(decode_message(cut, command_limits), "") << length;
  }
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::size_t> at(0, bytes.size() - 1);
  // Draws int and narrows afterwards, because the standard does not allow uint8_t as the type of
  // this distribution.
  std::uniform_int_distribution<int> value(0, 255);
  for (int trial = 0; trial < 3000; ++trial) {
    Bytes changed = bytes;
    changed[at(random)] = static_cast<std::uint8_t>(value(random));
    auto decoded = CollapseArtifact::decode(changed, command_limits);
    // Acceptance is possible: the drawn value may equal the old byte, or the byte may be one the
    // reader does not judge, such as the algorithm version. Re-encoding must then give back
    // precisely the bytes read, so that no accepted input has a second spelling.
    if (decoded) {
      EXPECT_EQ(bytes_of(*decoded), changed);
    }
  }
}

TEST(CollapseWireTest, EncodeRefusesAStaleBinding) {
  const auto input = graph(3, {{0, 1, 3}, {0, 2, 1}, {1, 2, 2}});
  CollapseArtifact artifact = artifact_of(*collapse::execution::collapse_impl(input, std::nullopt));
  // Changes the removed edge's value from 3 to 2.5 but leaves the stored input digest as it was.
  // The input graph is bound through the steps plus the output edges, so encode has to notice the
  // mismatch; the step_value case is the same change seen by the reader.
  artifact.certificate.steps[0].value = 2.5;
  auto bytes = artifact.encode();
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().message,
            "stored graph binding does not match the certificate and output graph");
  EXPECT_EQ(bytes.error().display(),
            "collapse artifact: stored graph binding does not match the certificate and output "
            "graph");
}

// The writer refuses what the reader under the same limits would refuse: the
// 244-byte triangle under a limit of 243 bytes, never under 244. Unless told,
// both take the command line's limits.
TEST(CollapseWireTest, EncodingOverTheByteLimitIsRefused) {
  const auto input = graph(3, {{0, 1, 3}, {0, 2, 1}, {1, 2, 2}});
  const CollapseArtifact artifact =
      artifact_of(*collapse::execution::collapse_impl(input, std::nullopt));
  EXPECT_EQ(kyven::collapse::wire::model::standard_collapse_limits.max_bytes,
            command_limits.max_bytes);
  // One byte too few, and nothing at all.
  for (std::uint64_t limit : {243, 0}) {
    CollapseArtifactLimits limits = command_limits;
    limits.max_bytes = limit;
    auto bytes = artifact.encode(limits);
    ASSERT_FALSE(bytes.has_value()) << limit;
    EXPECT_EQ(bytes.error().display(),
              "collapse artifact: collapse artifact exceeds its byte limit " +
                  std::to_string(limit));
    EXPECT_NE(decode_message(triangle_bytes(), limits), "");
  }
  // The limit is inclusive: exactly 244 bytes still pass, and a larger permitted size does not
  // alter what is written.
  CollapseArtifactLimits exact = command_limits;
  exact.max_bytes = 244;
  auto bytes = artifact.encode(exact);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  EXPECT_EQ(*bytes, triangle_bytes());
}

TEST(CollapseWireTest, FromResultChecksTheOutputCount) {
  const auto input = graph(3, {{0, 1, 3}, {0, 2, 1}, {1, 2, 2}});
  auto result = *collapse::execution::collapse_impl(input, std::nullopt);
  // The collapse keeps two of the three edges, so a recorded count of 3 contradicts the graph held
  // in the same result.
  result.certificate.output_edge_count = 3;
  auto artifact = CollapseArtifact::from_result(result);
  ASSERT_FALSE(artifact.has_value());
  EXPECT_EQ(artifact.error().message, "certificate records 3 output edges, graph has 2");
}

// An edge list with the message for its first fault; an empty message marks a valid list.
struct EdgeListCase {
  std::string name;
  std::vector<Triplet> edges;
  std::string message;

  friend void PrintTo(const EdgeListCase& c, std::ostream* os) { *os << c.name; }
};

class CollapseEdgeListTest : public testing::TestWithParam<EdgeListCase> {};

TEST_P(CollapseEdgeListTest, FirstFaultIsReported) {
  // With 4 vertices the valid endpoints are 0 to 3. The last argument is the noun that begins each
  // message, which is why these texts say "output" where the decode cases say "encoded output".
  auto valid = collapse::wire::validation::validate_edges(4, GetParam().edges, "output");
  EXPECT_EQ(valid ? std::string() : valid.error().message, GetParam().message);
}

using kyven::testing_support::inf;
using kyven::testing_support::nan;

// An edge needs its smaller endpoint first, a finite value that is not negative, and a place
// strictly after the edge before it. Zero is allowed but negative zero is not, though the two
// compare equal: their bits differ, and so would the digests of otherwise equal graphs. An equal
// neighbour is reported as a repeat, a smaller one as wrong order.
INSTANTIATE_TEST_SUITE_P(
    Cases, CollapseEdgeListTest,
    testing::ValuesIn(std::vector<EdgeListCase>{
        {"valid", {{0, 1, 0.0}, {0, 3, 2}, {1, 2, 1}}, ""},
        {"reversed_endpoints", {{1, 0, 1}}, "output edge 0 has invalid endpoints (1, 0) for 4 vertices"},
        {"vertex_out_of_range", {{0, 1, 1}, {2, 4, 1}},
         "output edge 1 has invalid endpoints (2, 4) for 4 vertices"},
        {"negative", {{0, 1, -0.5}}, "output edge (0, 1) has invalid value -0.5"},
        {"infinite", {{0, 1, inf}}, "output edge (0, 1) has invalid value inf"},
        {"nan", {{0, 1, nan}}, "output edge (0, 1) has invalid value NaN"},
        {"negative_zero", {{0, 1, -0.0}}, "output edge (0, 1) encodes negative zero"},
        {"repeated", {{0, 1, 1}, {0, 1, 2}}, "output repeats edge (0, 1)"},
        {"descending", {{0, 2, 1}, {0, 1, 1}}, "output edges are not in ascending endpoint order"},
    }),
    kyven::testing_support::CaseName());

// Each EXPECT_NE changes one thing: the vertex count, the order of the edges, or the sign bit of a
// zero. The last line passes a copy to show that the digest depends on contents and not on where
// the vector lives.
TEST(CollapseWireTest, GraphDigestCoversCountOrderAndBits) {
  namespace primitives = collapse::wire::primitives;
  const std::vector<Triplet> edges{{0, 1, 1}, {1, 2, 0.0}};
  const auto digest = primitives::graph_digest(3, edges);
  EXPECT_NE(digest, primitives::graph_digest(4, edges));
  EXPECT_NE(digest, primitives::graph_digest(3, std::vector<Triplet>{{1, 2, 0.0}, {0, 1, 1}}));
  EXPECT_NE(digest, primitives::graph_digest(3, std::vector<Triplet>{{0, 1, 1}, {1, 2, -0.0}}));
  EXPECT_EQ(digest, primitives::graph_digest(3, std::vector<Triplet>(edges)));
}

}  // namespace
