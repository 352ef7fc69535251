#include "cli/args/verify.hpp"

#include <utility>

namespace kyven::cli::args::verify {

Table verify_table() {
  Table table;
  table.name = "kyven verify-collapse";
  table.about = "Verify a collapse artifact against its input";
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(Row::positional_argument("input", "INPUT", Kind::Path)
                     .as_required()
                     .with_help("Original point cloud, lower-distance matrix, or sparse triplets"));
  rows.push_back(Row::positional_argument("artifact", "ARTIFACT", Kind::Path)
                     .as_required()
                     .with_help("Collapse artifact written by --collapse-certificate"));
  rows.push_back(Row::choice<InputFormat>("format", "format", "FORMAT")
                     .with_help("Input format. Inferred from the input extension when omitted. "
                                "Sparse is never inferred"));
  rows.push_back(Row::option("threshold", "threshold", "T", Kind::Real)
                     .with_help("Filtration threshold used for the collapse"));
  rows.push_back(Row::option("threads", "threads", "N", Kind::Count)
                     .with_default("1")
                     .with_help("Worker threads for parsing the original input"));
  rows.push_back(Row::option("max_artifact_bytes", "max-artifact-bytes", "BYTES", Kind::Count)
                     .with_default("1073741824")
                     .with_help("Largest artifact accepted before the file is read"));
  return table;
}

std::expected<VerifyCli, ParseOutcome> parse_verify(std::span<const std::string> argv) {
  const Table table = verify_table();
  auto matches = parse(table, argv);
  if (!matches) {
    return std::unexpected(std::move(matches.error()));
  }
  VerifyCli cli;
  RecordFiller filler(*matches);
  filler.one(cli.input, "input")
      .one(cli.artifact, "artifact")
      .optional(cli.format, "format")
      .optional(cli.threshold, "threshold")
      .one(cli.threads, "threads")
      .one(cli.max_artifact_bytes, "max_artifact_bytes");
  if (auto status = filler.status(); !status) {
    return std::unexpected(usage_error(table, argv, status.error().message));
  }
  return cli;
}

}  // namespace kyven::cli::args::verify
