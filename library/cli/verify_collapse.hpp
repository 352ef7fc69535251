#pragma once

#include "cli/dispatch.hpp"
#include "cli/output.hpp"

namespace kyven::cli::dispatch {

// `kyven verify-collapse INPUT ARTIFACT`: checks a collapse artifact against
// the input it was computed from, rebuilt as the main command builds it. The
// artifact is read and decoded before the input is opened; on success one
// summary line goes to standard output and nothing to standard error.
int verify_collapse_command(Arguments arguments, output::Sink& sink);

}  // namespace kyven::cli::dispatch
