#pragma once

// Files as every command reads and writes them:
//   files/whole_file.hpp  a read under a byte limit (the caller's) that
//                         reports an oversized file instead of truncating it,
//                         and the atomic publication of every output
//   files/outputs.hpp     the outputs of one run, published together once it
//                         has succeeded
//   files/target.hpp      what stands at an output path, and so how it is
//                         written there
//   files/descriptor.hpp  an owned descriptor and the one write loop
//   files/operations.hpp  the table of file-system calls both publishers
//                         make (replaceable in tests), directory flushes and
//                         the exclusive temporary sibling
//   files/path.hpp        a path as messages show it, and its file name
//   files/os_error.hpp    the text of an operating-system error
// Failures are Io errors with the system's text, or InvalidInput for a file
// above its limit or a path without a file name; paths as messages show them.

#include "files/descriptor.hpp"
#include "files/operations.hpp"
#include "files/os_error.hpp"
#include "files/outputs.hpp"
#include "files/path.hpp"
#include "files/target.hpp"
#include "files/whole_file.hpp"
