/*
 * Finds the candidate closest to a mistyped word. similar scores each candidate with jaro, which
 * compares decoded code points rather than bytes, so a multibyte character counts once.
 */
#include <algorithm>

#include "cli/args/parser.hpp"
#include "text/utf8.hpp"

namespace kyven::cli::args {

namespace {

// Each invalid sequence counts as one U+FFFD, as the word is shown.
std::u32string scalars(std::string_view bytes) {
  std::u32string result;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    text::utf8::Decoded decoded = text::utf8::decode(p, end);
    result.push_back(decoded.valid ? decoded.code_point : U'\uFFFD');
    p += decoded.length;
  }
  return result;
}

}  // namespace

double jaro(std::string_view a_text, std::string_view b_text) {
  const std::u32string a = scalars(a_text);
  const std::u32string b = scalars(b_text);
  if (a.empty() && b.empty()) {
    return 1.0;
  }
  if (a.empty() || b.empty()) {
    return 0.0;
  }
  // Equal characters match only within this distance: lengths 6 and 9 give reach 4 and window 3.
  // The zero case avoids unsigned wraparound.
  const std::size_t reach = std::max(a.size(), b.size()) / 2;
  const std::size_t window = reach > 0 ? reach - 1 : 0;
  std::vector<bool> a_matched(a.size(), false);
  std::vector<bool> b_matched(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t low = i > window ? i - window : 0;
    const std::size_t high = std::min(b.size(), i + window + 1);
    for (std::size_t j = low; j < high; ++j) {
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = true;
        b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) {
    return 0.0;
  }
  // Matched characters that appear in a different order, counted in pairs.
  std::size_t out_of_order = 0;
  // Walks the matched characters of b in step with those of a. Both sides have equally many, so
  // the inner loop stays in range.
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) {
      continue;
    }
    while (!b_matched[j]) {
      ++j;
    }
    if (a[i] != b[j]) {
      ++out_of_order;
    }
    ++j;
  }
  const double m = static_cast<double>(matches);
  // Integer division halves the count. MARTHA and MARHTA have 6 matches and 2 out of order, so t
  // is 1 and the score is (1 + 1 + 5/6) / 3, about 0.944.
  const double t = static_cast<double>(out_of_order / 2);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) /
         3.0;
}

std::optional<std::string_view> similar(std::string_view given,
                                        std::span<const std::string_view> candidates) {
  constexpr double threshold = 0.7;
  std::optional<std::string_view> best;
  // The comparison is strict, so a score of exactly 0.7 is rejected and the earliest candidate
  // wins a tie.
  double best_score = threshold;
  for (auto candidate : candidates) {
    double score = jaro(given, candidate);
    if (score > best_score) {
      best = candidate;
      best_score = score;
    }
  }
  return best;
}

}  // namespace kyven::cli::args
