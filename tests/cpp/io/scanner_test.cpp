#include "io/scanner.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "text/utf8.hpp"
#include "io/window.hpp"

namespace {

namespace scanner = kyven::io::scanner;
namespace utf8 = kyven::text::utf8;

const double inf = std::numeric_limits<double>::infinity();

struct NumberCase {
  const char* token;
  std::optional<double> value;  // nothing: not a number; NaN: NaN
};

class NumberSyntaxTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberSyntaxTest, WholeTokenOrNothing) {
  auto parsed = scanner::parse_number(GetParam().token);
  ASSERT_EQ(parsed.has_value(), GetParam().value.has_value()) << GetParam().token;
  if (!parsed) {
    return;
  }
  if (std::isnan(*GetParam().value)) {
    EXPECT_TRUE(std::isnan(*parsed));
  } else {
    EXPECT_EQ(*parsed, *GetParam().value);
    EXPECT_EQ(std::signbit(*parsed), std::signbit(*GetParam().value)) << GetParam().token;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, NumberSyntaxTest,
    testing::Values(NumberCase{"1", 1.0}, NumberCase{"1.", 1.0}, NumberCase{".5", 0.5},
                    NumberCase{"-0", -0.0}, NumberCase{"+1e5", 1e5}, NumberCase{"1E-3", 1e-3},
                    NumberCase{"1.e2", 100.0}, NumberCase{"007.50", 7.5},
                    NumberCase{"0.1", 0.1}, NumberCase{"2.5e-310", 2.5e-310},
                    NumberCase{"inf", inf}, NumberCase{"-Infinity", -inf},
                    NumberCase{"iNF", inf}, NumberCase{"NaN", std::nan("")},
                    NumberCase{"+nan", std::nan("")}, NumberCase{"1e309", inf},
                    NumberCase{"-1e309", -inf}, NumberCase{"1000e99999999999999999999", inf},
                    NumberCase{"1e-400", 0.0}, NumberCase{"-0.0001e-400", -0.0},
                    NumberCase{"1e", {}}, NumberCase{".", {}}, NumberCase{"+", {}},
                    NumberCase{"-", {}}, NumberCase{"0x10", {}}, NumberCase{"1_000", {}},
                    NumberCase{"1.5.3", {}}, NumberCase{"infinit", {}}, NumberCase{"info", {}},
                    NumberCase{"nan(1)", {}}, NumberCase{"+-1", {}}, NumberCase{"1e+", {}},
                    NumberCase{".e1", {}}, NumberCase{"", {}}, NumberCase{"\xEF\xBB\xBF" "1", {}}));

// Every decimal must read as the general parser reads it, bit for bit,
// whichever route the scanner takes to the value.
TEST(NumberSyntaxTest, SameBitsAsTheGeneralParser) {
  std::mt19937_64 random(11);
  auto digits = [&](int count) {
    std::string out;
    for (int k = 0; k < count; ++k) {
      out.push_back(static_cast<char>('0' + random() % 10));
    }
    return out;
  };
  for (int round = 0; round < 200000; ++round) {
    const int integer = static_cast<int>(random() % 18);
    const int fraction = static_cast<int>(random() % 18);
    std::string token = digits(integer);
    if (fraction > 0 || integer == 0) {
      token.push_back('.');
      token += digits(std::max(fraction, 1));
    }
    if (random() % 3 == 0) {
      token += fmt::format("e{}", static_cast<int>(random() % 70) - 35);
    }
    double expected = 0.0;
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), expected);
    ASSERT_EQ(error, std::errc()) << token;
    ASSERT_EQ(end, token.data() + token.size());
    auto parsed = scanner::parse_number(token);
    ASSERT_TRUE(parsed.has_value()) << token;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*parsed), std::bit_cast<std::uint64_t>(expected))
        << token;
  }
  // Around the largest exactly held significand and the largest exact power.
  for (const char* token : {"9007199254740992", "9007199254740993", "9007199254740991e22",
                            "9007199254740993e-22", "1e22", "1e23", "123456789e-22",
                            "0.000000000000000000000001", "4503599627370497.5"}) {
    double expected = 0.0;
    std::from_chars(token, token + std::strlen(token), expected);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*scanner::parse_number(token)),
              std::bit_cast<std::uint64_t>(expected))
        << token;
  }
}

struct IndexCase {
  const char* token;
  std::optional<std::uint64_t> value;
};

class VertexIndexTest : public testing::TestWithParam<IndexCase> {};

TEST_P(VertexIndexTest, DigitsBelowTwoToTheSixtyFour) {
  EXPECT_EQ(scanner::parse_vertex_index(GetParam().token), GetParam().value) << GetParam().token;
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, VertexIndexTest,
    testing::Values(IndexCase{"0", 0}, IndexCase{"+3", 3}, IndexCase{"007", 7},
                    IndexCase{"18446744073709551615", 18446744073709551615ULL},
                    IndexCase{"000000000000000000000000042", 42},
                    IndexCase{"18446744073709551616", {}}, IndexCase{"99999999999999999999", {}},
                    IndexCase{"-1", {}}, IndexCase{"+", {}}, IndexCase{"1.0", {}},
                    IndexCase{"1e3", {}}, IndexCase{"++1", {}}, IndexCase{"", {}}));

TEST(QuotedTest, DebugEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"x", R"("x")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {std::string_view("a\0b\t\r\n", 6), R"("a\0b\t\r\n")"},
      {"\x07", R"("\u{7}")"},
      {"\x7F", R"("\u{7f}")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"x\xCC\x81", R"("x\u{301}")"},          // combining acute accent
      {"\xE2\x80\x8B" "1", R"("\u{200b}1")"},  // zero-width space
      {"\xEF\xBB\xBF" "1", R"("\u{feff}1")"},  // byte-order mark
      {"\xC2\xA0", R"("\u{a0}")"},             // no-break space
      {"\xE6\x97\xA5", "\"\xE6\x97\xA5\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& [token, shown] : cases) {
    EXPECT_EQ(scanner::quoted(token), shown);
  }
}

TEST(SkipTest, BlankAndCommentLines) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},          {"   \t", true},        {"# note", true},
      {"  # note", true},  {"\r", true},           {"\xE3\x80\x80#", true},  // ideographic space
      {"\xC2\xA0", true},  {", # note", false},    {",", false},
      {"1 # note", false}, {"x", false},           {"\xEF\xBB\xBF#", false},
      {"\x1F#", false},    {"\xE2\x80\x8B#", false},
  };
  for (const auto& [line, skipped] : cases) {
    EXPECT_EQ(scanner::is_skipped(line), skipped) << scanner::quoted(line);
  }
}

std::vector<std::string> tokens_of(std::string_view line) {
  std::vector<std::string> out;
  const char* p = line.data();
  const char* const end = p + line.size();
  for (auto token = scanner::next_token(p, end); !token.empty(); token = scanner::next_token(p, end)) {
    out.emplace_back(token);
  }
  return out;
}

TEST(TokenTest, SeparatorsAreCommasAndWhiteSpace) {
  using Tokens = std::vector<std::string>;
  EXPECT_EQ(tokens_of("1 2 # note"), (Tokens{"1", "2", "#", "note"}));
  EXPECT_EQ(tokens_of(",,1,, 2\t,\v3\f\r"), (Tokens{"1", "2", "3"}));
  EXPECT_EQ(tokens_of("1\xE3\x80\x80" "2\xC2\x85" "3\xE2\x80\xA8" "4"), (Tokens{"1", "2", "3", "4"}));
  EXPECT_EQ(tokens_of("a\xE2\x80\x8B" "b"), (Tokens{"a\xE2\x80\x8B" "b"}));
  EXPECT_EQ(tokens_of(",,,"), Tokens{});
  EXPECT_EQ(tokens_of("\x1C" "1"), Tokens{"\x1C" "1"});
}

TEST(NewlineCountTest, MatchesBytewiseCount) {
  std::mt19937 random(7);
  // Bytes next to 0x0A in value and with the high bit set catch word tricks
  // that borrow or carry across bytes.
  const char alphabet[] = {'\n', '\n', '\x0B', '\x09', '\x8A', '\x00', 'a', '\xFF'};
  for (std::size_t length = 0; length < 200; ++length) {
    std::string text;
    for (std::size_t k = 0; k < length; ++k) {
      text.push_back(alphabet[random() % sizeof alphabet]);
    }
    const auto expected = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(scanner::count_newlines(text), expected) << length;
  }
  // Long runs of newlines fill any per-byte counters the count may keep.
  for (std::size_t length : {64u * 63u, 64u * 64u + 5u, 100000u}) {
    EXPECT_EQ(scanner::count_newlines(std::string(length, '\n')), length);
  }
}

TEST(LineChunksTest, WholeLinesInOrder) {
  const std::string text = "aa\nbbbb\nc\ndddddd\ne";
  for (std::uint64_t n : {2, 3, 4, 7, 40}) {
    auto chunks = scanner::line_chunks(text, n);
    ASSERT_EQ(chunks.size(), n);
    std::string joined;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      joined += chunks[k];
      if (k + 1 < chunks.size() && !chunks[k].empty() && chunks[k + 1].size() > 0) {
        EXPECT_EQ(chunks[k].back(), '\n');
      }
    }
    EXPECT_EQ(joined, text);
  }
  auto two_lines = scanner::line_chunks("1 2\n3 4\n", 4);
  EXPECT_EQ(two_lines, (std::vector<std::string_view>{"1 2\n", "3 4\n", "", ""}));
}

// Records the chunks map_line_chunks hands out.
struct SeenChunk {
  std::string text;
  std::uint64_t first_line;
};

std::vector<SeenChunk> chunks_of(const std::string& text, std::uint64_t first_line,
                                 std::uint64_t threads, std::uint64_t* newlines = nullptr) {
  kyven::core::pool::CallPool pool(threads);
  scanner::ChunkPool chunks(pool);
  auto mapped = scanner::map_line_chunks(
      text, first_line, chunks,
      [](std::string_view chunk, std::uint64_t line) { return SeenChunk{std::string(chunk), line}; });
  if (newlines != nullptr) {
    *newlines = mapped.newlines;
  }
  return mapped.results;
}

TEST(MapLineChunksTest, ChunkedFromOneMebibyteOn) {
  // 1048575 bytes of 15-byte lines (the last one short).
  std::string text;
  while (text.size() + 15 <= 1048575) {
    text += "0123456789abcd\n";
  }
  text.append(1048575 - text.size(), 'z');
  EXPECT_EQ(chunks_of(text, 1, 4).size(), 1u);
  text.push_back('\n');
  std::uint64_t newlines = 0;
  auto chunks = chunks_of(text, 10, 4, &newlines);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(newlines, scanner::count_newlines(text));
  std::uint64_t line = 10;
  std::string joined;
  for (const auto& chunk : chunks) {
    EXPECT_EQ(chunk.first_line, line);
    line += scanner::count_newlines(chunk.text);
    joined += chunk.text;
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(chunks_of(text, 1, 1).size(), 1u);
  EXPECT_EQ(chunks_of(text, 1, 0).size(), 1u);
}

TEST(MapLineChunksTest, TooFewLinesLeaveEmptyChunks) {
  // One newline just past the first cut point: two lines, four chunks.
  std::string text(1 << 20, 'x');
  text[300000] = '\n';
  auto chunks = chunks_of(text, 1, 4);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].text.size(), 300001u);
  EXPECT_EQ(chunks[1].text.size(), text.size() - 300001);
  EXPECT_EQ(chunks[1].first_line, 2u);
  EXPECT_TRUE(chunks[2].text.empty());
  EXPECT_TRUE(chunks[3].text.empty());
}

TEST(Utf8Test, ValidationAndLossyNames) {
  const std::pair<std::string_view, std::size_t> prefixes[] = {
      {"plain", 5},
      {"caf\xC3\xA9", 5},
      {"a\xC0\x80", 1},          // overlong
      {"a\xED\xA0\x80", 1},      // surrogate
      {"a\xF4\x90\x80\x80", 1},  // above U+10FFFF
      {"ab\xE2\x82", 2},         // truncated
      {"\xF0\x9F\x98\x80!", 5},
      {"0123456789abcdef0123\xFF", 20},
  };
  for (const auto& [bytes, valid] : prefixes) {
    EXPECT_EQ(utf8::valid_up_to(bytes), valid) << scanner::quoted(bytes);
  }
  EXPECT_EQ(kyven::io::window::display_name("a\xFF" "b.txt"), "a\xEF\xBF\xBD" "b.txt");
  // One replacement per maximal invalid sequence.
  EXPECT_EQ(utf8::lossy("\xE2\x82" "x\xF0\x9F\x98"), "\xEF\xBF\xBD" "x\xEF\xBF\xBD");
  EXPECT_EQ(utf8::lossy("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
