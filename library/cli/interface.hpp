#pragma once

#include "cli/args/interface.hpp"
#include "cli/dispatch.hpp"
#include "cli/output.hpp"

// `kyven interface`: one graph cut at protected vertices, its checked
// filtered chain core published as one "KYVENRI" certificate; `kyven
// merge-interfaces`: such certificates folded through the durable store.
namespace kyven::cli::interface {

// Reads, builds, encodes and publishes; the summary follows the write.
Result<void> run(const args::InterfaceCli& cli, output::Sink& sink);

// `kyven merge-interfaces`: the store's directories made, every shard
// stored in order, the commit folded (or resumed, or reused) by the store,
// then the manifest and the composed certificate published together.
Result<void> run_merge(const args::MergeInterfacesCli& cli, output::Sink& sink);

}  // namespace kyven::cli::interface

namespace kyven::cli::dispatch {

int interface_command(Arguments arguments, output::Sink& sink);
int merge_interfaces_command(Arguments arguments, output::Sink& sink);

}  // namespace kyven::cli::dispatch
