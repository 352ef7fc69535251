#pragma once

#include "cli/args/interface.hpp"
#include "cli/dispatch.hpp"
#include "cli/output.hpp"

// `kyven interface`: one graph cut at protected vertices, its checked
// filtered chain core published as one "KYVENRI" certificate.
namespace kyven::cli::interface {

// Reads, builds, encodes and publishes; the summary follows the write.
Result<void> run(const args::InterfaceCli& cli, output::Sink& sink);

}  // namespace kyven::cli::interface

namespace kyven::cli::dispatch {

int interface_command(Arguments arguments, output::Sink& sink);

}  // namespace kyven::cli::dispatch
