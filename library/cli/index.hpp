#pragma once

#include <cstdint>

#include "cli/args/proof.hpp"
#include "cli/dispatch.hpp"
#include "cli/output.hpp"
#include "index/stream/stream.hpp"
#include "pipeline/pipeline.hpp"

// `kyven prove` and `kyven index`: a graph carried through later versions of
// it, as one proof DAG or as a checkpoint and one proof record per version.
namespace kyven::cli::index {

// Reads every input, builds, encodes and publishes the proof; the summary
// follows the write.
Result<void> run_prove(const args::proof::ProveCli& cli, output::Sink& sink);

// Pairs the updates with the records before anything is read, compiles the
// index, publishes its checkpoint and then one record per update as it goes.
Result<void> run_index(const args::proof::IndexCli& cli, output::Sink& sink);

// What the update loop adds up, each counted once its record is out.
struct UpdateTotals {
  std::uint64_t changed_interfaces = 0;
  std::uint64_t edge_changes = 0;
  std::uint64_t envelope_checkpoints = 0;
};

// Update i read, applied to the stream and its proof published at record i,
// in order, on the call's run; the first failure ends the loop and the
// records before it stay.
Result<UpdateTotals> write_index_updates(const args::proof::IndexCli& cli, pipeline::Run& run,
                                         kyven::index::stream::IndexStream& stream,
                                         output::Sink& sink);

}  // namespace kyven::cli::index

namespace kyven::cli::dispatch {

int prove_command(Arguments arguments, output::Sink& sink);
int index_command(Arguments arguments, output::Sink& sink);

}  // namespace kyven::cli::dispatch
