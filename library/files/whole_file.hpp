#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

// Whole files (files/files.hpp lists the module's headers): a read under a
// byte limit (the caller's) that reports an oversized file instead of
// truncating it, and the atomic publication of every output.
namespace kyven::files {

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

// The rename step of the publish, replaceable so that tests can show what a
// failed rename leaves behind.
using RenameFunction = int (*)(const char* from, const char* to);

Result<void> write_via_temporary(const std::string& path, std::span<const std::uint8_t> bytes,
                                 RenameFunction rename);
Result<void> publish(OutputSet& outputs, RenameFunction rename);

}  // namespace detail

}  // namespace kyven::files
