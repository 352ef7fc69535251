#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kyven::certificate {

// The simplices that create and kill one H1 class: the birth edge's two
// vertices (u < v) with its value, the bar's birth, and the death triangle's
// three ascending vertices with its value, the bar's death; no death vertices
// for a class that never dies (the death value then means nothing).
struct CriticalPair {
  std::vector<std::uint64_t> birth_vertices;
  double birth_value = 0.0;
  std::optional<std::vector<std::uint64_t>> death_vertices;
  double death_value = 0.0;
};

}  // namespace kyven::certificate
