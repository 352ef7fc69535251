/*
 * Turns the words of two subcommands into typed records. For each, a table function describes the
 * rows, an extract function takes the parsed values into a record, and a files function lists the
 * paths to compare; parse_record runs them in that order and stops at the first failure. A row and
 * its record field meet only through the id string, the row's first argument, which the compiler
 * does not check. The field's type must also be the one the parsed value holds, or extraction
 * reports an error.
 */
#include "cli/args/interface.hpp"

#include <string>
#include <utility>

namespace kyven::cli::args {

Table interface_table() {
  Table table;
  table.name = "kyven interface";
  table.about = "Build a checked filtered chain core relative to protected vertices";
  table.after_help = "Check the result with: kyven-check CERTIFICATE";
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(Row::positional_argument("input", "INPUT", Kind::Path)
                     .as_required()
                     .with_help("Input point cloud, lower-distance matrix, or sparse triplets"));
  rows.push_back(Row::positional_argument("output", "OUTPUT", Kind::Path)
                     .as_required()
                     .with_help("Output `KYVENRI` relative-interface certificate"));
  // Format and threshold have neither a default nor as_required, so they are read with optional()
  // and an omitted option stays distinct from a given one.
  rows.push_back(Row::choice<InputFormat>("format", "format", "FORMAT")
                     .with_help("Input format. Inferred from the extension when omitted. Sparse "
                                "is never inferred"));
  rows.push_back(Row::option("threshold", "threshold", "T", Kind::Real)
                     .with_help("Fixed filtration threshold"));
  rows.push_back(Row::option("dim", "dim", "D", Kind::Count)
                     .with_default("1")
                     .with_help("Highest homology dimension to certify"));
  rows.push_back(Row::option("modulus", "modulus", "P", Kind::Modulus)
                     .with_default("2")
                     .with_help("Coefficient field Z/p; must be a prime below 32768"));
  // The id is `protected` while users type --protect, and extraction looks up the id. `--protect 3
  // --protect 7` fills the field with {3, 7}.
  rows.push_back(Row::option("protected", "protect", "VERTEX", Kind::Count)
                     .as_repeated()
                     .with_help("Vertex retained as part of the separator subcomplex. Repeat this "
                                "flag for each protected vertex"));
  rows.push_back(Row::option("threads", "threads", "N", Kind::Count)
                     .with_default("1")
                     .with_help("Worker budget for input parsing"));
  return table;
}

std::expected<InterfaceCli, ExtractError> extract_interface(Matches& matches) {
  InterfaceCli cli;
  RecordFiller filler(matches);
  // After a field fails, later calls still remove their values from the matches but leave their
  // fields alone, so the error kept is that of the first failing row.
  filler.one(cli.input, "input")
      .one(cli.output, "output")
      .optional(cli.format, "format")
      .optional(cli.threshold, "threshold")
      .one(cli.dim, "dim")
      .one(cli.modulus, "modulus")
      .all(cli.protected_vertices, "protected")
      .one(cli.threads, "threads");
  // Without this check a partly filled record would be returned as a success.
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

RunFiles interface_files(const InterfaceCli& cli) { return {{cli.input}, {cli.output}}; }

std::expected<InterfaceCli, ParseOutcome> parse_interface(std::span<const std::string> argv) {
  return parse_record<InterfaceCli, &interface_table, &extract_interface, &interface_files>(argv);
}

namespace {

// Local to this file because only parse_merge_interfaces needs it, as a template argument.
std::expected<MergeInterfacesCli, ExtractError> extract_merge_interfaces(Matches& matches) {
  MergeInterfacesCli cli;
  RecordFiller filler(matches);
  filler.one(cli.store, "store")
      .one(cli.manifest, "manifest")
      .one(cli.result, "result")
      .all(cli.shards, "shards")
      .all(cli.separator, "separator")
      .all(cli.protected_vertices, "protected")
      .one(cli.max_artifact_bytes, "max_artifact_bytes");
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

}  // namespace

Table merge_interfaces_table() {
  Table table;
  table.name = "kyven merge-interfaces";
  table.about = "Durably compose proof-carrying relative interface shards";
  table.after_help = "Check the result with: kyven-check MANIFEST OBJECT [OBJECT ...]";
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(Row::positional_argument("store", "STORE", Kind::Path)
                     .as_required()
                     .with_help("Content-addressed store directory"));
  rows.push_back(Row::positional_argument("manifest", "MANIFEST", Kind::Path)
                     .as_required()
                     .with_help("Output `KYVENDM` commit manifest"));
  rows.push_back(Row::positional_argument("result", "RESULT", Kind::Path)
                     .as_required()
                     .with_help("Output composed `KYVENRI` result"));
  // A repeated positional has to come last: after the three single ones, `S M R a b` gives shards
  // {a, b}, in that order.
  rows.push_back(Row::positional_argument("shards", "SHARDS", Kind::Path)
                     .as_required()
                     .as_repeated()
                     .with_help("Ordered child `KYVENRI` artifacts"));
  rows.push_back(Row::option("separator", "separator", "VERTEX", Kind::Count)
                     .as_repeated()
                     .with_help("Common separator vertex. Repeat for each separator vertex"));
  rows.push_back(Row::option("protected", "protect", "VERTEX", Kind::Count)
                     .as_repeated()
                     .with_help("Vertex protected in the final output. Repeat for each vertex"));
  // The default text comes from the constant that also initializes the record's field, so a parsed
  // record and a default-built one agree.
  rows.push_back(Row::option("max_artifact_bytes", "max-artifact-bytes", "BYTES", Kind::Count)
                     .with_default(std::to_string(bytes::default_max_bytes))
                     .with_help("Largest artifact or manifest accepted"));
  return table;
}

// The store is a directory and is not listed, so it takes no part in the same-file check. The
// shards need the range constructor because a vector of strings does not convert to a vector of
// optionals. With the manifest listed first, a manifest and result that are the same file are
// reported with the result as the offending output.
RunFiles merge_interfaces_files(const MergeInterfacesCli& cli) {
  std::vector<std::optional<std::string>> shards(cli.shards.begin(), cli.shards.end());
  return {std::move(shards), {cli.manifest, cli.result}};
}

std::expected<MergeInterfacesCli, ParseOutcome> parse_merge_interfaces(
    std::span<const std::string> argv) {
  return parse_record<MergeInterfacesCli, &merge_interfaces_table, &extract_merge_interfaces,
                      &merge_interfaces_files>(argv);
}

}  // namespace kyven::cli::args
