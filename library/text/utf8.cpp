/*
 * Decodes, validates, repairs and writes UTF-8 around one strict decoder that judges a single
 * sequence at a time. Validation skips ASCII in blocks and gives other bytes to the decoder; the
 * fault report and the lossy copy decode once more where validation stopped, to learn how long the
 * bad sequence is or whether the input just ended early. Character classes are looked up in the
 * generated range tables. No state is kept between calls, and the decoder reads its first byte
 * unchecked, so every caller must hand it at least one byte.
 */
#include "text/utf8.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/unicode_tables.hpp"

namespace kyven::text::utf8 {

namespace {

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Only the last range starting at or before c can hold it, because the ranges are sorted and
// disjoint. With 10-20 and 30-40, c = 25 finds 30-40 as the next range, steps back to 10-20 and
// fails on its end.
bool in_ranges(std::span<const tables::Range> ranges, char32_t c) {
  auto after = std::upper_bound(ranges.begin(), ranges.end(), c,
                                [](char32_t value, const tables::Range& r) { return value < r.first; });
  return after != ranges.begin() && c <= std::prev(after)->last;
}

}  // namespace

Decoded decode(const char* p, const char* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const std::size_t available = static_cast<std::size_t>(end - p);
  const unsigned char lead = s[0];
  if (lead < 0x80) {
    return {lead, 1, true, false};
  }
  std::uint32_t length;
  char32_t code_point;
  // The admissible range of the second byte excludes overlong forms,
  // surrogates and values above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only begin overlong forms of ASCII, so they fall to the last branch, as do
  // stray continuation bytes and leads above F4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    return {0, 1, false, false};
  }
  // On failure k counts the bytes accepted so far and becomes the length: E2 82 41 gives 2, and
  // the caller decodes 41 afresh. Truncation is reported only if every byte present fitted.
  for (std::uint32_t k = 1; k < length; ++k) {
    if (k >= available) {
      return {0, k, false, true};
    }
    const unsigned char byte = s[k];
    const bool fits = k == 1 ? (byte >= low && byte <= high) : continuation(byte);
    if (!fits) {
      return {0, k, false, false};
    }
    // Each step adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return {code_point, length, true, false};
}

std::size_t valid_up_to(std::string_view bytes) {
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const char* p = begin;
  constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
  while (p < end) {
    // Text is mostly ASCII: skip whole words while no high bit is set.
#if defined(__SSE2__)
    while (end - p >= 64) {
      const auto* v = reinterpret_cast<const __m128i*>(p);
      // OR keeps a high bit set in any of the 64 bytes, so one test covers all four loads. The
      // loads are unaligned because p can stand at any byte.
      __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                 _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
      if (_mm_movemask_epi8(any) != 0) {
        break;
      }
      p += 64;
    }
#endif
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & high_bits) != 0) {
        break;
      }
      p += 8;
    }
    if (p == end) {
      break;
    }
    // ASCII bytes that share a word with a non-ASCII one are stepped over singly until the decoder
    // gets a lead byte.
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    Decoded decoded = decode(p, end);
    if (!decoded.valid) {
      return static_cast<std::size_t>(p - begin);
    }
    p += decoded.length;
  }
  return bytes.size();
}

std::string Fault::description() const {
  if (error_length) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_length,
                       valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Fault> first_fault(std::string_view bytes) {
  const std::size_t valid = utf8::valid_up_to(bytes);
  if (valid == bytes.size()) {
    return std::nullopt;
  }
  // Here valid is below the size, which meets the decoder's need for at least one byte.
  Decoded bad = decode(bytes.data() + valid, bytes.data() + bytes.size());
  if (bad.truncated) {
    return Fault{valid, std::nullopt};
  }
  return Fault{valid, bad.length};
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t valid = valid_up_to(bytes);
    out.append(bytes.substr(0, valid));
    if (valid == bytes.size()) {
      break;
    }
    Decoded bad = decode(bytes.data() + valid, bytes.data() + bytes.size());
    append(out, U'\uFFFD');
    // The bad length is at least 1, so the loop always advances. The bytes 61 FF 62 become a,
    // U+FFFD, b.
    bytes.remove_prefix(valid + bad.length);
  }
  return out;
}

bool is_printable(char32_t c) { return !in_ranges(tables::not_printable, c); }

bool is_grapheme_extend(char32_t c) { return in_ranges(tables::grapheme_extend, c); }

std::size_t white_space_length(const char* p, const char* end) {
  Decoded decoded = decode(p, end);
  return decoded.valid && is_white_space(decoded.code_point) ? decoded.length : 0;
}

std::string_view trim(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end) {
    std::size_t length = white_space_length(begin, end);
    if (length == 0) {
      break;
    }
    begin += length;
  }
  while (end > begin) {
    // The last character starts at most three continuation bytes back.
    const char* start = end - 1;
    while (start > begin && end - start < 4 && continuation(static_cast<unsigned char>(*start))) {
      --start;
    }
    // The character must fill the whole stretch up to end. For 20 80 the start moves back to the
    // space, whose length 1 is not 2, so the stray byte and the space before it both stay.
    if (white_space_length(start, end) != static_cast<std::size_t>(end - start)) {
      break;
    }
    end = start;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace kyven::text::utf8
