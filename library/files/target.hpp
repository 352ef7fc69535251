#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model.hpp"

// What stands at an output path decides how an output is written there: a
// writer must never turn a device, a pipe or a link into a regular file.
namespace kyven::files {

// How an output is written to what its path names (links followed).
enum class Publication : std::uint8_t {
  // Nothing yet, or a regular file: a sibling temporary file renamed over it.
  Atomic,
  // A character device or a FIFO: written straight into, never replaced.
  Stream,
  // A regular file open on a descriptor of this process, named through the
  // process's descriptor table (/dev/stdout, /dev/fd/3, /proc/self/fd/1):
  // written through that descriptor where it stands, so that a stream
  // redirected into a file keeps what the file held and what comes after.
  Descriptor,
  // Anything else (a directory, a socket, a block device).
  Refused,
};

// The decision for the file type bits of what stands at the final target
// (st_mode & S_IFMT), none when nothing does. A symbolic link is never the
// final target: it is followed first.
Publication publication_of(std::optional<mode_t> type);

// An output path resolved: the final target of its symbolic links (the path
// itself when it is none), whose directory then holds the temporary file and
// whose name it carries, and how it is written.
struct OutputTarget {
  std::string path;
  Publication publication = Publication::Atomic;
  // The descriptor of a Descriptor target.
  int descriptor = -1;
};

// Follows path's symbolic links to the final target, which may not exist
// yet. A path whose lookup fails for another reason than a missing name is
// taken as it is, so that creating the output reports that failure. Io
// "cannot write output file {path}: {}" when the links loop or cannot be
// read, or when they name a descriptor not open for writing.
Result<OutputTarget> resolve_output(const std::string& path);

// An output's target with every refusal that needs no file, in this order:
// InvalidInput "output path {path} has no file name" (also when the final
// target has none), Io "cannot create output file {path}: {}" for a NUL
// byte, a failure of resolve_output, and Io "cannot write output file
// {path}: not a regular file, device or FIFO".
Result<OutputTarget> output_target(const std::string& path);

// The refusal of an output that cannot be written at all, before any work:
// those of output_target and, for a file replaced through a temporary file,
// a directory that is missing, not a directory or not writable, as Io
// "cannot create output file {path}: {}" with the error that creating the
// temporary file would meet.
Result<void> check_output(const std::string& path);

// The refusal resolve_output's caller gives a Refused target.
Error refused_output(std::string_view path);

// Whether two paths name the same file, for the files of one run: equal
// paths, one existing file (device and inode, links followed), or one name in
// one directory for a file that does not exist yet. Character devices,
// FIFOs and descriptors never count: they are written into, so nothing at
// such a path is replaced.
bool same_file(const std::string& a, const std::string& b);

}  // namespace kyven::files
