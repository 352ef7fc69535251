#pragma once

#include "core/model.hpp"

namespace kyven::files {

// The text of an operating-system error: its description followed by
// " (os error {})", as in "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// Io with the error's text and no path, for failed writes to standard output.
Error io_error(int error_number);

}  // namespace kyven::files
