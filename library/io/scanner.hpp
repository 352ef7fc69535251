#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>


#include "core/memory.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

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

namespace detail {

enum ByteClass : std::uint8_t { token_byte = 0, comma = 1, white = 2, non_ascii = 3 };

inline constexpr std::array<std::uint8_t, 256> byte_classes = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int b = 0; b < 0x100; ++b) {
    if (b >= 0x80) {
      classes[b] = non_ascii;
    } else if (text::utf8::is_white_space(static_cast<char32_t>(b))) {
      classes[b] = white;
    }
  }
  classes[','] = comma;
  return classes;
}();

inline std::uint8_t byte_class(const char* p) {
  return byte_classes[static_cast<unsigned char>(*p)];
}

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
      return text::utf8::white_space_length(p, end);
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
    text::number::Scan<double> scan = text::number::scan_f64(p, end);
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
    workers->for_each_task(count, body);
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
      workers->for_each_task(segments_.size(), move_segment);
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
