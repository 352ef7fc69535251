#include "io/scanner.hpp"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/quote.hpp"

namespace kyven::io::scanner {

std::uint64_t count_newlines(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::uint64_t count = 0;
#if defined(__SSE2__)
  // 16-byte words: a byte-wise comparison gives a mask whose population count
  // is the number of newlines. A round adds at most 4 to a byte counter, so
  // the counters are summed every 63 rounds, before they could wrap.
  const __m128i newline = _mm_set1_epi8('\n');
  while (end - p >= 64) {
    __m128i counters = _mm_setzero_si128();
    const char* const stop = p + std::min<std::ptrdiff_t>((end - p) / 64, 63) * 64;
    for (; p < stop; p += 64) {
      for (int k = 0; k < 4; ++k) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, newline));
      }
    }
    __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  constexpr std::uint64_t newlines = 0x0A0A0A0A0A0A0A0AULL;
  constexpr std::uint64_t low_seven = 0x7F7F7F7F7F7F7F7FULL;
  // A byte of x is zero exactly when the high bit of ~((x & 7F) + 7F | x | 7F)
  // is set; no carry crosses a byte, so the population count is exact.
  auto zero_bytes = [](std::uint64_t x) {
    return ~(((x & low_seven) + low_seven) | x | low_seven);
  };
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    count += static_cast<std::uint64_t>(std::popcount(zero_bytes(word ^ newlines)));
    p += 8;
  }
  for (; p < end; ++p) {
    count += *p == '\n';
  }
  return count;
}

std::vector<std::string_view> line_chunks(std::string_view text, std::uint64_t n) {
  const std::size_t length = text.size();
  const std::size_t step = length / n;
  std::vector<std::size_t> bounds(n + 1, length);
  bounds[0] = 0;
  for (std::uint64_t k = 1; k < n; ++k) {
    const std::size_t from = std::max<std::size_t>(k * step, bounds[k - 1]);
    const std::size_t newline = text.find('\n', from);
    bounds[k] = newline == std::string_view::npos ? length : newline + 1;
  }
  std::vector<std::string_view> chunks;
  chunks.reserve(n);
  for (std::uint64_t k = 0; k < n; ++k) {
    chunks.push_back(text.substr(bounds[k], bounds[k + 1] - bounds[k]));
  }
  return chunks;
}

bool is_skipped(std::string_view line) {
  const char* p = line.data();
  const char* const end = p + line.size();
  while (p < end) {
    const std::uint8_t kind = detail::byte_class(p);
    if (kind == detail::white) {
      ++p;
    } else if (kind == detail::non_ascii) {
      std::size_t length = text::utf8::white_space_length(p, end);
      if (length == 0) {
        return false;
      }
      p += length;
    } else {
      return *p == '#';
    }
  }
  return true;
}

Error not_a_number(std::string_view name, std::uint64_t line, std::string_view token) {
  return Error::invalid_input("{}:{}: not a number: {}", name, line, text::quoted(token));
}

std::uint64_t chunk_count(std::uint64_t text_size, const ChunkPool& chunks) {
  const std::uint64_t threads = chunks.pool->threads();
  if (text_size < chunks.parallel_threshold || threads < 2) {
    return 1;
  }
  // More chunks than a pool may have workers would change nothing but the
  // bookkeeping; the result is the same for every count.
  return std::min(threads, core::pool::max_threads);
}

}  // namespace kyven::io::scanner
