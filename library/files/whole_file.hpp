#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "files/operations.hpp"

// Whole files (files/files.hpp lists the module's headers): a read under a
// byte limit (the caller's) that reports an oversized file instead of
// truncating it, and the atomic publication of every output.
namespace kyven::files {

// Why a bounded read gave no bytes; its caller words the message.
struct BoundedReadFailure {
  enum class Kind : std::uint8_t {
    // A read failed: error_number is the system's error (ENOMEM when the
    // pieces could not be joined).
    Read,
    // The file holds more than the limit: size is what was read of it, at
    // most limit + 1.
    AboveLimit,
    // The memory gate refused a piece, or the call was stopped: refusal.
    Refused,
  };
  Kind kind = Kind::Read;
  int error_number = 0;
  std::uint64_t size = 0;
  std::optional<Error> refusal;
};

// Everything left to read on descriptor, or a failure once more than limit
// bytes were seen: at most limit + 1 bytes are read and held. A regular
// file's bytes go into one buffer of its size; anything else is read in
// pieces that double, each through the memory gate under the name what, and
// joined only when the whole is within the limit. A read that waits and is
// interrupted ends on a stop of the call.
std::expected<std::vector<std::uint8_t>, BoundedReadFailure> read_bounded(
    int descriptor, std::uint64_t limit, std::string_view what);

// The whole file, refused when it holds more than limit bytes. At most
// limit + 1 bytes are read, so an oversized file is reported, never
// truncated; label names the kind of file in the messages.
Result<std::vector<std::uint8_t>> read_bounded_artifact(const std::string& path,
                                                         std::uint64_t limit,
                                                         std::string_view label);

// Publishes bytes at path. What stands there decides how (files/target.hpp):
// a missing path or a regular file is replaced atomically, by a temporary
// file ".{name}.{pid}.{attempt}.tmp" created exclusively beside it, written
// whole, synced to stable storage and renamed over it; a symbolic link is
// followed and its final target published so, in the target's directory, the
// link staying a link; a character device or a FIFO is written straight into,
// and a file open on one of the process's descriptors (/dev/stdout redirected
// into a file) through that descriptor; anything else is refused, "cannot write output file {}: not a regular file,
// device or FIFO". On failure the temporary file is removed and path keeps
// what it held before.
Result<void> write_via_temporary(const std::string& path, std::span<const std::uint8_t> bytes);
Result<void> write_via_temporary(const std::string& path, std::string_view bytes);

class OutputSet;

namespace detail {

// The publish with its file-system calls from operations, so that tests can
// show what a failed step leaves behind.
Result<void> write_via_temporary(const std::string& path, std::span<const std::uint8_t> bytes,
                                 const FileOperations& operations);
Result<void> publish(OutputSet& outputs, const FileOperations& operations);

}  // namespace detail

}  // namespace kyven::files
