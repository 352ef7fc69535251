/*
 * Checks persistence programs and program traces, and prints one summary line on success. Both
 * decode the artifact under limits derived from the command's byte limit and then verify it. A
 * program is verified against its input graph, read at the threshold the program records, while a
 * trace needs no other file.
 */
#include "cli/verify_program.hpp"

#include <utility>

#include <fmt/format.h>

#include "cli/args/verify.hpp"
#include "cli/input.hpp"
#include "cli/verify_artifact.hpp"
#include "program/trace/model.hpp"
#include "program/wire/model.hpp"

namespace kyven::cli::dispatch {

namespace {

// No vertex-count check is passed to the reader here, so a graph that does not fit the program is
// left for verification to judge.
Result<void> verify_program(const args::verify::VerifyProgramCli& cli, output::Sink& sink) {
  auto artifact = verify::read_artifact<program::wire::ProgramArtifact>(
      cli.artifact, cli.max_artifact_bytes, "persistence program",
      program::wire::program_limits_for(cli.max_artifact_bytes));
  if (!artifact) {
    return fail(std::move(artifact.error()));
  }
  // The graph the program was compiled from: the input cut where the
  // program says it was.
  auto graph = input::read_proof_input(cli.input, cli.format, cli.threads, artifact->threshold);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  auto verified = artifact->verify(*graph, verify::certificate_limits(cli.max_artifact_bytes));
  if (!verified) {
    return fail(input::invalid_input(std::move(verified.error())));
  }
  // Modulus and bars are taken from the artifact, while the atom and guard counts come from the
  // summary that verification returned.
  return sink.out(fmt::format(
      "verified persistence program: Z/{}, {} bars, {} atoms, {} cyclic atoms, {} guards\n",
      artifact->modulus, artifact->bars.size(), verified->summary.atoms,
      verified->summary.cyclic_atoms, verified->summary.guards));
}

Result<void> verify_program_trace(const args::verify::VerifyProgramTraceCli& cli,
                                  output::Sink& sink) {
  using program::trace::ProgramTraceArtifact;
  auto trace = verify::read_artifact<ProgramTraceArtifact>(
      cli.artifact, cli.max_artifact_bytes, "persistence program trace",
      program::trace::trace_limits_for(cli.max_artifact_bytes));
  if (!trace) {
    return fail(std::move(trace.error()));
  }
  auto verified = trace->verify(verify::certificate_limits(cli.max_artifact_bytes));
  if (!verified) {
    return fail(input::invalid_input(std::move(verified.error())));
  }
  // A step in some other mode adds to neither counter but still counts as a step. With 6 steps, 3
  // reused and 2 repaired, the line shows 6, 3 and 2, so the counts need not add up.
  std::uint64_t reused = 0;
  std::uint64_t repaired = 0;
  for (const auto& step : verified->steps) {
    reused += step.mode == program::ProgramUpdateKind::Reused ? 1 : 0;
    repaired += step.mode == program::ProgramUpdateKind::Repaired ? 1 : 0;
  }
  return sink.out(
      fmt::format("verified persistence program trace: {} steps, {} reused, {} repaired\n",
                  verified->steps.size(), reused, repaired));
}

}  // namespace

int verify_program_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::verify::parse_verify_program, &verify_program>(
      "verify-program", std::move(arguments), sink);
}

int verify_program_trace_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::verify::parse_verify_program_trace, &verify_program_trace>(
      "verify-program-trace", std::move(arguments), sink);
}

}  // namespace kyven::cli::dispatch
