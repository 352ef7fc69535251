/*
 * Declares the option tables of the cohomology, circular and kinetic commands and turns their
 * parsed matches into typed records. Each command has a table function and an extract function,
 * and its parse function hands both to parse_record; circular and kinetic also hand over a
 * function that lists the files they read and write. The row ids join the two halves: the id a
 * table gives a row is the string the extract function looks up, so a renamed id has to change in
 * both places. Values are gathered through one RecordFiller per record, whose status is checked
 * before the record is returned.
 */
#include "cli/args/topology.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "circular/model.hpp"
#include "core/float_text.hpp"

namespace kyven::cli::args {

namespace {

// Used by the cohomology and circular tables. The rows own their help as std::string, so each use
// copies the view.
constexpr std::string_view format_help = "Input format. Inferred when omitted. Sparse is never inferred";
constexpr std::string_view threads_help = "Worker budget for input parsing";

}  // namespace

// The first argument of each option is the id used for lookup, the second the name typed on the
// command line: `--at 0.5` fills the row "scale", and `--homology-dim 1` fills "dimension".
Table cohomology_table() {
  Table table;
  table.name = "kyven cohomology";
  table.about = "Compute canonical fixed-scale cohomology and an optional exact relation";
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(Row::positional_argument("input", "INPUT", Kind::Path)
                     .as_required()
                     .with_help("First input graph"));
  // Positionals take their place from row order, so this optional one has to stay after the
  // required input. Left without a default, its absence reaches the record as an empty optional.
  rows.push_back(Row::positional_argument("other", "OTHER", Kind::Path)
                     .with_help("Optional second graph related through the common active "
                                "subcomplex"));
  rows.push_back(Row::option("scale", "at", "T", Kind::Real)
                     .as_required()
                     .with_help("Fixed filtration scale"));
  rows.push_back(Row::option("dimension", "homology-dim", "D", Kind::Count)
                     .as_required()
                     .with_help("Cohomology dimension"));
  // The kind only bounds the value to 0..=4294967295. The prime rule in the help is not expressed
  // by this row: 4 fits the kind as well as 3 does.
  rows.push_back(Row::option("modulus", "modulus", "P", Kind::Modulus)
                     .with_default("2")
                     .with_help("Coefficient field Z/p; must be a prime below 32768"));
  // The accepted words come from the value names of InputFormat. No default is set, so an omitted
  // format stays distinguishable from a chosen one and can be inferred later.
  rows.push_back(Row::choice<InputFormat>("format", "format", "FORMAT")
                     .with_help(std::string(format_help)));
  rows.push_back(Row::option("threads", "threads", "N", Kind::Count)
                     .with_default("1")
                     .with_help(std::string(threads_help)));
  return table;
}

// Rows that are required or carry a default are read with one(), the rest with optional() into
// std::optional fields. Making a row optional in the table therefore means changing its field type
// and its call here too.
std::expected<CohomologyCli, ExtractError> extract_cohomology(Matches& matches) {
  CohomologyCli cli;
  RecordFiller filler(matches);
  filler.one(cli.input, "input")
      .optional(cli.other, "other")
      .one(cli.scale, "scale")
      .one(cli.dimension, "dimension")
      .one(cli.modulus, "modulus")
      .optional(cli.format, "format")
      .one(cli.threads, "threads");
  // One check covers the whole chain above, so no partly filled record is returned when a value
  // fails.
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

std::expected<CohomologyCli, ParseOutcome> parse_cohomology(std::span<const std::string> argv) {
  return parse_record<CohomologyCli, &cohomology_table, &extract_cohomology>(argv);
}

// The default text is made from the same constant that initialises CircularCli::tolerance, which
// keeps the shown default, the parsed default and the record's initial value in step.
Row circular_tolerance_row() {
  return Row::option("tolerance", "tolerance", "R", Kind::Real)
      .with_default(core::float_text::display(circular::model::default_tolerance))
      .with_help("Largest accepted relative normal-equation residual");
}

// The id uses an underscore and the option a hyphen; extract_circular looks up the id form.
Row circular_max_iterations_row() {
  return Row::option("max_iterations", "max-iterations", "N", Kind::Count)
      .with_default(std::to_string(circular::model::default_max_iterations))
      .with_help("Largest harmonic solver iteration count");
}

Table circular_table() {
  Table table;
  table.name = "kyven circular";
  table.about = "Build and certify a class-aware circular coordinate";
  table.after_help =
      "COCYCLE contains `u v coefficient` rows in Ripser orientation. With --class, it is the "
      "JSON written by --representatives. Automatic lifting needs an odd prime. Check OUTPUT "
      "with: kyven-check OUTPUT";
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(
      Row::positional_argument("input", "INPUT", Kind::Path).as_required().with_help("Input graph"));
  rows.push_back(Row::positional_argument("cocycle", "COCYCLE", Kind::Path)
                     .as_required()
                     .with_help("Ripser-shaped H1 cocycle rows, or class-spaces JSON with --class"));
  rows.push_back(Row::positional_argument("output", "OUTPUT", Kind::Path)
                     .as_required()
                     .with_help("Output `KYVENCC` artifact"));
  // Neither required nor defaulted, because whether it is needed depends on the kind of cocycle
  // file, which a row cannot express.
  rows.push_back(Row::option("scale", "at", "T", Kind::Real)
                     .with_help("Fixed filtration scale. Required for raw cocycle rows. A class "
                                "record carries its own scale"));
  // The default appears only in the help, not through with_default, so the record can tell an
  // omitted modulus from a given one. With a default text the optional field would hold a value
  // even for a class record that brings its own field.
  rows.push_back(Row::option("modulus", "modulus", "P", Kind::Modulus)
                     .with_help(fmt::format("Coefficient field used to produce raw cocycle "
                                            "rows. Default {}. A class record carries its own "
                                            "field",
                                            circular::model::default_modulus)));
  // A group row with two value names takes two numbers at each occurrence: `--class 0 3` gives
  // space 0 and basis 3, and a second occurrence adds two more values to the same list.
  rows.push_back(Row::group("class", "class", {"SPACE", "BASIS"}, Kind::Count)
                     .with_help("Zero-based class-space and basis positions in class-spaces JSON"));
  rows.push_back(Row::option("other", "continue-to", "GRAPH", Kind::Path)
                     .with_help("Optional changed graph for conservative continuation"));
  rows.push_back(Row::option("phases", "phases", "FILE", Kind::Path)
                     .with_help("Write the first state's vertex phases"));
  // The requirement names the row id "other", which the user gives as --continue-to.
  rows.push_back(Row::option("continued_phases", "continued-phases", "FILE", Kind::Path)
                     .requiring("other")
                     .with_help("Write continued phases when continuation is unique"));
  rows.push_back(circular_tolerance_row());
  rows.push_back(circular_max_iterations_row());
  rows.push_back(Row::choice<InputFormat>("format", "format", "FORMAT")
                     .with_help(std::string(format_help)));
  rows.push_back(Row::option("threads", "threads", "N", Kind::Count)
                     .with_default("1")
                     .with_help(std::string(threads_help)));
  rows.push_back(Row::option("max_record_bytes", "max-record-bytes", "BYTES", Kind::Count)
                     .with_default(std::to_string(bytes::default_max_bytes))
                     .with_help("Largest accepted cocycle or class-record file"));
  return table;
}

// Differs from the other extractors in that --class passes through a local list before it reaches
// the record.
std::expected<CircularCli, ExtractError> extract_circular(Matches& matches) {
  CircularCli cli;
  // A --class occurrence always brings two values, so none means absent.
  std::vector<std::uint64_t> positions;
  RecordFiller filler(matches);
  filler.one(cli.input, "input")
      .one(cli.cocycle, "cocycle")
      .one(cli.output, "output")
      .optional(cli.scale, "scale")
      .optional(cli.modulus, "modulus")
      .all(positions, "class");
  // Turns an empty list into an absent optional, so later code can test for --class without
  // looking at the length. `--class 1 0` leaves {1, 0} here.
  if (!positions.empty()) {
    cli.class_positions = std::move(positions);
  }
  // Continues with the same filler, so the single status check below covers both halves of the
  // chain.
  filler.optional(cli.other, "other")
      .optional(cli.phases, "phases")
      .optional(cli.continued_phases, "continued_phases")
      .one(cli.tolerance, "tolerance")
      .one(cli.max_iterations, "max_iterations")
      .optional(cli.format, "format")
      .one(cli.threads, "threads")
      .one(cli.max_record_bytes, "max_record_bytes");
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

// The first list holds the paths the run reads, the second those it writes. Optional paths are
// listed even when unset, so a new file option belongs in one of the two lists.
RunFiles circular_files(const CircularCli& cli) {
  return {{cli.input, cli.cocycle, cli.other}, {cli.output, cli.phases, cli.continued_phases}};
}

std::expected<CircularCli, ParseOutcome> parse_circular(std::span<const std::string> argv) {
  return parse_record<CircularCli, &circular_table, &extract_circular, &circular_files>(argv);
}

// Only the input, the vertex count and the two times are required. The scale, the class relations
// and the zigzag build on each other through the requiring() calls below.
Table kinetic_table() {
  Table table;
  table.name = "kyven kinetic";
  table.about = "Certify events in an affine edge-weight trajectory";
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(Row::positional_argument("input", "INPUT", Kind::Path)
                     .as_required()
                     .with_help("Text file with `u v intercept velocity` on each line"));
  // The count is asked for because edge rows name only vertices that have edges; isolated ones
  // could not be found from the file.
  rows.push_back(Row::option("vertices", "vertices", "N", Kind::Count)
                     .as_required()
                     .with_help("Vertex count, including isolated vertices"));
  rows.push_back(Row::option("start", "start", "START", Kind::Real)
                     .as_required()
                     .with_help("First trajectory time"));
  rows.push_back(
      Row::option("end", "end", "END", Kind::Real).as_required().with_help("Last trajectory time"));
  rows.push_back(Row::option("scale", "at", "T", Kind::Real)
                     .with_help("Fixed scale whose crossings are reported"));
  // Needs --at as well, since relations are computed at a fixed scale. There is no default, so an
  // absent dimension means that no relations were asked for.
  rows.push_back(Row::option("dimension", "homology-dim", "D", Kind::Count)
                     .requiring("scale")
                     .with_help("Also compute class relations in this cohomology dimension"));
  rows.push_back(Row::option("modulus", "modulus", "P", Kind::Modulus)
                     .with_default("2")
                     .with_help("Coefficient field for class relations"));
  // Each requiring() call adds one id, so --zigzag needs both --at and --homology-dim on the
  // command line.
  rows.push_back(Row::option("zigzag", "zigzag", "FILE", Kind::Path)
                     .requiring("scale")
                     .requiring("dimension")
                     .with_help("Write a checked `KYVENZZ` fixed-scale zigzag artifact"));
  // One limit serves both directions, the trajectory read and the artifact written.
  rows.push_back(Row::option("max_artifact_bytes", "max-artifact-bytes", "BYTES", Kind::Count)
                     .with_default(std::to_string(bytes::default_max_bytes))
                     .with_help("Largest accepted trajectory input or output artifact"));
  return table;
}

// Scale, dimension and zigzag stay optional because their absence switches work off. The modulus
// is read with one() since its row always has the default "2".
std::expected<KineticCli, ExtractError> extract_kinetic(Matches& matches) {
  KineticCli cli;
  RecordFiller filler(matches);
  filler.one(cli.input, "input")
      .one(cli.vertices, "vertices")
      .one(cli.start, "start")
      .one(cli.end, "end")
      .optional(cli.scale, "scale")
      .optional(cli.dimension, "dimension")
      .one(cli.modulus, "modulus")
      .optional(cli.zigzag, "zigzag")
      .one(cli.max_artifact_bytes, "max_artifact_bytes");
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

// The zigzag is the one output path, and it may be unset.
RunFiles kinetic_files(const KineticCli& cli) { return {{cli.input}, {cli.zigzag}}; }

std::expected<KineticCli, ParseOutcome> parse_kinetic(std::span<const std::string> argv) {
  return parse_record<KineticCli, &kinetic_table, &extract_kinetic, &kinetic_files>(argv);
}

}  // namespace kyven::cli::args
