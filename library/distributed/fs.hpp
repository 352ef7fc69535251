#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "distributed/model.hpp"
#include "files/operations.hpp"

// The store's file primitives, made of the parts of files/ that every
// publisher shares, with the store's own messages. The store names its
// files itself and they are regular files: nothing here follows links to
// devices or pipes the way output paths are. Every call goes through the
// file-operations table, the system's unless a test gives another.
namespace kyven::distributed::fs {

using files::FileOperations;

// The whole file when it holds at most limit bytes (a file of exactly the
// limit is read), at most limit + 1 bytes read. "read {path}: {}" when it
// cannot be opened, "read object: {}" when a read fails, "stored artifact
// exceeds the byte limit" when it is larger.
DistributedResult<std::vector<std::uint8_t>> read_bounded(
    const std::string& path, std::uint64_t limit,
    const FileOperations& operations = files::system_operations());

// Publishes bytes at target: a temporary sibling created exclusively,
// written whole, flushed, renamed over target, then target's directory
// flushed. A failed write or flush leaves the temporary file in place
// ("write object: {}"); a rename that fails against a regular file holding
// the same bytes counts as done, against different bytes it fails ("atomic
// destination contains different bytes"), otherwise "publish {target}: {}";
// the temporary file is removed after a failed rename.
DistributedResult<void> atomic_write(const std::string& target,
                                     std::span<const std::uint8_t> bytes,
                                     const FileOperations& operations = files::system_operations());

// The same steps for a fold progress record, in the progress's own words:
// a failed rename always fails ("publish progress: {}"), whatever stands at
// target, since a progress record equal to the one there still says nothing
// of which write came last.
DistributedResult<void> write_progress_file(
    const std::string& target, std::span<const std::uint8_t> bytes,
    const FileOperations& operations = files::system_operations());

// Flushes a directory: "synchronize directory {path}: {}" on failure.
DistributedResult<void> sync_directory(
    const std::string& path, const FileOperations& operations = files::system_operations());

// The hidden sibling ".{name}.{process}.{attempt}.tmp" of target.
std::string temporary_path(const std::string& target, unsigned attempt);

// Creates path and any missing ancestors, mode 0o777 under the umask; an
// existing directory is fine. The directories created, outermost first, or
// the system's error number.
std::expected<std::vector<std::string>, int> create_directories(
    const std::string& path, const FileOperations& operations = files::system_operations());

// Whether a regular file stands at path (links followed); a path that
// cannot be looked at counts as none.
bool is_regular_file(const std::string& path,
                     const FileOperations& operations = files::system_operations());

// The directory that holds path's last component, or "durable path has no
// parent".
DistributedResult<std::string> parent_of(const std::string& path);

}  // namespace kyven::distributed::fs
