#include "cli/class_record.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "classes/record.hpp"
#include "files/path.hpp"
#include "files/whole_file.hpp"

namespace kyven::cli::class_record {

Result<void> write_representatives(const std::string& path,
                                   std::span<const classes::PersistentClassSpace> spaces,
                                   output::Sink& sink) {
  const std::string text = classes::record::encode(classes::record::document(spaces));
  if (auto published = files::write_via_temporary(path, text); !published) {
    return published;
  }
  std::uint64_t classes = 0;
  for (const auto& space : spaces) {
    classes += space.classes.size();
  }
  (void)sink.err(fmt::format("H1 representatives: wrote {} classes to {}\n", classes,
                             files::display_name(path)));
  return {};
}

}  // namespace kyven::cli::class_record
