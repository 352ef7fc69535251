// "KYVENPRG" read back: the reader's checks in their order, each on the
// bytes of a valid artifact with one field changed, and every truncation and
// single-byte change of a small artifact refused or read to an artifact that
// verifies and encodes to those very bytes.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <fstream>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "program/wire/fixtures.hpp"
#include "support/case_name.hpp"
#include "support/stops.hpp"

namespace kyven::program_wire_test::decode_cases {

using program::wire::ProgramLimits;
using program::wire::standard_program_limits;

// Where the fields of the three-cycle artifact (no threshold) stand.
struct Layout {
  // The fixed offsets hold only while no threshold is stored. A stored one takes eight bytes after
  // the tag at byte 23 and pushes everything behind it back, the bar count from 24 to 32 for
  // example.
  std::uint64_t size = 0;
  std::uint64_t bar_count = 24;
  std::uint64_t atom_count = 32;
  std::uint64_t bars = 72;
  std::uint64_t bar_total = 0;
  // The first atom's head and lists.
  std::uint64_t atom = 0;
  // A length in bytes, while the next field is the offset where those bytes begin.
  std::uint64_t atlas_bytes = 0;
  std::uint64_t atlas = 0;
  // The second atom's head.
  std::uint64_t second_atom = 0;
};

// Works out the offsets that depend on counts in the bytes. A bar takes 24 bytes; an atom has a
// head of four 8-byte numbers (identifier, vertex count, edge count, atlas length), then 8 bytes a
// vertex, 16 an edge, then its atlas. The bytes must be a valid artifact with at least one atom.
Layout layout_of(const Bytes& bytes) {
  Layout at;
  at.size = bytes.size();
  at.bar_total = get_u64(bytes, at.bar_count);
  // With 11 bars, for example, the first atom would start at 72 + 24 * 11 = 336.
  at.atom = at.bars + 24 * at.bar_total;
  const std::uint64_t nv = get_u64(bytes, at.atom + 8);
  const std::uint64_t ne = get_u64(bytes, at.atom + 16);
  at.atlas_bytes = get_u64(bytes, at.atom + 24);
  // An atom of three vertices and three edges has its atlas 32 + 24 + 48 = 104 bytes after its
  // start.
  at.atlas = at.atom + 32 + 8 * nv + 16 * ne;
  // Atoms follow one another without padding, so this is a real atom head only if the artifact has
  // two or more.
  at.second_atom = at.atlas + at.atlas_bytes;
  return at;
}

struct DecodeCase {
  const char* name;
  std::function<void(Bytes&, const Layout&)> change;
  // A function of the layout, because some messages quote sizes that are known only once the
  // artifact has been encoded.
  std::function<std::string(const Layout&)> message;
  // The default leaves the limits alone, so a case that only changes bytes can omit this field.
  std::function<void(ProgramLimits&, const Layout&)> limit = [](ProgramLimits&, const Layout&) {};
};

auto text(std::string message) {
  // The string is captured by value, since the lambda is called long after text() has returned.
  return [message](const Layout&) { return message; };
}

auto truncate_to(std::uint64_t size) {
  return [size](Bytes& bytes, const Layout&) { bytes.resize(size); };
}

class ProgramDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(ProgramDecode, RefusesWithTheFirstFailingCheck) {
  const auto [artifact, program] = artifact_of(three_cycles().matrix(), std::nullopt);
  Bytes bytes = encoded(artifact);
  // The offsets are taken from the intact bytes; after the change, the counts they are computed
  // from may be wrong.
  const Layout at = layout_of(bytes);
  // The cases that touch the second atom need it to exist, and the atom count case expects exactly
  // three.
  ASSERT_EQ(get_u64(bytes, at.atom_count), 3u);
  GetParam().change(bytes, at);
  ProgramLimits limits = standard_program_limits;
  GetParam().limit(limits, at);
  auto decoded = ProgramArtifact::decode(bytes, limits, standard_certificates);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message, GetParam().message(at));
}

// Times 16 or 24, past 64 bits.
const std::uint64_t huge = std::uint64_t{1} << 60;
// As a limit it lets any count through, so the overflow check behind the limit is reached. As a
// count it wraps once anything is added: 2^64 - 1 plus 3 would leave 2, which would pass as a
// small total.
const std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();

// The truncations stop inside or just before a header field: 7 bytes cut the magic, whose last
// byte is byte 7, and 9 cut the version, whose low byte is byte 9. Cases that raise a limit do so
// because the limit check would otherwise refuse the count before the overflow check saw it.
INSTANTIATE_TEST_SUITE_P(
    Program, ProgramDecode,
    testing::Values(
        DecodeCase{"OverTheByteLimit", [](Bytes&, const Layout&) {},
                   [](const Layout& at) {
                     // The limit is one byte below the real size, the closest value that must
                     // still refuse.
                     return fmt::format("{} bytes exceed the decoder limit {}", at.size, at.size - 1);
                   },
                   [](ProgramLimits& limits, const Layout& at) { limits.max_bytes = at.size - 1; }},
        DecodeCase{"SevenBytes", truncate_to(7), text("truncated envelope")},
        DecodeCase{"WrongMagic", [](Bytes& b, const Layout&) { b[7] = 'X'; },
                   text("wrong magic bytes")},
        DecodeCase{"NineBytes", truncate_to(9), text("truncated envelope")},
        DecodeCase{"Version2", [](Bytes& b, const Layout&) { b[9] = 2; },
                   text("unsupported wire version 2")},
        DecodeCase{"TenBytes", truncate_to(10), text("truncated envelope")},
        DecodeCase{"Codec2", [](Bytes& b, const Layout&) { b[10] = 2; },
                   text("unsupported scalar codec")},
        DecodeCase{"FourteenBytes", truncate_to(14), text("truncated envelope")},
        DecodeCase{"VertexCountOverItsLimit", [](Bytes&, const Layout&) {},
                   text("vertex count 11 exceeds the limit 10"),
                   [](ProgramLimits& limits, const Layout&) { limits.max_vertices = 10; }},
        DecodeCase{"ThresholdTag2", [](Bytes& b, const Layout&) { b[23] = 2; },
                   text("unknown optional-float tag 2")},
        DecodeCase{"BarCountOverItsLimit", [](Bytes& b, const Layout& at) { put_u64(b, at.bar_count, 101); },
                   text("bar count 101 exceeds the limit 100"),
                   [](ProgramLimits& limits, const Layout&) { limits.max_bars = 100; }},
        DecodeCase{"AtomCountOverItsLimit", [](Bytes&, const Layout&) {},
                   text("atom count 3 exceeds the limit 2"),
                   [](ProgramLimits& limits, const Layout&) { limits.max_atoms = 2; }},
        DecodeCase{"RecordBytesOverflow",
                   [](Bytes& b, const Layout& at) { put_u64(b, at.bar_count, huge); },
                   text("minimum record bytes overflow usize"),
                   [](ProgramLimits& limits, const Layout&) { limits.max_bars = max64; }},
        DecodeCase{"RecordCountsPastTheEnd",
                   [](Bytes& b, const Layout& at) {
                     // An atom takes at least the 32 bytes of its head, so this count cannot fit
                     // even if there were no bars. With 928 bytes after the header it would be 928
                     // / 32 + 1 = 30 atoms, needing 960.
                     put_u64(b, at.atom_count, (at.size - at.bars) / 32 + 1);
                   },
                   text("record counts exceed the remaining bytes")},
        DecodeCase{"AtomVerticesOverflow",
                   [](Bytes& b, const Layout& at) { put_u64(b, at.second_atom + 8, max64); },
                   text("atom vertices overflow usize"),
                   [](ProgramLimits& limits, const Layout&) { limits.max_atom_vertices = max64; }},
        DecodeCase{"AtomVerticesOverTheirLimit", [](Bytes&, const Layout&) {},
                   text("7 atom vertices exceed the limit 6"),
                   [](ProgramLimits& limits, const Layout&) { limits.max_atom_vertices = 6; }},
        DecodeCase{"AtomEdgesOverTheirLimit", [](Bytes&, const Layout&) {},
                   text("7 atom edges exceed the limit 6"),
                   [](ProgramLimits& limits, const Layout&) { limits.max_atom_edges = 6; }},
        DecodeCase{"NestedAtlasBytesOverTheirLimit", [](Bytes&, const Layout&) {},
                   [](const Layout& at) {
                     // The number quoted is the first atom's atlas length alone, so the refusal
                     // comes at the first atom and not after all have been added up.
                     return fmt::format("{} nested atlas bytes exceed the limit {}", at.atlas_bytes,
                                        at.atlas_bytes - 1);
                   },
                   [](ProgramLimits& limits, const Layout& at) { limits.max_nested_atlas_bytes = at.atlas_bytes - 1; }},
        DecodeCase{"AtomRecordBytesOverflow",
                   [](Bytes& b, const Layout& at) { put_u64(b, at.atom + 16, huge); },
                   text("atom record bytes overflow usize"),
                   [](ProgramLimits& limits, const Layout&) { limits.max_atom_edges = max64; }},
        DecodeCase{"AtlasPastTheEnd",
                   [](Bytes& b, const Layout& at) { put_u64(b, at.atom + 24, at.size); },
                   text("atom record exceeds the remaining bytes")},
        DecodeCase{"BrokenNestedAtlas", [](Bytes& b, const Layout& at) { b[at.atlas + 7] = 'X'; },
                   text("atlas artifact: wrong magic bytes")},
        DecodeCase{"OneTrailingByte", [](Bytes& b, const Layout&) { b.push_back(0); },
                   text("1 trailing bytes after the envelope")},
        DecodeCase{"BarsSwapped",
                   [](Bytes& b, const Layout& at) {
                     const auto first = b.begin() + static_cast<std::ptrdiff_t>(at.bars);
                     // Swaps the first and last records whole, 24 bytes each, so every bar stays
                     // valid and only the order is wrong.
                     std::swap_ranges(first, first + 24, first + 24 * (at.bar_total - 1));
                   },
                   text("bars are not in canonical order")},
        DecodeCase{"NegativeZeroThreshold",
                   [](Bytes& b, const Layout&) {
                     // Tag 1 announces a value, so the eight bytes inserted below are read as the
                     // threshold and the rest of the record still parses.
                     b[23] = 1;
                     // -0.0 has only its sign bit set, and the format puts the high byte first.
                     const Bytes bits{0x80, 0, 0, 0, 0, 0, 0, 0};
                     b.insert(b.begin() + 24, bits.begin(), bits.end());
                   },
                   text("threshold must be non-negative, got -0")},
        DecodeCase{"RepeatedAtomIdentifier",
                   [](Bytes& b, const Layout& at) { put_u64(b, at.second_atom, get_u64(b, at.atom)); },
                   text("atom identifiers are not strictly ordered")}),
    testing_support::CaseName());

// The limits of the nested atlas and its certificate are the caller's.
TEST(ProgramDecodeLimits, NestedRecordsTakeTheCallersLimits) {
  const auto [artifact, program] = artifact_of(three_cycles().matrix(), std::nullopt);
  const Bytes bytes = encoded(artifact);
  ProgramLimits limits = standard_program_limits;
  // The first atlas read has three bars, so a limit of 2 refuses it although the program's own
  // limits are untouched.
  limits.atlas.max_bars = 2;
  auto decoded = ProgramArtifact::decode(bytes, limits, standard_certificates);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message, "atlas artifact: bar count 3 exceeds the decoder limit 2");
  certificate::CertificateLimits certificates = standard_certificates;
  certificates.max_vertices = 2;
  decoded = ProgramArtifact::decode(bytes, standard_program_limits, certificates);
  ASSERT_FALSE(decoded);
  // The certificate lies inside an atlas, so its text can stand behind other prefixes; it is
  // searched for anywhere in the message.
  EXPECT_NE(decoded.error().message.find("reduction certificate: "), std::string::npos)
      << decoded.error().message;
}

// Every truncation of a small artifact is refused; every change of one byte
// (to several values) is refused by decode or verify, or decodes to an
// artifact that verifies and encodes to the changed bytes.
TEST(ProgramDecodeMutations, NothingBrokenIsTaken) {
  // The smallest program with an atom keeps the loops short: each byte costs one truncated decode
  // and three changed ones.
  const Graph g = triangle();
  const auto [artifact, program] = artifact_of(g.matrix(), std::nullopt);
  const Bytes bytes = encoded(artifact);
  // The full size is left out, since the whole artifact is valid.
  for (std::uint64_t size = 0; size < bytes.size(); ++size) {
    const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    auto decoded = ProgramArtifact::decode(cut, standard_program_limits, standard_certificates);
    ASSERT_FALSE(decoded) << "cut at " << size;
    EXPECT_FALSE(decoded.error().message.empty());
  }
  int taken = 0;
  for (std::uint64_t at = 0; at < bytes.size(); ++at) {
    // The lowest bit, the highest bit and all bits: a byte 0x02 becomes 0x03, 0x82 and 0xfd. XOR
    // with a nonzero value always changes the byte, so no round tests the original by accident.
    for (const std::uint8_t flip : {0x01, 0x80, 0xff}) {
      Bytes changed = bytes;
      changed[at] ^= flip;
      auto decoded = ProgramArtifact::decode(changed, standard_program_limits, standard_certificates);
      if (!decoded) {
        EXPECT_FALSE(decoded.error().message.empty());
        continue;
      }
      // A change can leave a well-formed artifact, so whatever decodes is also held against the
      // original graph.
      auto verified = decoded->verify(g.matrix(), standard_certificates);
      if (!verified) {
        EXPECT_FALSE(verified.error().message.empty());
        continue;
      }
      // Counted so that the final check fails on any accepted change, even one that encodes back
      // to the same bytes.
      ++taken;
      EXPECT_EQ(encoded(*decoded), changed) << "byte " << at << " ^ " << int(flip);
    }
  }
  // Nothing of a verified artifact is free to change.
  EXPECT_EQ(taken, 0);
}

TEST(ProgramDecodeStops, EveryPollEndsTheReading) {
  const auto [artifact, program] = artifact_of(three_cycles().matrix(), std::nullopt);
  // Encoded outside the lambda, so that the lambda does nothing but decode.
  const Bytes bytes = encoded(artifact);
  testing_support::expect_stops_at_every_poll([&] {
    return ProgramArtifact::decode(bytes, standard_program_limits, standard_certificates);
  });
}

}  // namespace kyven::program_wire_test::decode_cases

namespace kyven::program_wire_test::decode_cases {

// Writes the fuzzing seeds: run with --gtest_also_run_disabled_tests and
// KYVEN_SEED_DIR set to the corpus folder.
TEST(ProgramDecodeSeeds, DISABLED_WriteFuzzSeeds) {
  const char* dir = std::getenv("KYVEN_SEED_DIR");
  // Must come before the path is built: a std::string cannot be made from a null pointer.
  ASSERT_NE(dir, nullptr);
  // The seeds differ in what the reader branches on: with and without a threshold, modulus 2 and
  // 3, several atoms, one and none. The first of each pair becomes the file name.
  const std::vector<std::pair<std::string, Bytes>> seeds{
      {"three_cycles", encoded(artifact_of(three_cycles().matrix(), std::nullopt).first)},
      {"three_cycles_threshold", encoded(artifact_of(three_cycles().matrix(), 4.5).first)},
      {"three_cycles_mod3", encoded(artifact_of(three_cycles().matrix(), 3.5, 3).first)},
      {"triangle", encoded(artifact_of(triangle().matrix(), std::nullopt).first)},
      {"no_atoms", encoded(artifact_of(path().matrix(), 1.0).first)},
  };
  for (const auto& [name, bytes] : seeds) {
    // Binary mode keeps the bytes as they are on platforms that translate line ends in text files.
    // An existing seed of the same name is overwritten.
    std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace kyven::program_wire_test::decode_cases
