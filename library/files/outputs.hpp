#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "files/whole_file.hpp"

// The output files of one run, published together once the run has
// succeeded, so that a run that fails leaves no new file and every earlier
// file as it was.
namespace kyven::files {

class OutputSet {
 public:
  // A file to publish at path, as write_via_temporary would; nothing is
  // written yet.
  void add(std::string path, std::vector<std::uint8_t> bytes);
  void add(std::string path, std::string_view text);

  bool empty() const { return entries_.empty(); }

  // Publishes every file added and forgets them. First every file goes to
  // its temporary file, written whole and synced, and every device, FIFO or
  // descriptor is written, in the order added; only then are the temporary files
  // renamed over their paths, in the same order. A failure before the renames
  // removes every temporary file and leaves every path as it was (a device or
  // FIFO or descriptor keeps what it was given); a rename that fails, when nothing can be
  // taken back any more, leaves the files renamed before it published. The
  // failures are those of write_via_temporary.
  Result<void> publish();

  // Forgets every file added.
  void discard() { entries_.clear(); }

 private:
  friend Result<void> detail::publish(OutputSet& outputs, const FileOperations& operations);

  struct Entry {
    std::string path;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Entry> entries_;
};

}  // namespace kyven::files
