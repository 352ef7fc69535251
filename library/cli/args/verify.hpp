#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "bytes/contract.hpp"
#include "cli/args/enums.hpp"
#include "cli/args/extract.hpp"
#include "cli/args/parser.hpp"
#include "cli/args/table.hpp"

// The options of the verify commands: `kyven verify-collapse INPUT ARTIFACT`,
// the input-bound `verify-atlas` and `verify-program INPUT ARTIFACT` and the
// self-contained `verify-trajectory` and `verify-program-trace ARTIFACT`.
namespace kyven::cli::args::verify {

// One field per option, in table order; the ids are the field names.
struct VerifyCli {
  std::string input;
  std::string artifact;
  std::optional<InputFormat> format;
  std::optional<double> threshold;
  std::uint64_t threads = 1;
  std::uint64_t max_artifact_bytes = bytes::default_max_bytes;
};

Table verify_table();

// Parses the subcommand's argument vector ("kyven verify-collapse" first);
// help, version and usage errors come back as the outcome.
std::expected<VerifyCli, ParseOutcome> parse_verify(std::span<const std::string> argv);

// An artifact checked against the input it was compiled from, read at the
// threshold the artifact records.
struct VerifyAtlasCli {
  std::string input;
  std::string artifact;
  std::optional<InputFormat> format;
  std::uint64_t threads = 1;
  std::uint64_t max_artifact_bytes = bytes::default_max_bytes;
};

// A self-contained artifact checked by replay.
struct VerifyTrajectoryCli {
  std::string artifact;
  std::uint64_t max_artifact_bytes = bytes::default_max_bytes;
};

// Every input-bound table fills the same record, and every self-contained
// one the same record, by one extraction each.
using VerifyProgramCli = VerifyAtlasCli;
using VerifyProgramTraceCli = VerifyTrajectoryCli;

Table verify_atlas_table();
Table verify_trajectory_table();
Table verify_program_table();
Table verify_program_trace_table();

std::expected<VerifyAtlasCli, ParseOutcome> parse_verify_atlas(std::span<const std::string> argv);
std::expected<VerifyTrajectoryCli, ParseOutcome> parse_verify_trajectory(
    std::span<const std::string> argv);
std::expected<VerifyProgramCli, ParseOutcome> parse_verify_program(
    std::span<const std::string> argv);
std::expected<VerifyProgramTraceCli, ParseOutcome> parse_verify_program_trace(
    std::span<const std::string> argv);

// `kyven verify-intervention ARTIFACT`: the self-contained layout.
using VerifyInterventionCli = VerifyTrajectoryCli;

Table verify_intervention_table();
std::expected<VerifyInterventionCli, ParseOutcome> parse_verify_intervention(
    std::span<const std::string> argv);

}  // namespace kyven::cli::args::verify
