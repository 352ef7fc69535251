#pragma once

#include "cli/dispatch.hpp"
#include "cli/output.hpp"

namespace kyven::cli::dispatch {

// `kyven intervene INPUT PROGRAM OUTPUT --space N --before T`: the program
// read and verified against its input, the finite H1 lifetime intervention
// on one of its class spaces certified and published as "KYVENINT", then one
// summary line. A budget of 0 is refused before any file is opened.
int intervene_command(Arguments arguments, output::Sink& sink);

}  // namespace kyven::cli::dispatch
