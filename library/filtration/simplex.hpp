#pragma once

#include <bit>
#include <compare>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "filtration/error.hpp"

namespace kyven::filtration {

// A finite, non-negative grade. -0.0 is stored as +0.0, so every grade has a
// clear sign bit and grades compare like their bit patterns read as unsigned
// integers.
class ScalarGrade {
 public:
  ScalarGrade() = default;

  // Refuses NaN, the infinities and every negative value but -0.0.
  static FiltrationResult<ScalarGrade> from_value(double value);

  double value() const { return value_; }
  std::uint64_t bits() const { return std::bit_cast<std::uint64_t>(value_); }

  friend bool operator==(ScalarGrade a, ScalarGrade b) { return a.bits() == b.bits(); }
  friend std::strong_ordering operator<=>(ScalarGrade a, ScalarGrade b) {
    return a.bits() <=> b.bits();
  }

 private:
  explicit ScalarGrade(double value) : value_(value) {}

  double value_ = 0.0;
};

using VertexList = std::vector<std::uint64_t>;

// k + 1 vertex labels, strictly increasing in a valid complex, make a
// simplex of dimension k.
struct FilteredSimplex {
  VertexList vertices;
  ScalarGrade grade;

  friend bool operator==(const FilteredSimplex&, const FilteredSimplex&) = default;
};

namespace simplex {

// Every simplex of a complex by vertex list; the map's order is the
// lexicographic order of vertex lists, a shorter prefix first, all
// dimensions interleaved.
using GradeMap = std::map<VertexList, ScalarGrade>;

// "[0, 1, 2]".
std::string vertex_text(std::span<const std::uint64_t> vertices);

// Every face of every simplex of two or more vertices is in the map, with a
// grade not above the simplex's. Simplices are visited in map order and
// faces by the position of the left-out vertex, so the first fault reported
// is always the same one. Polls the call's cancellation, raising a stop
// (core/stop.hpp) for the caller's guard.
FiltrationResult<void> validate_faces(const GradeMap& grades);

}  // namespace simplex

}  // namespace kyven::filtration
