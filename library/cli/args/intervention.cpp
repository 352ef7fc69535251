/*
 * Defines the command lines of three intervention subcommands: their option tables, the extraction
 * of parsed values into records, and the files each run reads and writes. Two of the tables are
 * assembled partly from shared row helpers, while `kyven intervene` spells out its own rows. Each
 * parse function hands its table, extract and files functions to parse_record, which parses argv,
 * fills the record and then rejects an output that is also an input. Ids link rows to fields, so
 * changing an id in a shared helper means changing it in both extract functions that read it.
 */
#include "cli/args/intervention.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

namespace kyven::cli::args {

namespace {

// Kept as a view so it can be constexpr; the tables convert it explicitly, since std::string has
// no implicit conversion from a view.
constexpr std::string_view checker_help = "Check the result with: kyven-check ARTIFACT";

// The rows both commands share, from --candidate on; only the nouns differ.
void add_intervention_search_rows(std::vector<Row>& rows, std::string_view noun) {
  // Each occurrence carries three values, and they are stored flat. `--candidate 0 4 7 --candidate
  // 2 5 1` gives {0, 4, 7, 2, 5, 1}, so occurrence i starts at index 3 * i. The row is not marked
  // required, and with no occurrence the list is empty.
  rows.push_back(
      Row::group("candidates", "candidate", {"U", "V", "COST"}, Kind::Count)
          .with_help(fmt::format("Candidate {} endpoints and positive cost. Repeat `--candidate U "
                                 "V COST`",
                                 noun)));
  rows.push_back(Row::option("max_edits", "max-edits", "N", Kind::Count)
                     .as_required()
                     .with_help(fmt::format("Largest selected {} count", noun)));
  // Both limits share one constant with the record initializers, so the default shown to users and
  // the one in a default-built record change together.
  rows.push_back(Row::option("oracle_limit", "oracle-limit", "N", Kind::Count)
                     .with_default(std::to_string(intervention_work_limit))
                     .with_help("Largest distinct topological oracle call count"));
  rows.push_back(Row::option("node_limit", "node-limit", "N", Kind::Count)
                     .with_default(std::to_string(intervention_work_limit))
                     .with_help("Largest branch-and-bound node count"));
  rows.push_back(Row::option("modulus", "modulus", "P", Kind::Modulus)
                     .with_default("2")
                     .with_help("Coefficient field Z/p; must be a prime below 32768"));
}

// Not part of the shared search rows because the tables place it differently: intervene-cohomology
// puts the format row in between, plan-links does not.
Row intervention_threads_row() {
  return Row::option("threads", "threads", "N", Kind::Count)
      .with_default("1")
      .with_help("Worker budget for input parsing");
}

// Users type --at, but the value is stored and extracted under the id `scale`.
Row intervention_scale_row() {
  return Row::option("scale", "at", "T", Kind::Real).as_required().with_help("Fixed filtration scale");
}

// The id `dimension` differs from the typed name --homology-dim; the extract functions must use
// the id.
Row intervention_dimension_row() {
  return Row::option("dimension", "homology-dim", "D", Kind::Count)
      .as_required()
      .with_help("Target cohomology dimension");
}

}  // namespace

Table cohomology_intervention_table() {
  Table table;
  table.name = "kyven intervene-cohomology";
  table.about = "Certify a minimum-cost fixed-scale cohomology intervention";
  table.after_help = std::string(checker_help);
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(
      Row::positional_argument("input", "INPUT", Kind::Path).as_required().with_help("Input graph"));
  rows.push_back(Row::positional_argument("output", "OUTPUT", Kind::Path)
                     .as_required()
                     .with_help("Output `KYVENCI` artifact"));
  rows.push_back(intervention_scale_row());
  rows.push_back(intervention_dimension_row());
  rows.push_back(Row::option("target", "target", "N", Kind::Count)
                     .as_required()
                     .with_help("Position in the canonical cohomology basis"));
  // Appends five rows, from candidates to modulus, so format and threads below end up last. The
  // noun changes only the help text, not the ids.
  add_intervention_search_rows(rows, "edge");
  rows.push_back(Row::choice<InputFormat>("format", "format", "FORMAT")
                     .with_help("Input format. Inferred when omitted. Sparse is never inferred"));
  rows.push_back(intervention_threads_row());
  return table;
}

std::expected<CohomologyInterventionCli, ExtractError> extract_cohomology_intervention(
    Matches& matches) {
  CohomologyInterventionCli cli;
  RecordFiller filler(matches);
  // The calls follow the table's row order, and the first one that fails decides the error.
  // Candidates use all(), which accepts an absent row as an empty list, while one() treats an
  // absent value as an error.
  filler.one(cli.input, "input")
      .one(cli.output, "output")
      .one(cli.scale, "scale")
      .one(cli.dimension, "dimension")
      .one(cli.target, "target")
      .all(cli.candidates, "candidates")
      .one(cli.max_edits, "max_edits")
      .one(cli.oracle_limit, "oracle_limit")
      .one(cli.node_limit, "node_limit")
      .one(cli.modulus, "modulus")
      .optional(cli.format, "format")
      .one(cli.threads, "threads");
  // The filler only records a failure, so it has to be asked before the record is handed out.
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

RunFiles cohomology_intervention_files(const CohomologyInterventionCli& cli) {
  return {{cli.input}, {cli.output}};
}

std::expected<CohomologyInterventionCli, ParseOutcome> parse_cohomology_intervention(
    std::span<const std::string> argv) {
  return parse_record<CohomologyInterventionCli, &cohomology_intervention_table,
                      &extract_cohomology_intervention, &cohomology_intervention_files>(argv);
}

Table link_plan_table() {
  Table table;
  table.name = "kyven plan-links";
  table.about = "Plan one minimum-cost link set across network scenarios";
  table.after_help = std::string(checker_help);
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(Row::positional_argument("output", "OUTPUT", Kind::Path)
                     .as_required()
                     .with_help("Output `KYVENCI` artifact"));
  // Scenarios and targets are separate repeated options paired by position: `--scenario a --target
  // 0 --scenario b --target 2` gives {a, b} and {0, 2}. The two lists are filled independently, so
  // the record by itself does not guarantee equal lengths.
  rows.push_back(Row::option("scenarios", "scenario", "GRAPH", Kind::Path)
                     .as_repeated()
                     .as_required()
                     .with_help("Sparse scenario graph. Repeat once per target"));
  rows.push_back(Row::option("targets", "target", "N", Kind::Count)
                     .as_repeated()
                     .as_required()
                     .with_help("Canonical basis position for each scenario, in scenario order"));
  rows.push_back(Row::option("vertices", "vertices", "N", Kind::Count)
                     .as_required()
                     .with_help("Shared vertex count, including isolated vertices"));
  rows.push_back(intervention_scale_row());
  rows.push_back(intervention_dimension_row());
  add_intervention_search_rows(rows, "link");
  rows.push_back(intervention_threads_row());
  return table;
}

std::expected<LinkPlanCli, ExtractError> extract_link_plan(Matches& matches) {
  LinkPlanCli cli;
  RecordFiller filler(matches);
  // Scenarios and targets are required rows read with all(), which does not itself fail on an
  // empty list; the requirement rests on the table's as_required().
  filler.one(cli.output, "output")
      .all(cli.scenarios, "scenarios")
      .all(cli.targets, "targets")
      .one(cli.vertices, "vertices")
      .one(cli.scale, "scale")
      .one(cli.dimension, "dimension")
      .all(cli.candidates, "candidates")
      .one(cli.max_edits, "max_edits")
      .one(cli.oracle_limit, "oracle_limit")
      .one(cli.node_limit, "node_limit")
      .one(cli.modulus, "modulus")
      .one(cli.threads, "threads");
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

// The range assign converts each scenario path to an optional, which a plain vector assignment
// could not do. Scenarios are checked against the output but not against one another, so the same
// graph may be named twice.
RunFiles link_plan_files(const LinkPlanCli& cli) {
  RunFiles files;
  files.inputs.assign(cli.scenarios.begin(), cli.scenarios.end());
  files.outputs.push_back(cli.output);
  return files;
}

std::expected<LinkPlanCli, ParseOutcome> parse_link_plan(std::span<const std::string> argv) {
  return parse_record<LinkPlanCli, &link_plan_table, &extract_link_plan, &link_plan_files>(argv);
}

// Unlike the other two tables, this one sets no after_help. Its three positionals are told apart
// by order alone, so moving a row changes which word becomes the input, the program or the output.
Table intervene_table() {
  Table table;
  table.name = "kyven intervene";
  table.about = "Certify a finite H1 lifetime intervention";
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(Row::positional_argument("input", "INPUT", Kind::Path)
                     .as_required()
                     .with_help("Original input bound to the program"));
  rows.push_back(Row::positional_argument("program", "PROGRAM", Kind::Path)
                     .as_required()
                     .with_help("Checked compositional program written by --program"));
  rows.push_back(Row::positional_argument("output", "OUTPUT", Kind::Path)
                     .as_required()
                     .with_help("Output `KYVENINT` artifact"));
  rows.push_back(Row::option("space", "space", "N", Kind::Count)
                     .as_required()
                     .with_help("Zero-based H1 class-space index in the program result"));
  rows.push_back(Row::option("before", "before", "T", Kind::Real)
                     .as_required()
                     .with_help("Requested latest death scale"));
  rows.push_back(
      Row::option("budget", "budget", "N", Kind::Count)
          .with_default("1")
          .with_help("Largest candidate count. The current intervention uses one candidate"));
  // No default is given, so an omitted format leaves the optional field empty instead of choosing
  // one here.
  rows.push_back(Row::choice<InputFormat>("format", "format", "FORMAT")
                     .with_help("Input format. Inferred from the input extension when omitted. "
                                "Sparse is never inferred"));
  rows.push_back(Row::option("threads", "threads", "N", Kind::Count)
                     .with_default("1")
                     .with_help("Worker threads for parsing and point-graph construction"));
  // The same constant initializes the record's field; use it in both places when changing the
  // limit.
  rows.push_back(Row::option("max_artifact_bytes", "max-artifact-bytes", "BYTES", Kind::Count)
                     .with_default(std::to_string(bytes::default_max_bytes))
                     .with_help("Largest program accepted while reading the file"));
  return table;
}

std::expected<InterveneCli, ExtractError> extract_intervene(Matches& matches) {
  InterveneCli cli;
  RecordFiller filler(matches);
  // Each field's type selects the type asked of its value: a double for `before`, an InputFormat
  // for `format`, which is rebuilt from the index of the parsed choice.
  filler.one(cli.input, "input")
      .one(cli.program, "program")
      .one(cli.output, "output")
      .one(cli.space, "space")
      .one(cli.before, "before")
      .one(cli.budget, "budget")
      .optional(cli.format, "format")
      .one(cli.threads, "threads")
      .one(cli.max_artifact_bytes, "max_artifact_bytes");
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

// Both files are read, so the output may match neither. The input is compared first and is the one
// named if the output matches both.
RunFiles intervene_files(const InterveneCli& cli) {
  return {{cli.input, cli.program}, {cli.output}};
}

std::expected<InterveneCli, ParseOutcome> parse_intervene(std::span<const std::string> argv) {
  return parse_record<InterveneCli, &intervene_table, &extract_intervene, &intervene_files>(argv);
}

}  // namespace kyven::cli::args
