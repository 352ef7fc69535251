/*
 * Checks that the byte reader gives back what the writer wrote and stops with an exact message on
 * anything else. One small sample artifact serves most tests: encode lays it out, decode reads the
 * fields in the same order and returns the first error. The refusal cases cut, patch or extend the
 * encoded sample at fixed offsets, so the layout, the offsets and the expected texts must change
 * together. Each case can also carry its own limits and its own wording of the messages. The
 * remaining tests use the reader directly for values and ranges that the sample does not reach.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bytes/reader.hpp"
#include "bytes/writer.hpp"
#include "support/error_text.hpp"

namespace {

using kyven::bytes::ByteReader;
using kyven::bytes::ByteWriter;
using kyven::bytes::Digest;
using kyven::bytes::Envelope;
using kyven::bytes::ReaderWording;
using kyven::bytes::ReadResult;
using kyven::bytes::SparseTerm;
using kyven::bytes::magic;
using kyven::bytes::shared_wording;

using Bytes = std::vector<std::uint8_t>;

using kyven::testing_support::error_message;

// The seven letters are filled up with a zero byte to the eight bytes of magic. The third member
// is left at its default, which includes the codec byte, so the envelope takes 8 + 2 + 1 bytes.
constexpr Envelope sample_envelope{magic("KYVENCC"), 1};

// A small artifact of every kind of field: envelope (11 bytes), modulus (4),
// optional threshold (9), a sparse column of one term (20), a digest (32).
struct Sample {
  std::uint32_t modulus;
  std::optional<double> threshold;
  std::vector<SparseTerm> column;
  Digest digest;

  // Compares the threshold as a double, so it cannot tell -0.0 from 0.0 and never holds for a NaN.
  // That is enough for the sample's 0.25; exact bits are checked in EveryFieldRoundTrips.
  friend bool operator==(const Sample&, const Sample&) = default;
};

Sample sample() {
  Sample s{3, 0.25, {{5, 2}}, {}};
  s.digest.bytes.fill(0xd1);
  return s;
}

// The order of these calls fixes the offsets used by the cut and patched cases: magic 0, version
// 8, codec 10, modulus 11, threshold tag 15 and value 16, term count 24, term 32, digest 44.
Bytes encode(const Sample& s) {
  ByteWriter writer;
  writer.envelope(sample_envelope).u32(s.modulus).optional_f64(s.threshold);
  writer.sparse_column(s.column).digest(s.digest);
  return std::move(writer).take();
}

// 11 + 4 + 9 + 20 + 32 bytes, where the column is an 8-byte count and one term of 12 bytes.
constexpr std::uint64_t sample_size = 76;

// The defaults admit exactly the sample's size and a few more terms than it holds, so a case sets
// limits only when it needs others.
struct Limits {
  std::uint64_t max_bytes = sample_size;
  std::uint64_t max_terms = 4;
};

// The size check runs before any field is read, and each later step runs only if the one before it
// succeeded. The error that comes out therefore belongs to the first fault in reading order, which
// the refusal cases rely on.
ReadResult<Sample> decode(const Bytes& bytes, Limits limits, const ReaderWording& wording) {
  ByteReader reader(bytes, wording);
  if (auto size = reader.check_size(limits.max_bytes); !size) {
    return std::unexpected(size.error());
  }
  if (auto envelope = reader.envelope(sample_envelope); !envelope) {
    return std::unexpected(envelope.error());
  }
  auto modulus = reader.u32();
  if (!modulus) {
    return std::unexpected(modulus.error());
  }
  auto threshold = reader.optional_f64();
  if (!threshold) {
    return std::unexpected(threshold.error());
  }
  auto column = reader.sparse_column("term count", limits.max_terms);
  if (!column) {
    return std::unexpected(column.error());
  }
  auto digest = reader.digest();
  if (!digest) {
    return std::unexpected(digest.error());
  }
  // Only this last step notices bytes after the digest; without it an extended sample would decode
  // as a good one.
  if (auto end = reader.finish(); !end) {
    return std::unexpected(end.error());
  }
  return Sample{*modulus, *threshold, *column, *digest};
}

TEST(ReaderTest, ReadsBackWhatTheWriterWrote) {
  const Bytes bytes = encode(sample());
  // Fatal on purpose: with another size, the offsets and messages of the cases below would no
  // longer fit the layout.
  ASSERT_EQ(bytes.size(), sample_size);
  auto decoded = decode(bytes, {}, shared_wording);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(*decoded, sample());
}

TEST(ReaderTest, EveryFieldRoundTrips) {
  // A quiet NaN with extra payload bits, to show that the bits survive and not merely the fact of
  // being NaN.
  const double nan_bits = std::bit_cast<double>(std::uint64_t{0x7ff8000000000123});
  ByteWriter writer;
  // Most values have the top bit set or lie at the end of their range, so a wrong sign extension
  // or a swapped byte order changes them.
  writer.u8(0x80).u16(0xfffe).u32(0x80000001).u64(UINT64_MAX).i64(INT64_MIN).i64(-1);
  writer.f64(-0.0).f64(nan_bits).optional_f64(std::nullopt).optional_f64(-0.0);
  writer.optional_u64(std::nullopt).optional_u64(0).envelope({magic("KYVENPOR"), 1, false});
  ByteReader reader(writer.bytes());
  // Every call consumes the next field, so these checks must stay in the order of the writes
  // above.
  EXPECT_EQ(*reader.u8(), 0x80);
  EXPECT_EQ(*reader.u16(), 0xfffe);
  EXPECT_EQ(*reader.u32(), 0x80000001u);
  EXPECT_EQ(*reader.u64(), UINT64_MAX);
  EXPECT_EQ(*reader.i64(), INT64_MIN);
  EXPECT_EQ(*reader.i64(), -1);
  // Compared as bits, because -0.0 == 0.0 holds and a NaN is unequal even to itself.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*reader.f64()), std::uint64_t{1} << 63);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*reader.f64()), std::bit_cast<std::uint64_t>(nan_bits));
  EXPECT_EQ(*reader.optional_f64(), std::nullopt);
  // The first star opens the read result, the second the optional inside it.
  EXPECT_TRUE(std::signbit(**reader.optional_f64()));
  EXPECT_EQ(*reader.optional_u64(), std::nullopt);
  // A present zero must stay distinct from an absent value.
  EXPECT_EQ(*reader.optional_u64(), std::optional<std::uint64_t>(0));
  // Without the codec the envelope is one byte shorter, so reader and writer must both be told so.
  EXPECT_TRUE(reader.envelope({magic("KYVENPOR"), 1, false}).has_value());
  EXPECT_TRUE(reader.finish().has_value());
}

// Expects a length of at most 76; a greater one would add zeros instead of cutting.
Bytes cut(std::uint64_t length) {
  Bytes bytes = encode(sample());
  bytes.resize(length);
  return bytes;
}

// Where reading a cut sample stops: a cut inside a field reports that
// field's start and width; a cut inside the column's terms is caught by the
// room check before any term is read.
std::string cut_message(std::uint64_t length) {
  struct Field {
    std::uint64_t start, width;
  };
  // The fields in reading order, without bytes 32 to 43, which hold the term. A cut at 20 falls
  // into the threshold's value and gives "truncated at byte 16 while reading 8 bytes"; a cut
  // exactly at 24 already belongs to the term count.
  for (Field f : {Field{0, 8}, Field{8, 2}, Field{10, 1}, Field{11, 4}, Field{15, 1},
                  Field{16, 8}, Field{24, 8}, Field{44, 32}}) {
    if (length >= f.start && length < f.start + f.width) {
      return fmt::format("truncated at byte {} while reading {} bytes", f.start, f.width);
    }
  }
  // Reached for lengths 32 to 43, where the count of one has been read and its 12 bytes are not
  // all there: a cut at 40 leaves 8. The length must be below the sample's size, since a whole
  // sample would also end up here.
  return fmt::format("record counts need at least 12 bytes, only {} remain", length - 32);
}

struct Refusal {
  std::string name;
  Bytes bytes;
  std::string message;
  Limits limits = {};
  // Points to an object at namespace scope, so it stays valid while the test parameters live.
  const ReaderWording* wording = &shared_wording;
};

class ReaderRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(ReaderRefusal, StopsWithItsMessage) {
  auto decoded = decode(GetParam().bytes, GetParam().limits, *GetParam().wording);
  // Must end the test on failure, because the next line reads the error, which a successful decode
  // does not have.
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message, GetParam().message);
}

// One case for each length from 0 to 75. Length 76 is the whole sample and decodes, so it is left
// out.
std::vector<Refusal> cut_cases() {
  std::vector<Refusal> cases;
  for (std::uint64_t length = 0; length < sample_size; ++length) {
    cases.push_back({fmt::format("cut_at_{}", length), cut(length), cut_message(length)});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Truncated, ReaderRefusal, testing::ValuesIn(cut_cases()),
                         [](const testing::TestParamInfo<Refusal>& info) {
                           return info.param.name;
                         });

// The sample with bytes from offset `at` replaced.
Bytes patched(std::uint64_t at, const Bytes& replacement) {
  Bytes bytes = encode(sample());
  // The replacement must fit between the offset and the end of the sample, as the copy overwrites
  // and never grows the vector.
  std::copy(replacement.begin(), replacement.end(), bytes.begin() + at);
  return bytes;
}

// The result is longer than the default byte limit, so a case that wants the trailing-bytes
// message must raise that limit too.
Bytes appended(std::uint64_t count) {
  Bytes bytes = encode(sample());
  bytes.resize(bytes.size() + count, 0);
  return bytes;
}

Bytes u64_bytes(std::uint64_t value) {
  ByteWriter writer;
  writer.u64(value);
  return std::move(writer).take();
}

// After the envelope (11), the modulus (4) and the optional threshold (9).
constexpr std::uint64_t term_count_at = 24;
// No count can exceed this term limit, so the cases that use it get past the limit check and reach
// the check of the remaining bytes.
constexpr Limits unlimited_terms{sample_size, UINT64_MAX};

// Replaces two texts; the others keep their defaults, which certificate_keeps_shared_truncation
// confirms.
constexpr ReaderWording certificate_wording{
    .byte_limit = "{} bytes exceed the limit {}",
    .count_limit = "{} {} exceeds the limit {}",
};

// Magic, version and codec share one text, so the message does not tell which of them failed. The
// truncation text has no placeholders and drops the position and width. The text for an unknown
// optional tag is not among the replaced ones.
constexpr ReaderWording interface_wording{
    .byte_limit = "relative interface has {} bytes, above the limit {}",
    .wrong_magic = "relative interface has unsupported magic, version, or scalar codec",
    .version = "relative interface has unsupported magic, version, or scalar codec",
    .scalar_codec = "relative interface has unsupported magic, version, or scalar codec",
    .truncated = "relative interface is truncated",
    .position_overflow = "relative byte position overflows",
    .count_limit = "relative {} {} exceeds the limit {}",
    .trailing = "relative interface has trailing bytes",
};

// After the term count, 76 - 32 = 44 bytes remain and a term needs 12. Three terms would fit the
// room check, four need 48 and fail. A count of 2^60 needs 12 * 2^60 bytes, which still fits 64
// bits and is reported as a number; 2^62 overflows the product and has its own message. Several
// inputs break two rules at once to fix the order of checks: 100 zero bytes fail on size before
// magic, and a count of 5 fails on its limit before the room check.
INSTANTIATE_TEST_SUITE_P(
    Checks, ReaderRefusal,
    testing::Values(
        Refusal{"over_byte_limit", encode(sample()), "76 bytes exceed the decoder limit 75",
                {75, 4}},
        Refusal{"over_byte_limit_before_magic", Bytes(100, 0),
                "100 bytes exceed the decoder limit 76"},
        Refusal{"wrong_magic_letter", patched(6, {'X'}), "wrong magic bytes"},
        Refusal{"magic_without_zero_byte", patched(7, {'X'}), "wrong magic bytes"},
        Refusal{"magic_lower_case", patched(0, {'k'}), "wrong magic bytes"},
        Refusal{"version_two", patched(8, {0, 2}), "unsupported wire version 2"},
        Refusal{"version_byte_swapped", patched(8, {1, 0}), "unsupported wire version 256"},
        Refusal{"codec_zero", patched(10, {0}), "unsupported scalar codec 0"},
        Refusal{"codec_two", patched(10, {2}), "unsupported scalar codec 2"},
        Refusal{"optional_tag_two", patched(15, {2}), "unknown optional-float tag 2"},
        Refusal{"optional_tag_255", patched(15, {0xff}), "unknown optional-float tag 255"},
        Refusal{"term_count_over_limit", patched(term_count_at, u64_bytes(5)),
                "term count 5 exceeds the decoder limit 4"},
        Refusal{"term_count_max_over_limit", patched(term_count_at, u64_bytes(UINT64_MAX)),
                "term count 18446744073709551615 exceeds the decoder limit 4"},
        // Within the limits but far beyond the input: refused before the
        // column is allocated (an allocation of this size would abort under
        // the sanitizers).
        Refusal{"term_count_beyond_input", patched(term_count_at, u64_bytes(std::uint64_t{1} << 60)),
                "record counts need at least 13835058055282163712 bytes, only 44 remain",
                unlimited_terms},
        Refusal{"term_count_one_too_many", patched(term_count_at, u64_bytes(4)),
                "record counts need at least 48 bytes, only 44 remain", unlimited_terms},
        Refusal{"term_bytes_overflow", patched(term_count_at, u64_bytes(std::uint64_t{1} << 62)),
                "minimum record bytes overflow usize", unlimited_terms},
        Refusal{"one_trailing_byte", appended(1), "1 trailing bytes after the envelope",
                {sample_size + 1, 4}},
        Refusal{"three_trailing_bytes", appended(3), "3 trailing bytes after the envelope",
                {sample_size + 3, 4}},
        Refusal{"certificate_byte_limit", encode(sample()), "76 bytes exceed the limit 75",
                {75, 4}, &certificate_wording},
        Refusal{"certificate_count_limit", patched(term_count_at, u64_bytes(5)),
                "term count 5 exceeds the limit 4", {}, &certificate_wording},
        Refusal{"certificate_keeps_shared_truncation", Bytes(7, 'K'),
                "truncated at byte 0 while reading 8 bytes", {}, &certificate_wording},
        Refusal{"interface_byte_limit", encode(sample()),
                "relative interface has 76 bytes, above the limit 75", {75, 4},
                &interface_wording},
        Refusal{"interface_magic", patched(0, {'Q'}),
                "relative interface has unsupported magic, version, or scalar codec", {},
                &interface_wording},
        Refusal{"interface_codec", patched(10, {2}),
                "relative interface has unsupported magic, version, or scalar codec", {},
                &interface_wording},
        Refusal{"interface_truncated", cut(10),
                "relative interface is truncated", {}, &interface_wording},
        Refusal{"interface_count", patched(term_count_at, u64_bytes(9)),
                "relative term count 9 exceeds the limit 4", {}, &interface_wording},
        Refusal{"interface_trailing", appended(1), "relative interface has trailing bytes",
                {sample_size + 1, 4}, &interface_wording},
        Refusal{"interface_keeps_shared_tag_text", patched(15, {7}),
                "unknown optional-float tag 7", {}, &interface_wording}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Both limits are inclusive: 76 bytes pass a limit of 76, and the one term passes a limit of 1.
TEST(ReaderTest, AcceptsInputExactlyAtTheByteLimit) {
  EXPECT_TRUE(decode(encode(sample()), {sample_size, 4}, shared_wording).has_value());
  EXPECT_TRUE(decode(encode(sample()), {sample_size, 1}, shared_wording).has_value());
}

TEST(ReaderTest, ReadsThatWouldPassTheEndOfTheAddressRangeOverflow) {
  const Bytes bytes{1, 2, 3};
  ByteReader reader(bytes);
  ASSERT_TRUE(reader.u8().has_value());
  // One byte has been read, so 1 + UINT64_MAX does not fit 64 bits. With one byte less the end is
  // exactly UINT64_MAX, which fits, and the read fails as an ordinary truncation.
  EXPECT_EQ(error_message(reader.take(UINT64_MAX)), "read position overflows usize");
  EXPECT_EQ(error_message(reader.take(UINT64_MAX - 1)),
            "truncated at byte 1 while reading 18446744073709551614 bytes");
  // Failed reads leave the position where it was, so the room checks below still count two
  // remaining bytes.
  EXPECT_EQ(reader.position(), 1u);
  // An absent byte count stands for a product that has already overflowed.
  EXPECT_EQ(error_message(reader.require(std::nullopt)), "minimum record bytes overflow usize");
  EXPECT_EQ(error_message(reader.require(3)),
            "record counts need at least 3 bytes, only 2 remain");
  EXPECT_TRUE(reader.require(2).has_value());
}

TEST(ReaderTest, OptionalIntegerTagHasItsOwnText) {
  const Bytes bytes{2};
  ByteReader reader(bytes);
  EXPECT_EQ(error_message(reader.optional_u64()), "unknown optional-integer tag 2");
}

TEST(ReaderTest, CountWithinItsLimitIsReturned) {
  const Bytes bytes = u64_bytes(7);
  ByteReader at_limit(bytes);
  EXPECT_EQ(at_limit.count("vertex count", 7), 7u);
  // A second reader is needed because the first has already consumed the eight bytes of the count.
  ByteReader over(bytes);
  EXPECT_EQ(error_message(over.count("vertex count", 6)),
            "vertex count 7 exceeds the decoder limit 6");
}

}  // namespace
