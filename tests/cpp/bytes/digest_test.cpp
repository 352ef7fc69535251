/*
 * Checks the SHA-256 function, the tagged digest builder, the staging layer in front of it, and
 * the hexadecimal text form of a digest. Known vectors fix the plain function first; the builder
 * is then held against those vectors and against the plain digest of the same bytes collected by a
 * writer. The staged path is held against the direct builder in turn, so a failure in an early
 * test usually explains failures in the later ones. The hexadecimal tests cover both directions
 * and the texts that must be refused, and the last test fixes the order of digests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/digest.hpp"
#include "bytes/staging.hpp"
#include "bytes/writer.hpp"

namespace {

using kyven::bytes::Digest;
using kyven::bytes::DigestBuilder;
using kyven::bytes::HexCase;
using kyven::bytes::StagedDigest;
using kyven::bytes::ByteWriter;
using kyven::bytes::parse_hex;
using kyven::bytes::sha256;
using kyven::bytes::to_hex;

// Makes a view and copies nothing, so the text must outlive the span. The callers pass test
// parameters, local strings or literals that stay alive during the call.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Vector {
  std::string name;
  std::string message;
  std::string_view hex;
};

class Sha256Vectors : public testing::TestWithParam<Vector> {};

TEST_P(Sha256Vectors, PlainDigest) {
  EXPECT_EQ(to_hex(sha256(as_bytes(GetParam().message))), GetParam().hex);
}

// Fed in pieces of every awkward size through the builder's buffer, with an
// empty tag, the builder gives the plain digest.
TEST_P(Sha256Vectors, BuilderInPieces) {
  const std::string& message = GetParam().message;
  // substr clamps the count at the end of the message, so the last piece may be shorter: 1000000
  // bytes in pieces of 7 end with a piece of one byte. The empty message makes no raw call at all,
  // which leaves a builder that has seen only its empty tag.
  for (std::size_t piece : {1u, 7u, 511u, 512u, 513u, 100000u}) {
    // A new builder is needed for every piece size, since finish consumes the one it is called on.
    DigestBuilder builder("");
    for (std::size_t at = 0; at < message.size(); at += piece) {
      builder.raw(as_bytes(std::string_view(message).substr(at, piece)));
    }
    EXPECT_EQ(to_hex(std::move(builder).finish()), GetParam().hex) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Nist, Sha256Vectors,
    testing::Values(
        Vector{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Vector{"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Vector{"bits448", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Vector{"million_a", std::string(1000000, 'a'),
               "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const testing::TestParamInfo<Vector>& info) { return info.param.name; });

// The tag goes first with no length prefix, then the fields exactly as the
// writer lays them out; enough fields to pass the builder's buffer many times.
TEST(DigestBuilderTest, TagThenFieldsIsTheDigestOfTheConcatenation) {
  const std::string_view tag = "kyven-h1-class-space-v1";
  DigestBuilder builder(tag);
  ByteWriter writer;
  // The builder takes its tag in the constructor; the writer knows no tag, so its bytes are put
  // first by hand.
  writer.raw(as_bytes(tag));
  // One generic lambda drives both sinks, so the two field sequences cannot drift apart. A round
  // gives 32 bytes for even k and 40 for odd k, where the optional value is present; 1000 rounds
  // and the 23 bytes of tag make 36023 bytes.
  auto feed = [](auto& sink, std::uint64_t k) {
    sink.u64(k).u32(static_cast<std::uint32_t>(k * 7)).f64(0.5 * static_cast<double>(k));
    sink.optional_f64(k % 2 ? std::optional<double>(-0.0) : std::nullopt).u8(0xff).u16(0xabcd);
    sink.i64(-static_cast<std::int64_t>(k));
  };
  for (std::uint64_t k = 0; k < 1000; ++k) {
    feed(builder, k);
    feed(writer, k);
  }
  EXPECT_EQ(std::move(builder).finish(), sha256(writer.bytes()));
}

TEST(DigestBuilderTest, TagAndFieldsAreNotSeparated) {
  // "ab" + "c" and "a" + "bc" hash the same bytes: the tag has no prefix.
  std::vector<std::uint8_t> c{'c'}, bc{'b', 'c'};
  // The temporary builder lives to the end of the whole expression, so raw and finish can be
  // chained on it. std::move turns the result of raw back into an rvalue for finish.
  EXPECT_EQ(std::move(DigestBuilder("ab").raw(c)).finish(),
            std::move(DigestBuilder("a").raw(bc)).finish());
  // Equality alone would also hold if both sides were wrong in the same way; the known digest of
  // "abc" rules that out.
  EXPECT_EQ(to_hex(std::move(DigestBuilder("ab").raw(c)).finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DigestHexTest, DisplaysFirstByteFirstInLowerCase) {
  Digest digest;
  digest.bytes[0] = 0x0a;
  digest.bytes[1] = 0xff;
  digest.bytes[31] = 0xc3;
  const std::string hex = to_hex(digest);
  // Bytes 2 to 30 stay zero in a new Digest, and these 29 bytes give the 58 zeros in the middle;
  // with the three set bytes the text has 64 digits.
  EXPECT_EQ(hex, "0aff" + std::string(58, '0') + "c3");
  EXPECT_EQ(parse_hex(hex), digest);
}

TEST(DigestHexTest, RoundTripsEveryByteValue) {
  // Eight digests of 32 consecutive values cover 0 to 255; the last one starts at 224 and ends at
  // 255.
  for (int first = 0; first < 256; first += 32) {
    Digest digest;
    for (std::size_t i = 0; i < digest.bytes.size(); ++i) {
      digest.bytes[i] = static_cast<std::uint8_t>(first + static_cast<int>(i));
    }
    EXPECT_EQ(parse_hex(to_hex(digest)), digest);
  }
}

struct Refused {
  std::string name;
  std::string text;
};

class DigestHexRefusal : public testing::TestWithParam<Refused> {};

TEST_P(DigestHexRefusal, OnlyTheDisplayedFormParses) {
  EXPECT_EQ(parse_hex(GetParam().text), std::nullopt);
  // Lower is also what parse_hex uses when no case is named, so both calls must refuse the same
  // texts.
  EXPECT_EQ(parse_hex(GetParam().text, HexCase::Lower), std::nullopt);
  // Either letter case changes nothing but the letters.
  if (GetParam().name != "upper_case") {
    EXPECT_EQ(parse_hex(GetParam().text, HexCase::Either), std::nullopt);
  }
}

// The digest of "abc". It has both digits and letters, so the cases below can damage either kind.
const std::string valid = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Apart from the empty, 63-digit and 65-digit texts, every case has exactly 64 characters, so a
// length check alone cannot refuse it. The colon follows '9' in ASCII and '@' precedes 'A', which
// catches range tests that are off by one. The nul is built with an explicit length because a
// plain literal would end at it.
INSTANTIATE_TEST_SUITE_P(
    Texts, DigestHexRefusal,
    testing::Values(Refused{"empty", ""}, Refused{"digits63", valid.substr(1)},
                    Refused{"digits65", valid + "0"}, Refused{"upper_case", "BA" + valid.substr(2)},
                    Refused{"prefix_0x", "0x" + valid.substr(2)},
                    Refused{"leading_space", " " + valid.substr(1)},
                    Refused{"trailing_newline", valid.substr(1) + "\n"},
                    Refused{"letter_g", "g" + valid.substr(1)},
                    Refused{"colon_after_9", ":" + valid.substr(1)},
                    Refused{"at_before_a", valid.substr(1) + "@"},
                    Refused{"nul", std::string(1, '\0') + valid.substr(1)}),
    [](const testing::TestParamInfo<Refused>& info) { return info.param.name; });

struct Cased {
  std::string name;
  std::string text;
};

class DigestHexEitherCase : public testing::TestWithParam<Cased> {};

TEST_P(DigestHexEitherCase, ReadsUpperAndMixedLettersAsTheSameDigest) {
  EXPECT_EQ(parse_hex(GetParam().text, HexCase::Either), parse_hex(valid));
  EXPECT_EQ(parse_hex(GetParam().text, HexCase::Lower), std::nullopt);
}

// Works on its own copy and shifts only 'a' to 'f', so digits pass through: 'd' - 'a' + 'A' is
// 'D'.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DigestHexEitherCase,
    testing::Values(Cased{"upper", upper(valid)}, Cased{"first_letter", "BA" + valid.substr(2)},
                    Cased{"last_letter", valid.substr(0, 62) + "AD"},
                    Cased{"mixed", "bA7816Bf8F01cfea414140de5dae2223b00361a396177a9cb410ff61f20015aD"}),
    [](const testing::TestParamInfo<Cased>& info) { return info.param.name; });

// Staged fields give the digest of the same fields fed straight to the
// builder, for runs that fill the staging block many times and raw pieces
// larger than it.
TEST(StagedDigestTest, GivesTheBuildersDigest) {
  // A round adds 20 bytes to each builder. A count of 0 leaves the staging object unused, while
  // 5000 rounds add 100000 bytes besides the large pieces.
  for (std::uint64_t count : {0u, 1u, 300u, 5000u}) {
    DigestBuilder direct("kyven-staged");
    DigestBuilder through("kyven-staged");
    {
      // The scope ends the staging object before the builder is finished. Bytes it still holds
      // must have reached the builder by then, since nothing else in the test hands them over.
      StagedDigest staged(through);
      for (std::uint64_t k = 0; k < count; ++k) {
        direct.u64(k).u32(static_cast<std::uint32_t>(k * 3)).f64(-0.25 * static_cast<double>(k));
        staged.u64(k).u32(static_cast<std::uint32_t>(k * 3)).f64(-0.25 * static_cast<double>(k));
        // True for k = 1, 998, 1995 and so on, six times in the longest run. The large piece
        // arrives while small fields may still be staged, so it must not overtake them.
        if (k % 997 == 1) {
          const std::vector<std::uint8_t> large(4096 + k, static_cast<std::uint8_t>(k));
          direct.raw(large);
          staged.raw(large);
        }
      }
    }
    EXPECT_EQ(std::move(through).finish(), std::move(direct).finish()) << count << " fields";
  }
}

// Signed bytes would put 0x80 below 0x7f, and a comparison from the last byte would be decided by
// the 0xff in byte 1. Either mistake reverses the result.
TEST(DigestOrderTest, ComparesBytesAsUnsignedFirstByteFirst) {
  Digest low, high;
  low.bytes[0] = 0x7f;
  low.bytes[1] = 0xff;
  high.bytes[0] = 0x80;
  EXPECT_LT(low, high);
}

}  // namespace
