#pragma once

#include "cli/dispatch.hpp"
#include "cli/output.hpp"

namespace kyven::cli::dispatch {

// `kyven verify-program INPUT ARTIFACT`: a "KYVENPRG" program checked
// against the input it was compiled from, read at the threshold the program
// records. The artifact is read and decoded before the input is opened; on
// success one summary line goes to standard output and nothing to standard
// error.
int verify_program_command(Arguments arguments, output::Sink& sink);

// `kyven verify-program-trace ARTIFACT`: a self-contained "KYVENDLT" trace
// replayed independently; one summary line on success.
int verify_program_trace_command(Arguments arguments, output::Sink& sink);

}  // namespace kyven::cli::dispatch
