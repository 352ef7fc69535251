#pragma once

#include <optional>
#include <string>
#include <vector>

// The files one command line names: no output may be the same file as an
// input or as another output, which its publication would overwrite.
namespace kyven::cli::args {

// The paths a record reads and writes, as given; absent options are none.
struct RunFiles {
  std::vector<std::optional<std::string>> inputs;
  std::vector<std::optional<std::string>> outputs;
};

// The first output, in the order given, that is the same file as an input
// or an earlier output (files::same_file), as the usage error "output {} is
// the same file as {}"; none when there is none.
std::optional<std::string> same_file_error(const RunFiles& files);

}  // namespace kyven::cli::args
