#pragma once

#include "cli/dispatch.hpp"
#include "cli/output.hpp"

// `kyven cohomology`, `kyven circular` and `kyven kinetic`.
namespace kyven::cli::topology {

// The space of INPUT at --at with its canonical basis, and with OTHER the
// relation of the two spaces.
int cohomology_command(dispatch::Arguments arguments, output::Sink& sink);

// A certified circular coordinate of INPUT from raw cocycle rows or a class
// record, optionally continued to a changed graph, as a "KYVENCC" artifact.
int circular_command(dispatch::Arguments arguments, output::Sink& sink);

// The certified events of an affine edge-weight trajectory; at a scale, the
// cohomology across them and optionally their "KYVENZZ" zigzag artifact.
int kinetic_command(dispatch::Arguments arguments, output::Sink& sink);

}  // namespace kyven::cli::topology
