/*
 * Checks the byte format of reduction certificates in both directions. Helpers build a certificate
 * from a small graph and encode it; the layout tests compare its bytes with values written by
 * hand, and the round trips require decode and encode to be inverse. The decode table damages a
 * valid encoding at a known offset and names the exact message expected, which also fixes the
 * order of the decoder's checks. The mutation tests damage each byte in turn and accept either a
 * listed message or a certificate that encodes back to the same bytes.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "bytes/writer.hpp"
#include "certificate/model.hpp"
#include "certificate/support.hpp"
#include "certificate/verify.hpp"
#include "certificate/wire.hpp"
#include "factorization/compute.hpp"
#include "support/case_name.hpp"

namespace {

using namespace kyven::certificate;
using namespace kyven::certificate::fixtures;
using kyven::core::model::Bar;
using kyven::core::model::diagram_bits_equal;
using kyven::testing_support::CaseName;

using Bytes = std::vector<std::uint8_t>;

ReductionCertificate built_for_wire(const SparseDistanceMatrix& g, std::optional<double> threshold,
                           std::uint32_t p = 2) {
  auto certificate = ReductionCertificate::build(g, parameters(threshold, p), {});
  EXPECT_TRUE(certificate) << certificate.error().message;
  return *certificate;
}

Bytes encoded(const ReductionCertificate& certificate) {
  auto bytes = certificate.encode();
  EXPECT_TRUE(bytes) << bytes.error().message;
  return *bytes;
}

// Overwrites eight bytes in big-endian order, as the format stores them: the value 100 written at
// 24 leaves 0x64 in byte 31 and zeros in 24 to 30. The vector is not grown, so the caller must
// pass an offset with at least eight bytes from there on.
void put_u64(Bytes& bytes, std::size_t at, std::uint64_t value) {
  for (int k = 0; k < 8; ++k) bytes[at + k] = static_cast<std::uint8_t>(value >> (56 - 8 * k));
}

// A default certificate has no threshold, columns or bars, so just the fixed parts remain: 24
// bytes of header, three counts of 8 bytes and a digest of 32, together 80.
TEST(WireTest, SmallestCertificateIsEightyBytes) {
  ReductionCertificate empty;
  const Bytes bytes = encoded(empty);
  ASSERT_EQ(bytes.size(), 80u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "KYVENRED");
  EXPECT_EQ(bytes[8], 0);
  EXPECT_EQ(bytes[9], 1);
  EXPECT_EQ(bytes[10], 1);
  EXPECT_EQ(bytes[14], 2);  // modulus
  EXPECT_EQ(bytes[23], 0);  // no threshold
  auto decoded = ReductionCertificate::decode(bytes, {});
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_TRUE(*decoded == empty);
}

TEST(WireTest, LayoutOfASmallCertificate) {
  // Two vertices joined at 0.5 give two bars in dimension 0: one component dies at 0.5 and the
  // other never does.
  const auto certificate = built_for_wire(graph(2, {{0, 1, 0.5}}), inf, 3);
  const Bytes bytes = encoded(certificate);
  // Header 32 with the threshold, counts and digest 56, one edge column of
  // one term 20, two bars 48.
  ASSERT_EQ(bytes.size(), 32u + 56u + 20u + 48u);
  EXPECT_EQ(bytes[23], 1);
  EXPECT_EQ(std::bit_cast<double>(std::uint64_t{0x7ff0000000000000}), inf);
  EXPECT_EQ(bytes[24], 0x7f);
  EXPECT_EQ(bytes[25], 0xf0);
  kyven::bytes::ByteWriter expected;
  // The header is copied from the encoding itself, so the comparison at the end bears on the bytes
  // from 32 on: counts, digest, column and bars.
  expected.raw(std::span(bytes.data(), 32));
  expected.u64(1).u64(0).u64(2).digest(certificate.graph_digest);
  expected.u64(1).u64(0).u32(1);
  expected.u64(0).f64(0.0).f64(0.5).u64(0).f64(0.0).f64(inf);
  EXPECT_EQ(expected.bytes(), bytes);
}

class RoundTripTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RoundTripTest, OneCertificateOneEncoding) {
  const std::uint32_t p = GetParam();
  // No threshold and an infinite one must stay apart after a round trip although neither leaves
  // out an edge, hence the separate has_value check below.
  for (auto threshold : {std::optional<double>(), std::optional<double>(inf),
                         std::optional<double>(2.0), std::optional<double>(0.0)}) {
    const auto certificate = built_for_wire(sample_graph(), threshold, p);
    const Bytes bytes = encoded(certificate);
    auto decoded = ReductionCertificate::decode(bytes, {});
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_TRUE(*decoded == certificate);
    EXPECT_EQ(encoded(*decoded), bytes);
    EXPECT_EQ(decoded->threshold.has_value(), threshold.has_value());
  }
}

// 2 and 3 are the smallest primes, and 32749 is the largest one below 32768, the bound that the
// modulus check reports.
INSTANTIATE_TEST_SUITE_P(Fields, RoundTripTest, ::testing::Values(2u, 3u, 32749u),
                         [](const auto& info) { return fmt::format("p{}", info.param); });

TEST(WireTest, EncodeRefusesWhatTheEnvelopeRefuses) {
  auto certificate = built_for_wire(square(true), std::nullopt);
  // Negative zero compares equal to 0.0 but has other bits. If it could be encoded, one value
  // would have two encodings, so encode must refuse it.
  certificate.bars.front().birth = -0.0;
  auto bytes = certificate.encode();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, "bar 0 is not canonical");
}

// The square with its diagonal, without a threshold, 448 bytes: header 24,
// counts and digest at 24 .. 80, then 5 edge columns of 1, 2, 3, 4 and 3
// terms, 2 triangle columns and 5 bars.
const ReductionCertificate& sample() {
  static const ReductionCertificate certificate = built_for_wire(square(true), std::nullopt);
  return certificate;
}

struct DecodeCase {
  std::string name;
  Bytes (*bytes)();
  CertificateLimits limits;
  std::string expected;
};

Bytes sample_bytes() { return encoded(sample()); }

CertificateLimits with_bytes(std::uint64_t max_bytes) {
  CertificateLimits limits;
  limits.max_bytes = max_bytes;
  return limits;
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// An empty expected text means the input must decode. Otherwise the exact message is compared, so
// when an input breaks several rules the case also settles which check runs first.
TEST_P(DecodeTest, FirstFailingCheckWins) {
  const auto& c = GetParam();
  auto decoded = ReductionCertificate::decode(c.bytes(), c.limits);
  if (c.expected.empty()) {
    EXPECT_TRUE(decoded) << decoded.error().message;
  } else {
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message, c.expected);
  }
}

// The sample has 4 vertices, 5 edge columns, 2 triangle columns and 5 bars, so counts(4, 5, 2, 5,
// 100) just admits it, and lowering one of the four by one makes that check fail. Terms are
// limited by a running total: it goes 1, 3, 6, 10 and then 13 at the fifth column, which is why a
// limit of 10 reports 13 and not the total of 16.
CertificateLimits counts(std::uint64_t vertices, std::uint64_t edges, std::uint64_t triangles,
                         std::uint64_t bars, std::uint64_t terms) {
  CertificateLimits limits;
  limits.max_vertices = vertices;
  limits.max_edges = edges;
  limits.max_triangles = triangles;
  limits.max_bars = bars;
  limits.max_terms = terms;
  return limits;
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, DecodeTest,
    ::testing::Values(
        DecodeCase{"valid", sample_bytes, {}, ""},
        DecodeCase{"empty", [] { return Bytes{}; }, {}, "truncated at byte 0 while reading 8 bytes"},
        DecodeCase{"seven_bytes",
                   [] {
                     Bytes b = sample_bytes();
                     b.resize(7);
                     return b;
                   },
                   {}, "truncated at byte 0 while reading 8 bytes"},
        DecodeCase{"trailing_byte",
                   [] {
                     Bytes b = sample_bytes();
                     b.push_back(0);
                     return b;
                   },
                   {}, "1 trailing bytes after the envelope"},
        DecodeCase{"wrong_magic",
                   [] {
                     Bytes b = sample_bytes();
                     b[7] = 'X';
                     return b;
                   },
                   {}, "wrong magic bytes"},
        DecodeCase{"version_2",
                   [] {
                     Bytes b = sample_bytes();
                     b[9] = 2;
                     return b;
                   },
                   {}, "unsupported wire version 2"},
        DecodeCase{"codec_0",
                   [] {
                     Bytes b = sample_bytes();
                     b[10] = 0;
                     return b;
                   },
                   {}, "unsupported scalar codec 0"},
        DecodeCase{"threshold_tag_2",
                   [] {
                     Bytes b = sample_bytes();
                     b[23] = 2;
                     return b;
                   },
                   {}, "unknown optional-float tag 2"},
        DecodeCase{"at_the_byte_limit", sample_bytes, with_bytes(sample_bytes().size()), ""},
        DecodeCase{"one_byte_over_before_the_magic",
                   [] {
                     Bytes b = sample_bytes();
                     // The magic is damaged too, yet the size message is expected: the byte limit
                     // has to be checked first.
                     b[0] = 'X';
                     return b;
                   },
                   with_bytes(sample_bytes().size() - 1),
                   "448 bytes exceed the limit 447"},
        DecodeCase{"vertex_count_over", sample_bytes, counts(3, 5, 2, 5, 100),
                   "vertex count 4 exceeds the limit 3"},
        DecodeCase{"edge_count_over", sample_bytes, counts(4, 4, 2, 5, 100),
                   "edge column count 5 exceeds the limit 4"},
        DecodeCase{"triangle_count_over", sample_bytes, counts(4, 5, 1, 5, 100),
                   "triangle column count 2 exceeds the limit 1"},
        DecodeCase{"bar_count_over", sample_bytes, counts(4, 5, 2, 4, 100),
                   "bar count 5 exceeds the limit 4"},
        DecodeCase{"counts_need_more_than_remains",
                   [] {
                     Bytes b = sample_bytes();
                     // A column needs at least 20 bytes and a bar 24, so 100 edge columns, 2
                     // triangle columns and 5 bars need 102 * 20 + 5 * 24 = 2160. The counts and
                     // the digest end at 80, which leaves 448 - 80 = 368.
                     put_u64(b, 24, 100);
                     return b;
                   },
                   {}, "record counts need at least 2160 bytes, only 368 remain"},
        DecodeCase{"count_sum_overflows",
                   [] {
                     Bytes b = sample_bytes();
                     // The two column counts add up to 2^64, one more than 64 bits hold. The
                     // limits for both are raised to UINT64_MAX below, since a count over its
                     // limit would be reported first.
                     put_u64(b, 24, UINT64_MAX);
                     put_u64(b, 32, 1);
                     return b;
                   },
                   counts(4, UINT64_MAX, UINT64_MAX, 5, 100), "minimum record bytes overflow usize"},
        DecodeCase{"bars_run_short_after_the_columns",
                   [] {
                     // Six bars counted, which the size check lets through;
                     // the columns leave room for five.
                     Bytes b = sample_bytes();
                     // The minimum is now 7 * 20 + 6 * 24 = 284, below the 368 bytes left. The
                     // columns really take 248, so five bars end at 448 and the sixth has nothing
                     // to read.
                     put_u64(b, 40, 6);
                     return b;
                   },
                   {}, "truncated at byte 448 while reading 8 bytes"},
        DecodeCase{"terms_over_the_limit", sample_bytes, counts(4, 5, 2, 5, 10),
                   "13 terms exceed the limit 10"},
        DecodeCase{"term_count_zero",
                   [] {
                     // One edge column: its term count becomes 0, and the term's
                     // 12 bytes keep the size checks content.
                     Bytes b = encoded(built_for_wire(graph(2, {{0, 1, 0.5}}), std::nullopt));
                     put_u64(b, 80, 0);
                     return b;
                   },
                   {}, "decoded change column 0 is empty"},
        DecodeCase{"column_terms_exceed_the_bytes",
                   [] {
                     Bytes b = sample_bytes();
                     // Column 0 starts at 80 with its term count. Forty terms of 12 bytes would
                     // need 480, and only 448 - 88 = 360 follow the count.
                     put_u64(b, 80, 40);
                     return b;
                   },
                   {}, "column 0 terms exceed the remaining bytes"},
        DecodeCase{"term_bytes_overflow",
                   [] {
                     Bytes b = sample_bytes();
                     // At 12 bytes a term, 2^61 terms take 1.5 * 2^64 bytes, so the product does
                     // not fit. The term limit is lifted to UINT64_MAX to let the count get that
                     // far.
                     put_u64(b, 80, std::uint64_t{1} << 61);
                     return b;
                   },
                   counts(4, 5, 2, 5, UINT64_MAX), "term bytes overflow usize"},
        DecodeCase{"term_total_overflows",
                   [] {
                     Bytes b = sample_bytes();
                     put_u64(b, 80, 1);
                     // Column 0 has one term and takes 20 bytes, so the count of column 1 is at
                     // 100. The running total of 1 plus UINT64_MAX overflows, and this is reported
                     // ahead of the byte size, which would overflow as well.
                     put_u64(b, 100, UINT64_MAX);
                     return b;
                   },
                   counts(4, 5, 2, 5, UINT64_MAX), "certificate term count overflows usize"},
        DecodeCase{"term_forward",
                   [] {
                     Bytes b = sample_bytes();
                     // The index of the first term follows the count. Column 0 can refer to itself
                     // at most, so index 1 points forward.
                     put_u64(b, 88, 1);
                     return b;
                   },
                   {}, "decoded change column 0 term 0 points forward"},
        DecodeCase{"modulus_4_only_at_the_end",
                   [] {
                     Bytes b = sample_bytes();
                     b[14] = 4;
                     return b;
                   },
                   {}, "modulus must be a prime below 32768, got 4"},
        DecodeCase{"negative_threshold_only_at_the_end",
                   [] {
                     ReductionCertificate c = sample();
                     c.threshold = 2.0;
                     Bytes b = encoded(c);
                     // With a threshold present, its value fills bytes 24 to 31. The top bit of
                     // the first one is the sign, so 2.0 turns into -2.0 and nothing else changes.
                     b[24] |= 0x80;
                     return b;
                   },
                   {}, "threshold must be non-negative, got -2"}),
    CaseName());

// Whether a decode's message is one of the format's: each run of digits
// taken as a placeholder, the text must be one of these.
bool known_message(const std::string& message) {
  static const std::set<std::string> templates{
      "{} bytes exceed the limit {}",
      "wrong magic bytes",
      "unsupported wire version {}",
      "unsupported scalar codec {}",
      "truncated at byte {} while reading {} bytes",
      "read position overflows usize",
      "vertex count {} exceeds the limit {}",
      "edge column count {} exceeds the limit {}",
      "triangle column count {} exceeds the limit {}",
      "bar count {} exceeds the limit {}",
      "unknown optional-float tag {}",
      "minimum record bytes overflow usize",
      "record counts need at least {} bytes, only {} remain",
      "certificate term count overflows usize",
      "{} terms exceed the limit {}",
      "term bytes overflow usize",
      "column {} terms exceed the remaining bytes",
      "decoded change column {} is empty",
      "decoded change column {} term {} points forward",
      "decoded change column {} terms are not strictly ordered",
      "decoded change column {} has invalid coefficient {}",
      "decoded change column {} is not unit triangular",
      "{} trailing bytes after the envelope",
      "modulus must be a prime below {}, got {}",
      "bar {} is not canonical",
      "bars are not in canonical order",
  };
  // This message ends in a double, whose text may hold a sign, a point or an exponent, so
  // replacing digits would not give one fixed shape.
  if (message.starts_with("threshold must be non-negative, got ")) {
    return true;
  }
  std::string shape;
  // Copies the text but puts one placeholder for each run of digits, added at the run's first
  // digit, so 448 and 7 both become a single {}.
  for (std::size_t k = 0; k < message.size(); ++k) {
    if (std::isdigit(static_cast<unsigned char>(message[k]))) {
      if (k == 0 || !std::isdigit(static_cast<unsigned char>(message[k - 1]))) shape += "{}";
    } else {
      shape += message[k];
    }
  }
  return templates.contains(shape);
}

// Every truncation and every single-byte change (several values per
// position) of small encodings either fails with a message of the format or
// decodes to a certificate that re-encodes to exactly those bytes; if that
// certificate passes verify_parts against the graph, its bars are the
// engine's.
class MutationTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(MutationTest, EveryDamageIsReportedOrCanonical) {
  const std::uint32_t p = GetParam();
  const auto g = square(true);
  const auto certificate = built_for_wire(g, 2.0, p);
  const Bytes bytes = encoded(certificate);
  auto engine = kyven::factorization::compute_sparse(g, parameters(2.0, p));
  ASSERT_TRUE(engine);
  std::uint64_t accepted = 0;
  std::uint64_t verified = 0;
  auto judge = [&](const Bytes& damaged) {
    auto decoded = ReductionCertificate::decode(damaged, {});
    if (!decoded) {
      EXPECT_TRUE(known_message(decoded.error().message)) << decoded.error().message;
      return;
    }
    ++accepted;
    auto again = decoded->encode();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, damaged);
    // decode is not given the graph, so a well-formed certificate that does not fit g can get
    // here; verify_parts is what ties it to g.
    if (decoded->verify_parts(g, {})) {
      ++verified;
      EXPECT_TRUE(diagram_bits_equal(decoded->bars, *engine));
    }
  };
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    judge(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (std::uint8_t value : {0x00, 0x01, 0x02, 0x03, 0x04, 0x7f, 0x80, 0xfe, 0xff}) {
      // Writing the value already there would hand judge the undamaged bytes, and accepted would
      // then be above 0 without any damage having passed.
      if (bytes[at] == value) continue;
      Bytes damaged = bytes;
      damaged[at] = value;
      judge(damaged);
    }
    Bytes flipped = bytes;
    flipped[at] ^= 0x10;
    judge(flipped);
  }
  // Some damage leaves a canonical certificate (a coefficient that is still
  // in the field, say), and some of those even pass against the graph.
  EXPECT_GT(accepted, 0u);
  RecordProperty("accepted", static_cast<int>(accepted));
  RecordProperty("verified", static_cast<int>(verified));
}

INSTANTIATE_TEST_SUITE_P(Fields, MutationTest, ::testing::Values(2u, 5u),
                         [](const auto& info) { return fmt::format("p{}", info.param); });

}  // namespace
