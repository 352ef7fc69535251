#pragma once

#include "cli/dispatch.hpp"
#include "cli/output.hpp"

namespace kyven::cli::dispatch {

// `kyven verify-atlas INPUT ARTIFACT`: a "KYVENATL" atlas checked against the
// input it was compiled from, read at the threshold the atlas records. The
// artifact is read and decoded before the input is opened; on success one
// summary line goes to standard output and nothing to standard error.
int verify_atlas_command(Arguments arguments, output::Sink& sink);

// `kyven verify-trajectory ARTIFACT`: a self-contained "KYVENTRC" trajectory
// replayed; one summary line on success.
int verify_trajectory_command(Arguments arguments, output::Sink& sink);

// `kyven verify-intervention ARTIFACT`: a self-contained "KYVENINT" finite H1
// lifetime intervention, its nested trace replayed; one summary line on
// success.
int verify_intervention_command(Arguments arguments, output::Sink& sink);

}  // namespace kyven::cli::dispatch
