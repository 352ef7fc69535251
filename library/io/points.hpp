#pragma once

#include <cstdint>
#include <string>

#include "distances/dense.hpp"
#include "scalar/model.hpp"

namespace kyven::io::points {

// One point per line, coordinates separated by commas or white space, every
// point as long as the first. path is an operating-system path (bytes).
Result<distances::Points> read_point_cloud(const std::string& path, std::uint64_t threads);

}  // namespace kyven::io::points
