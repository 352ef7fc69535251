/*
 * Fixes the exact output of two ways to show arbitrary bytes to a person. One puts the text in
 * double quotes and escapes what would be ambiguous inside them; the other leaves the text bare
 * and escapes less. Both tables share one case type, and several inputs stand in both, so the
 * differences between the two can be read off side by side.
 */
#include "text/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The name becomes part of the test's name, so within a suite it must be unique and made of
// letters, digits or underscores.
struct QuoteCase {
  std::string name;
  std::string token;
  std::string shown;
};

class QuotedTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedTest, DebugEscapes) {
  EXPECT_EQ(kyven::text::quoted(GetParam().token), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, QuotedTest,
    testing::Values(
        QuoteCase{"Plain", "x", R"("x")"},
        QuoteCase{"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
        QuoteCase{"NamedControls", std::string("a\0b\t\r\n", 6), R"("a\0b\t\r\n")"},
        QuoteCase{"OtherControl", "\x07", R"("\u{7}")"},
        QuoteCase{"Delete", "\x7F", R"("\u{7f}")"},
        QuoteCase{"Accented", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        QuoteCase{"CombiningMark", "x\xCC\x81", R"("x\u{301}")"},
        QuoteCase{"ZeroWidthSpace", "\xE2\x80\x8B" "1", R"("\u{200b}1")"},
        QuoteCase{"ByteOrderMark", "\xEF\xBB\xBF" "1", R"("\u{feff}1")"},
        QuoteCase{"NoBreakSpace", "\xC2\xA0", R"("\u{a0}")"},
        QuoteCase{"Ideograph", "\xE6\x97\xA5", "\"\xE6\x97\xA5\""},
        QuoteCase{"Emoji", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        QuoteCase{"InvalidSequence", "a\xE2\x82" "b", "\"a\xEF\xBF\xBD" "b\""}),
    [](const testing::TestParamInfo<QuoteCase>& info) { return info.param.name; });

class VisibleTest : public testing::TestWithParam<QuoteCase> {};

// Plain text keeps everything printable as it is, quotes, backslashes and
// combining marks included; what could break a line or steer a terminal is
// escaped as in a quoted token.
TEST_P(VisibleTest, OnlyControlsAndUnprintablesEscaped) {
  EXPECT_EQ(kyven::text::visible(GetParam().token), GetParam().shown);
}

// Once the escape byte is spelled out, "[31m" is ordinary text and colours nothing. U+009B is
// escaped too, being a single-character form of that same sequence start.
INSTANTIATE_TEST_SUITE_P(
    Texts, VisibleTest,
    testing::Values(
        QuoteCase{"Plain", "dir/points 1.pts", "dir/points 1.pts"},
        QuoteCase{"QuoteAndBackslashKept", R"(a"b\c)", R"(a"b\c)"},
        QuoteCase{"NamedControls", std::string("a\0b\t\r\n", 6), R"(a\0b\t\r\n)"},
        QuoteCase{"EscapeSequence", "\x1B[31mred", R"(\u{1b}[31mred)"},
        QuoteCase{"Delete", "\x7F", R"(\u{7f})"},
        QuoteCase{"C1Control", "\xC2\x9B" "2J", R"(\u{9b}2J)"},
        QuoteCase{"LineSeparator", "a\xE2\x80\xA8" "b", R"(a\u{2028}b)"},
        QuoteCase{"RightToLeftOverride", "\xE2\x80\xAE" "txt", R"(\u{202e}txt)"},
        QuoteCase{"CombiningMarkKept", "x\xCC\x81", "x\xCC\x81"},
        QuoteCase{"Accented", "caf\xC3\xA9", "caf\xC3\xA9"},
        QuoteCase{"InvalidSequence", "\xFF.ldm", "\xEF\xBF\xBD.ldm"}),
    [](const testing::TestParamInfo<QuoteCase>& info) { return info.param.name; });

}  // namespace
