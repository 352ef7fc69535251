/*
 * Admits doubles as grades and checks that a map of graded simplices forms a filtration. The check
 * looks up each simplex's faces by key and stops at the first one that is absent or graded later
 * than the simplex.
 */
#include "filtration/simplex.hpp"

#include <cmath>

#include <fmt/ranges.h>

#include "core/cancel.hpp"

namespace kyven::filtration {

FiltrationResult<ScalarGrade> ScalarGrade::from_value(double value) {
  if (!std::isfinite(value) || value < 0.0) {
    return filtration_failure("a scalar grade must be finite and non-negative");
  }
  // -0.0 == 0.0 holds, so this swaps in +0.0; bits() of -0.0 would otherwise sort above every
  // other grade.
  return ScalarGrade(value == 0.0 ? 0.0 : value);
}

namespace simplex {

std::string vertex_text(std::span<const std::uint64_t> vertices) {
  return fmt::format("[{}]", fmt::join(vertices, ", "));
}

FiltrationResult<void> validate_faces(const GradeMap& grades) {
  VertexList face;
  std::uint64_t visited = 0;
  for (const auto& [vertices, grade] : grades) {
    // Simplices walked between two polls of the call's cancellation.
    if (visited++ % 1024 == 0) {
      core::cancel::poll();
    }
    if (vertices.size() < 2) {
      continue;
    }
    // Leaving out one vertex at a time is enough: [0, 1, 2] looks up [1, 2], [0, 2] and [0, 1],
    // and those keys get their own vertices checked when the walk visits them.
    for (std::size_t left_out = 0; left_out < vertices.size(); ++left_out) {
      face.clear();
      for (std::size_t k = 0; k < vertices.size(); ++k) {
        if (k != left_out) {
          face.push_back(vertices[k]);
        }
      }
      auto found = grades.find(face);
      if (found == grades.end()) {
        return filtration_failure("simplex {} is missing the face {}", vertex_text(vertices),
                                  vertex_text(face));
      }
      if (found->second > grade) {
        return filtration_failure("face {} appears after its coface {}", vertex_text(face),
                                  vertex_text(vertices));
      }
    }
  }
  return {};
}

}  // namespace simplex

}  // namespace kyven::filtration
