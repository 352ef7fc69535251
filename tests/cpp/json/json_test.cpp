// The library's JSON: the float form of documents and its reading back to
// the same bits, the one layout of the writer, and the reader's faults with
// their positions.

#include "json/reader.hpp"
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "support/case_name.hpp"

namespace {

namespace json = kyven::json;

// value is written out and must give text exactly; text is then read back, unless value is
// infinite or NaN.
struct FloatCase {
  std::string name;
  double value;
  std::string text;
};

class FloatText : public testing::TestWithParam<FloatCase> {};

// Infinities and NaN are written as null, which is no number to read back, so the test ends early
// for them. The others are compared by bits because 0.0 == -0.0 would hide a lost sign.
TEST_P(FloatText, ShortestDigitsPlacedByTheExponentAndReadBackToTheSameBits) {
  const auto& c = GetParam();
  EXPECT_EQ(json::number_text(c.value), c.text);
  if (!std::isfinite(c.value)) {
    return;
  }
  const auto back = json::nearest_double(c.text);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(c.value));
}

// Exponents from -5 to 15 are written out in full, with ".0" added to whole numbers, and others
// take the exponent form. So 0.00001 stays plain, while 9.999999999999999e-6, just below it, has
// exponent -6 and does not. In the exponent form a single digit gets no ".0", and a positive
// exponent carries its plus sign: 1e+16.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloatText,
    testing::Values(
        FloatCase{"One", 1.0, "1.0"}, FloatCase{"Half", 0.5, "0.5"},
        FloatCase{"Whole", 2500.0, "2500.0"}, FloatCase{"Quarter", 0.25, "0.25"},
        FloatCase{"PointInside", 12.5, "12.5"}, FloatCase{"Thousandth", 0.001, "0.001"},
        FloatCase{"ExponentMinusFive", 0.00001, "0.00001"},
        FloatCase{"ExponentMinusSix", 0.000001, "1e-6"},
        FloatCase{"JustBelowExponentMinusFive", 9.999999999999999e-6, "9.999999999999999e-6"},
        FloatCase{"ExponentFifteen", 1e15, "1000000000000000.0"},
        FloatCase{"ExponentSixteen", 1e16, "1e+16"}, FloatCase{"Large", 2.5e20, "2.5e+20"},
        FloatCase{"SmallWithDigits", 1.25e-7, "1.25e-7"},
        FloatCase{"SeventeenDigits", 4.999999999999999, "4.999999999999999"},
        FloatCase{"Negative", -1.5, "-1.5"}, FloatCase{"NegativeExponent", -3e-9, "-3e-9"},
        FloatCase{"Zero", 0.0, "0.0"}, FloatCase{"NegativeZero", -0.0, "-0.0"},
        FloatCase{"SmallestSubnormal", 5e-324, "5e-324"},
        FloatCase{"Largest", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        FloatCase{"Infinity", std::numeric_limits<double>::infinity(), "null"},
        FloatCase{"NegativeInfinity", -std::numeric_limits<double>::infinity(), "null"},
        FloatCase{"NaN", std::numeric_limits<double>::quiet_NaN(), "null"}),
    kyven::testing_support::CaseName());

// Random bit patterns spread evenly over the exponents, so very small and very large values turn
// up as often as ordinary ones. About one pattern in 2048 is an infinity or NaN and is passed
// over.
TEST(FloatText, EveryFiniteBitPatternReadsBack) {
  std::mt19937_64 random(7);
  for (int k = 0; k < 200000; ++k) {
    const double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    const std::string text = json::number_text(value);
    const auto back = json::nearest_double(text);
    ASSERT_TRUE(back) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(value)) << text;
  }
}

// Too small a number becomes a zero that keeps its sign, while too large a one gives no value at
// all.
TEST(NearestDouble, RangeEnds) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*json::nearest_double("1e-400")), 0u);
  EXPECT_TRUE(std::signbit(*json::nearest_double("-1e-400")));
  EXPECT_EQ(*json::nearest_double("-1e-400"), 0.0);
  // The smallest subnormal is about 4.94e-324. 2e-324 lies below half of it, 2.47e-324, and rounds
  // to zero; 3e-324 lies above and rounds up to it.
  EXPECT_EQ(*json::nearest_double("2e-324"), 0.0);
  // The zeros after the point count towards the magnitude: the written exponent -300 is in range
  // by itself, but the number is not.
  EXPECT_EQ(*json::nearest_double("0.0000000000000000000000000000000000001e-300"), 0.0);
  EXPECT_EQ(*json::nearest_double("3e-324"), 5e-324);
  EXPECT_FALSE(json::nearest_double("1e400"));
  // Just past the largest double, 1.7976931348623157e308, and far enough that rounding to nearest
  // would give infinity instead of that maximum.
  EXPECT_FALSE(json::nearest_double("-1.7976931348623159e308"));
  // The exponent has more digits than a 64-bit integer can hold, yet its sign must still decide
  // between no value here and zero in the next line.
  EXPECT_FALSE(json::nearest_double("1e99999999999999999999999"));
  EXPECT_EQ(*json::nearest_double("1e-99999999999999999999999"), 0.0);
  // Thirty digits are more than a double can keep, so the result is the nearest one.
  EXPECT_EQ(*json::nearest_double("123456789012345678901234567890"), 1.2345678901234568e29);
}

TEST(Writer, OneMemberOrElementPerLine) {
  json::Writer writer;
  writer.begin_object()
      .key("a")
      .integer(1)
      .key("list")
      .begin_array()
      .begin_array()
      .number(0.5)
      .null()
      .end_array()
      .begin_array()
      .end_array()
      .end_array()
      .key("empty")
      .begin_object()
      .end_object()
      .key("text")
      .string("q\"\\\n\x01")
      .key("flag")
      .boolean(false)
      .end_object();
  // take is called on an rvalue, which marks the writer as used up once its text has been handed
  // over.
  EXPECT_EQ(std::move(writer).take(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"list\": [\n"
            "    [\n"
            "      0.5,\n"
            "      null\n"
            "    ],\n"
            "    []\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"text\": \"q\\\"\\\\\\n\\u0001\",\n"
            "  \"flag\": false\n"
            "}");
}

// A line of its own per member of the block, one line per inline container
// (whatever the layout asked for inside it), an open container's bracket on
// its own line even when it is empty, and floats in the display form.
TEST(Writer, LayoutsAndTheDisplayForm) {
  json::Writer writer;
  writer.begin_object()
      .key("line")
      .begin_array(json::Layout::Inline)
      .display_number(2.0)
      .display_number(0.5)
      .display_number(1e-7)
      .display_number(-0.0)
      .begin_object(json::Layout::Block)
      .key("k")
      .begin_array(json::Layout::Open)
      .end_array()
      .key("e")
      .begin_object()
      .end_object()
      .end_object()
      .end_array()
      .key("open")
      .begin_array(json::Layout::Open)
      .begin_object(json::Layout::Inline)
      .key("a")
      .number(2.0)
      .end_object()
      .integer(3)
      .end_array()
      .key("empty")
      .begin_array(json::Layout::Open)
      .end_array()
      .key("block")
      .begin_array()
      .end_array()
      .end_object();
  // display_number drops the ".0" and the exponent: 2.0 gives 2 and 1e-7 gives 0.0000001, whereas
  // number still writes 2.0 inside "open". Within the inline array, the Block object and the Open
  // array stay on the same line.
  EXPECT_EQ(std::move(writer).take(),
            "{\n"
            "  \"line\": [2,0.5,0.0000001,-0,{\"k\":[],\"e\":{}}],\n"
            "  \"open\": [\n"
            "    {\"a\":2.0},\n"
            "    3\n"
            "  ],\n"
            "  \"empty\": [\n"
            "  ],\n"
            "  \"block\": []\n"
            "}");
}

// Every value of a text walked with skip, or the first fault.
std::string walked(std::string_view text, std::size_t depth = 16) {
  // finish runs after a successful skip and catches text left behind the value. After a failed
  // skip it is left out, so the first fault is the one reported.
  json::Reader reader(text, depth);
  auto read = reader.skip();
  if (read) read = reader.finish();
  return read ? "ok" : read.error().display();
}

// outcome is "ok" or the full error text with its position, just as walked returns it.
struct ReadCase {
  std::string name;
  std::string text;
  std::string outcome;
};

class ReaderFaults : public testing::TestWithParam<ReadCase> {};

TEST_P(ReaderFaults, FirstFaultWithItsPosition) {
  EXPECT_EQ(walked(GetParam().text), GetParam().outcome);
}

// Lines and columns count from 1. A bad number is reported at its first character, so "[1e+]"
// gives column 2, and a bad escape at its backslash. A missing or trailing comma is reported at
// the character found instead: the 2 in "[1 2]" is column 4. At the end of the text the column is
// one past the last character, so the 4 characters of an unclosed "abc give column 5. DeepNesting
// has 17 brackets against the default cap of 16 and fails at the last one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderFaults,
    testing::Values(
        ReadCase{"Nested", " {\"a\": [1, -0, 2.5e-3, true, false, null, \"x\"], \"b\": {}}\r\n", "ok"},
        ReadCase{"Empty", "", "EOF while parsing a value at line 1 column 1"},
        ReadCase{"OnlySpace", "  \n ", "EOF while parsing a value at line 2 column 2"},
        ReadCase{"BadLiteral", "[nul]", "expected value at line 1 column 2"},
        ReadCase{"Capitalised", "True", "expected value at line 1 column 1"},
        ReadCase{"LeadingZero", "[01]", "invalid number at line 1 column 2"},
        ReadCase{"BarePoint", "1.", "invalid number at line 1 column 1"},
        ReadCase{"BareExponent", "[1e+]", "invalid number at line 1 column 2"},
        ReadCase{"PlusSign", "+1", "expected value at line 1 column 1"},
        ReadCase{"LoneMinus", "-", "invalid number at line 1 column 1"},
        ReadCase{"MissingComma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        ReadCase{"TrailingCommaInArray", "[1,\n ]", "trailing comma at line 2 column 2"},
        ReadCase{"TrailingCommaInObject", "{\"a\": 1,}", "trailing comma at line 1 column 9"},
        ReadCase{"KeyNotAString", "{1: 2}", "key must be a string at line 1 column 2"},
        ReadCase{"MissingColon", "{\"a\" 2}", "expected `:` at line 1 column 6"},
        ReadCase{"MissingMemberComma", "{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
        ReadCase{"UnclosedArray", "[1,\n2", "EOF while parsing an array at line 2 column 2"},
        ReadCase{"UnclosedObject", "{\"a\": 1", "EOF while parsing an object at line 1 column 8"},
        ReadCase{"UnclosedString", "\"abc", "EOF while parsing a string at line 1 column 5"},
        ReadCase{"ControlInString", "\"a\tb\"", "control character in a string at line 1 column 3"},
        ReadCase{"BadEscape", "\"a\\x\"", "invalid escape at line 1 column 3"},
        ReadCase{"ShortUnicodeEscape", "\"\\u12\"", "invalid escape at line 1 column 2"},
        ReadCase{"LoneLowSurrogate", "\"\\udc00\"", "lone surrogate in a \\u escape at line 1 column 2"},
        ReadCase{"LoneHighSurrogate", "\"\\ud800x\"", "lone surrogate in a \\u escape at line 1 column 2"},
        ReadCase{"InvalidUtf8", "[\"a\xff\"]", "invalid UTF-8 in a string at line 1 column 4"},
        ReadCase{"TrailingCharacters", "{} x", "trailing characters at line 1 column 4"},
        ReadCase{"SecondValue", "1 2", "trailing characters at line 1 column 3"},
        ReadCase{"DeepNesting", "[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]",
                 "nesting deeper than 16 levels at line 1 column 17"}),
    kyven::testing_support::CaseName());

TEST(Reader, DecodesEscapes) {
  json::Reader reader("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\xc3\xa9\"", 1);
  auto text = reader.string();
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80\xc3\xa9");
}

// Nesting far past any cap is refused at the cap, without recursing into it.
TEST(Reader, DepthCapHoldsAtAnyDepth) {
  // With a cap of 7 the eighth bracket is the fault, at column 8, however many follow it.
  const std::string deep(1000000, '[');
  EXPECT_EQ(walked(deep, 7), "nesting deeper than 7 levels at line 1 column 8");
  std::string objects;
  for (int k = 0; k < 100000; ++k) objects += "{\"a\":";
  // Each level takes the 5 bytes {"a": so the fourth brace stands at column 3 * 5 + 1 = 16.
  EXPECT_EQ(walked(objects, 3), "nesting deeper than 3 levels at line 1 column 16");
  // Three levels under a cap of 3 pass: the cap is the deepest level allowed.
  EXPECT_EQ(walked("[[[1]]]", 3), "ok");
}

// Drives the reader by hand, in the order a caller must keep: open a container, ask for the next
// key or element, read its value, and ask again until there is none.
TEST(Reader, PullsInDocumentOrder) {
  json::Reader reader("{\"k\": [1.5e1, \"s\"], \"n\": null}", 4);
  ASSERT_EQ(*reader.peek(), json::Kind::Object);
  ASSERT_TRUE(reader.begin_object());
  auto key = reader.next_key();
  // Two questions in one: the outer value tells whether reading succeeded, the inner one whether
  // there was another key.
  ASSERT_TRUE(key && *key);
  EXPECT_EQ((*key)->name, "k");
  // Offsets count from 0, so the key's opening quote, right after the brace, is at 1.
  EXPECT_EQ((*key)->offset, 1u);
  ASSERT_TRUE(reader.begin_array());
  ASSERT_TRUE(*reader.next_element());
  auto number = reader.number();
  ASSERT_TRUE(number);
  // The number comes back as written, and integral follows from that spelling: 1.5e1 equals 15 but
  // is not integral.
  EXPECT_EQ(number->text, "1.5e1");
  EXPECT_FALSE(number->integral);
  ASSERT_TRUE(*reader.next_element());
  EXPECT_EQ(*reader.string(), "s");
  EXPECT_FALSE(*reader.next_element());
  // The string "s" takes bytes 14 to 16 and the array's closing bracket is byte 17.
  EXPECT_EQ(reader.end_offset(), 17u);
  key = reader.next_key();
  ASSERT_TRUE(key && *key);
  EXPECT_EQ((*key)->name, "n");
  // peek names the kind without consuming the value, so null() can still read it.
  EXPECT_EQ(*reader.peek(), json::Kind::Null);
  EXPECT_TRUE(reader.null());
  key = reader.next_key();
  ASSERT_TRUE(key);
  // No fault, but no key either: this is how the end of the object is told.
  EXPECT_FALSE(*key);
  EXPECT_TRUE(reader.finish());
}

}  // namespace
