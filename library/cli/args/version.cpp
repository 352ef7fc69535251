/*
 * Formats the revision's version and git hash, with a fixed release label, as one string.
 */
#include <fmt/format.h>

#include "cli/args/parser.hpp"
#include "core/revision.hpp"

namespace kyven::cli::args {

std::string version_string() {
  return fmt::format("{} ({}, {})", core::revision::version(), core::revision::git_hash(), "release");
}

}  // namespace kyven::cli::args
