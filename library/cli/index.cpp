#include "cli/index.hpp"

#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "certificate/limits.hpp"
#include "cli/input.hpp"
#include "index/proof/proof.hpp"
#include "program/proof/model.hpp"

namespace kyven::cli::index {

namespace {

namespace library = kyven::index;

// The run configuration of the computing subcommands: the four reduction
// shortcuts on, no collapse, the automatic engine and storage, no
// factorization; the rest from the command's options.
core::model::RipsParameters graph_parameters(std::optional<double> threshold,
                                             std::uint64_t max_dim, std::uint64_t threads,
                                             std::uint32_t modulus) {
  core::model::RipsParameters parameters;
  parameters.threshold = threshold;
  parameters.max_dim = max_dim;
  parameters.threads = core::model::thread_count(threads);
  parameters.modulus = modulus;
  return parameters;
}

// A proof record's nodes and edge changes, counted as the report sums them;
// a checkpoint counts as one envelope checkpoint with no edge change.
struct RecordSummary {
  library::proof::ProofSummary counts;
  bool checkpoint = false;
};

// One version of the graph, read on a run of its own that borrows the
// call's pool: a run resolves the enclosing radius of one dense input, and
// each version of a trajectory without a threshold is cut at its own.
Result<distances::SparseDistanceMatrix> read_version(const std::string& path,
                                                     std::optional<args::InputFormat> format,
                                                     pipeline::Run& run) {
  pipeline::Run reading(run.parameters(), run);
  return input::read_proof_input(path, format, reading);
}

RecordSummary summarise(const library::stream::IndexStreamProof& proof) {
  if (const auto* snapshot = std::get_if<library::proof::IndexSnapshotProof>(&proof.value)) {
    return {library::proof::proof_summary(snapshot->nodes, 0), true};
  }
  const auto& delta = std::get<library::proof::IndexDeltaProof>(proof.value);
  return {library::proof::proof_summary(delta.nodes, delta.changes.size()), false};
}

}  // namespace

Result<void> run_prove(const args::proof::ProveCli& cli, output::Sink& sink) {
  // Nothing is read before the output is known to be writable.
  if (auto writable = output::check_outputs(args::proof::prove_files(cli).outputs); !writable) {
    return writable;
  }
  // A dense input without a threshold is cut at its own enclosing radius
  // by the reader; the run itself keeps no threshold.
  pipeline::Run run(graph_parameters(cli.threshold, 1, cli.threads, cli.modulus));
  auto initial = read_version(cli.input, cli.format, run);
  if (!initial) {
    return fail(std::move(initial.error()));
  }
  std::vector<distances::SparseDistanceMatrix> updates;
  updates.reserve(cli.updates.size());
  for (const std::string& path : cli.updates) {
    auto update = read_version(path, cli.format, run);
    if (!update) {
      return fail(std::move(update.error()));
    }
    updates.push_back(std::move(*update));
  }
  using program::proof::ProofArtifact;
  auto proof = ProofArtifact::build(run, *initial, updates, certificate::standard_limits);
  if (!proof) {
    return fail(input::invalid_input(std::move(proof.error())));
  }
  const program::proof::ProofSummary summary = proof->summary();
  auto bytes = proof->encode();
  if (!bytes) {
    return fail(input::invalid_input(std::move(bytes.error())));
  }
  sink.stage(cli.output, std::move(*bytes), "");
  if (auto published = sink.publish(); !published) {
    return published;
  }
  return sink.out(
      fmt::format("wrote {} snapshots through {} unique reduction nodes; {} references reused\n",
                  summary.snapshots, summary.nodes, summary.references_reused));
}

Result<UpdateTotals> write_index_updates(const args::proof::IndexCli& cli, pipeline::Run& run,
                                         library::stream::IndexStream& stream,
                                         output::Sink& sink) {
  UpdateTotals totals;
  for (std::size_t k = 0; k < cli.update.size(); ++k) {
    auto graph = read_version(cli.update[k], cli.format, run);
    if (!graph) {
      return fail(std::move(graph.error()));
    }
    auto step = stream.apply_graph(run, *graph, false);
    if (!step) {
      return fail(std::move(step.error()));
    }
    const RecordSummary summary = summarise(step->proof);
    auto bytes = step->proof.encode();
    if (!bytes) {
      return fail(library::stream::proof_error(bytes.error()));
    }
    // Each record goes out as soon as it is made: a later failure leaves it.
    sink.stage(cli.record[k], std::move(*bytes), "");
    if (auto published = sink.publish(); !published) {
      return fail(std::move(published.error()));
    }
    totals.envelope_checkpoints += summary.checkpoint ? 1 : 0;
    totals.changed_interfaces += summary.counts.nodes;
    totals.edge_changes += summary.counts.changes;
  }
  return totals;
}

Result<void> run_index(const args::proof::IndexCli& cli, output::Sink& sink) {
  if (cli.update.size() != cli.record.size()) {
    return fail(Error::invalid_input("--update occurs {} times but --record occurs {} times",
                                     cli.update.size(), cli.record.size()));
  }
  // Nothing is read before the outputs are known to be writable.
  if (auto writable = output::check_outputs(args::proof::index_files(cli).outputs); !writable) {
    return writable;
  }
  pipeline::Run run(graph_parameters(cli.threshold, cli.dim, cli.threads, cli.modulus));
  auto graph = read_version(cli.input, cli.format, run);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  const library::IndexOptions options{
      .separator_width = cli.separator_width,
      .separator_search_limit = cli.separator_search_limit,
      .leaf_vertices = cli.leaf_vertices,
      .interface_policy = cli.materialize_interfaces ? library::InterfacePolicy::Materialize
                                                     : library::InterfacePolicy::Relative};
  auto compiled =
      library::PersistenceIndex::compile(run, *graph, options, certificate::standard_limits);
  if (!compiled) {
    return fail(std::move(compiled.error()));
  }
  auto snapshot = library::proof::IndexSnapshotProof::from_index(*compiled);
  if (!snapshot) {
    return fail(library::stream::proof_error(snapshot.error()));
  }
  auto bytes = snapshot->encode();
  if (!bytes) {
    return fail(library::stream::proof_error(bytes.error()));
  }
  const std::uint64_t interfaces = library::proof::proof_summary(snapshot->nodes, 0).nodes;
  sink.stage(cli.snapshot, std::move(*bytes), "");
  if (auto published = sink.publish(); !published) {
    return published;
  }
  library::stream::IndexStream stream(std::move(*compiled));
  auto totals = write_index_updates(cli, run, stream, sink);
  if (!totals) {
    return fail(std::move(totals.error()));
  }
  return sink.out(fmt::format(
      "wrote one initial checkpoint through dimension {} with {} interfaces and {} records with "
      "{} changed interfaces, {} edge changes, and {} envelope checkpoints\n",
      cli.dim, interfaces, cli.update.size(), totals->changed_interfaces, totals->edge_changes,
      totals->envelope_checkpoints));
}

}  // namespace kyven::cli::index

namespace kyven::cli::dispatch {

int prove_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::proof::parse_prove, &index::run_prove>("prove",
                                                                       std::move(arguments), sink);
}

int index_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::proof::parse_index, &index::run_index>("index",
                                                                       std::move(arguments), sink);
}

}  // namespace kyven::cli::dispatch
