/*
 * Finds the first output path that names the same file as an input or an earlier output, and words
 * the pair as a usage error. Absent paths on either side are skipped.
 */
#include "cli/args/files.hpp"

#include <fmt/format.h>

#include "files/path.hpp"
#include "files/target.hpp"

namespace kyven::cli::args {

std::optional<std::string> same_file_error(const RunFiles& files) {
  for (std::size_t k = 0; k < files.outputs.size(); ++k) {
    const auto& output = files.outputs[k];
    if (!output) {
      continue;
    }
    auto clash = [&](const std::optional<std::string>& other) -> std::optional<std::string> {
      if (other && files::same_file(*output, *other)) {
        return fmt::format("output {} is the same file as {}", files::display_name(*output),
                           files::display_name(*other));
      }
      return std::nullopt;
    };
    for (const auto& input : files.inputs) {
      if (auto found = clash(input)) {
        return found;
      }
    }
    // Stopping before k keeps an output from being compared with itself, and no pair of outputs is
    // compared twice.
    for (std::size_t earlier = 0; earlier < k; ++earlier) {
      if (auto found = clash(files.outputs[earlier])) {
        return found;
      }
    }
  }
  return std::nullopt;
}

}  // namespace kyven::cli::args
