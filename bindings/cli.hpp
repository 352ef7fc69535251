#pragma once

#include "common/python.hpp"

// run_cli: the command line `kyven`, run in-process on an argument vector.
namespace kyven::bindings::cli {

extern PyMethodDef run_cli;

}  // namespace kyven::bindings::cli
