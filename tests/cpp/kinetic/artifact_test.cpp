/*
 * Checks the stored form of a kinetic zigzag: its byte layout, its digest and its refusal of
 * contents that a replay does not reproduce. artifact_of builds an artifact from moving edges,
 * ZigzagBytes decodes the encoded bytes independently, and same_fields compares the two. The
 * change tests alter a verified artifact and expect verify and encode to fail alike, since encode
 * replays as well. The last tests cover the byte limit and errors raised by the replay itself.
 */
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>

#include "bytes/digest.hpp"
#include "fixtures.hpp"
#include "kinetic/artifact/model.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"

namespace {

using namespace kyven::kinetic_test;
using kyven::kinetic::KineticFiltration;
using kyven::kinetic::artifact::KineticZigzagArtifact;
using kyven::kinetic::artifact::KineticZigzagIntervalClaim;
using kyven::kinetic::artifact::KineticZigzagLimits;
using kyven::testing_support::error_message;

// Runs over the times 0 to 4. build gives a pair, of which the artifact is the first part.
// Failures are noted with EXPECT because the function returns a value, which rules out gtest's
// ASSERT macros.
KineticZigzagArtifact artifact_of(std::uint64_t n, std::vector<KineticEdge> edges, double scale,
                                  std::uint64_t dimension = 1, std::uint32_t p = 3) {
  auto f = KineticFiltration::create(n, std::move(edges), {}, 0.0, 4.0);
  EXPECT_TRUE(f.has_value());
  auto built = KineticZigzagArtifact::build(*f, dimension, p, {}, scale);
  EXPECT_TRUE(built.has_value()) << built.error().message();
  return std::move(built->first);
}

// A square whose sides and diagonal move through the scale 1.
std::vector<KineticEdge> moving_square() {
  // An edge is given by its ends, intercept and velocity. With scale 1, edge (1, 2) reaches it at
  // 0.5 * t = 1, t = 2, edge (0, 3) comes down to it at the same time, and the diagonal follows at
  // 1.75 - 0.25 * t = 1, t = 3. The other two stay at 0.5.
  return {{1, 0, 0.5, 0.0}, {1, 2, 0.0, 0.5}, {2, 3, 0.5, 0.0}, {0, 3, 2.0, -0.5}, {0, 2, 1.75, -0.25}};
}

// The test's own reading of "KYVENZZ" bytes, field by field.
class ZigzagBytes {
 public:
  // Keeps a reference, so the byte vector has to outlive the reader.
  explicit ZigzagBytes(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  // Integers are stored with the high byte first: the bytes 1 and 2 read as 1 * 256 + 2 = 258.
  // Reading past the end throws, because at checks the index.
  std::uint64_t take(int width) {
    std::uint64_t value = 0;
    for (int k = 0; k < width; ++k) value = value << 8 | bytes_.at(at_++);
    return value;
  }
  // A double is stored as its 64-bit pattern, so it comes back exactly.
  double real() { return std::bit_cast<double>(take(8)); }
  // A list is an 8-byte count followed by that many 8-byte values.
  std::vector<std::uint64_t> counted() {
    std::vector<std::uint64_t> values(take(8));
    for (auto& value : values) value = take(8);
    return values;
  }
  // The order of the reads is the layout itself, so a field added to the format needs its read at
  // the same place here.
  KineticZigzagArtifact artifact() {
    KineticZigzagArtifact a;
    // The magic is 8 bytes long with its final NUL, hence the explicit length when it is compared.
    const std::string magic(bytes_.begin(), bytes_.begin() + 8);
    EXPECT_EQ(magic, std::string("KYVENZZ\0", 8));
    at_ = 8;
    EXPECT_EQ(take(2), 1u);
    EXPECT_EQ(take(1), 1u);
    a.n = take(8);
    a.edges.resize(take(8));
    for (auto& e : a.edges) {
      e.u = take(8);
      e.v = take(8);
      e.intercept = real();
      e.velocity = real();
    }
    a.start = real();
    a.end = real();
    a.dimension = take(8);
    a.scale = real();
    a.modulus = static_cast<std::uint32_t>(take(4));
    a.persistent_ties = take(8);
    a.node_ranks = counted();
    a.node_edges = counted();
    a.arrow_ranks = counted();
    a.generalized_ranks = counted();
    a.claims.resize(take(8));
    for (auto& c : a.claims) {
      c.start = take(8);
      c.end = take(8);
      c.multiplicity = take(8);
    }
    for (auto& b : a.digest.bytes) b = static_cast<std::uint8_t>(take(1));
    // Nothing may be left over after the digest.
    EXPECT_EQ(at_, bytes_.size());
    return a;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// Compares field by field. A field missing from this list could be lost in encoding without the
// round trip noticing.
bool same_fields(const KineticZigzagArtifact& a, const KineticZigzagArtifact& b) {
  return a.n == b.n && a.edges == b.edges && a.start == b.start && a.end == b.end &&
         a.dimension == b.dimension && a.scale == b.scale && a.modulus == b.modulus &&
         a.persistent_ties == b.persistent_ties && a.node_ranks == b.node_ranks &&
         a.node_edges == b.node_edges && a.arrow_ranks == b.arrow_ranks &&
         a.generalized_ranks == b.generalized_ranks && a.claims == b.claims && a.digest == b.digest;
}

TEST(KineticZigzagArtifactWire, EveryFieldReadsBackAndTheDigestCoversThePayload) {
  const auto artifact = artifact_of(4, moving_square(), 1.0);
  const std::size_t nodes = artifact.node_ranks.size();
  ASSERT_GT(nodes, 1u);
  EXPECT_EQ(artifact.node_edges.size(), nodes);
  // One arrow joins each pair of neighbouring nodes, and the generalized ranks have an entry for
  // each ordered pair of nodes.
  EXPECT_EQ(artifact.arrow_ranks.size(), nodes - 1);
  EXPECT_EQ(artifact.generalized_ranks.size(), nodes * nodes);
  EXPECT_EQ(artifact.edges.front().u, 0u);  // (1, 0) normalised
  auto bytes = artifact.encode({});
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  EXPECT_TRUE(same_fields(ZigzagBytes(*bytes).artifact(), artifact));

  const auto payload = KineticZigzagArtifact::encode_payload(artifact);
  // The encoding is the payload followed by the 32 bytes of the digest.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->end() - 32), payload);
  // The digest is taken over this tag and then the payload, not the payload alone, and it does not
  // cover itself.
  std::vector<std::uint8_t> tagged{'k', 'y', 'v', 'e', 'n', '-', 'k', 'i', 'n', 'e', 't', 'i',
                                   'c', '-', 'z', 'i', 'g', 'z', 'a', 'g', '-', 'v', '1'};
  tagged.insert(tagged.end(), payload.begin(), payload.end());
  EXPECT_EQ(artifact.digest, kyven::bytes::sha256(tagged));
  EXPECT_EQ(KineticZigzagArtifact::compute_digest(artifact), artifact.digest);
  // P = 27 + 32m: the fields after the edges start there.
  EXPECT_EQ(payload.size(), 27 + 32 * 5 + 44 + 8 * (4 + 2 * nodes + nodes - 1 + nodes * nodes) +
                                8 + 24 * artifact.claims.size());
}

TEST(KineticZigzagArtifactWire, NoEventGivesOneNode) {
  // Both edges stay at 0.5, below the scale 1, so nothing changes between the start and the end.
  // The three points are then connected throughout, which gives rank 1 in dimension 0 and a single
  // claim from node 0 to node 0.
  const auto artifact = artifact_of(3, {{0, 1, 0.5, 0.0}, {1, 2, 0.5, 0.0}}, 1.0, 0, 2);
  EXPECT_EQ(artifact.node_ranks, (std::vector<std::uint64_t>{1}));
  EXPECT_TRUE(artifact.arrow_ranks.empty());
  EXPECT_EQ(artifact.generalized_ranks, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(artifact.claims, (std::vector<KineticZigzagIntervalClaim>{{0, 0, 1}}));
  EXPECT_EQ(artifact.persistent_ties, 1u);
}

struct ChangeCase {
  std::string name;
  std::function<void(KineticZigzagArtifact&)> change;
};

class KineticZigzagArtifactChanges : public testing::TestWithParam<ChangeCase> {};

// The artifact is verified before the change too, so a later failure can come from nothing but the
// change.
TEST_P(KineticZigzagArtifactChanges, FailVerificationAndEncoding) {
  auto artifact = artifact_of(4, moving_square(), 1.0);
  ASSERT_TRUE(KineticZigzagArtifact::verify(artifact, {}).has_value());
  GetParam().change(artifact);
  EXPECT_EQ(error_message(KineticZigzagArtifact::verify(artifact, {})),
            "kinetic zigzag differs from exact replay");
  EXPECT_EQ(error_message(artifact.encode({})),
            "kinetic zigzag differs from exact replay");
}

// The changed inputs stay usable, such as the prime 5 as modulus, so the replay runs through and
// it is the comparison that fails. The two entries that swap edges or ends describe the same
// graph: the stored order matters as well.
INSTANTIATE_TEST_SUITE_P(
    Table, KineticZigzagArtifactChanges,
    testing::Values(
        ChangeCase{"node_rank", [](auto& a) { a.node_ranks[0] += 1; }},
        ChangeCase{"node_edges", [](auto& a) { a.node_edges.back() += 1; }},
        ChangeCase{"arrow_rank", [](auto& a) { a.arrow_ranks[0] ^= 1; }},
        ChangeCase{"generalized_rank", [](auto& a) { a.generalized_ranks[1] += 1; }},
        ChangeCase{"claim", [](auto& a) { a.claims.push_back({0, 0, 1}); }},
        ChangeCase{"scale", [](auto& a) { a.scale = 1.0625; }},
        ChangeCase{"edge_coefficient", [](auto& a) { a.edges[4].intercept = 0.625; }},
        ChangeCase{"edges_out_of_key_order", [](auto& a) { std::swap(a.edges[0], a.edges[1]); }},
        ChangeCase{"edge_not_normalised", [](auto& a) { std::swap(a.edges[0].u, a.edges[0].v); }},
        ChangeCase{"modulus", [](auto& a) { a.modulus = 5; }},
        ChangeCase{"dimension", [](auto& a) { a.dimension = 0; }},
        ChangeCase{"ties", [](auto& a) { a.persistent_ties = 7; }},
        ChangeCase{"digest", [](auto& a) { a.digest.bytes[5] ^= 1; }}),
    kyven::testing_support::CaseName{});

TEST(KineticZigzagArtifactWire, ByteLimitOneBelowFailsEqualPasses) {
  const auto artifact = artifact_of(4, moving_square(), 1.0);
  // The limit counts the whole encoding, the payload and the 32 digest bytes, and is inclusive.
  const std::uint64_t length = KineticZigzagArtifact::encode_payload(artifact).size() + 32;
  KineticZigzagLimits limits;
  limits.max_bytes = length;
  auto bytes = artifact.encode(limits);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), length);
  limits.max_bytes = length - 1;
  EXPECT_EQ(error_message(artifact.encode(limits)),
            "kinetic zigzag artifact exceeds its byte limit");
}

TEST(KineticZigzagArtifactWire, ReplayFailuresComeBackUnchanged) {
  auto artifact = artifact_of(4, moving_square(), 1.0);
  // The start now lies after the end, 4.0, so the replay stops with its own message before there
  // is anything to compare.
  artifact.start = 5.0;
  EXPECT_EQ(error_message(KineticZigzagArtifact::verify(artifact, {})),
            "kinetic times must be finite with start below end");
  artifact = artifact_of(4, moving_square(), 1.0);
  KineticZigzagLimits narrow;
  // The moving square needs more than one node, so the replay run by encode meets this limit and
  // its error is passed on.
  narrow.zigzag.nodes = 1;
  EXPECT_EQ(error_message(artifact.encode(narrow)),
            "zigzag node count must be in 1..=1");
}

}  // namespace
