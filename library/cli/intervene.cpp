/*
 * Looks for a set of edits that ends a chosen H1 class space before a given value, and publishes
 * the resulting artifact. The compiled program is read first because its threshold decides how the
 * input graph is rebuilt; the program is then verified against that graph, and the search works on
 * the verified form. Each step needs the one before it, and the first failure ends the command
 * before anything is staged.
 */
#include "cli/intervene.hpp"

#include <utility>

#include <fmt/format.h>

#include "cli/args/intervention.hpp"
#include "cli/input.hpp"
#include "cli/verify_artifact.hpp"
#include "core/float_text.hpp"
#include "intervention/lifetime/plan.hpp"
#include "program/wire/model.hpp"

namespace kyven::cli::dispatch {

namespace {

namespace lifetime = intervention::lifetime;
using program::wire::ProgramArtifact;

Result<void> intervene(const args::InterveneCli& cli, output::Sink& sink) {
  // A zero budget is refused before any file is touched.
  if (cli.budget == 0) {
    return fail(
        Error::invalid_input("--budget must be at least 1 when an output artifact is requested"));
  }
  if (auto writable = output::check_outputs(args::intervene_files(cli).outputs); !writable) {
    return writable;
  }
  // One byte limit from the command line bounds the file read and shapes both sets of limits; the
  // certificate limits serve again in verify.
  const auto limits = verify::certificate_limits(cli.max_artifact_bytes);
  auto artifact = verify::read_artifact<ProgramArtifact>(
      cli.program, cli.max_artifact_bytes, "persistence program",
      program::wire::program_limits_for(cli.max_artifact_bytes), limits);
  if (!artifact) {
    return fail(std::move(artifact.error()));
  }
  // The graph is rebuilt exactly as the program was compiled: at its own
  // threshold.
  auto graph = input::read_proof_input(cli.input, cli.format, cli.threads, artifact->threshold);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  auto verified = artifact->verify(*graph, limits);
  if (!verified) {
    return fail(input::invalid_input(std::move(verified.error())));
  }
  // This refers into verified, which must stay alive and unmoved while spaces is used.
  const auto& spaces = verified->explained.spaces;
  // The index counts from 0: with 3 spaces, 2 passes and 3 is refused, and with none every index
  // is. The subscript below does no check of its own.
  if (cli.space >= spaces.size()) {
    return fail(Error::invalid_input("H1 class-space index {} is out of range for {} spaces",
                                     cli.space, spaces.size()));
  }
  // The position given by the user is translated to the space's id, which is what the search
  // takes.
  auto outcome = lifetime::kill_h1_before(*verified, spaces[cli.space].id, cli.budget, cli.before);
  if (!outcome) {
    return fail(std::move(outcome.error()));
  }
  // A search can succeed as a call yet carry no artifact; that counts as a failure here, and the
  // output is not written.
  if (!outcome->artifact) {
    return fail(
        Error::invalid_input("the candidate budget ended without a certified intervention"));
  }
  auto encoded = outcome->artifact->encode();
  if (!encoded) {
    return fail(input::invalid_input(std::move(encoded.error())));
  }
  // The size is taken now because the bytes are moved into the sink next.
  const std::uint64_t written = encoded->size();
  sink.stage(cli.output, std::move(*encoded), "");
  if (auto published = sink.publish(); !published) {
    return published;
  }
  return sink.out(fmt::format(
      "certified H1 intervention: {}, {} edits, lower bound {}, upper bound {}, wrote {} bytes "
      "to {}\n",
      lifetime::status_name(outcome->status), outcome->edits.size(),
      core::float_text::display(outcome->lower_bound),
      core::float_text::display(outcome->upper_bound.value_or(0.0)), written, cli.output));
}

}  // namespace

int intervene_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::parse_intervene, &intervene>("intervene", std::move(arguments),
                                                            sink);
}

}  // namespace kyven::cli::dispatch
