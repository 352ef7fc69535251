#pragma once

#include "cli/dispatch.hpp"
#include "cli/output.hpp"

// `kyven cohomology` and `kyven circular`.
namespace kyven::cli::topology {

// The space of INPUT at --at with its canonical basis, and with OTHER the
// relation of the two spaces.
int cohomology_command(dispatch::Arguments arguments, output::Sink& sink);

// A certified circular coordinate of INPUT from raw cocycle rows or a class
// record, optionally continued to a changed graph, as a "KYVENCC" artifact.
int circular_command(dispatch::Arguments arguments, output::Sink& sink);

}  // namespace kyven::cli::topology
