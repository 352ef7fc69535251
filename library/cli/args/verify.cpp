/*
 * Declares the option tables of the verify commands and extracts their matches into records. Two
 * layouts are shared: the atlas and program commands take an input and an artifact, while the
 * trajectory, program-trace and intervention commands take an artifact alone. Verify-collapse has
 * its own table and extractor because it also accepts a threshold. Each parse function pairs a
 * table with the extractor of the same layout through parse_record, and that pairing must hold,
 * since extractors find values by the row ids the table declares.
 */
#include "cli/args/verify.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace kyven::cli::args::verify {

namespace {

// Shared by verify_table and verify_input_bound_table, so the input is described alike in both.
constexpr std::string_view verify_input_help =
    "Original point cloud, lower-distance matrix, or sparse triplets";
constexpr std::string_view verify_format_help =
    "Input format. Inferred from the input extension when omitted. Sparse is never inferred";

// Every verify table takes its artifact row from here, which keeps the id "artifact" the same for
// all three extractors. Only the help differs between commands.
Row verify_artifact_row(std::string_view help) {
  return Row::positional_argument("artifact", "ARTIFACT", Kind::Path)
      .as_required()
      .with_help(std::string(help));
}

// The default comes from the constant that also initialises max_artifact_bytes in the records, so
// table and record agree when the option is omitted.
Row verify_byte_limit_row(std::string_view help) {
  return Row::option("max_artifact_bytes", "max-artifact-bytes", "BYTES", Kind::Count)
      .with_default(std::to_string(bytes::default_max_bytes))
      .with_help(std::string(help));
}

// The tables of the artifacts checked against their input: INPUT, ARTIFACT,
// the input's format and threads, the byte limit.
Table verify_input_bound_table(std::string_view name, std::string_view about,
                        std::string_view artifact_help) {
  // The ids declared below have to cover what extract_verify_input_bound reads: input, artifact,
  // format, threads and max_artifact_bytes.
  Table table;
  table.name = std::string(name);
  table.about = std::string(about);
  table.version = version_string();
  auto& rows = table.rows;
  // Pushed before the artifact row because positionals are matched in row order; swapping the two
  // would swap the files.
  rows.push_back(Row::positional_argument("input", "INPUT", Kind::Path)
                     .as_required()
                     .with_help(std::string(verify_input_help)));
  rows.push_back(verify_artifact_row(artifact_help));
  rows.push_back(Row::choice<InputFormat>("format", "format", "FORMAT")
                     .with_help(std::string(verify_format_help)));
  rows.push_back(Row::option("threads", "threads", "N", Kind::Count)
                     .with_default("1")
                     .with_help("Worker threads for parsing and point-graph construction"));
  rows.push_back(verify_byte_limit_row("Largest artifact accepted while reading the file"));
  return table;
}

// The tables of the self-contained artifacts: ARTIFACT and the byte limit.
Table verify_self_contained_table(std::string_view name, std::string_view about,
                           std::string_view artifact_help) {
  // Has no input, format or threads rows, so it fits extract_verify_self_contained, which reads
  // just the artifact and the byte limit.
  Table table;
  table.name = std::string(name);
  table.about = std::string(about);
  table.version = version_string();
  table.rows.push_back(verify_artifact_row(artifact_help));
  table.rows.push_back(verify_byte_limit_row("Largest artifact accepted while reading the file"));
  return table;
}

// Goes with verify_table alone, the one table here with a "threshold" row. Format and threshold
// may be absent; the other values are required or have defaults.
std::expected<VerifyCli, ExtractError> extract_verify(Matches& matches) {
  VerifyCli cli;
  RecordFiller filler(matches);
  filler.one(cli.input, "input")
      .one(cli.artifact, "artifact")
      .optional(cli.format, "format")
      .optional(cli.threshold, "threshold")
      .one(cli.threads, "threads")
      .one(cli.max_artifact_bytes, "max_artifact_bytes");
  // The error is moved out of the filler, and the record is dropped unless the whole chain
  // succeeded.
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

// Serves both verify-atlas and verify-program, whose record types are aliases of each other. A
// field added here needs its row in verify_input_bound_table, where both commands get it.
std::expected<VerifyAtlasCli, ExtractError> extract_verify_input_bound(Matches& matches) {
  VerifyAtlasCli cli;
  RecordFiller filler(matches);
  filler.one(cli.input, "input")
      .one(cli.artifact, "artifact")
      .optional(cli.format, "format")
      .one(cli.threads, "threads")
      .one(cli.max_artifact_bytes, "max_artifact_bytes");
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

// Serves verify-trajectory, verify-program-trace and verify-intervention, whose records are one
// type under three names.
std::expected<VerifyTrajectoryCli, ExtractError> extract_verify_self_contained(Matches& matches) {
  VerifyTrajectoryCli cli;
  RecordFiller filler(matches);
  filler.one(cli.artifact, "artifact").one(cli.max_artifact_bytes, "max_artifact_bytes");
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

}  // namespace

// Built by hand instead of through verify_input_bound_table, because it adds the threshold and
// words its thread and byte-limit help differently.
Table verify_table() {
  Table table;
  table.name = "kyven verify-collapse";
  table.about = "Verify a collapse artifact against its input";
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(Row::positional_argument("input", "INPUT", Kind::Path)
                     .as_required()
                     .with_help(std::string(verify_input_help)));
  rows.push_back(verify_artifact_row("Collapse artifact written by --collapse-certificate"));
  rows.push_back(Row::choice<InputFormat>("format", "format", "FORMAT")
                     .with_help(std::string(verify_format_help)));
  // Left without a default so that an omitted threshold reaches the record as absent, not as some
  // number.
  rows.push_back(Row::option("threshold", "threshold", "T", Kind::Real)
                     .with_help("Filtration threshold used for the collapse"));
  rows.push_back(Row::option("threads", "threads", "N", Kind::Count)
                     .with_default("1")
                     .with_help("Worker threads for parsing the original input"));
  rows.push_back(verify_byte_limit_row("Largest artifact accepted before the file is read"));
  return table;
}

// No file-listing function is passed, here or in the other verify parsers; parse_record gets the
// table and the extractor only.
std::expected<VerifyCli, ParseOutcome> parse_verify(std::span<const std::string> argv) {
  return parse_record<VerifyCli, &verify_table, &extract_verify>(argv);
}

// Supplies the texts alone; the rows come from the input-bound layout. There is no threshold
// option, as the artifact records its own.
Table verify_atlas_table() {
  return verify_input_bound_table("kyven verify-atlas",
                           "Verify a proof-carrying H0 and H1 atlas against its input",
                           "Atlas written by --atlas");
}

// Uses the self-contained layout: the command line names no original input to compare with.
Table verify_trajectory_table() {
  return verify_self_contained_table("kyven verify-trajectory",
                              "Verify a self-contained persistence trajectory",
                              "Trajectory artifact");
}

// The table and extractor both belong to the input-bound layout. Pairing this table with
// extract_verify would ask for a "threshold" row it does not declare.
std::expected<VerifyAtlasCli, ParseOutcome> parse_verify_atlas(std::span<const std::string> argv) {
  return parse_record<VerifyAtlasCli, &verify_atlas_table, &extract_verify_input_bound>(argv);
}

std::expected<VerifyTrajectoryCli, ParseOutcome> parse_verify_trajectory(
    std::span<const std::string> argv) {
  return parse_record<VerifyTrajectoryCli, &verify_trajectory_table, &extract_verify_self_contained>(
      argv);
}

// Same rows as verify-atlas, with the name and help texts changed.
Table verify_program_table() {
  return verify_input_bound_table("kyven verify-program",
                                  "Verify a compositional H0 and H1 program against its input",
                                  "Program written by --program");
}

Table verify_program_trace_table() {
  return verify_self_contained_table("kyven verify-program-trace",
                                     "Verify a self-contained compositional persistence trace",
                                     "Program trace artifact");
}

// VerifyProgramCli is an alias of VerifyAtlasCli, which is why the atlas extractor fits here
// without a conversion. Giving the program its own struct would need its own extractor.
std::expected<VerifyProgramCli, ParseOutcome> parse_verify_program(
    std::span<const std::string> argv) {
  return parse_record<VerifyProgramCli, &verify_program_table, &extract_verify_input_bound>(argv);
}

// The alias to VerifyTrajectoryCli lets the shared self-contained extractor return this record
// directly.
std::expected<VerifyProgramTraceCli, ParseOutcome> parse_verify_program_trace(
    std::span<const std::string> argv) {
  return parse_record<VerifyProgramTraceCli, &verify_program_trace_table,
                      &extract_verify_self_contained>(argv);
}

// A further self-contained command needs just this much: a table with its texts, a record alias
// and a parse function.
Table verify_intervention_table() {
  return verify_self_contained_table("kyven verify-intervention",
                                     "Verify a self-contained finite H1 intervention",
                                     "Intervention artifact");
}

std::expected<VerifyInterventionCli, ParseOutcome> parse_verify_intervention(
    std::span<const std::string> argv) {
  return parse_record<VerifyInterventionCli, &verify_intervention_table,
                      &extract_verify_self_contained>(argv);
}

}  // namespace kyven::cli::args::verify
