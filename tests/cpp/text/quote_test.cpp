#include "text/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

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

}  // namespace
