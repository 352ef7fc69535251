#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/model.hpp"

// The file-system calls of the publishers (the outputs of a run, the durable
// interface store), in one table: the system's by default, and in tests one
// that records their order, fails one of them or ends the process at any one
// of them. Every entry keeps the system call's contract: -1 with errno set on
// failure.
namespace kyven::files {

struct FileOperations {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int descriptor, const void* data, std::size_t size);
  // The full synchronisation request on an open file: data and metadata on
  // stable storage (F_FULLFSYNC where the platform has it, fsync otherwise).
  int (*flush)(int descriptor);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  // What stands at a path, links followed (stat).
  int (*metadata)(const char* path, struct stat* status);
  // Opens a directory read-only, flushes it as flush does an open file
  // (repeated while interrupted) and closes it.
  int (*flush_directory)(const char* path);
};

// The system's calls.
const FileOperations& system_operations();

// flush_directory through the table: Io with the system's text.
Result<void> sync_directory(const FileOperations& operations, const std::string& path);

// The hidden sibling ".{name}.{process}.{attempt}.tmp" of target, in the
// same directory: name is target's file name (files/path.hpp), invalid UTF-8
// replaced, empty when there is none. For x.kdm, process 4242 and attempt 0,
// ".x.kdm.4242.0.tmp".
std::string temporary_path(std::string_view target, unsigned attempt);

// A temporary file created for a publish, open for writing.
struct TemporaryFile {
  std::string path;
  int descriptor = -1;
};

// Why no temporary file could be had: error_number is the system's error
// of the name tried last; EEXIST means that all attempts were taken.
struct TemporaryRefusal {
  std::string path;
  int error_number = 0;
};

// How many sibling names a publish tries before it gives up.
inline constexpr unsigned temporary_attempts = 100;

// Creates target's temporary sibling exclusively, mode 0o666 under the
// umask: attempt 0, 1, ... up to temporary_attempts, each a new name, the
// next taken only when the name exists already (a crash may leave one
// behind, and a concurrent writer of the same target holds another). The
// caller owns the descriptor.
std::expected<TemporaryFile, TemporaryRefusal> create_temporary(
    const FileOperations& operations, std::string_view target);

}  // namespace kyven::files
