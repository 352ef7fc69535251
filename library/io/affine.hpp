#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/model.hpp"

// Affine edge trajectories: one line "u v intercept velocity" per edge, the
// weight of edge {u, v} at time t being intercept + velocity * t. Fields are
// separated by Unicode white space; "#" starts a comment.
namespace kyven::io::affine {

struct AffineEdgeRow {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  double intercept = 0.0;
  double velocity = 0.0;

  friend bool operator==(const AffineEdgeRow&, const AffineEdgeRow&) = default;
};

// The rows of a trajectory file of at most limit bytes, or the first bad
// line ("trajectory line {} ...").
Result<std::vector<AffineEdgeRow>> read_affine_edges(const std::string& path, std::uint64_t limit);

}  // namespace kyven::io::affine
