#pragma once

#include <string>
#include <string_view>

#include "core/model.hpp"

namespace kyven::files {

// What the runtime says of a path that holds a NUL byte, which no system
// call can take.
inline constexpr std::string_view nul_in_path = "file name contained an unexpected NUL byte";

// The text of an operating-system error: its description followed by
// " (os error {})", as in "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// Io with the error's text and no path.
Error io_error(int error_number);

}  // namespace kyven::files
