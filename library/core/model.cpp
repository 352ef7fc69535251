/*
 * Turns errors and bars into text, orders and compares diagrams, and checks run settings. Both
 * error renderings switch on the kind, which decides whether the message or the count and
 * dimension are printed. Diagram comparison goes position by position and does not sort, so
 * diagrams holding the same bars in different orders must be canonicalized first.
 */
#include "core/model.hpp"

#include <algorithm>

#include "core/float_text.hpp"
#include "core/order.hpp"

namespace kyven::core::model {

std::string Error::display() const {
  switch (kind_) {
    case ErrorKind::InvalidDistance:
      return fmt::format("invalid distance: {}", message_);
    case ErrorKind::InvalidInput:
      return fmt::format("invalid input: {}", message_);
    case ErrorKind::IndexOverflow:
      return fmt::format("simplex index space overflows u64 for {} points in dimension {}", n_,
                         dim_);
    case ErrorKind::Io:
      return fmt::format("io error: {}", message_);
  }
  // Reached only if kind_ holds a value outside the enumerators.
  return {};
}

namespace {

// Escapes quote, backslash, newline, carriage return and tab; other bytes pass through unchanged.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string Error::diagnostic() const {
  switch (kind_) {
    case ErrorKind::InvalidDistance:
      return "InvalidDistance(" + quoted(message_) + ")";
    case ErrorKind::InvalidInput:
      return "InvalidInput(" + quoted(message_) + ")";
    case ErrorKind::IndexOverflow:
      // Doubled braces are fmt's escape for literal ones.
      return fmt::format("IndexOverflow {{ n: {}, dim: {} }}", n_, dim_);
    case ErrorKind::Io:
      return "Io(" + quoted(message_) + ")";
  }
  return {};
}

std::string debug_text(const Bar& bar) {
  return fmt::format("Bar {{ dim: {}, birth: {}, death: {} }}", bar.dim,
                     float_text::debug(bar.birth), float_text::debug(bar.death));
}

std::string debug_text(const std::vector<Bar>& bars) {
  std::string out = "[";
  for (std::size_t i = 0; i < bars.size(); ++i) {
    if (i != 0) {
      out += ", ";
    }
    out += debug_text(bars[i]);
  }
  out += "]";
  return out;
}

bool CanonicalBarOrder::operator()(const Bar& a, const Bar& b) const {
  if (a.dim != b.dim) {
    return a.dim < b.dim;
  }
  // Plain < would treat NaN as equivalent to every number, which breaks the strict weak ordering
  // that std::stable_sort requires.
  int birth = order::total_compare(a.birth, b.birth);
  if (birth != 0) {
    return birth < 0;
  }
  return order::total_less(a.death, b.death);
}

void canonicalize(Diagram& diagram) {
  if (diagram.size() < 2) {
    return;
  }
  std::stable_sort(diagram.begin(), diagram.end(), CanonicalBarOrder{});
}

// Unlike Bar's ==, this tells 0.0 from -0.0 and accepts NaNs with identical bits; differing
// lengths compare unequal.
bool diagram_bits_equal(const std::vector<Bar>& first, const std::vector<Bar>& second) {
  return std::ranges::equal(first, second, [](const Bar& a, const Bar& b) {
    return a.dim == b.dim && order::same_bits(a.birth, b.birth) &&
           order::same_bits(a.death, b.death);
  });
}

CollapseConflict collapse_conflict(const CollapseChoices& choices) {
  const bool adaptive_settings = choices.objective || choices.work_limit;
  if (!choices.collapse_edges && (choices.schedule || adaptive_settings)) {
    return CollapseConflict::SettingsWithoutCollapse;
  }
  // An unset schedule also differs from Adaptive: collapse_edges with work_limit and no schedule
  // gives AdaptiveOnly.
  if (adaptive_settings && choices.schedule != CollapseSchedule::Adaptive) {
    return CollapseConflict::AdaptiveOnly;
  }
  return CollapseConflict::None;
}

Result<void> check_threshold(std::optional<double> threshold) {
  // Negating >= instead of testing < 0.0 also refuses NaN; -0.0 and an absent threshold pass.
  if (threshold && !(*threshold >= 0.0)) {
    return fail(Error::invalid_input("threshold must be non-negative, got {}",
                                     float_text::Shown{*threshold}));
  }
  return {};
}

}  // namespace kyven::core::model
