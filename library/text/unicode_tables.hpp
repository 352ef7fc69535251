#pragma once

#include <span>

// Character classes for showing a bad token, generated from the Unicode
// database by scripts/unicode_tables.py: sorted, disjoint, inclusive ranges.
namespace kyven::text::utf8::tables {

struct Range {
  char32_t first;
  char32_t last;
};

// Control, format, private-use, unassigned, separator characters (but the
// space): shown escaped.
extern const std::span<const Range> not_printable;
// Combining marks that would attach to the preceding quote or escape.
extern const std::span<const Range> grapheme_extend;

}  // namespace kyven::text::utf8::tables
