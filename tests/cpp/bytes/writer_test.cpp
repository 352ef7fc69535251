/*
 * Fixes the exact bytes the writer produces, field by field. Each case pairs a function that
 * writes to a new writer with the expected bytes as hexadecimal text, which from_hex turns into a
 * vector for the comparison. The expected texts are written out by hand and not read back through
 * the reader, so an error made alike in writing and reading would still show here.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "bytes/writer.hpp"
#include "support/constants.hpp"

namespace {

using kyven::bytes::ByteWriter;
using kyven::bytes::Digest;
using kyven::bytes::Envelope;
using kyven::bytes::SparseTerm;
using kyven::bytes::magic;

// Expected bytes as hexadecimal text, spaces for reading only.
std::vector<std::uint8_t> from_hex(std::string_view text) {
  // Digits are gathered before they are paired, so spaces may stand anywhere: "01
  // 3fe0000000000000" gives nine bytes, the first of them 1.
  std::vector<std::uint8_t> bytes;
  std::string digits;
  for (char c : text) {
    if (c != ' ') {
      digits.push_back(c);
    }
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

struct Layout {
  std::string name;
  // std::function gives the lambdas of the table, each of its own type, one common type to be
  // stored under.
  std::function<void(ByteWriter&)> write;
  // Views a string literal, which lives as long as the program.
  std::string_view hex;
};

class WriterLayout : public testing::TestWithParam<Layout> {};

TEST_P(WriterLayout, WritesBigEndianFields) {
  // Starts empty for each case, so the comparison covers everything the case wrote, including any
  // byte too many.
  ByteWriter writer;
  GetParam().write(writer);
  EXPECT_EQ(writer.bytes(), from_hex(GetParam().hex));
}

using kyven::testing_support::inf;

// Each byte equals its index, so a reversed or shifted digest cannot match the expected text.
Digest counting_digest() {
  Digest digest;
  for (std::size_t i = 0; i < digest.bytes.size(); ++i) {
    digest.bytes[i] = static_cast<std::uint8_t>(i);
  }
  return digest;
}

// Numbers go out with the highest byte first: 258 is 0x0102 and ends in 0102, and -2 in two's
// complement is all ones but the last bit. An optional starts with a tag byte, 00 for absent with
// nothing after it, 01 for present with the value following. The map case lists key 9 before key 4
// but expects 4 first, because std::map iterates in key order. A seven-letter magic ends in a zero
// byte, and an envelope without the codec stops after the version.
INSTANTIATE_TEST_SUITE_P(
    Fields, WriterLayout,
    testing::Values(
        Layout{"u8", [](ByteWriter& w) { w.u8(0xfe); }, "fe"},
        Layout{"u16", [](ByteWriter& w) { w.u16(0x0102); }, "0102"},
        Layout{"u32", [](ByteWriter& w) { w.u32(0x01020304); }, "01020304"},
        Layout{"u64", [](ByteWriter& w) { w.u64(0x0102030405060708); }, "0102030405060708"},
        Layout{"u64_max", [](ByteWriter& w) { w.u64(UINT64_MAX); }, "ffffffffffffffff"},
        Layout{"i64_minus_two", [](ByteWriter& w) { w.i64(-2); }, "fffffffffffffffe"},
        Layout{"i64_min", [](ByteWriter& w) { w.i64(INT64_MIN); }, "8000000000000000"},
        Layout{"f64_one", [](ByteWriter& w) { w.f64(1.0); }, "3ff0000000000000"},
        Layout{"f64_negative_zero", [](ByteWriter& w) { w.f64(-0.0); }, "8000000000000000"},
        Layout{"f64_infinity", [](ByteWriter& w) { w.f64(inf); }, "7ff0000000000000"},
        Layout{"f64_nan_payload",
               [](ByteWriter& w) { w.f64(std::bit_cast<double>(std::uint64_t{0x7ff8000000000123})); },
               "7ff8000000000123"},
        Layout{"optional_f64_absent", [](ByteWriter& w) { w.optional_f64(std::nullopt); }, "00"},
        Layout{"optional_f64_half", [](ByteWriter& w) { w.optional_f64(0.5); },
               "01 3fe0000000000000"},
        Layout{"optional_f64_infinity", [](ByteWriter& w) { w.optional_f64(inf); },
               "01 7ff0000000000000"},
        Layout{"optional_u64_absent", [](ByteWriter& w) { w.optional_u64(std::nullopt); }, "00"},
        Layout{"optional_u64_present", [](ByteWriter& w) { w.optional_u64(258); },
               "01 0000000000000102"},
        Layout{"sparse_column_empty",
               [](ByteWriter& w) { w.sparse_column(std::vector<SparseTerm>{}); },
               "0000000000000000"},
        Layout{"sparse_column_terms",
               [](ByteWriter& w) {
                 // The count comes first, then eight bytes and four bytes for each term.
                 // 0x0100000000 does not fit 32 bits, so a first member cut to four bytes would
                 // show; 32766 is 0x7ffe.
                 w.sparse_column(std::vector<SparseTerm>{{3, 1}, {0x0100000000, 32766}});
               },
               "0000000000000002 0000000000000003 00000001 0000000100000000 00007ffe"},
        Layout{"sparse_column_map",
               [](ByteWriter& w) { w.sparse_column(std::map<std::uint64_t, std::uint32_t>{{9, 2}, {4, 5}}); },
               "0000000000000002 0000000000000004 00000005 0000000000000009 00000002"},
        Layout{"digest", [](ByteWriter& w) { w.digest(counting_digest()); },
               "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"},
        Layout{"raw", [](ByteWriter& w) { w.raw(std::vector<std::uint8_t>{1, 2, 3}); }, "010203"},
        Layout{"envelope_eight_letters",
               [](ByteWriter& w) { w.envelope({magic("KYVENCOL"), 1}); },
               "4b5956454e434f4c 0001 01"},
        Layout{"envelope_seven_letters",
               [](ByteWriter& w) { w.envelope({magic("KYVENCC"), 1}); },
               "4b5956454e434300 0001 01"},
        Layout{"envelope_without_codec",
               [](ByteWriter& w) { w.envelope({magic("KYVENDM"), 1, false}); },
               "4b5956454e444d00 0001"},
        Layout{"envelope_version_two",
               [](ByteWriter& w) { w.envelope({magic("KYVENATL"), 2}); },
               "4b5956454e41544c 0002 01"},
        Layout{"chained_fields",
               [](ByteWriter& w) { w.u8(1).u32(2).optional_f64(std::nullopt).u16(3); },
               "01 00000002 00 0003"}),
    [](const testing::TestParamInfo<Layout>& info) { return info.param.name; });

}  // namespace
