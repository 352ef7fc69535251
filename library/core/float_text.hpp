#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

// Float text of messages, diagrams and reports: the shortest decimal digits
// that read back to the same 64-bit value, placed positionally (never an
// exponent), no fractional part on whole numbers: "0.5", "2", "-0", "inf",
// "-inf", "NaN", "0.0000001".
namespace kyven::core::float_text {

// Longest text write_display can produce ("-0.000…0005" for the smallest
// subnormal is 327 characters).
inline constexpr std::size_t max_display_length = 340;

// Writes the display form at out (no terminator) and returns the end.
char* write_display(char* out, double value);

std::string display(double value);

// The display form with ".0" appended to whole finite numbers ("2.0"), used
// only inside the debug text of internal cross-check messages.
std::string debug(double value);

// Formats as display() inside fmt templates: fmt::format("{}", Shown{x}).
struct Shown {
  double value;
};

}  // namespace kyven::core::float_text

template <>
struct fmt::formatter<kyven::core::float_text::Shown> : fmt::formatter<fmt::string_view> {
  template <class Context>
  auto format(kyven::core::float_text::Shown shown, Context& context) const {
    char buffer[kyven::core::float_text::max_display_length];
    char* end = kyven::core::float_text::write_display(buffer, shown.value);
    return fmt::formatter<fmt::string_view>::format(
        fmt::string_view(buffer, static_cast<std::size_t>(end - buffer)), context);
  }
};
