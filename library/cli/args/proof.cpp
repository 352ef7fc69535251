/*
 * Describes the command lines of `kyven prove` and `kyven index` and turns their parsed matches
 * into ProveCli and IndexCli. Each command has a table function, an extractor and a file-listing
 * function, and its parse function binds the three together through parse_record. The extractors
 * find values by the row ids set in the tables, so an id must be spelled the same in both. Both
 * commands take one initial input and any number of later ones, which is why the help text, the
 * modulus row and the path joining are shared.
 */
#include "cli/args/proof.hpp"

#include <utility>

namespace kyven::cli::args::proof {

namespace {

// Shared by the first positional of both tables. It is a string_view, so each use builds a
// std::string explicitly, as there is no implicit conversion.
constexpr std::string_view initial_input_help =
    "Initial point cloud, lower-distance matrix, or sparse triplets";

// One definition keeps the default and the stated bound the same for both commands. The default
// "2" matches the modulus initializer in both records and has to stay in step with them.
Row modulus_row() {
  return Row::option("modulus", "modulus", "P", Kind::Modulus)
      .with_default("2")
      .with_help("Coefficient field Z/p; must be a prime below 32768");
}

// Fills the record in table order. Single values go through one, the repeated positional through
// all, and the rows without a default through optional, so that "not given" survives into the
// record.
std::expected<ProveCli, ExtractError> extract_prove(Matches& matches) {
  ProveCli cli;
  RecordFiller filler(matches);
  filler.one(cli.input, "input")
      .one(cli.output, "output")
      .all(cli.updates, "updates")
      .optional(cli.format, "format")
      .optional(cli.threshold, "threshold")
      .one(cli.modulus, "modulus")
      .one(cli.threads, "threads");
  // Errors are looked at once, after the whole chain. The record may be only partly filled at that
  // point, so it is returned only when the status is good.
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

// Works as extract_prove does, but the later inputs and their outputs arrive as two separate
// lists. Each keeps its own order, and element i of update belongs with element i of record.
std::expected<IndexCli, ExtractError> extract_index(Matches& matches) {
  IndexCli cli;
  RecordFiller filler(matches);
  filler.one(cli.input, "input")
      .one(cli.snapshot, "snapshot")
      .all(cli.update, "update")
      .all(cli.record, "record")
      .optional(cli.format, "format")
      .optional(cli.threshold, "threshold")
      .one(cli.modulus, "modulus")
      .one(cli.dim, "dim")
      .one(cli.threads, "threads")
      .one(cli.separator_width, "separator_width")
      .one(cli.separator_search_limit, "separator_search_limit")
      .one(cli.leaf_vertices, "leaf_vertices")
      .one(cli.materialize_interfaces, "materialize_interfaces");
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

// Joins one mandatory path and a list into a single vector with the mandatory path in front. For
// example, first "a" and rest {"b", "c"} give {"a", "b", "c"}, and an empty rest gives just {"a"}.
// The elements are optionals to suit RunFiles, but each one made here holds a value.
std::vector<std::optional<std::string>> paths(const std::string& first,
                                              const std::vector<std::string>& rest) {
  std::vector<std::optional<std::string>> all{first};
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

}  // namespace

Table prove_table() {
  Table table;
  table.name = "kyven prove";
  table.about = "Build one checked proof DAG for a sparse persistence trajectory";
  table.after_help = "Check the result with: kyven-check PROOF";
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(Row::positional_argument("input", "INPUT", Kind::Path)
                     .as_required()
                     .with_help(std::string(initial_input_help)));
  rows.push_back(Row::positional_argument("output", "OUTPUT", Kind::Path)
                     .as_required()
                     .with_help("Output `KYVENPF` proof DAG"));
  // Not marked required, so INPUT and OUTPUT alone are enough. It is pushed after the two single
  // positionals because the usage line prints positionals in row order, and a repeated one has to
  // come last to read without ambiguity.
  rows.push_back(Row::positional_argument("updates", "UPDATE", Kind::Path)
                     .as_repeated()
                     .with_help("Later inputs in trajectory order"));
  // Left without a default on purpose of meaning: an empty optional in the record stands for
  // "infer from the extension", which no InputFormat value expresses.
  rows.push_back(Row::choice<InputFormat>("format", "format", "FORMAT")
                     .with_help("Input format shared by the initial input and all updates. "
                                "Inferred from each file extension when omitted. Sparse is never "
                                "inferred"));
  // The fallback differs by input kind, so no single default text could be shown; the record
  // carries an empty optional instead.
  rows.push_back(Row::option("threshold", "threshold", "T", Kind::Real)
                     .with_help("Filtration threshold. Defaults to the enclosing radius for each "
                                "dense input, and to no threshold for sparse input"));
  rows.push_back(modulus_row());
  rows.push_back(Row::option("threads", "threads", "N", Kind::Count)
                     .with_default("1")
                     .with_help("Worker threads for parsing and persistence reduction"));
  return table;
}

Table index_table() {
  Table table;
  table.name = "kyven index";
  table.about = "Compile a versioned exact persistence index and proof stream";
  table.after_help = "Check the stream with: kyven-check SNAPSHOT [RECORD ...]";
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(Row::positional_argument("input", "INPUT", Kind::Path)
                     .as_required()
                     .with_help(std::string(initial_input_help)));
  rows.push_back(Row::positional_argument("snapshot", "SNAPSHOT", Kind::Path)
                     .as_required()
                     .with_help("Output initial `KYVENIP` checkpoint"));
  // Later inputs are named options here, not trailing positionals as in prove, because each one
  // has to be matched with a --record by position in its list.
  rows.push_back(Row::option("update", "update", "FILE", Kind::Path)
                     .as_repeated()
                     .with_help("Later input. Repeat once for each --record in the same order"));
  // Neither this row nor --update is required, so a run may write the snapshot alone.
  rows.push_back(Row::option("record", "record", "FILE", Kind::Path)
                     .as_repeated()
                     .with_help("Output proof record. A fixed envelope writes `KYVENDP`; an "
                                "envelope change writes a new `KYVENIP` checkpoint. Repeat once "
                                "per --update"));
  rows.push_back(Row::choice<InputFormat>("format", "format", "FORMAT")
                     .with_help("Input format shared by every input. Inferred from each "
                                "extension when omitted. Sparse is never inferred"));
  rows.push_back(Row::option("threshold", "threshold", "T", Kind::Real)
                     .with_help("Fixed filtration threshold"));
  rows.push_back(modulus_row());
  rows.push_back(Row::option("dim", "dim", "D", Kind::Count)
                     .with_default("1")
                     .with_help("Highest homology dimension to maintain and certify"));
  rows.push_back(Row::option("threads", "threads", "N", Kind::Count)
                     .with_default("1")
                     .with_help("Worker budget for parsing, reduction, and independent "
                                "alternatives"));
  rows.push_back(Row::option("separator_width", "separator-width", "W", Kind::Count)
                     .with_default("4")
                     .with_help("Largest vertex separator considered by deterministic search"));
  // The id uses underscores to match the field name, while the long name uses dashes for the
  // command line. The extractor needs the first form and the user types the second.
  rows.push_back(
      Row::option("separator_search_limit", "separator-search-limit", "N", Kind::Count)
          .with_default("100000")
          .with_help("Largest total separator candidate count"));
  rows.push_back(Row::option("leaf_vertices", "leaf-vertices", "N", Kind::Count)
                     .with_default("4")
                     .with_help("A scope at or below this vertex count remains a leaf"));
  // A flag takes no value on the command line; the matching field in the record starts as false.
  rows.push_back(Row::flag("materialize_interfaces", "materialize-interfaces")
                     .with_help("Retain a full reduction at every parent interface"));
  return table;
}

// The output is a list of one, while the inputs keep trajectory order with the initial input
// first.
RunFiles prove_files(const ProveCli& cli) { return {paths(cli.input, cli.updates), {cli.output}}; }

// Snapshot and records are all outputs, so they share the second list. With one update, the lists
// are {input, update} and {snapshot, record}; for more updates, the same position in both lists
// still refers to the same step.
RunFiles index_files(const IndexCli& cli) {
  return {paths(cli.input, cli.update), paths(cli.snapshot, cli.record)};
}

// The three functions are template arguments, so their signatures are checked against ProveCli
// when this is compiled.
std::expected<ProveCli, ParseOutcome> parse_prove(std::span<const std::string> argv) {
  return parse_record<ProveCli, &prove_table, &extract_prove, &prove_files>(argv);
}

std::expected<IndexCli, ParseOutcome> parse_index(std::span<const std::string> argv) {
  return parse_record<IndexCli, &index_table, &extract_index, &index_files>(argv);
}

}  // namespace kyven::cli::args::proof
