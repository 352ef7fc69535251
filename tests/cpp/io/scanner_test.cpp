/*
 * Checks how the scanner divides text into skipped lines, tokens and chunks of whole lines. Single
 * lines go to is_skipped and next_token, while count_newlines is compared with std::count and then
 * serves to check the line numbers of mapped chunks. The chunk tests join the pieces again and
 * compare them with the input, so a lost, doubled or reordered byte shows up.
 */
#include "io/scanner.hpp"

#include <gtest/gtest.h>

#include <random>

#include "text/quote.hpp"

namespace {

namespace scanner = kyven::io::scanner;

// A line is skipped when nothing but white space comes before its end or its '#'. A comma counts
// as content here although it separates tokens, and so do a byte order mark, \x1F and a zero-width
// space.
TEST(SkipTest, BlankAndCommentLines) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},          {"   \t", true},        {"# note", true},
      {"  # note", true},  {"\r", true},           {"\xE3\x80\x80#", true},  // ideographic space
      {"\xC2\xA0", true},  {", # note", false},    {",", false},
      {"1 # note", false}, {"x", false},           {"\xEF\xBB\xBF#", false},
      {"\x1F#", false},    {"\xE2\x80\x8B#", false},
  };
  for (const auto& [line, skipped] : cases) {
    EXPECT_EQ(scanner::is_skipped(line), skipped) << kyven::text::quoted(line);
  }
}

// Relies on next_token moving p past what it has read, and takes an empty token as the end of the
// line.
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
  // The tokenizer gives '#' no special meaning; recognising a comment line is left to is_skipped.
  EXPECT_EQ(tokens_of("1 2 # note"), (Tokens{"1", "2", "#", "note"}));
  EXPECT_EQ(tokens_of(",,1,, 2\t,\v3\f\r"), (Tokens{"1", "2", "3"}));
  // The literals are broken after the escapes because a hex escape takes in all hex digits that
  // follow: "\x80" joined to "2" would be read as \x802.
  EXPECT_EQ(tokens_of("1\xE3\x80\x80" "2\xC2\x85" "3\xE2\x80\xA8" "4"), (Tokens{"1", "2", "3", "4"}));
  EXPECT_EQ(tokens_of("a\xE2\x80\x8B" "b"), (Tokens{"a\xE2\x80\x8B" "b"}));
  EXPECT_EQ(tokens_of(",,,"), Tokens{});
  EXPECT_EQ(tokens_of("\x1C" "1"), Tokens{"\x1C" "1"});
}

TEST(NewlineCountTest, MatchesBytewiseCount) {
  // The fixed seed gives the same texts on each run, so a failing length can be reproduced.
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
      // An empty chunk has no last byte to look at, and a chunk before an empty one may hold the
      // unended last line, so the newline is required just between two filled neighbours.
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

// Copies each chunk into its SeenChunk, so the results don't depend on how long the views handed
// to the callback stay valid.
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
  // This byte brings the text to 1048576, which is 1 << 20, and the same four threads now give
  // four chunks instead of one.
  text.push_back('\n');
  std::uint64_t newlines = 0;
  auto chunks = chunks_of(text, 10, 4, &newlines);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(newlines, scanner::count_newlines(text));
  // A chunk's first line is the starting line, 10, plus the newlines in all chunks before it.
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
  // An even cut falls at 1048576 / 4 = 262144, inside the first line, so the chunk runs on through
  // the newline at 300000 and holds 300001 bytes. The second line has no newline and goes whole to
  // the next chunk.
  EXPECT_EQ(chunks[0].text.size(), 300001u);
  EXPECT_EQ(chunks[1].text.size(), text.size() - 300001);
  EXPECT_EQ(chunks[1].first_line, 2u);
  EXPECT_TRUE(chunks[2].text.empty());
  EXPECT_TRUE(chunks[3].text.empty());
}

}  // namespace
