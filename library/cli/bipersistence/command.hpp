#pragma once

#include "cli/args/bipersistence.hpp"
#include "cli/dispatch.hpp"
#include "cli/output.hpp"

// `kyven bipersistence`: one graph made a certified degree-Rips H1 module,
// with the claims its options ask for, published as one "KYVENBP" artifact
// and optionally a JSON report. Besides:
//   cli/bipersistence/input.hpp   grid indices, region and cocycle files,
//                                 class selections and their claims
//   cli/bipersistence/output.hpp  the report and the artifact
namespace kyven::cli::bipersistence {

// Reads, builds, records the claims and publishes; the summary follows the
// files.
Result<void> run(const args::BipersistenceCli& cli, output::Sink& sink);

}  // namespace kyven::cli::bipersistence

namespace kyven::cli::dispatch {

int bipersistence_command(Arguments arguments, output::Sink& sink);

}  // namespace kyven::cli::dispatch
