/*
 * Runs the UTF-8 functions over tables of byte strings and compares the results with answers
 * written out by hand. Each row of the fault table goes through valid_up_to, is_valid, first_fault
 * and lossy in one test, so the four have to agree on where the first fault lies. A second table
 * checks what trim removes from the ends of a text, and the last test walks the whole code point
 * range through is_white_space.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/case_name.hpp"

namespace {

namespace utf8 = kyven::text::utf8;

struct FaultCase {
  std::string name;
  std::string bytes;
  // Counts bytes before the first fault, not characters. For valid input it is the full length:
  // AllLengths has 2 + 3 + 4 + 1 = 10.
  std::size_t valid_up_to;
  std::string description;  // empty: valid
  std::string lossy;
};

// Validation, the description of the first fault and the lossy form come
// from one decoder, so a window the readers refuse is a file the command line
// refuses, and both show the same replacement characters.
class Utf8FaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(Utf8FaultTest, ValidPrefixDescriptionAndLossyForm) {
  const FaultCase& c = GetParam();
  EXPECT_EQ(utf8::valid_up_to(c.bytes), c.valid_up_to);
  EXPECT_EQ(utf8::is_valid(c.bytes), c.description.empty());
  auto fault = utf8::first_fault(c.bytes);
  if (c.description.empty()) {
    EXPECT_FALSE(fault.has_value());
  } else {
    // Fatal on failure, because the next two checks dereference the fault.
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->valid_up_to, c.valid_up_to);
    EXPECT_EQ(fault->description(), c.description);
  }
  // The lossy form runs on past the first fault: in TruncatedAfterFault the second, cut-off
  // sequence shows up in this check alone.
  EXPECT_EQ(utf8::lossy(c.bytes), c.lossy);
}

// U+FFFD encoded in UTF-8. One copy stands for a whole refused run, so E2 82 before "(" gives one,
// while C0 80 gives two because neither byte can begin a character.
const std::string replacement = "\xEF\xBF\xBD";

// The reported length is the part that was still a possible prefix: F0 9F 98 before "(" counts 3
// bytes. E0 80, ED A0 and F4 90 fail at their second byte, whose range is narrower after these
// leads, so only the lead is counted and each later byte is a fault of its own. The long row has
// 48 + 20 = 68 ASCII bytes before the bad one.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8FaultTest,
    testing::Values(
        FaultCase{"Ascii", "plain", 5, "", "plain"},
        FaultCase{"AllLengths", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!", 10, "",
                  "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!"},
        FaultCase{"BadByteAfterLongAsciiRun", "0123456789abcdef0123456789abcdef0123456789abcdef"
                                              "0123456789abcdef0123\xFF",
                  68, "invalid utf-8 sequence of 1 bytes from index 68",
                  "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123" +
                      replacement},
        FaultCase{"BadLead", "ab\xFF", 2, "invalid utf-8 sequence of 1 bytes from index 2",
                  "ab" + replacement},
        FaultCase{"BadSecondByte", "a\xC3(", 1, "invalid utf-8 sequence of 1 bytes from index 1",
                  "a" + replacement + "("},
        FaultCase{"BadThirdByte", "\xE2\x82(", 0, "invalid utf-8 sequence of 2 bytes from index 0",
                  replacement + "("},
        FaultCase{"BadFourthByte", "\xF0\x9F\x98(", 0,
                  "invalid utf-8 sequence of 3 bytes from index 0", replacement + "("},
        FaultCase{"Overlong", "a\xC0\x80", 1, "invalid utf-8 sequence of 1 bytes from index 1",
                  "a" + replacement + replacement},
        FaultCase{"OverlongThreeBytes", "\xE0\x80\x80", 0,
                  "invalid utf-8 sequence of 1 bytes from index 0",
                  replacement + replacement + replacement},
        FaultCase{"Surrogate", "a\xED\xA0\x80", 1,
                  "invalid utf-8 sequence of 1 bytes from index 1",
                  "a" + replacement + replacement + replacement},
        FaultCase{"AboveTheLastCodePoint", "a\xF4\x90\x80\x80", 1,
                  "invalid utf-8 sequence of 1 bytes from index 1",
                  "a" + replacement + replacement + replacement + replacement},
        FaultCase{"Truncated", "abc\xE2\x82", 3, "incomplete utf-8 byte sequence from index 3",
                  "abc" + replacement},
        // A lead byte alone at the end could still be completed; a byte that
        // can never lead cannot.
        FaultCase{"TruncatedLead", "a\xF0", 1, "incomplete utf-8 byte sequence from index 1",
                  "a" + replacement},
        FaultCase{"BadLeadAtTheEnd", "a\xF5", 1, "invalid utf-8 sequence of 1 bytes from index 1",
                  "a" + replacement},
        FaultCase{"TruncatedAfterFault", "\xE2\x82x\xF0\x9F\x98", 0,
                  "invalid utf-8 sequence of 2 bytes from index 0",
                  replacement + "x" + replacement}),
    kyven::testing_support::CaseName());

struct TrimCase {
  std::string name;
  std::string text;
  std::string trimmed;
};

class TrimTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, WhiteSpaceAtBothEnds) {
  EXPECT_EQ(utf8::trim(GetParam().text), GetParam().trimmed);
}

// Trimming goes by whole characters. The lone A0 in InvalidEndStays is not the no-break space C2
// A0, so it stops the trimming and also protects the space before it.
INSTANTIATE_TEST_SUITE_P(
    Texts, TrimTest,
    testing::Values(TrimCase{"Ascii", " \t0 1\r", "0 1"},
                    TrimCase{"NoBreakSpace", "0 1\xC2\xA0", "0 1"},
                    TrimCase{"IdeographicSpaceAndLineSeparator", "\xE3\x80\x80x\xE2\x80\xA8", "x"},
                    TrimCase{"OnlyWhiteSpace", " \xC2\x85 ", ""},
                    TrimCase{"NonSpaceLetter", "\xC3\xA9", "\xC3\xA9"},
                    TrimCase{"ZeroWidthSpaceStays", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
                    TrimCase{"InvalidEndStays", "x \xA0", "x \xA0"}),
    kyven::testing_support::CaseName());

TEST(WhiteSpaceTest, TheWhiteSpaceProperty) {
  // A sample with the ends and one middle value of U+2000 to U+200A; the count below covers the
  // rest.
  const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20,   0x85,   0xA0,   0x1680,
                            0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  std::size_t count = 0;
  // Goes up to U+10FFFF and includes the surrogates, so the predicate must accept values that no
  // valid text decodes to.
  for (char32_t c = 0; c < 0x110000; ++c) {
    count += utf8::is_white_space(c) ? 1 : 0;
  }
  // TAB to CR, SPACE, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
  // U+2029, U+202F, U+205F and U+3000.
  EXPECT_EQ(count, 25u);
  // The count alone would pass if one character were swapped for another, so members are also
  // checked by value. The cast prints a failing one as a number.
  for (char32_t c : white) {
    EXPECT_TRUE(utf8::is_white_space(c)) << static_cast<std::uint32_t>(c);
  }
  // Near misses: separator controls and invisible characters that lack the property.
  for (char32_t c : {U'\x1C', U'\x1F', U'\u180E', U'\u200B', U'\uFEFF'}) {
    EXPECT_FALSE(utf8::is_white_space(c)) << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
