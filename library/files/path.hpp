#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kyven::files {

// A path as every message shows it: bytes that are not UTF-8 replaced by
// U+FFFD, control and unprintable characters escaped (a newline as \n, an
// escape character as \u{1b}), everything else unchanged. Paths are bytes
// from outside; this keeps each message one line and keeps a name from
// steering the terminal it is shown on.
std::string display_name(std::string_view path);

// The last component of a path when it is an ordinary name: none for an
// empty path, a root, "." or "..". "." components inside the path are
// ignored, so "a/b/" and "a/b/." both name "b".
std::optional<std::string_view> file_name(std::string_view path);

// The directory that holds the path's last component: the path before it,
// "/" for a name in the root, "." for a bare name.
std::string parent_directory(std::string_view path);

}  // namespace kyven::files
