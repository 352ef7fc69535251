/*
 * Declares the command line of `kyven bipersistence` as a table of rows and turns the parsed
 * matches into a BipersistenceCli. The first string of a row is its id, and extraction asks for
 * values by that id, so table and extraction must agree on the spelling. parse_bipersistence hands
 * the table, the extraction and the file list to parse_record as template arguments. A new option
 * needs a row, a record field and a link in the filler chain, plus an entry in the file list when
 * it names a file.
 */
#include "cli/args/bipersistence.hpp"

#include <string>
#include <utility>

#include "cli/args/topology.hpp"

namespace kyven::cli::args {

Table bipersistence_table() {
  Table table;
  table.name = "kyven bipersistence";
  table.about = "Build and certify finite degree-Rips H1 bipersistence";
  table.after_help =
      "Grid coordinates are zero-based indices. A class cocycle contains `u v coefficient` rows. "
      "Check OUTPUT with: kyven-check OUTPUT";
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(Row::positional_argument("input", "INPUT", Kind::Path)
                     .as_required()
                     .with_help("Input point cloud, lower-distance matrix, or sparse weighted graph"));
  rows.push_back(Row::positional_argument("output", "OUTPUT", Kind::Path)
                     .as_required()
                     .with_help("Output `KYVENBP` artifact"));
  rows.push_back(Row::choice<InputFormat>("format", "format", "FORMAT")
                     .with_help("Input format. Inferred when omitted. Sparse is never inferred"));
  rows.push_back(Row::option("threshold", "threshold", "T", Kind::Real)
                     .with_help("Largest degree-Rips scale. The input default is used when omitted"));
  // The id `scales` is what extraction looks up, while `scale` is the word typed: `--scale 0.5
  // --scale 1` puts 0.5 and 1 in cli.scales.
  rows.push_back(Row::option("scales", "scale", "T", Kind::Real)
                     .as_repeated()
                     .with_help("Scale on a declared finite grid. Repeat in strict ascending order"));
  rows.push_back(Row::option("minimum_degrees", "minimum-degree", "K", Kind::Count)
                     .as_repeated()
                     .with_help("Minimum degree on a declared finite grid. Repeat in strict "
                                "descending order"));
  // The default is given as text and comes from the same constant that initializes the record's
  // field, so the two cannot disagree.
  rows.push_back(Row::option("modulus", "modulus", "P", Kind::Modulus)
                     .with_default(std::to_string(circular::model::default_modulus))
                     .with_help("Coefficient field Z/p; must be a prime below 32768"));
  // Groups arrive as one flat list: two --rectangle options give eight numbers, read in strides of
  // four.
  rows.push_back(Row::group("rectangles", "rectangle", {"S0", "D0", "S1", "D1"}, Kind::Count)
                     .with_help("Rectangle corners as `LOW_SCALE LOW_DENSITY HIGH_SCALE "
                                "HIGH_DENSITY`"));
  rows.push_back(Row::option("regions", "region", "FILE", Kind::Path)
                     .as_repeated()
                     .with_help("File with `SCALE DENSITY` rows for one connected region. Repeat "
                                "as needed"));
  rows.push_back(Row::group("classes", "class", {"S", "D", "B"}, Kind::Count)
                     .with_help("Canonical basis class as `SCALE DENSITY BASIS`. Repeat as needed"));
  // One kind covers all the words of a group, and FILE is a path, so S and D also reach the record
  // as strings and still need converting to numbers.
  rows.push_back(Row::group("class_cocycles", "class-cocycle", {"S", "D", "FILE"}, Kind::Text)
                     .with_help("Cocycle class as `SCALE DENSITY FILE`. Repeat as needed"));
  rows.push_back(Row::flag("circular", "circular")
                     .with_help("Add a checked circular coordinate at every unique class "
                                "extension"));
  // The ids of the next two rows are set in their helpers and must stay `tolerance` and
  // `max_iterations`, the keys extraction uses.
  rows.push_back(circular_tolerance_row());
  rows.push_back(circular_max_iterations_row());
  rows.push_back(Row::option("report", "report", "FILE", Kind::Path)
                     .with_help("Write a JSON report with axes, ranks, fibers, and optional "
                                "phases"));
  rows.push_back(Row::option("threads", "threads", "N", Kind::Count)
                     .with_default("1")
                     .with_help("Worker budget for input parsing"));
  rows.push_back(Row::option("max_artifact_bytes", "max-artifact-bytes", "BYTES", Kind::Count)
                     .with_default(std::to_string(bytes::default_max_bytes))
                     .with_help("Largest accepted output artifact"));
  return table;
}

std::expected<BipersistenceCli, ExtractError> extract_bipersistence(Matches& matches) {
  BipersistenceCli cli;
  RecordFiller filler(matches);
  // `one` reads required rows, rows with a default and the flag; `optional` leaves the field empty
  // when the option was not given; `all` collects lists.
  filler.one(cli.input, "input")
      .one(cli.output, "output")
      .optional(cli.format, "format")
      .optional(cli.threshold, "threshold")
      .all(cli.scales, "scales")
      .all(cli.minimum_degrees, "minimum_degrees")
      .one(cli.modulus, "modulus")
      .all(cli.rectangles, "rectangles")
      .all(cli.regions, "regions")
      .all(cli.classes, "classes")
      .all(cli.class_cocycles, "class_cocycles")
      .one(cli.circular, "circular")
      .one(cli.tolerance, "tolerance")
      .one(cli.max_iterations, "max_iterations")
      .optional(cli.report, "report")
      .one(cli.threads, "threads")
      .one(cli.max_artifact_bytes, "max_artifact_bytes");
  // The chain is not checked link by link; its error is picked up once here, and the partly filled
  // record is dropped.
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

// The region files and the cocycle files (every third word of
// --class-cocycle) are read; OUTPUT and the report are written.
RunFiles bipersistence_files(const BipersistenceCli& cli) {
  RunFiles files;
  files.inputs.emplace_back(cli.input);
  for (const auto& region : cli.regions) {
    files.inputs.emplace_back(region);
  }
  // The words run S D FILE, so for `0 1 a 2 0 b` the loop takes indices 2 and 5, the files a and
  // b.
  for (std::size_t k = 2; k < cli.class_cocycles.size(); k += 3) {
    files.inputs.emplace_back(cli.class_cocycles[k]);
  }
  // The report is passed on as an optional, so outputs gets two entries even when --report was not
  // given.
  files.outputs = {cli.output, cli.report};
  return files;
}

std::expected<BipersistenceCli, ParseOutcome> parse_bipersistence(
    std::span<const std::string> argv) {
  return parse_record<BipersistenceCli, &bipersistence_table, &extract_bipersistence,
                      &bipersistence_files>(argv);
}

}  // namespace kyven::cli::args
