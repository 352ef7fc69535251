#include <fmt/format.h>

#include "cli/args/parser.hpp"

namespace kyven::cli::args {

std::string version_string() {
  return fmt::format("{} ({}, {})", KYVEN_VERSION, KYVEN_GIT_HASH, "release");
}

}  // namespace kyven::cli::args
