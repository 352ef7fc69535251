/*
 * Counts the classes over the given spaces and stages their encoded document together with the
 * line that reports the count.
 */
#include "cli/class_record.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "classes/record.hpp"
#include "files/path.hpp"

namespace kyven::cli::class_record {

Result<void> write_representatives(const std::string& path,
                                   std::span<const classes::PersistentClassSpace> spaces,
                                   output::Sink& sink) {
  // Spaces with 2 and 3 classes give 5; with no spaces the count is 0 and a document is still
  // staged.
  std::uint64_t classes = 0;
  for (const auto& space : spaces) {
    classes += space.classes.size();
  }
  // Published with the run's other files once the run has succeeded.
  sink.stage(path, classes::record::encode(classes::record::document(spaces)),
             fmt::format("H1 representatives: wrote {} classes to {}\n", classes,
                         files::display_name(path)));
  return {};
}

}  // namespace kyven::cli::class_record
