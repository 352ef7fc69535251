/*
 * Tests how relative interface certificates are written to bytes and read back, and which message
 * each refusal gives. A fixture certificate is turned into bytes by `raw_bytes`, which writes
 * whatever the object holds, and then `decode` must either return an equal certificate or fail
 * with an exact text. Faults enter in two ways: by patching the finished bytes at known offsets,
 * or by changing fields before writing. The later tests build large or dense certificates that
 * pass the early checks, so that the limits on terms, work and memory are what stop the reader.
 */
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes/writer.hpp"
#include "relative_interface/model.hpp"
#include "relative_interface/validation.hpp"
#include "relative_interface/wire/encode.hpp"
#include "relative_interface/wire/model.hpp"
#include "../certificates.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"

namespace {

namespace ri = kyven::relative_interface;
namespace fixtures = kyven::testing_support::relative_certificates;
using kyven::certificate::CertificateLimits;
using kyven::testing_support::error_message;
using ri::RelativeInterfaceCertificate;
using Bytes = std::vector<std::uint8_t>;

// Reduces a decode to one string, so that tests compare text only. A decode that succeeds gives
// "<succeeded>", which lets the same helper check both acceptance and refusal.
std::string decode_text(const Bytes& bytes, const CertificateLimits& limits = {}) {
  return error_message(RelativeInterfaceCertificate::decode(bytes, limits));
}

// Overwrites eight bytes in place, most significant first: k = 0 shifts by 56 and k = 7 by 0. The
// length never grows, so at + 8 must not pass the end of the bytes.
void put_u64(Bytes& bytes, std::uint64_t at, std::uint64_t value) {
  for (int k = 0; k < 8; ++k) bytes[at + k] = static_cast<std::uint8_t>(value >> (56 - 8 * k));
}

// The four-byte counterpart, also most significant first, used to patch the modulus. Writing 32768
// gives the bytes 0, 0, 128, 0.
void put_u32(Bytes& bytes, std::uint64_t at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
}

// Where the cancellation count and the reduction block begin.
struct Offsets {
  // Position of the u64 that counts the cancellation pairs.
  std::uint64_t cancellations;
  // Position of the u64 that counts the reduction lists, just past the core cells.
  std::uint64_t reduction;
};

// Finds the two positions by writing the leading part of the certificate again and noting the size
// on the way, since both move with the number and shape of the cells. The order and widths of the
// writes must stay in step with the real encoding, or the patches in the byte cases would land on
// other fields.
Offsets offsets_of(const RelativeInterfaceCertificate& c) {
  kyven::bytes::ByteWriter out;
  out.envelope(ri::RelativeInterfaceCertificate::envelope).u64(c.dimension).u32(c.modulus).u64(c.protected_vertices.size());
  for (auto v : c.protected_vertices) out.u64(v);
  ri::wire::encode::encode_cells(out, c.input_cells);
  // Taken before the count is written, so that the offset points at the count itself and not at
  // the first pair.
  const std::uint64_t cancellations = out.size();
  out.u64(c.cancellations.size());
  for (const auto& pair : c.cancellations) {
    out.u64(pair.upper.size());
    for (auto v : pair.upper) out.u64(v);
    out.u64(pair.lower.size());
    for (auto v : pair.lower) out.u64(v);
    out.u32(pair.coefficient);
  }
  ri::wire::encode::encode_cells(out, c.core_cells);
  return {cancellations, out.size()};
}

// Holds the encoder, the fixture writer and the decoder to one another. The later tests feed
// `raw_bytes` straight to the decoder, so its agreement with `encode` here is what makes their
// inputs real certificates apart from the intended fault.
TEST(Format, EveryCertificateRoundTripsWithItsCounters) {
  auto certificates = fixtures::random_certificates(90, 21);
  certificates.push_back(fixtures::square());
  certificates.push_back(fixtures::flat_tetrahedron());
  for (const auto& c : certificates) {
    auto bytes = c.encode(CertificateLimits{});
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(*bytes, fixtures::raw_bytes(c));
    auto decoded = RelativeInterfaceCertificate::decode(*bytes, CertificateLimits{});
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(*decoded, c);
    // Encoding the decoded value must give back the same bytes, so nothing that is written gets
    // lost or normalised while reading.
    EXPECT_EQ(decoded->encode(CertificateLimits{}), bytes);
  }
}

// The byte limit is inclusive: a size equal to `max_bytes` passes in both directions, and one byte
// less room is refused by both with the same message.
TEST(Format, ByteLimitExactlyAndOneOver) {
  const RelativeInterfaceCertificate c = fixtures::triangle();
  const Bytes bytes = fixtures::raw_bytes(c);
  CertificateLimits exact;
  exact.max_bytes = bytes.size();
  EXPECT_EQ(c.encode(exact), bytes);
  EXPECT_EQ(decode_text(bytes, exact), "<succeeded>");
  CertificateLimits under;
  under.max_bytes = bytes.size() - 1;
  const std::string over = fmt::format("relative interface has {} bytes, above the limit {}",
                                       bytes.size(), bytes.size() - 1);
  EXPECT_EQ(error_message(c.encode(under)), over);
  EXPECT_EQ(decode_text(bytes, under), over);
}

// Flipping one digest bit leaves every other field valid, so the refusal shows that `encode`
// checks the certificate and does not write a stale digest.
TEST(Format, EncodeVerifiesFirst) {
  RelativeInterfaceCertificate c = fixtures::triangle();
  c.digest.bytes[0] ^= 1;
  EXPECT_EQ(error_message(c.encode(CertificateLimits{})),
            "relative interface digest differs from its checked content");
}

// Byte-level cases on the path (D = 0, p = 3, five input cells).
struct ByteCase {
  std::string name;
  // Receives the finished bytes and the offsets measured on the unchanged certificate. A change
  // that shortens or lengthens the bytes does not move those offsets.
  std::function<void(Bytes&, const Offsets&)> change;
  std::string expected;
};

class DecodeBytes : public testing::TestWithParam<ByteCase> {};

// The digest is not refreshed after the change, so a case that expects another message also shows
// that its check runs before the digest comparison.
TEST_P(DecodeBytes, NamesTheFault) {
  const RelativeInterfaceCertificate c = fixtures::path();
  Bytes bytes = fixtures::raw_bytes(c);
  // The offsets come from `c`, not from the patched bytes, so they hold whatever the change does.
  GetParam().change(bytes, offsets_of(c));
  EXPECT_EQ(decode_text(bytes), GetParam().expected);
}

const std::string truncated = "relative interface is truncated";
// One text covers three checks, so magic, version and codec faults are not told apart by the
// message.
const std::string unsupported = "relative interface has unsupported magic, version, or scalar codec";
const std::string not_prime = "relative interface modulus is not a supported prime";

// The fixed offsets follow the layout: magic at 0, version at 8, codec at 10, dimension at 11,
// modulus at 19, protected count at 23. The path protects no vertices, so the cell list count
// follows at 31 and the first list's cell count at 39. Dimension D calls for D + 2 cell lists and
// D + 1 reduction lists, here 2 and 1. A count above that is refused as a limit, a smaller one as
// a wrong count. Five input cells leave room for two cancellation pairs, as each pair takes two
// cells.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBytes,
    testing::Values(
        ByteCase{"Empty", [](Bytes& b, auto&) { b.clear(); }, truncated},
        ByteCase{"SevenBytes", [](Bytes& b, auto&) { b.resize(7); }, truncated},
        ByteCase{"OtherMagic", [](Bytes& b, auto&) { b.resize(8); b[6] = 'X'; }, unsupported},
        ByteCase{"MagicOnly", [](Bytes& b, auto&) { b.resize(8); }, truncated},
        ByteCase{"MagicAndVersion", [](Bytes& b, auto&) { b.resize(10); }, truncated},
        ByteCase{"Version2", [](Bytes& b, auto&) { b[9] = 2; }, unsupported},
        ByteCase{"Codec2", [](Bytes& b, auto&) { b[10] = 2; }, unsupported},
        ByteCase{"DimensionAtTheLimitIsRead", [](Bytes& b, auto&) { put_u64(b, 11, 8); },
                 "relative interface has the wrong cell dimension count"},
        ByteCase{"DimensionAboveTheLimit", [](Bytes& b, auto&) { put_u64(b, 11, 9); },
                 "relative dimension 9 exceeds the limit 8"},
        ByteCase{"Modulus1", [](Bytes& b, auto&) { put_u32(b, 19, 1); }, not_prime},
        ByteCase{"Modulus4", [](Bytes& b, auto&) { put_u32(b, 19, 4); }, not_prime},
        ByteCase{"Modulus32768", [](Bytes& b, auto&) { put_u32(b, 19, 32768); }, not_prime},
        ByteCase{"ProtectedCountAboveTheLimit",
                 [](Bytes& b, auto&) { put_u64(b, 23, 1000001); },
                 "relative protected vertex count 1000001 exceeds the limit 1000000"},
        ByteCase{"ProtectedCountBeyondTheInput",
                 [](Bytes& b, auto&) {
                   // A million is exactly the limit, so the count itself is accepted. Only the
                   // eight bytes left behind it show that the vertices cannot be there.
                   put_u64(b, 23, 1000000);
                   b.resize(39);
                 },
                 truncated},
        ByteCase{"CellListsOneMore", [](Bytes& b, auto&) { put_u64(b, 31, 3); },
                 "relative cell dimension count 3 exceeds the limit 2"},
        ByteCase{"CellListsOneFewer", [](Bytes& b, auto&) { put_u64(b, 31, 1); },
                 "relative interface has the wrong cell dimension count"},
        ByteCase{"CellCountBeyondTheInput",
                 [](Bytes& b, auto&) {
                   // Again a count that the limit allows, now for the first cell list. The cut at
                   // 63 leaves 16 bytes after the count, far too few for a million cells.
                   put_u64(b, 39, 1000000);
                   b.resize(63);
                 },
                 truncated},
        ByteCase{"CancellationsThree",
                 [](Bytes& b, const Offsets& o) { put_u64(b, o.cancellations, 3); },
                 "relative cancellation count 3 exceeds the limit 2"},
        ByteCase{"ReductionListsOneMore",
                 [](Bytes& b, const Offsets& o) { put_u64(b, o.reduction, 2); },
                 "relative reduction dimension count 2 exceeds the limit 1"},
        ByteCase{"ReductionListsOneFewer",
                 [](Bytes& b, const Offsets& o) { put_u64(b, o.reduction, 0); },
                 "relative interface has the wrong reduction dimension count"},
        ByteCase{"ChangeTermsBeyondTheInput",
                 [](Bytes& b, const Offsets& o) { put_u64(b, o.reduction + 16, 100000); },
                 truncated},
        ByteCase{"TrailingByte", [](Bytes& b, auto&) { b.push_back(0); },
                 "relative interface has trailing bytes"},
        ByteCase{"DigestBit", [](Bytes& b, auto&) { b.back() ^= 0x80; },
                 "relative interface digest differs from its checked content"}),
    kyven::testing_support::CaseName{});

// Field-level cases: the certificate changed, then written as held.
struct FieldCase {
  std::string name;
  // May change the certificate, the limits or both. Tightening a limit lets a small fixture reach
  // a bound that would otherwise need a huge input.
  std::function<void(RelativeInterfaceCertificate&, CertificateLimits&)> change;
  std::string expected;
};

class DecodeFields : public testing::TestWithParam<FieldCase> {};

// The limits are used for decoding alone. `raw_bytes` takes none, so a certificate beyond them can
// still be written.
TEST_P(DecodeFields, NamesTheFault) {
  RelativeInterfaceCertificate c = fixtures::triangle();
  CertificateLimits limits;
  GetParam().change(c, limits);
  EXPECT_EQ(decode_text(fixtures::raw_bytes(c), limits), GetParam().expected);
}

// The triangle has dimension 1 and modulus 3, so coefficients must be 1 or 2, edge keys have
// length 2 and cancellation keys at most 3. Count cases come in pairs, one for a single column and
// one for the running total. With `max_terms` at 1, an edge's two boundary terms are already too
// many. With 3, the first edge fits, but the second brings the total to 4. Swapping two bars
// leaves each one well formed, so only the comparison with the recomputed diagram can notice.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeFields,
    testing::Values(
        FieldCase{"Modulus3Passes", [](auto&, auto&) {}, "<succeeded>"},
        FieldCase{"ProtectedCount",
                  [](auto& c, auto& l) { c.protected_vertices = {0, 1, 2}; l.max_vertices = 2; },
                  "relative protected vertex count 3 exceeds the limit 2"},
        FieldCase{"ProtectedNotCanonical", [](auto& c, auto&) { c.protected_vertices = {1, 1}; },
                  "relative interface protected vertices are not canonical"},
        FieldCase{"CellCount", [](auto&, auto& l) { l.max_edges = 2; },
                  "relative cell count 3 exceeds the limit 2"},
        FieldCase{"CellKeyLength", [](auto& c, auto&) { c.input_cells[1][0].key = {0, 1, 2}; },
                  "relative cell key length 3 exceeds the limit 2"},
        FieldCase{"CellVertex",
                  [](auto& c, auto& l) { c.input_cells[1][0].key = {0, 5}; l.max_vertices = 4; },
                  "relative cell vertex 5 exceeds the limit 4"},
        FieldCase{"CellKeyNotCanonical", [](auto& c, auto&) { c.input_cells[1][0].key = {1, 0}; },
                  "relative interface cell key is not canonical"},
        FieldCase{"CellWrongDimension", [](auto& c, auto&) { c.input_cells[1][0].key = {4}; },
                  "relative interface cell has the wrong dimension"},
        FieldCase{"BoundaryTermCount", [](auto&, auto& l) { l.max_terms = 1; },
                  "relative boundary term count 2 exceeds the limit 1"},
        FieldCase{"BoundaryTermTotal", [](auto&, auto& l) { l.max_terms = 3; },
                  "relative boundary terms exceed the limit"},
        FieldCase{"BoundaryCoefficientP",
                  [](auto& c, auto&) { c.input_cells[1][0].boundary[0].coefficient = 3; },
                  "relative boundary term has the wrong dimension or coefficient"},
        FieldCase{"BoundaryFaceTooShort",
                  [](auto& c, auto&) { c.input_cells[2][0].boundary[1].key = {1}; },
                  "relative boundary term has the wrong dimension or coefficient"},
        FieldCase{"CancellationKeyLength",
                  [](auto& c, auto&) { c.cancellations[0].upper = {0, 1, 2, 3}; },
                  "relative cell key length 4 exceeds the limit 3"},
        FieldCase{"CancellationKeyNotCanonical",
                  [](auto& c, auto&) { c.cancellations[0].lower = {2, 0}; },
                  "relative interface cell key is not canonical"},
        FieldCase{"ReductionColumnCount",
                  [](auto& c, auto& l) {
                    // Two columns go into the second reduction list, whose column limit is
                    // `max_triangles`. With that set to 1, the count of 2 is refused.
                    c.core_reduction[1].push_back(std::vector<kyven::zp::Term>{{0, 1}});
                    c.core_reduction[1].push_back(std::vector<kyven::zp::Term>{{1, 1}});
                    l.max_triangles = 1;
                  },
                  "relative reduction column count 2 exceeds the limit 1"},
        FieldCase{"ChangeTermCount",
                  [](auto& c, auto& l) {
                    // Twelve terms in one column against a limit of 11 fail on the column's own
                    // count. That they repeat the same term does not matter, as the count is
                    // refused first.
                    c.core_reduction[1].push_back(std::vector<kyven::zp::Term>(12, {0, 1}));
                    l.max_terms = 11;
                  },
                  "relative change term count 12 exceeds the limit 11"},
        FieldCase{"ChangeTermTotal",
                  [](auto& c, auto& l) {
                    // Ten terms pass the limit for one column, but with the terms of the earlier
                    // reduction list the total goes past 11.
                    c.core_reduction[1].push_back(std::vector<kyven::zp::Term>(10, {0, 1}));
                    l.max_terms = 11;
                  },
                  "relative change terms exceed the limit"},
        FieldCase{"ChangeCoefficientZero",
                  [](auto& c, auto&) {
                    // The first column holds a zero coefficient, which is outside 1 to p - 1. The
                    // second column is valid, so the zero is the only fault in the list.
                    c.core_reduction[0] = kyven::certificate::ChangeColumns{{{0, 0}}, {{1, 1}}};
                  },
                  "relative change coefficient is outside the field"},
        FieldCase{"BarCount", [](auto&, auto& l) { l.max_bars = 2; },
                  "relative bar count 3 exceeds the limit 2"},
        FieldCase{"BarDimension", [](auto& c, auto&) { c.bars[0].dim = 2; },
                  "relative bar dimension 2 exceeds the limit 1"},
        FieldCase{"BarsOutOfOrder", [](auto& c, auto&) { std::swap(c.bars[0], c.bars[2]); },
                  "relative interface diagram differs from its checked reduction"}),
    kyven::testing_support::CaseName{});

// Every failure of these readers speaks in this family's words.
bool family_text(const std::string& message) {
  return message.starts_with("relative ") || message.ends_with("term count overflows") ||
         message == "column addition count overflows usize";
}

TEST(Format, EveryTruncationAndByteChangeIsRefusedOrCanonical) {
  for (const auto& c : {fixtures::triangle(), fixtures::path(), fixtures::flat_tetrahedron()}) {
    const Bytes bytes = fixtures::raw_bytes(c);
    // Stops before the full size, so every length tried is a strict prefix and each must be
    // refused.
    for (std::uint64_t length = 0; length < bytes.size(); ++length) {
      const std::string message = decode_text(Bytes(bytes.begin(), bytes.begin() + length));
      EXPECT_TRUE(family_text(message)) << length << ": " << message;
    }
    for (std::uint64_t at = 0; at < bytes.size(); ++at) {
      // The last value flips the lowest bit, so it always differs from the byte in place and every
      // position gets at least one real change.
      for (std::uint8_t value : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2},
                                 std::uint8_t{0xff}, static_cast<std::uint8_t>(bytes[at] ^ 1)}) {
        // Writing the same value back would test the unchanged certificate, so it is skipped.
        if (value == bytes[at]) continue;
        Bytes changed = bytes;
        changed[at] = value;
        auto decoded = RelativeInterfaceCertificate::decode(changed, CertificateLimits{});
        if (decoded) {
          // A changed byte may still give a valid certificate, but then it must encode to exactly
          // the changed bytes. This rules out two byte forms for one certificate.
          EXPECT_EQ(decoded->encode(CertificateLimits{}), changed) << at;
        } else {
          EXPECT_TRUE(family_text(decoded.error().message))
              << at << " = " << int(value) << ": " << decoded.error().message;
        }
      }
    }
  }
}

// A core of n edges each naming all n vertices with random coefficients,
// behind an empty input: the reader's own reduction meets its bound.
TEST(Format, ADenseRandomCoreMeetsTheReductionBounds) {
  const std::uint64_t n = 120;
  RelativeInterfaceCertificate c;
  c.dimension = 0;
  c.modulus = 7;
  c.input_cells.assign(2, {});
  c.core_cells.assign(2, {});
  // A fixed seed makes the coefficients, and so the certificate, the same on every run.
  std::mt19937_64 random(3);
  for (std::uint64_t v = 0; v < n; ++v) c.core_cells[0].push_back({{v}, 0.0, {}});
  for (std::uint64_t e = 0; e < n; ++e) {
    // The keys {e, e + n} are ascending and distinct, and they follow e. The boundary does not
    // have to match the key's own vertices here.
    ri::InterfaceCell edge{{e, e + n}, 1.0, {}};
    for (std::uint64_t v = 0; v < n; ++v) {
      // The remainder plus one lies between 1 and 6, so no coefficient is zero modulo 7.
      edge.boundary.push_back({{v}, static_cast<std::uint32_t>(1 + random() % 6)});
    }
    c.core_cells[1].push_back(std::move(edge));
  }
  // One empty list satisfies the D + 1 count without storing a reduction.
  c.core_reduction.resize(1);
  CertificateLimits limits;
  // The stored boundary has n * n = 14400 terms and exactly fits, so the refusal has to come from
  // the reduction. The work bound is 16 times the term limit, 230400 here, and either bound may be
  // met first.
  limits.max_terms = n * n;
  const std::string message = decode_text(fixtures::raw_bytes(c), limits);
  EXPECT_TRUE(message == fmt::format("relative interface work exceeds the limit {}", 16 * n * n) ||
              message == "relative core reduction exceeds the term limit")
      << message;
}

// One edge whose boundary names k + 1 vertices, cancelled with a vertex that
// m other edges name: each of them would gain k terms. The log is refused by
// the merge-work bound or, where that allows it, by the held-term bound.
RelativeInterfaceCertificate fill_forcing(std::uint64_t k, std::uint64_t m) {
  RelativeInterfaceCertificate c;
  c.dimension = 0;
  c.modulus = 3;
  c.input_cells.assign(2, {});
  // The vertices must cover both the long boundary, 0 to k, and the far ends of the other edges,
  // up to m + 1.
  for (std::uint64_t v = 0; v <= std::max(k, m + 1); ++v) {
    c.input_cells[0].push_back({{v}, 1.0, {}});
  }
  ri::InterfaceCell long_edge{{0, 1}, 1.0, {}};
  for (std::uint64_t v = 0; v <= k; ++v) long_edge.boundary.push_back({{v}, 1});
  c.input_cells[1].push_back(long_edge);
  for (std::uint64_t v = 2; v <= m + 1; ++v) {
    // Coefficient 2 is -1 modulo 3. Removing vertex 0 from this edge brings in the long edge's
    // other vertices 1 to k, which is the fill.
    c.input_cells[1].push_back({{0, v}, 1.0, {{{0}, 2}, {{v}, 1}}});
  }
  // Cells were added in building order, so each list is sorted by the library's own cell order
  // before it is written.
  for (auto& list : c.input_cells) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return ri::validation::cell_order(a, b);
    });
  }
  // Pairs the long edge with vertex 0, whose coefficient in that edge is 1. All cells have the
  // value 1.0, so the two are level.
  c.cancellations.push_back({{0, 1}, {0}, 1});
  c.core_cells.assign(2, {});
  c.core_reduction.resize(1);
  return c;
}

// Two edges whose boundaries name the same k vertices under m triangles that
// each name both (their boundaries cancel, so every triangle passes): the
// boundary-of-boundary check would read 2k terms m times.
TEST(Format, ALongFaceBoundaryUnderManyCofacesMeetsTheWorkBound) {
  const std::uint64_t k = 300, m = 300;
  RelativeInterfaceCertificate c;
  c.dimension = 1;
  c.modulus = 3;
  c.input_cells.assign(3, {});
  // The triangles use vertices up to m + 2, so there must be at least m + 3 of them, even when k
  // is smaller.
  for (std::uint64_t v = 0; v < std::max(k, m + 3); ++v) {
    c.input_cells[0].push_back({{v}, 0.0, {}});
  }
  for (std::uint64_t end : {1, 2}) {
    ri::InterfaceCell long_edge{{0, end}, 1.0, {}};
    for (std::uint64_t v = 0; v < k; ++v) long_edge.boundary.push_back({{v}, 1});
    c.input_cells[1].push_back(long_edge);
  }
  for (std::uint64_t v = 3; v < m + 3; ++v) {
    // The coefficients 1 and 2 add up to 3, which is 0 modulo 3, so each vertex shared by the two
    // long edges drops out.
    c.input_cells[2].push_back({{0, 1, v}, 2.0, {{{0, 1}, 1}, {{0, 2}, 2}}});
  }
  for (auto& list : c.input_cells) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return ri::validation::cell_order(a, b);
    });
  }
  c.core_cells.assign(3, {});
  c.core_reduction.resize(2);
  CertificateLimits limits;
  // The input holds 600 edge terms and 600 triangle terms, which fits in 2000. The check would
  // read 600 terms for each of 300 triangles, 180000 in all, against a work bound of 16 * 2000 =
  // 32000.
  limits.max_terms = 2000;
  EXPECT_EQ(decode_text(fixtures::raw_bytes(c), limits),
            "relative interface work exceeds the limit 32000");
}

// A core that is a path of m edges (vertices 0 .. m at 0.0, the edges at 1.0)
// and n chords at 2.0 whose boundaries join the path's two ends, behind an
// empty input and an empty stored reduction, over Z/2: reducing it adds
// every path edge into every chord, m + 1 change terms a chord from 80 bytes.
RelativeInterfaceCertificate path_with_chords(std::uint64_t m, std::uint64_t n) {
  // With m = 3, the chord {0} + {3} is cancelled by the edges {2, 3}, {1, 2} and {0, 1}, so its
  // change column holds four terms: the chord and the three edges.
  RelativeInterfaceCertificate c;
  c.dimension = 0;
  c.modulus = 2;
  c.input_cells.assign(2, {});
  c.core_cells.assign(2, {});
  for (std::uint64_t v = 0; v <= m; ++v) c.core_cells[0].push_back({{v}, 0.0, {}});
  for (std::uint64_t v = 1; v <= m; ++v) {
    c.core_cells[1].push_back({{v - 1, v}, 1.0, {{{v - 1}, 1}, {{v}, 1}}});
  }
  for (std::uint64_t k = 0; k < n; ++k) {
    // Vertex m + 1 appears in no path edge, so the chord keys cannot clash with those. Keys stay
    // ascending only while k < m + 1, so n must not exceed m + 1.
    c.core_cells[1].push_back({{k, m + 1}, 2.0, {{{0}, 1}, {{m}, 1}}});
  }
  c.core_reduction.resize(1);
  return c;
}

// The rise of the process's resident peak from its construction on.
class ResidentPeak {
 public:
  // Reads the current resident size as the baseline. Writing 5 to `clear_refs` then makes Linux
  // reset the recorded peak to the present size, so earlier tests do not count. The temporary
  // stream closes at the end of the statement, which flushes the write.
  ResidentPeak() : start_(status_bytes("VmRSS:")) {
    std::ofstream("/proc/self/clear_refs") << "5";
  }
  std::uint64_t rise() const {
    const std::uint64_t peak = status_bytes("VmHWM:");
    // The difference is unsigned, so a peak below the baseline must give 0 and not wrap to a huge
    // number.
    return peak > start_ ? peak - start_ : 0;
  }

 private:
  // Finds the line that begins with the field name, such as "VmRSS:   2048 kB". `std::stoull`
  // skips the spaces and stops at the unit, and 1024 turns the figure into bytes. A field that is
  // not found gives 0.
  static std::uint64_t status_bytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with(field)) return 1024 * std::stoull(line.substr(field.size()));
    }
    return 0;
  }
  std::uint64_t start_;
};

// 2.6 MB whose core needs 210 million change terms: under the standard
// limits alone the reader kept 200 million of them (2.4 GB, seconds) before
// the term limit refused it. Its size bounds what the reader keeps now, and
// the refusal is the same.
TEST(Format, ACoreFillingPastItsInputIsRefusedWithinItsSize) {
  const Bytes bytes = fixtures::raw_bytes(path_with_chords(14500, 14500));
  // The memory bound below grows with the input, so the input must stay small for that bound to
  // mean anything.
  ASSERT_LT(bytes.size(), 3000000u);
  // Created after the bytes, so that building the certificate and writing it are not charged to
  // the decoder.
  const ResidentPeak peak;
  EXPECT_EQ(decode_text(bytes), "relative core reduction exceeds the term limit");
  // With fewer than 3000000 input bytes, the permitted rise stays under 192 MB.
  EXPECT_LT(peak.rise(), 64 * bytes.size());
}

TEST(Format, ALogForcingFillMeetsItsBound) {
  CertificateLimits limits;
  limits.max_terms = 1000;
  // The fill would be about 200 * 200 = 40000 terms, above the work bound of 16 * 1000, while the
  // 601 input terms are within the limit.
  EXPECT_EQ(decode_text(fixtures::raw_bytes(fill_forcing(200, 200)), limits),
            "relative interface work exceeds the limit 16000");
  // Here the fill is about 50 * 50 = 2500 terms. That passes the work bound of 16000 but not the
  // 1000 terms that may be held at once.
  EXPECT_EQ(decode_text(fixtures::raw_bytes(fill_forcing(50, 50)), limits),
            "relative boundary terms exceed the limit");
}

}  // namespace
