#include "cli/interface.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/input.hpp"
#include "core/cancel.hpp"
#include "distributed/store.hpp"
#include "relative_interface/model.hpp"

namespace kyven::cli::interface {

Result<void> run(const args::InterfaceCli& cli, output::Sink& sink) {
  // Nothing is read before the output is known to be writable.
  if (auto writable = output::check_outputs(args::interface_files(cli).outputs); !writable) {
    return writable;
  }
  const core::model::RipsParameters parameters =
      relative_interface::graph_build_parameters(cli.threshold, cli.dim, cli.modulus);
  const certificate::CertificateLimits limits = certificate::standard_limits;
  using relative_interface::RelativeInterfaceCertificate;
  // The dimension and the field are judged before the input is read (the
  // threshold is the reader's to judge first), and the vertex count, with
  // the protected vertices, before the graph's rows are built.
  if (auto checked = RelativeInterfaceCertificate::check_build_field(parameters, limits);
      !checked) {
    return fail(input::invalid_input(std::move(checked.error())));
  }
  auto admit = [&](std::uint64_t vertex_count) -> Result<void> {
    auto checked = RelativeInterfaceCertificate::check_build_request(
        vertex_count, parameters, cli.protected_vertices, limits);
    if (!checked) {
      return fail(input::invalid_input(std::move(checked.error())));
    }
    return {};
  };
  // --threads serves the reader alone: the reader's run has the call's one
  // pool, and the build's run, on one thread, builds none.
  auto graph = input::read_proof_input(cli.input, cli.format, cli.threads, cli.threshold, admit);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  auto built =
      RelativeInterfaceCertificate::build(*graph, parameters, cli.protected_vertices, limits);
  if (!built) {
    return fail(input::invalid_input(std::move(built.error())));
  }
  auto bytes = built->encode(limits);
  if (!bytes) {
    return fail(input::invalid_input(std::move(bytes.error())));
  }
  const std::uint64_t written = bytes->size();
  sink.stage(cli.output, std::move(*bytes), "");
  if (auto published = sink.publish(); !published) {
    return published;
  }
  return sink.out(fmt::format(
      "wrote relative interface through dimension {} with {} input cells, {} cancellations, {} "
      "retained cells, and {} bytes\n",
      cli.dim, built->input_cell_count, built->cancellation_count, built->retained_cell_count,
      written));
}

Result<void> run_merge(const args::MergeInterfacesCli& cli, output::Sink& sink) {
  // Nothing is read or made before the outputs are known to be writable.
  if (auto writable = output::check_outputs(args::merge_interfaces_files(cli).outputs);
      !writable) {
    return writable;
  }
  // A run stopped before it starts makes no directory.
  if (auto stopped = core::cancel::check(); !stopped) {
    return stopped;
  }
  using distributed::DurableInterfaceStore;
  auto store = DurableInterfaceStore::prepare(cli.store);
  if (!store) {
    return fail(input::invalid_input(std::move(store.error())));
  }
  certificate::CertificateLimits limits = certificate::standard_limits;
  limits.max_bytes = cli.max_artifact_bytes;
  // One shard's bytes at a time: each is stored, and released, before the
  // next is read; the store decodes them when it folds.
  std::vector<distributed::ArtifactId> shards;
  shards.reserve(cli.shards.size());
  for (const std::string& path : cli.shards) {
    auto bytes = input::read_bounded_artifact(path, cli.max_artifact_bytes, "interface shard");
    if (!bytes) {
      return fail(std::move(bytes.error()));
    }
    auto stored = store->put(*bytes);
    if (!stored) {
      return fail(input::invalid_input(std::move(stored.error())));
    }
    shards.push_back(stored->id);
  }
  distributed::CommitCounters counters;
  counters.shards = shards.size();
  auto commit = store->commit_stored_inner(shards, cli.separator, cli.protected_vertices, limits,
                                           counters);
  if (!commit) {
    return fail(input::invalid_input(std::move(commit.error())));
  }
  std::vector<std::uint8_t> manifest = commit->manifest.encode();
  auto result = commit->certificate.encode(limits);
  if (!result) {
    return fail(input::invalid_input(std::move(result.error())));
  }
  const std::uint64_t written = result->size();
  // The manifest is renamed into place before the result: only a failed
  // second rename leaves a new manifest beside an old result.
  sink.stage(cli.manifest, std::move(manifest), "");
  sink.stage(cli.result, std::move(*result), "");
  if (auto published = sink.publish(); !published) {
    return published;
  }
  return sink.out(fmt::format(
      "committed distributed interface {} with {} shards, {} reused folds, {} computed folds, "
      "and {} result bytes\n",
      commit->manifest.job.to_hex(), commit->shards, commit->reused_folds,
      commit->computed_folds, written));
}

}  // namespace kyven::cli::interface

namespace kyven::cli::dispatch {

int interface_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::parse_interface, &interface::run>("interface", std::move(arguments),
                                                                 sink);
}

int merge_interfaces_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::parse_merge_interfaces, &interface::run_merge>(
      "merge-interfaces", std::move(arguments), sink);
}

}  // namespace kyven::cli::dispatch
