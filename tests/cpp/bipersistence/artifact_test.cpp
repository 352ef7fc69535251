/*
 * Tests how a bipersistence artifact is built, given claims, encoded, decoded and verified by
 * replay. One helper builds an artifact together with its module and records rectangles, a region,
 * class atlases and a circular family; a small artifact made this way is shared by many tests,
 * which copy it before changing it. The byte layout is checked by a separate reader that walks the
 * encoding in step with the artifact's fields. Refusals are provoked in two ways: by damaging
 * encoded bytes, and by changing fields and recomputing the digest so that the later checks have
 * to answer. The remaining tests cover limits, replacement of claims, cancellation and fuzzing
 * seeds.
 */
#include "bipersistence/artifact/model.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "bipersistence/artifact/build.hpp"
#include "bipersistence/artifact/wire/format.hpp"
#include "bipersistence/fixtures.hpp"
#include "bytes/digest.hpp"
#include "core/cancel.hpp"

namespace {

using namespace kyven::bipersistence_test;
using namespace kyven::bipersistence::artifact;
using kyven::bipersistence::BipersistenceRegion;
using kyven::bipersistence::BipersistenceTerm;
using kyven::bipersistence::CohomologyClassAtlas;
using kyven::bipersistence::ExtensionKind;
using Bytes = std::vector<std::uint8_t>;

const BipersistenceArtifactLimits standard{};
// Comparing against this text instead of testing for success makes a failed expectation print the
// actual refusal.
const std::string ok(kyven::testing_support::succeeded);

// An artifact with every claim kind and the module it was built with.
struct Recorded {
  BipersistenceArtifact artifact;
  std::optional<BipersistenceModule> module;
  // The first class atlas recorded, which is also the one the circular family belongs to. An empty
  // extension list means that none has been stored yet.
  CohomologyClassAtlas atlas;
};

// Records the claims in an order the library requires: a circular family is refused unless its
// class atlas is already in the artifact. The grid needs at least two minimum degrees, because the
// corners below use the degree indices 1 and D - 2. With every_class false, the loop stops after
// the first node of nonzero rank.
Recorded recorded(const kyven::Result<DegreeRipsBifiltration>& bifiltration, std::uint32_t p, bool every_class) {
  EXPECT_TRUE(bifiltration.has_value());
  auto built = BipersistenceArtifact::build(*bifiltration, p, standard);
  EXPECT_TRUE(built.has_value()) << error_message(built);
  Recorded r{std::move(built->first), std::move(built->second), {}};
  BipersistenceModule& module = *r.module;
  const std::uint64_t S = module.scales().size(), D = module.minimum_degrees().size();
  EXPECT_EQ(error_message(record_rectangle(r.artifact, module, {0, 0}, {S - 1, D - 1}, standard)), ok);
  // On a grid of two scales and two degrees the first rectangle runs from {0, 0} to {1, 1}, and
  // this one shrinks to the single grade {1, 1}. They also stand in this order in the artifact,
  // which the tests that edit rectangles[0] and rectangles[1] rely on.
  EXPECT_EQ(error_message(record_rectangle(r.artifact, module, {S - 1, 1}, {S - 1, D - 1}, standard)), ok);
  // On the two-by-two grid these grades are {1, 1} and {1, 0}.
  auto region = BipersistenceRegion::create({{S - 1, D - 1}, {S - 1, D - 2}});
  EXPECT_EQ(error_message(record_region(r.artifact, module, *region, standard)), ok);
  kyven::circular::model::CircularCoordinateOptions options;
  for (const auto& node : module.nodes()) {
    // The class asked for below is the basis element 0 with coefficient 1, which exists only where
    // the rank is at least one.
    if (node.rank == 0) continue;
    auto atlas = module.class_atlas(node.grade, std::vector<BipersistenceTerm>{{0, 1}});
    EXPECT_TRUE(atlas.has_value());
    EXPECT_EQ(error_message(record_class_atlas(r.artifact, module, *atlas, standard)), ok);
    // True only until the first atlas is kept, so an artifact gets one circular family however
    // many atlases are recorded.
    if (r.atlas.extensions.empty()) {
      r.atlas = *atlas;
      EXPECT_EQ(error_message(record_circular_family(r.artifact, module, *atlas, options, standard)), ok);
    }
    if (!every_class) break;
  }
  return r;
}

// The four-cycle on the scales 0, 1 and the minimum degrees 2, 0: small
// enough to corrupt byte by byte.
kyven::Result<DegreeRipsBifiltration> small_bifiltration() {
  return DegreeRipsBifiltration::from_graph_on_grid(four_cycle(), {0.0, 1.0}, {2, 0}, DegreeRipsParameters{});
}

// Built on the first call and shared afterwards. The reference is const, so a test that changes
// the artifact works on a copy; the fixed address also lets a test recognise this record by
// pointer.
const Recorded& small() {
  static const Recorded r = recorded(small_bifiltration(), 5, false);
  return r;
}

// A refused encoding is reported as a failure and returned as an empty byte string, so the caller
// goes on with something it can inspect.
Bytes encoded(const BipersistenceArtifact& a, const BipersistenceArtifactLimits& limits = standard) {
  auto bytes = a.encode(limits);
  EXPECT_TRUE(bytes.has_value()) << error_message(bytes);
  return bytes ? *bytes : Bytes{};
}

// A reader of the layout written apart from the library's, field by field.
struct Plain {
  // Held by reference, so the bytes must outlive the reader.
  const Bytes& b;
  // Offset of the next unread byte. Each read advances it, and the layout check also moves it by
  // hand over the parts it compares in one piece.
  std::size_t at = 0;
  // Reads a big-endian number of up to eight bytes: 01 02 gives 1 << 8 | 2 = 258. Access goes
  // through at, so reading past the end throws instead of returning stray memory.
  std::uint64_t n(int width) {
    std::uint64_t v = 0;
    for (int k = 0; k < width; ++k) v = v << 8 | b.at(at++);
    return v;
  }
  std::uint64_t u64() { return n(8); }
  double f64() { return std::bit_cast<double>(u64()); }
  Bigrade grade() {
    const std::uint64_t s = u64();
    return {s, u64()};
  }
  // A list of terms is an eight-byte count followed by twelve bytes per term, eight for the index
  // and four for the coefficient. Two terms therefore take 8 + 24 = 32 bytes, a size the offset
  // arithmetic in StructuralRefusals depends on.
  std::vector<BipersistenceTerm> terms() {
    std::vector<BipersistenceTerm> t(u64());
    for (auto& term : t) {
      term.index = u64();
      term.coefficient = static_cast<std::uint32_t>(n(4));
    }
    return t;
  }
  std::array<std::uint8_t, 32> digest() {
    std::array<std::uint8_t, 32> d;
    for (auto& byte : d) byte = static_cast<std::uint8_t>(n(1));
    return d;
  }
  std::vector<Bigrade> grades() {
    std::vector<Bigrade> g(u64());
    for (auto& x : g) x = grade();
    return g;
  }
};

// Comparing bit patterns tells 0.0 from -0.0 and lets equal NaN patterns match, neither of which
// == on doubles does.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Fields must be read in exactly the order they are written, since the format has no markers
// between them and one wrong width shifts what follows. The counts use ASSERT because the loops
// run over the artifact's own lists; after a differing count the later comparisons would mean
// nothing. Such a failure leaves this helper only, and the calling test continues.
void expect_layout(const Bytes& b, const BipersistenceArtifact& a) {
  Plain in{b};
  // The length 8 is given explicitly because the eighth character is a zero byte, at which a
  // string made from the bare literal would end.
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), std::string("KYVENBP\0", 8));
  in.at = 8;
  EXPECT_EQ(in.n(2), 1u);
  EXPECT_EQ(in.n(1), 1u);
  EXPECT_EQ(in.u64(), a.vertex_count);
  ASSERT_EQ(in.u64(), a.source_edges.size());
  for (const auto& e : a.source_edges) {
    EXPECT_EQ(in.u64(), e.u);
    EXPECT_EQ(in.u64(), e.v);
    EXPECT_EQ(in.u64(), bits(e.weight));
  }
  EXPECT_EQ(in.u64(), bits(a.threshold));
  EXPECT_EQ(in.n(4), a.modulus);
  ASSERT_EQ(in.u64(), a.scales.size());
  for (double s : a.scales) EXPECT_EQ(in.u64(), bits(s));
  ASSERT_EQ(in.u64(), a.minimum_degrees.size());
  for (auto m : a.minimum_degrees) EXPECT_EQ(in.u64(), m);
  ASSERT_EQ(in.u64(), a.nodes.size());
  for (const auto& node : a.nodes) {
    EXPECT_EQ(in.grade(), node.grade);
    EXPECT_EQ(in.digest(), node.digest.bytes);
    EXPECT_EQ(in.u64(), node.rank);
  }
  ASSERT_EQ(in.u64(), a.maps.size());
  for (const auto& map : a.maps) {
    EXPECT_EQ(in.grade(), map.lower);
    EXPECT_EQ(in.grade(), map.upper);
    // The digests come in the opposite order to the grades: lower grade, upper grade, then upper
    // digest, lower digest.
    EXPECT_EQ(in.digest(), map.upper_digest.bytes);
    EXPECT_EQ(in.digest(), map.lower_digest.bytes);
    EXPECT_EQ(in.u64(), map.rank);
    ASSERT_EQ(in.u64(), map.columns.size());
    for (const auto& column : map.columns) {
      EXPECT_EQ(in.u64(), column.index);
      EXPECT_EQ(in.terms(), column.terms);
    }
  }
  ASSERT_EQ(in.u64(), a.rectangles.size());
  for (const auto& r : a.rectangles) {
    EXPECT_EQ(in.grade(), r.lower);
    EXPECT_EQ(in.grade(), r.upper);
    EXPECT_EQ(in.u64(), r.rank);
  }
  ASSERT_EQ(in.u64(), a.regions.size());
  for (const auto& r : a.regions) {
    EXPECT_EQ(in.grades(), r.grades);
    EXPECT_EQ(in.u64(), r.rank);
  }
  ASSERT_EQ(in.u64(), a.class_atlases.size());
  for (const auto& atlas : a.class_atlases) {
    EXPECT_EQ(in.grade(), atlas.base);
    EXPECT_EQ(in.terms(), atlas.class_terms);
    ASSERT_EQ(in.u64(), atlas.extensions.size());
    for (const auto& e : atlas.extensions) {
      EXPECT_EQ(in.grade(), e.grade);
      // Kinds are stored as the enum value plus one, which leaves 0 as an invalid code.
      EXPECT_EQ(in.n(1), static_cast<std::uint64_t>(e.kind) + 1);
      EXPECT_EQ(in.terms(), e.coordinates);
      ASSERT_EQ(in.u64(), e.ambiguity.size());
      for (const auto& row : e.ambiguity) EXPECT_EQ(in.terms(), row);
    }
    ASSERT_EQ(in.u64(), atlas.regions.size());
    for (const auto& r : atlas.regions) {
      EXPECT_EQ(in.u64(), r.index);
      EXPECT_EQ(in.n(1), static_cast<std::uint64_t>(r.kind) + 1);
      EXPECT_EQ(in.u64(), r.ambiguity_dimension);
      EXPECT_EQ(in.grades(), r.grades);
    }
  }
  ASSERT_EQ(in.u64(), a.circular_families.size());
  for (const auto& f : a.circular_families) {
    EXPECT_EQ(in.grade(), f.base);
    EXPECT_EQ(in.terms(), f.class_terms);
    EXPECT_EQ(in.u64(), bits(f.tolerance));
    EXPECT_EQ(in.u64(), f.max_iterations);
    ASSERT_EQ(in.u64(), f.entries.size());
    for (const auto& e : f.entries) {
      EXPECT_EQ(in.grade(), e.grade);
      EXPECT_EQ(in.n(1), static_cast<std::uint64_t>(e.kind) + 1);
      // The flag says whether a nested artifact follows. With 1 come its length and its bytes;
      // with 0 the next entry starts at once, which is why the loop continues without reading a
      // length.
      ASSERT_EQ(in.n(1), e.artifact ? 1u : 0u);
      if (!e.artifact) continue;
      ASSERT_EQ(in.u64(), e.artifact->size());
      EXPECT_EQ(Bytes(b.begin() + in.at, b.begin() + in.at + e.artifact->size()), *e.artifact);
      EXPECT_EQ(std::string(e.artifact->begin(), e.artifact->begin() + 8), std::string("KYVENCC\0", 8));
      // The nested bytes were compared as a block above, without the reader, so the offset has to
      // be moved past them here.
      in.at += e.artifact->size();
    }
  }
  // Exactly the 32 digest bytes may remain after the last family. Stopping here on a mismatch also
  // keeps the final comparison inside the buffer.
  ASSERT_EQ(in.at + 32, b.size());
  // The digest is the SHA-256 of this tag followed by the payload, without the digest itself. The
  // tag is not stored in the artifact and has no terminating zero.
  Bytes tagged{'k', 'y', 'v', 'e', 'n', '-', 'b', 'i', 'p', 'e', 'r', 's', 'i', 's', 't', 'e', 'n', 'c', 'e', '-', 'v', '1'};
  tagged.insert(tagged.end(), b.begin(), b.begin() + in.at);
  EXPECT_EQ(kyven::bytes::sha256(tagged).bytes, a.digest.bytes);
  EXPECT_TRUE(std::equal(a.digest.bytes.begin(), a.digest.bytes.end(), b.begin() + in.at));
}

void expect_same(const BipersistenceArtifact& a, const BipersistenceArtifact& b) {
  EXPECT_EQ(a.vertex_count, b.vertex_count);
  EXPECT_TRUE(same_edges(a.source_edges, b.source_edges));
  // Floating-point fields are compared by bits, so that a decode that turned -0.0 into 0.0 would
  // show.
  EXPECT_EQ(bits(a.threshold), bits(b.threshold));
  EXPECT_EQ(a.modulus, b.modulus);
  EXPECT_TRUE(same_floats(a.scales, b.scales));
  EXPECT_EQ(a.minimum_degrees, b.minimum_degrees);
  EXPECT_EQ(a.nodes, b.nodes);
  EXPECT_EQ(a.maps, b.maps);
  EXPECT_EQ(a.rectangles, b.rectangles);
  EXPECT_EQ(a.regions, b.regions);
  EXPECT_EQ(a.class_atlases, b.class_atlases);
  // The loop below indexes both lists by the length of the first, so unequal lengths must end the
  // comparison here.
  ASSERT_EQ(a.circular_families.size(), b.circular_families.size());
  for (std::size_t k = 0; k < a.circular_families.size(); ++k)
    EXPECT_TRUE(same_family(a.circular_families[k], b.circular_families[k]));
  EXPECT_EQ(a.digest, b.digest);
}

TEST(ArtifactTest, FreshArtifact) {
  auto bifiltration = DegreeRipsBifiltration::from_graph(four_cycle(), DegreeRipsParameters{});
  ASSERT_TRUE(bifiltration.has_value());
  auto built = BipersistenceArtifact::build(*bifiltration, 3, standard);
  ASSERT_TRUE(built.has_value());
  const auto& a = built->first;
  // Building records nodes and maps but no claims; the four claim lists start empty, and the
  // digest must already match that state.
  EXPECT_TRUE(a.rectangles.empty() && a.regions.empty() && a.class_atlases.empty() &&
              a.circular_families.empty());
  EXPECT_EQ(a.digest, wire::compute_digest(a));
  EXPECT_EQ(a.source_edges.size(), 4u);
  const Bytes bytes = encoded(a);
  expect_layout(bytes, a);
  auto decoded = BipersistenceArtifact::decode(bytes, standard);
  ASSERT_TRUE(decoded.has_value()) << error_message(decoded);
  expect_same(*decoded, a);
}

TEST(ArtifactTest, RoundTripsWithEveryClaimKind) {
  // With every_class true an atlas is recorded at each node of nonzero rank, which is meant to
  // bring up the three extension kinds counted below. The small artifact stops at its first such
  // node and is not held to that count.
  const Recorded every =
      recorded(DegreeRipsBifiltration::from_graph(family_loops(), DegreeRipsParameters{}), 47, true);
  for (const Recorded* r : {&small(), &every}) {
    const auto& a = r->artifact;
    ASSERT_EQ(a.rectangles.size(), 2u);
    ASSERT_EQ(a.regions.size(), 1u);
    ASSERT_FALSE(a.class_atlases.empty());
    ASSERT_EQ(a.circular_families.size(), 1u);
    const Bytes bytes = encoded(a);
    expect_layout(bytes, a);
    auto decoded = BipersistenceArtifact::decode(bytes, standard);
    ASSERT_TRUE(decoded.has_value()) << error_message(decoded);
    expect_same(*decoded, a);
    // Encoding the decoded artifact must give the same bytes again, so nothing is lost or
    // reordered on the way.
    EXPECT_EQ(encoded(*decoded), bytes);
    if (r != &small()) {
      std::set<ExtensionKind> kinds;
      for (const auto& atlas : a.class_atlases)
        for (const auto& e : atlas.extensions) kinds.insert(e.kind);
      EXPECT_EQ(kinds.size(), 3u);
    }
  }
}

// What a decode of damaged bytes may say.
const std::set<std::string> decode_messages{
    "bipersistence artifact is truncated or exceeds its byte limit",
    "unsupported bipersistence artifact",
    "truncated bipersistence artifact",
    "a bipersistence rectangle needs comparable corners",
    "invalid bipersistence class-extension kind",
    "invalid nested circular coordinate flag",
    "trailing bytes follow the bipersistence artifact",
    "bipersistence artifact digest differs from its content",
    "bipersistence artifact encoding is not canonical",
    "bipersistence derived claims are not canonical or exceed their limits",
    "bipersistence module differs from the artifact claim",
    "a bipersistence region needs at least one grade",
    "bipersistence region grades must be distinct",
};

// Count refusals carry the limit as a number, as in "bipersistence rectangle count exceeds its
// limit 1", so they are matched by their fixed parts and not listed in the set.
bool known_refusal(const std::string& message) {
  return decode_messages.contains(message) || (message.starts_with("bipersistence ") &&
                                               message.find(" exceeds its limit ") != std::string::npos);
}

TEST(ArtifactTest, EveryByteChangeAndTruncationIsRefused) {
  const Bytes good = encoded(small().artifact);
  // A changed vertex count would otherwise build graphs of up to a million
  // vertices; it is refused at the reader's vertex limit instead.
  auto limits = standard;
  limits.bifiltration.vertices = 64;
  // Refusals that are not in the known list are collected without failing the test. The set keeps
  // each text once, however many changes lead to it.
  std::set<std::string> other;
  // An accepted change is the failure here; a refusal only has its message sorted into known or
  // other.
  auto check = [&](const Bytes& bad, std::size_t at) {
    auto decoded = BipersistenceArtifact::decode(bad, limits);
    if (decoded) {
      ADD_FAILURE() << "accepted a change at byte " << at;
    } else if (!known_refusal(decoded.error().message())) {
      other.insert(decoded.error().message());
    }
  };
  for (std::size_t at = 0; at < good.size(); ++at) {
    // The two masks flip the lowest and the highest bit. XOR with a nonzero mask always changes
    // the byte, so none of these inputs equals the good one.
    for (std::uint8_t flip : {0x01, 0x80}) {
      Bytes bad = good;
      bad[at] ^= flip;
      check(bad, at);
    }
    // The first 27 bytes hold the magic, the two short header fields, the vertex count and the
    // edge count (8 + 2 + 1 + 8 + 8). The remaining 13 reach into the first edge. These bytes are
    // tried with each other value, not just two flips.
    if (at < 40) {
      for (int value = 0; value < 256; ++value) {
        // The original value would give back the good bytes, which decode and would be reported as
        // an accepted change.
        if (value == good[at]) continue;
        Bytes bad = good;
        bad[at] = static_cast<std::uint8_t>(value);
        check(bad, at);
      }
    }
    // Takes the first at bytes, so the lengths run from the empty input to one byte short of the
    // whole.
    check(Bytes(good.begin(), good.begin() + at), at);
  }
  // A damaged graph or grid is refused by the construction it reaches.
  for (const auto& message : other) {
    EXPECT_FALSE(message.empty());
    RecordProperty("construction refusal", message);
  }
}

TEST(ArtifactTest, StructuralRefusals) {
  const Bytes good = encoded(small().artifact);
  auto message = [](const Bytes& b, const BipersistenceArtifactLimits& limits = standard) {
    return error_message(BipersistenceArtifact::decode(b, limits));
  };
  // A digest alone takes 32 bytes, so 31 fail on length before anything is read. With 32 zero
  // bytes the length passes and the header is refused instead.
  EXPECT_EQ(message(Bytes(31, 0)), "bipersistence artifact is truncated or exceeds its byte limit");
  EXPECT_EQ(message(Bytes(32, 0)), "unsupported bipersistence artifact");
  auto limited = standard;
  // One byte below the real size, so the limit refuses an encoding that is otherwise valid.
  limited.bytes = good.size() - 1;
  EXPECT_EQ(message(good, limited), "bipersistence artifact is truncated or exceeds its byte limit");
  Bytes longer = good;
  longer.push_back(0);
  EXPECT_EQ(message(longer), "trailing bytes follow the bipersistence artifact");
  EXPECT_EQ(message(Bytes(good.begin(), good.end() - 1)), "truncated bipersistence artifact");

  // Counts at their limits pass, one below fails.
  const auto& a = small().artifact;
  // Three limits are set to the artifact's own counts, which must still pass. Each later case
  // starts from this copy and lowers one of them, so the message can come only from that limit.
  // With two rectangles the lowered limit is 1.
  auto exact = standard;
  exact.rectangles = a.rectangles.size();
  exact.module.nodes = a.nodes.size();
  exact.source_edges = a.source_edges.size();
  EXPECT_EQ(message(good, exact), "<succeeded>");
  auto tight = exact;
  tight.rectangles -= 1;
  EXPECT_EQ(message(good, tight), fmt::format("bipersistence rectangle count exceeds its limit {}", tight.rectangles));
  tight = exact;
  tight.source_edges -= 1;
  EXPECT_EQ(message(good, tight), fmt::format("bipersistence source edge count exceeds its limit {}", tight.source_edges));

  // Offsets of the first rectangle's upper scale, the first extension's kind
  // and the first family entry's flag, found by writing the artifact
  // without the later parts.
  auto payload_size = [](BipersistenceArtifact a, int keep) {
    if (keep < 4) a.circular_families.clear();
    if (keep < 3) a.class_atlases.clear();
    if (keep < 2) a.regions.clear();
    if (keep < 1) a.rectangles.clear();
    return wire::encode_payload(a).size();
  };
  const std::size_t rectangles = payload_size(a, 0) - 32;  // the four zero counts
  Bytes bad = good;
  // Past the rectangle count (8) and the lower grade (16), offset 7 is the last and lowest byte of
  // the big-endian upper scale. The two writes turn the upper grade from {1, 1} into {0, 0}; the
  // lower grade is still {0, 0} until the third write makes it {1, 0}.
  bad[rectangles + 8 + 16 + 7] = 0;  // upper scale 0, lower scale 0: still comparable
  bad[rectangles + 8 + 16 + 15] = 0;
  bad[rectangles + 8 + 7] = 1;  // lower scale 1 above the upper's 0
  EXPECT_EQ(message(bad), "a bipersistence rectangle needs comparable corners");

  // Without families and atlases the payload ends in two zero counts. Going back 16 reaches the
  // atlas count, and 8 more passes it.
  const std::size_t atlases = payload_size(a, 2) - 16 + 8;  // past the atlas count
  // Skips the base grade (16), the term count (8), the terms at 12 bytes each, the extension count
  // (8) and the first extension's grade (16). For a class of one term that is 60 bytes.
  const std::size_t kind_at = atlases + 16 + 8 + 12 * a.class_atlases[0].class_terms.size() + 8 + 16;
  // Confirms that the computed offset lands on a kind code; a layout change would otherwise let
  // the test damage some other field.
  ASSERT_EQ(good[kind_at], 1u);
  // The values just outside the range of stored codes, which runs from 1 to 3.
  for (std::uint8_t code : {0, 4}) {
    bad = good;
    bad[kind_at] = code;
    EXPECT_EQ(message(bad), "invalid bipersistence class-extension kind");
  }
  const std::size_t families = payload_size(a, 3) - 8 + 8;
  const auto& family = a.circular_families[0];
  // Skips the base grade, the term count and terms, the tolerance, the iteration count, the entry
  // count, then the entry's grade and its one-byte kind. With one term this is 16 + 8 + 12 + 8 + 8
  // + 8 + 16 + 1 = 77.
  const std::size_t flag_at = families + 16 + 8 + 12 * family.class_terms.size() + 8 + 8 + 8 + 16 + 1;
  ASSERT_EQ(good[flag_at], 1u);
  bad = good;
  bad[flag_at] = 2;
  EXPECT_EQ(message(bad), "invalid nested circular coordinate flag");
}

// Decoded, changed and sealed with a matching digest: verify's replay finds it.
TEST(ArtifactTest, TamperingWithTheDigestRecomputed) {
  const auto& a = small().artifact;
  struct Case {
    const char* name;
    // Receives a fresh copy of the small artifact, so changes do not build up from case to case.
    std::function<void(BipersistenceArtifact&)> change;
    const char* message;
  };
  const std::vector<Case> cases{
      {"node rank", [](auto& x) { x.nodes.back().rank += 1; }, "bipersistence module differs from the artifact claim"},
      {"map term",
       [](auto& x) {
         for (auto& map : x.maps)
           for (auto& column : map.columns)
             if (!column.terms.empty()) {
               // Maps 1, 2, 3, 4 to 2, 3, 4, 1. The result always differs from the old coefficient
               // and stays a nonzero residue modulo 5, so the claim is wrong but well formed.
               // Returning at once limits the change to a single term.
               column.terms[0].coefficient = column.terms[0].coefficient % 4 + 1;
               return;
             }
       },
       "bipersistence module differs from the artifact claim"},
      {"unsorted edges", [](auto& x) { std::swap(x.source_edges[0], x.source_edges[1]); },
       "bipersistence module differs from the artifact claim"},
      {"rectangle rank", [](auto& x) { x.rectangles[0].rank += 1; }, "a bipersistence rectangle rank differs from exact replay"},
      {"region rank", [](auto& x) { x.regions[0].rank += 1; }, "a bipersistence region rank differs from exact replay"},
      {"atlas kind", [](auto& x) { x.class_atlases[0].extensions.back().kind = ExtensionKind::NoExtension; },
       "a bipersistence class atlas differs from exact replay"},
      {"family bytes", [](auto& x) { x.circular_families[0].entries[0].artifact->back() ^= 1; },
       "a circular family differs from exact replay"},
      {"family tolerance", [](auto& x) { x.circular_families[0].tolerance = 1e-9; },
       "a circular family differs from exact replay"},
      {"family without atlas", [](auto& x) { x.class_atlases.clear(); },
       "a circular family does not name a stored class atlas"},
      {"equal rectangles", [](auto& x) { x.rectangles[1] = x.rectangles[0]; },
       "bipersistence derived claims are not canonical or exceed their limits"},
      {"rectangles out of order", [](auto& x) { std::swap(x.rectangles[0], x.rectangles[1]); },
       "bipersistence derived claims are not canonical or exceed their limits"},
      {"threshold", [](auto& x) { x.threshold = 0.5; }, "a degree-Rips grid threshold must equal its last scale"},
      {"modulus", [](auto& x) { x.modulus = 4; }, "cohomology modulus must be a supported prime"},
  };
  for (const Case& c : cases) {
    BipersistenceArtifact x = a;
    c.change(x);
    // Without a new digest each case would stop at the digest comparison and never reach the check
    // it is written for.
    x.digest = wire::compute_digest(x);
    EXPECT_EQ(error_message(x.verify(standard)), c.message) << c.name;
    // Encoding gives the same refusal as verifying, so an artifact with a false claim cannot be
    // written out.
    EXPECT_EQ(error_message(x.encode(standard)), c.message) << c.name;
  }
  BipersistenceArtifact unsealed = a;
  unsealed.rectangles[0].rank += 0;
  // Here the digest is the thing that is changed and is not recomputed, so the digest comparison
  // itself answers.
  unsealed.digest.bytes[0] ^= 1;
  EXPECT_EQ(error_message(unsealed.verify(standard)), "bipersistence artifact digest differs from its content");
  auto small_limit = standard;
  small_limit.bytes = 100;
  EXPECT_EQ(error_message(a.encode(small_limit)), "bipersistence artifact exceeds its byte limit");
}

TEST(ArtifactTest, RecordTable) {
  // Builds its own record because the test adds and replaces claims, which must not reach the
  // shared one.
  Recorded r = recorded(small_bifiltration(), 5, false);
  auto& a = r.artifact;
  const BipersistenceModule& module = *r.module;
  const std::uint64_t S = module.scales().size(), D = module.minimum_degrees().size();
  auto at_limit = standard;
  // The list is exactly full. Recording a rectangle it already holds succeeds and adds nothing,
  // while a new one is refused for exceeding the limit.
  at_limit.rectangles = a.rectangles.size();
  const auto before = a.rectangles;
  EXPECT_EQ(error_message(record_rectangle(a, module, {0, 0}, {S - 1, D - 1}, at_limit)), ok);
  EXPECT_EQ(a.rectangles, before);
  EXPECT_EQ(error_message(record_rectangle(a, module, {0, 1}, {S - 1, D - 1}, at_limit)),
            fmt::format("bipersistence rectangle count exceeds the limit {}", at_limit.rectangles));
  // A refused record must leave both the list and the digest as they were.
  EXPECT_EQ(a.rectangles, before);
  EXPECT_EQ(a.digest, wire::compute_digest(a));

  // A family needs its atlas first; a second family of the same class with
  // another tolerance takes the first one's place.
  const Bigrade base = r.atlas.base;
  // This class sits at the top grade and has not been recorded yet, unlike r.atlas, so its family
  // is refused until its atlas is in place.
  auto top = module.class_atlas({S - 1, D - 1}, std::vector<BipersistenceTerm>{{0, 1}});
  ASSERT_TRUE(top.has_value());
  kyven::circular::model::CircularCoordinateOptions options;
  EXPECT_EQ(error_message(record_circular_family(a, module, *top, options, standard)),
            "record the class atlas before its circular family");
  EXPECT_EQ(error_message(record_class_atlas(a, module, *top, standard)), ok);
  EXPECT_EQ(error_message(record_circular_family(a, module, *top, options, standard)), ok);
  // One family for the first class and one for the top class. A further family for either must
  // replace it, not make a third.
  EXPECT_EQ(a.circular_families.size(), 2u);
  // Only the tolerance differs from the family already stored for r.atlas, so the count stays at
  // two and entry 0 takes the new value.
  options.tolerance = 1e-8;
  EXPECT_EQ(error_message(record_circular_family(a, module, r.atlas, options, standard)), ok);
  ASSERT_EQ(a.circular_families.size(), 2u);
  EXPECT_EQ(a.circular_families[0].base, base);
  EXPECT_EQ(a.circular_families[0].tolerance, 1e-8);
  // The changed region index no longer agrees with what the module computes, so recording replays
  // the atlas and does not take it as given.
  auto edited = *top;
  edited.regions[0].index = 3;
  EXPECT_EQ(error_message(record_class_atlas(a, module, edited, standard)),
            "the class atlas differs from exact bipersistence replay");
  // Encoding verifies the whole artifact, so this shows that the claims and the digest still agree
  // after the additions, the replacement and the refusals.
  EXPECT_EQ(encoded(a).empty(), false);

  // Every record operation refuses a module of another modulus or graph.
  auto on_small_grid = [](const SparseDistanceMatrix& graph, std::uint32_t p) {
    auto bifiltration = DegreeRipsBifiltration::from_graph_on_grid(graph, {0.0, 1.0}, {2, 0}, DegreeRipsParameters{});
    EXPECT_TRUE(bifiltration.has_value());
    return BipersistenceModule::from_degree_rips(*bifiltration, p, {});
  };
  // Differs from the four-cycle in one weight, 0.5 in place of 1.0. On the scales 0 and 1 both
  // weights lie above the first and within the second, so the grid alone does not tell the graphs
  // apart.
  const auto heavier_edge = graph_of(4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 0.5}});
  // The first module has the right graph with modulus 3, the second has modulus 5 with the other
  // graph, so each differs from the artifact in one respect.
  for (auto other : {on_small_grid(four_cycle(), 3), on_small_grid(heavier_edge, 5)}) {
    ASSERT_TRUE(other.has_value());
    const std::string differs = "bipersistence module differs from the artifact claim";
    EXPECT_EQ(error_message(record_rectangle(a, *other, {0, 0}, {0, 0}, standard)), differs);
    EXPECT_EQ(error_message(record_region(a, *other, *BipersistenceRegion::create({{0, 0}}), standard)), differs);
    EXPECT_EQ(error_message(record_class_atlas(a, *other, r.atlas, standard)), differs);
    EXPECT_EQ(error_message(record_circular_family(a, *other, r.atlas, options, standard)), differs);
  }
}

TEST(ArtifactTest, SourceEdgeLimitAfterTheModule) {
  auto bifiltration = DegreeRipsBifiltration::from_graph(four_cycle(), DegreeRipsParameters{});
  ASSERT_TRUE(bifiltration.has_value());
  auto limits = standard;
  // The four-cycle has four edges, one more than allowed. Build and verify both refuse, with
  // different wording: build's message includes the number.
  limits.source_edges = 3;
  EXPECT_EQ(error_message(BipersistenceArtifact::build(*bifiltration, 5, limits)),
            "bipersistence source edge count exceeds the limit 3");
  EXPECT_EQ(error_message(small().artifact.verify(limits)), "bipersistence source edge count exceeds its limit");
}

// The four-cycle's artifact moved onto a grid of 2000 scales by its two
// minimum degrees, without the node and map records such a grid has: refused
// before the module's 4000 node spaces are computed, so with fewer polls of
// the call's cancellation than the module would make at its nodes alone.
TEST(ArtifactTest, AGridBeyondItsRecordsIsRefusedBeforeItsModule) {
  BipersistenceArtifact x = small().artifact;
  x.scales.clear();
  // Dividing by 1999 makes the last of the 2000 scales exactly 1.0, the artifact's threshold.
  // Dividing by 2000 would end at 0.9995 and break the rule that the threshold equals the last
  // scale.
  for (int k = 0; k < 2000; ++k) x.scales.push_back(k / 1999.0);
  x.nodes.clear();
  x.maps.clear();
  x.rectangles.clear();
  x.regions.clear();
  x.class_atlases.clear();
  x.circular_families.clear();
  // The digest is made to match the emptied artifact, so that the refusal comes from the missing
  // records and not from the digest.
  x.digest = wire::compute_digest(x);
  std::uint64_t polls = 0;
  // The callback counts the polls and asks for no interruption: the counter is raised first, so it
  // is at least 1 when compared with 0.
  kyven::core::cancel::Token token([&] { return ++polls == 0; }, std::chrono::nanoseconds(0));
  kyven::core::cancel::Scope scope(&token);
  EXPECT_EQ(error_message(x.verify(standard)), "bipersistence module differs from the artifact claim");
  EXPECT_LT(polls, 4000u);
}

TEST(ArtifactTest, InterruptedVerify) {
  const auto& a = small().artifact;
  std::uint64_t polls = 0;
  {
    kyven::core::cancel::Token token([&] { return ++polls == 0; }, std::chrono::nanoseconds(0));
    // This block ends the counting scope before the interrupting tokens below are installed,
    // leaving polls as the number made by one complete verify.
    kyven::core::cancel::Scope scope(&token);
    ASSERT_EQ(error_message(a.verify(standard)), ok);
  }
  // Keeps the stopping points below distinct and above zero: five polls would give 1, 2, 4 and 5.
  ASSERT_GT(polls, 4u);
  for (std::uint64_t stop_at : {std::uint64_t{1}, polls / 2, polls - 1, polls}) {
    std::uint64_t calls = 0;
    // Asks for the interruption at one chosen poll. This relies on verify making the same number
    // of polls each time; stopping at the last one shows that even a late request is not lost
    // behind a finished result.
    kyven::core::cancel::Token token([&] { return ++calls == stop_at; }, std::chrono::nanoseconds(0));
    kyven::core::cancel::Scope scope(&token);
    auto verified = a.verify(standard);
    ASSERT_FALSE(verified.has_value()) << stop_at;
    EXPECT_EQ(verified.error(), kyven::core::cancel::interrupted());
  }
}

// Writes the fuzzing seeds: run with --gtest_also_run_disabled_tests and
// KYVEN_SEED_DIR set to the corpus folder.
TEST(ArtifactTest, DISABLED_WriteFuzzSeeds) {
  const char* dir = std::getenv("KYVEN_SEED_DIR");
  // Ends the test when the variable is unset, before a path is built from a null pointer.
  ASSERT_NE(dir, nullptr);
  auto bifiltration = DegreeRipsBifiltration::from_graph(four_cycle(), DegreeRipsParameters{});
  auto built = BipersistenceArtifact::build(*bifiltration, 3, standard);
  // One seed holds an artifact without claims, the other one with each claim kind, so a fuzzer
  // starts from both empty and filled lists.
  const std::vector<std::pair<std::string, Bytes>> seeds{
      {"four_cycle_fresh_z3", encoded(built->first)},
      {"four_cycle_small_grid_claims_z5", encoded(small().artifact)},
  };
  for (const auto& [name, bytes] : seeds) {
    // Binary mode keeps the bytes unchanged on platforms that translate line ends. The stream does
    // not create folders, so the directory must already exist.
    std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace
