#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "text/utf8.hpp"
#include "core/memory.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"

// The line and token conventions the three text formats share, and the
// chunked parse of one window. Chunk parsers see only their own slice of the
// window and its first line number, so every message names the same line
// whatever the number of chunks.
namespace kyven::io::scanner {

// Windows below this size are parsed as one chunk on the calling thread.
inline constexpr std::uint64_t parallel_threshold = std::uint64_t{1} << 20;

// The state every sink keeps for parsing its windows in chunks: a window is
// cut into one chunk per thread of the call, parsed on the call's pool (asked
// for by the first chunked window).
struct ChunkPool {
  explicit ChunkPool(core::pool::CallPool& pool) : pool(&pool) {}

  core::pool::CallPool* pool;
  std::uint64_t parallel_threshold = scanner::parallel_threshold;
};

// The number of newline bytes.
std::uint64_t count_newlines(std::string_view text);

// Exactly n >= 2 slices of whole lines that make up the text in order; the
// last ones are empty when the text has too few lines.
std::vector<std::string_view> line_chunks(std::string_view text, std::uint64_t n);

// Empty, only white space, or a '#' as first character after white space.
bool is_skipped(std::string_view line);

// The token between double quotes, escaped as a debug string is: \" \\ \0 \t
// \r \n, other control, unprintable and combining characters as \u{hex}.
std::string quoted(std::string_view token);

namespace detail {

enum ByteClass : std::uint8_t { token_byte = 0, comma = 1, white = 2, non_ascii = 3 };

inline constexpr std::array<std::uint8_t, 256> byte_classes = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int b = 0x80; b < 0x100; ++b) {
    classes[b] = non_ascii;
  }
  for (int b : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20}) {
    classes[b] = white;
  }
  classes[','] = comma;
  return classes;
}();

inline std::uint8_t byte_class(const char* p) {
  return byte_classes[static_cast<unsigned char>(*p)];
}

// The length of a non-ASCII white-space character at p, else 0.
inline std::size_t white_length(const char* p, const char* end) {
  text::utf8::Decoded decoded = text::utf8::decode(p, end);
  return decoded.valid && text::utf8::is_white_space(decoded.code_point) ? decoded.length : 0;
}

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Case-insensitive match of a lower-case ASCII word at p.
inline bool word_at(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size()) {
    return false;
  }
  for (std::size_t k = 0; k < word.size(); ++k) {
    if ((p[k] | 0x20) != word[k]) {
      return false;
    }
  }
  return true;
}

// The value of a syntactically valid decimal whose magnitude is beyond the
// finite floats: an overflow when its leading digit sits at a positive decimal
// exponent, else an underflow.
double out_of_range_value(const char* digits, const char* end);

}  // namespace detail

// Within one line (no newline byte inside): the separators are ',' and every
// white-space character.

// The length of the separator at p, or 0 when a token character is there.
inline std::size_t separator_length(const char* p, const char* end) {
  switch (detail::byte_class(p)) {
    case detail::comma:
    case detail::white:
      return 1;
    case detail::non_ascii:
      return detail::white_length(p, end);
    default:
      return 0;
  }
}

inline const char* skip_separators(const char* p, const char* end) {
  while (p < end) {
    std::size_t length = separator_length(p, end);
    if (length == 0) {
      break;
    }
    p += length;
  }
  return p;
}

// The end of the token starting at p.
inline const char* token_end(const char* p, const char* end) {
  while (p < end && separator_length(p, end) == 0) {
    p += detail::byte_class(p) == detail::non_ascii ? text::utf8::decode(p, end).length : 1;
  }
  return p;
}

// The next token at or after p (empty at the line's end); p moves past it.
inline std::string_view next_token(const char*& p, const char* end) {
  const char* start = skip_separators(p, end);
  p = token_end(start, end);
  return {start, static_cast<std::size_t>(p - start)};
}

struct Scan {
  const char* stop;  // just after the scanned prefix; nullptr when none
  double value;
};

// Powers of ten that are exact 64-bit floats (5^22 < 2^53).
inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The longest number at p: an optional sign, then a decimal (digits with an
// optional '.', at least one digit, an optional exponent) or 'inf',
// 'infinity' or 'nan' in any case. The caller decides whether the token ends
// at stop.
inline Scan scan_number(const char* p, const char* end) {
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  const char* digits = p;
  const char* q = p;
  // The digits as one integer while it cannot overflow (19 digits).
  std::uint64_t significand = 0;
  int digit_count = 0;
  while (q < end && detail::is_digit(*q)) {
    significand = significand * 10 + static_cast<std::uint64_t>(*q - '0');
    ++digit_count;
    ++q;
  }
  bool any_digit = q > p;
  int fraction_digits = 0;
  if (q < end && *q == '.') {
    const char* fraction = q + 1;
    while (fraction < end && detail::is_digit(*fraction)) {
      significand = significand * 10 + static_cast<std::uint64_t>(*fraction - '0');
      ++fraction;
    }
    fraction_digits = static_cast<int>(std::min<std::ptrdiff_t>(fraction - (q + 1), 1 << 20));
    digit_count += fraction_digits;
    if (any_digit || fraction > q + 1) {
      any_digit = true;
      q = fraction;
    }
  }
  double value;
  if (!any_digit) {
    if (detail::word_at(p, end, "infinity")) {
      q = p + 8;
      value = __builtin_inf();
    } else if (detail::word_at(p, end, "inf")) {
      q = p + 3;
      value = __builtin_inf();
    } else if (detail::word_at(p, end, "nan")) {
      q = p + 3;
      value = __builtin_nan("");
    } else {
      return {nullptr, 0.0};
    }
    return {q, negative ? -value : value};
  }
  int exponent = 0;
  bool exponent_small = true;
  if (q < end && (*q | 0x20) == 'e') {
    const char* e = q + 1;
    bool exponent_negative = false;
    if (e < end && (*e == '+' || *e == '-')) {
      exponent_negative = *e == '-';
      ++e;
    }
    const char* exponent_digits = e;
    while (e < end && detail::is_digit(*e)) {
      if (exponent < 10000) {
        exponent = exponent * 10 + (*e - '0');
      } else {
        exponent_small = false;
      }
      ++e;
    }
    if (e > exponent_digits) {
      q = e;
      exponent = exponent_negative ? -exponent : exponent;
    } else {
      exponent = 0;
    }
  }
  // Exact operands and one correctly rounded operation: the nearest float,
  // as the general parser would give it.
  const int scale = exponent - fraction_digits;
  if (digit_count <= 19 && exponent_small && significand <= (std::uint64_t{1} << 53) &&
      scale >= -22 && scale <= 22) {
    const auto exact = static_cast<double>(significand);
    value = scale < 0 ? exact / exact_powers_of_ten[-scale] : exact * exact_powers_of_ten[scale];
    return {q, negative ? -value : value};
  }
  auto [parsed_end, error] = std::from_chars(digits, q, value);
  if (error == std::errc::result_out_of_range) {
    value = detail::out_of_range_value(digits, q);
  } else if (error != std::errc() || parsed_end != q) {
    return {nullptr, 0.0};
  }
  return {q, negative ? -value : value};
}

// A whole token as a number.
inline std::optional<double> parse_number(std::string_view token) {
  if (token.empty()) {
    return std::nullopt;
  }
  const char* end = token.data() + token.size();
  Scan scan = scan_number(token.data(), end);
  if (scan.stop != end) {
    return std::nullopt;
  }
  return scan.value;
}

struct IndexScan {
  const char* stop;  // nullptr when no index starts at p or it overflows
  std::uint64_t value;
};

// An optional '+' and decimal digits with a value below 2^64.
inline IndexScan scan_vertex_index(const char* p, const char* end) {
  if (p < end && *p == '+') {
    ++p;
  }
  const char* start = p;
  std::uint64_t value = 0;
  // Nineteen digits never overflow; only longer runs need the checks.
  const char* unchecked = end - p > 19 ? p + 19 : end;
  while (p < unchecked && detail::is_digit(*p)) {
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    ++p;
  }
  while (p < end && detail::is_digit(*p)) {
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(*p - '0'), &value)) {
      return {nullptr, 0};
    }
    ++p;
  }
  if (p == start) {
    return {nullptr, 0};
  }
  return {p, value};
}

inline std::optional<std::uint64_t> parse_vertex_index(std::string_view token) {
  if (token.empty()) {
    return std::nullopt;
  }
  const char* end = token.data() + token.size();
  IndexScan scan = scan_vertex_index(token.data(), end);
  if (scan.stop != end) {
    return std::nullopt;
  }
  return scan.value;
}

// Appends the numbers of a line (one per token) to out; gives back the first
// token that is not a number, or an empty view when there is none.
template <class Out>
std::string_view append_numbers(std::string_view line, Out& out) {
  const char* p = line.data();
  const char* const end = p + line.size();
  while (true) {
    p = skip_separators(p, end);
    if (p == end) {
      return {};
    }
    Scan scan = scan_number(p, end);
    if (scan.stop != nullptr && (scan.stop == end || separator_length(scan.stop, end) != 0)) {
      out.push_back(scan.value);
      p = scan.stop;
      continue;
    }
    return {p, static_cast<std::size_t>(token_end(p, end) - p)};
  }
}

// "{}:{}: not a number: {}" with the token quoted.
Error not_a_number(std::string_view name, std::uint64_t line, std::string_view token);

// Calls visit(line, number) for every line of a chunk in order, skipped lines
// included, until visit returns false. A carriage return before a newline
// goes with it; text after the last newline is one more line.
template <class Visit>
void for_each_line(std::string_view text, std::uint64_t first_line, Visit&& visit) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::uint64_t number = first_line;
  while (p < end) {
    const auto* newline = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* line_end = end;
    const char* next = end;
    if (newline != nullptr) {
      line_end = newline > p && newline[-1] == '\r' ? newline - 1 : newline;
      next = newline + 1;
    }
    if (!visit(std::string_view(p, static_cast<std::size_t>(line_end - p)), number)) {
      return;
    }
    ++number;
    p = next;
  }
}

// What map_line_chunks gives back: one result per chunk in chunk order, and
// the newline count of the whole text.
template <class ChunkResult>
struct ChunkResults {
  std::vector<ChunkResult> results;
  std::uint64_t newlines = 0;
};

// The number of chunks a text is parsed in.
std::uint64_t chunk_count(std::uint64_t text_size, const ChunkPool& chunks);

// Parses a window: in one chunk on the calling thread below the pool's
// threshold, else in one chunk per thread on the call's pool (a pool that
// cannot be had means the same chunks on the calling thread).
// parse(chunk text, first line of the chunk) -> chunk result.
template <class Parse>
auto map_line_chunks(std::string_view text, std::uint64_t first_line, ChunkPool& chunks,
                     Parse&& parse)
    -> ChunkResults<std::invoke_result_t<Parse&, std::string_view, std::uint64_t>> {
  using Result = std::invoke_result_t<Parse&, std::string_view, std::uint64_t>;
  ChunkResults<Result> out;
  const std::uint64_t count = chunk_count(text.size(), chunks);
  if (count == 1) {
    out.newlines = count_newlines(text);
    out.results.push_back(parse(text, first_line));
    return out;
  }
  core::pool::WorkerPool* const workers = chunks.pool->try_get();
  const std::vector<std::string_view> slices = line_chunks(text, count);
  auto for_each_chunk = [&](auto&& body) {
    if (!workers) {
      for (std::size_t k = 0; k < count; ++k) {
        body(k);
      }
      return;
    }
    workers->execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, count, 1),
          [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t k = range.begin(); k != range.end(); ++k) {
              body(k);
            }
          },
          tbb::simple_partitioner());
    });
  };
  std::vector<std::uint64_t> first_lines(count);
  for_each_chunk([&](std::size_t k) { first_lines[k] = count_newlines(slices[k]); });
  std::uint64_t line = first_line;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint64_t newlines = first_lines[k];
    first_lines[k] = line;
    line += newlines;
    out.newlines += newlines;
  }
  std::vector<std::optional<Result>> slots(count);
  for_each_chunk([&](std::size_t k) { slots[k] = parse(slices[k], first_lines[k]); });
  out.results.reserve(count);
  for (auto& slot : slots) {
    out.results.push_back(std::move(*slot));
  }
  return out;
}

// A sink's list in file order, kept as the chunk lists the parse produced:
// appending a window moves lists, never items, and the items are moved once,
// at the end, into one array (in parallel when the read had a pool).
template <class T>
class ChunkedList {
 public:
  std::uint64_t size() const { return size_; }

  void append(std::vector<T>&& chunk) {
    if (!chunk.empty()) {
      size_ += chunk.size();
      segments_.push_back(std::move(chunk));
    }
  }

  // The single list itself, when all items are in one.
  std::vector<T>* single() { return segments_.size() == 1 ? &segments_.front() : nullptr; }

  // Moves every item to out[0 .. size()), releasing each list once moved.
  void move_to(T* out, ChunkPool& chunks) {
    std::vector<std::uint64_t> offsets(segments_.size(), 0);
    for (std::size_t k = 1; k < segments_.size(); ++k) {
      offsets[k] = offsets[k - 1] + segments_[k - 1].size();
    }
    auto move_segment = [&](std::size_t k) {
      std::move(segments_[k].begin(), segments_[k].end(), out + offsets[k]);
      std::vector<T>().swap(segments_[k]);
    };
    core::pool::WorkerPool* const workers =
        segments_.size() > 1 ? chunks.pool->try_get() : nullptr;
    if (workers) {
      workers->execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, segments_.size(), 1),
            [&](const tbb::blocked_range<std::size_t>& range) {
              for (std::size_t k = range.begin(); k != range.end(); ++k) {
                move_segment(k);
              }
            },
            tbb::simple_partitioner());
      });
    } else {
      for (std::size_t k = 0; k < segments_.size(); ++k) {
        move_segment(k);
      }
    }
    segments_.clear();
    size_ = 0;
  }

  // The whole list as one vector (a single list is handed over as it is).
  Result<std::vector<T>> take(ChunkPool& chunks, std::string_view what) {
    if (std::vector<T>* only = single()) {
      std::vector<T> out = std::move(*only);
      segments_.clear();
      size_ = 0;
      return out;
    }
    if (auto checked = core::memory::check_allocation(size_, sizeof(T), what); !checked) {
      return fail(std::move(checked.error()));
    }
    std::vector<T> out(size_);
    move_to(out.data(), chunks);
    return out;
  }

 private:
  std::vector<std::vector<T>> segments_;
  std::uint64_t size_ = 0;
};

}  // namespace kyven::io::scanner
