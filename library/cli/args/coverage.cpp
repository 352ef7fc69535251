/*
 * Declares two command lines, `kyven cover` over a list of state graphs and `kyven cover-affine`
 * over one trajectory, and turns the matches of each into its own record. The rows the commands
 * have in common are built by the helpers in the anonymous namespace, and fill_plan reads the plan
 * and search rows back for either record. Rows and extraction are tied only by the id strings, so
 * an id changed in a helper must change in the matching filler call too. Each parse function
 * passes its table, extraction and file list to parse_record.
 */
#include "cli/args/coverage.hpp"

#include <string>
#include <utility>

namespace kyven::cli::args {

namespace {

// Placeholder for the label lists in the help. A string_view does not convert to std::string
// implicitly, hence the explicit conversion at each use.
constexpr std::string_view labels = "V0,V1,...";

// Built once so that id, spelling and the required mark stay the same in both tables. Each
// extraction reads `vertices` itself, since fill_plan does not cover it.
Row vertices_row() {
  return Row::option("vertices", "vertices", "N", Kind::Count)
      .as_required()
      .with_help("Shared sensor count, including inactive sensors");
}

// Like the vertex count, this is read by each extraction and not by fill_plan.
Row sensing_row() {
  return Row::option("sensing_radius", "sensing-radius", "R", Kind::Real)
      .as_required()
      .with_help("Sensing-disc radius used by the controlled-boundary theorem");
}

// --fence to --max-activations, the same in both tables.
void add_plan_rows(std::vector<Row>& rows) {
  // A list option carries several values in one word: `--fence 4,7,9` names three sensors, and
  // their order is the order of the cycle.
  rows.push_back(Row::option("fence", "fence", std::string(labels), Kind::Count)
                     .as_list()
                     .as_required()
                     .with_help("Ordered fence cycle as comma-separated sensor labels"));
  // Unlike the fence, the base and failable lists may be left out.
  rows.push_back(Row::option("base", "base", std::string(labels), Kind::Count)
                     .as_list()
                     .with_help("Initially active non-fence sensors, as comma-separated labels"));
  rows.push_back(Row::option("failable", "failable", std::string(labels), Kind::Count)
                     .as_list()
                     .with_help("Sensors subject to failure, as comma-separated labels"));
  // Without this option the budget is 0, so the plan has no simultaneous failures to tolerate.
  rows.push_back(Row::option("failure_budget", "failure-budget", "F", Kind::Count)
                     .with_default("0")
                     .with_help("Largest simultaneous failure count"));
  // STATES can be `all` or a list such as `0,2`, so the whole group is text, and V and COST are
  // also carried as strings. The row is not marked as a list: the commas stay inside the third
  // word, and each candidate adds exactly three words.
  rows.push_back(Row::group("candidates", "candidate", {"V", "COST", "STATES"}, Kind::Text)
                     .with_help("Sensor, positive cost, and state support. Repeat `--candidate V "
                                "COST STATES`"));
  rows.push_back(Row::option("max_activations", "max-activations", "N", Kind::Count)
                     .as_required()
                     .with_help("Largest selected sensor count"));
}

// --modulus, --oracle-limit and --node-limit.
void add_search_rows(std::vector<Row>& rows) {
  // The default field is Z/2 for both commands; changing this text changes both.
  rows.push_back(Row::option("modulus", "modulus", "P", Kind::Modulus)
                     .with_default("2")
                     .with_help("Coefficient field Z/p; must be a prime below 32768"));
  // Topology calls and branch-and-bound nodes are bounded separately, so raising one limit leaves
  // the other as it was.
  rows.push_back(Row::option("oracle_limit", "oracle-limit", "N", Kind::Count)
                     .with_default("2000000")
                     .with_help("Largest producer topology call count"));
  rows.push_back(Row::option("node_limit", "node-limit", "N", Kind::Count)
                     .with_default("2000000")
                     .with_help("Largest producer branch-and-bound node count"));
}

// Only the help text differs between the commands, because for the affine one the bound also
// applies to the trajectory input. The default is 2^30 bytes.
Row max_bytes_row(std::string help) {
  return Row::option("max_artifact_bytes", "max-artifact-bytes", "BYTES", Kind::Count)
      .with_default("1073741824")
      .with_help(std::move(help));
}

// A template because the two records are separate types that merely share these field names. It
// reads what add_plan_rows and add_search_rows declare, so a row added there needs a link here and
// a field in both records. The caller's filler is returned so that the chain can go on, and
// checking its status is left to the caller.
template <class Cli>
RecordFiller& fill_plan(RecordFiller& filler, Cli& cli) {
  return filler.all(cli.fence, "fence")
      .all(cli.base, "base")
      .all(cli.failable, "failable")
      .one(cli.failure_budget, "failure_budget")
      .all(cli.candidates, "candidates")
      .one(cli.max_activations, "max_activations")
      .one(cli.modulus, "modulus")
      .one(cli.oracle_limit, "oracle_limit")
      .one(cli.node_limit, "node_limit");
}

}  // namespace

Table coverage_table() {
  Table table;
  table.name = "kyven cover";
  table.about = "Certify a minimum-cost failure-tolerant relative coverage plan";
  table.after_help =
      "Physical coverage is conditional on the controlled-boundary domain and sensor-placement "
      "assumptions. STATES is `all` or a comma-separated state-index list. Check the result "
      "with: kyven-check ARTIFACT";
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(Row::positional_argument("output", "OUTPUT", Kind::Path)
                     .as_required()
                     .with_help("Output `DURIZERI` artifact"));
  // Required and repeatable, so at least one graph must be given. The order of the occurrences is
  // the state order, which gives meaning to the state indices in --candidate.
  rows.push_back(Row::option("states", "state", "GRAPH", Kind::Path)
                     .as_repeated()
                     .as_required()
                     .with_help("Sparse graph of possible communication edges. Repeat in state "
                                "order"));
  // When no point files are given the list stays empty, and coverage_files adds nothing for it.
  rows.push_back(Row::option("coordinates", "coordinates", "POINTS", Kind::Path)
                     .as_repeated()
                     .with_help("Planar point file for each state. When present, the artifact "
                                "checks the fence polygon and the complete Euclidean radius "
                                "graph"));
  rows.push_back(vertices_row());
  rows.push_back(Row::option("broadcast_radius", "broadcast-radius", "R", Kind::Real)
                     .as_required()
                     .with_help("Broadcast radius used to retain communication edges"));
  rows.push_back(sensing_row());
  // The helpers append to the same vector, so the plan and search rows land between the radii and
  // the threads row.
  add_plan_rows(rows);
  add_search_rows(rows);
  rows.push_back(Row::option("threads", "threads", "N", Kind::Count)
                     .with_default("1")
                     .with_help("Worker budget for input parsing"));
  rows.push_back(max_bytes_row("Largest accepted output artifact"));
  return table;
}

std::expected<CoverageCli, ExtractError> extract_coverage(Matches& matches) {
  CoverageCli cli;
  RecordFiller filler(matches);
  filler.one(cli.output, "output")
      .all(cli.states, "states")
      .all(cli.coordinates, "coordinates")
      .one(cli.vertices, "vertices")
      .one(cli.broadcast_radius, "broadcast_radius")
      .one(cli.sensing_radius, "sensing_radius");
  // fill_plan returns the same filler, so the status read below covers the links before, inside
  // and after it.
  fill_plan(filler, cli).one(cli.threads, "threads").one(cli.max_artifact_bytes,
                                                          "max_artifact_bytes");
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

RunFiles coverage_files(const CoverageCli& cli) {
  RunFiles files;
  // State graphs come first, then point files: two of each give graph, graph, points, points.
  files.inputs.assign(cli.states.begin(), cli.states.end());
  files.inputs.insert(files.inputs.end(), cli.coordinates.begin(), cli.coordinates.end());
  files.outputs.push_back(cli.output);
  return files;
}

std::expected<CoverageCli, ParseOutcome> parse_coverage(std::span<const std::string> argv) {
  return parse_record<CoverageCli, &coverage_table, &extract_coverage, &coverage_files>(argv);
}

// Differs from coverage_table in where the states come from: a single INPUT compiled between
// --start and --end replaces the --state and --coordinates files. There is no threads row either,
// and the extraction does not ask for one.
Table affine_coverage_table() {
  Table table;
  table.name = "kyven cover-affine";
  table.about = "Certify relative coverage over a complete affine communication schedule";
  table.after_help =
      "Physical coverage is conditional on the controlled-boundary domain and sensor-placement "
      "assumptions. Affine edge weights need not have a Euclidean realization. STATES is `all` "
      "or a comma-separated compiled state-index list. Check the result with: kyven-check "
      "ARTIFACT";
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(Row::positional_argument("input", "INPUT", Kind::Path)
                     .as_required()
                     .with_help("Affine trajectory with rows `u v intercept velocity`"));
  rows.push_back(Row::positional_argument("output", "OUTPUT", Kind::Path)
                     .as_required()
                     .with_help("Output `DURIZERI` artifact"));
  rows.push_back(vertices_row());
  rows.push_back(Row::option("start", "start", "START", Kind::Real)
                     .as_required()
                     .with_help("First trajectory time"));
  rows.push_back(
      Row::option("end", "end", "END", Kind::Real).as_required().with_help("Last trajectory time"));
  // Not shared with `kyven cover`, whose help describes the radius as retaining edges of given
  // graphs; here it determines the compiled states.
  rows.push_back(Row::option("broadcast_radius", "broadcast-radius", "R", Kind::Real)
                     .as_required()
                     .with_help("Broadcast radius used to compile communication states"));
  rows.push_back(sensing_row());
  add_plan_rows(rows);
  add_search_rows(rows);
  rows.push_back(max_bytes_row("Largest accepted trajectory input or output artifact"));
  return table;
}

std::expected<AffineCoverageCli, ExtractError> extract_affine_coverage(Matches& matches) {
  AffineCoverageCli cli;
  RecordFiller filler(matches);
  filler.one(cli.input, "input")
      .one(cli.output, "output")
      .one(cli.vertices, "vertices")
      .one(cli.start, "start")
      .one(cli.end, "end")
      .one(cli.broadcast_radius, "broadcast_radius")
      .one(cli.sensing_radius, "sensing_radius");
  // The search and plan values come from the shared chain; the byte bound is the one link left to
  // add, as this record has no threads to fill.
  fill_plan(filler, cli).one(cli.max_artifact_bytes, "max_artifact_bytes");
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

// The braces fill RunFiles by position, inputs and then outputs, so this line depends on the order
// of its members.
RunFiles affine_coverage_files(const AffineCoverageCli& cli) { return {{cli.input}, {cli.output}}; }

std::expected<AffineCoverageCli, ParseOutcome> parse_affine_coverage(
    std::span<const std::string> argv) {
  return parse_record<AffineCoverageCli, &affine_coverage_table, &extract_affine_coverage,
                      &affine_coverage_files>(argv);
}

}  // namespace kyven::cli::args
