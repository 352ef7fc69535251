/*
 * Describes the command lines of `kyven synthesize` and `kyven synthesize-kinetic` and turns their
 * parsed matches into SynthesisCli and KineticSynthesisCli. The first takes a list of state graphs
 * as options, the second a single trajectory file with a start and end time. Rows common to both
 * come from the helpers below, so a change there reaches both commands. Each parse function hands
 * parse_record its table, its extractor and its list of files, and the ids set in the table must
 * match those the extractor asks for.
 */
#include "cli/args/synthesis.hpp"

#include <string>
#include <utility>

namespace kyven::cli::args {

namespace {

// Kept apart because both tables end their closing help with this sentence after a
// command-specific one.
constexpr std::string_view checker_help = "Check the result with: kyven-check ARTIFACT";

Row output_row() {
  return Row::positional_argument("output", "OUTPUT", Kind::Path)
      .as_required()
      .with_help("Output `DUVEVUZU` artifact");
}

// The id is "scale", but the user types --at. Extractors use the id, so renaming the option on the
// command line leaves them untouched.
Row scale_row() {
  return Row::option("scale", "at", "T", Kind::Real).as_required().with_help("Fixed filtration scale");
}

// The default of 0 allows no surviving rank at all, so a looser bound has to be asked for.
Row max_rank_row() {
  return Row::option("max_rank", "max-rank", "R", Kind::Count)
      .with_default("0")
      .with_help("Largest allowed surviving rank in each full target space");
}

// The rows both commands share, from --candidate on, less the last.
void add_search_rows(std::vector<Row>& rows) {
  // Each --candidate takes three values together, so `--candidate 0 5 2` names the edge between 0
  // and 5 at cost 2. All three share Kind::Count. The row is not marked required.
  rows.push_back(Row::group("candidates", "candidate", {"U", "V", "COST"}, Kind::Count)
                     .with_help("Candidate edge endpoints and positive cost. Repeat `--candidate "
                                "U V COST`"));
  // No default is offered for the size of the plan, so both commands insist on this option.
  rows.push_back(Row::option("max_edits", "max-edits", "N", Kind::Count)
                     .as_required()
                     .with_help("Largest selected action count"));
  // This limit and the node limit start from the same constant but are separate rows and fields,
  // so setting one leaves the other at its default.
  rows.push_back(Row::option("oracle_limit", "oracle-limit", "N", Kind::Count)
                     .with_default(std::to_string(synthesis_work_limit))
                     .with_help("Largest producer topology call count"));
  rows.push_back(Row::option("node_limit", "node-limit", "N", Kind::Count)
                     .with_default(std::to_string(synthesis_work_limit))
                     .with_help("Largest producer branch-and-bound node count"));
  rows.push_back(Row::option("modulus", "modulus", "P", Kind::Modulus)
                     .with_default("2")
                     .with_help("Coefficient field Z/p; must be a prime below 32768"));
}

}  // namespace

Table synthesis_table() {
  Table table;
  table.name = "kyven synthesize";
  table.about = "Synthesize a minimum-cost plan for finite cohomology rank bounds";
  // The conversion to std::string is needed because a string literal and a string_view cannot be
  // joined with +.
  table.after_help = "Each state uses the full canonical cohomology space as a subspace. " +
                     std::string(checker_help);
  table.version = version_string();
  auto& rows = table.rows;
  // The only positional of this command; the inputs are given through --state, so a lone word on
  // the command line is the output.
  rows.push_back(output_row());
  // Both repeated and required: one graph is the least a run can have. The order matters, since
  // the states are read as a sequence in time. The id is the plural "states" while the option is
  // the singular --state.
  rows.push_back(Row::option("states", "state", "GRAPH", Kind::Path)
                     .as_repeated()
                     .as_required()
                     .with_help("Sparse state graph. Repeat in temporal order"));
  rows.push_back(Row::option("vertices", "vertices", "N", Kind::Count)
                     .as_required()
                     .with_help("Shared vertex count, including isolated vertices"));
  rows.push_back(scale_row());
  // Required here, whereas the kinetic command gives the same id a default of 1. That is why this
  // row is not in a shared helper.
  rows.push_back(Row::option("dimension", "homology-dim", "D", Kind::Count)
                     .as_required()
                     .with_help("Cohomology dimension constrained in every state"));
  rows.push_back(max_rank_row());
  add_search_rows(rows);
  // Specific to this command; the kinetic table has no threads row, and its extractor asks for
  // none.
  rows.push_back(Row::option("threads", "threads", "N", Kind::Count)
                     .with_default("1")
                     .with_help("Worker budget for input parsing"));
  return table;
}

// Uses all for the two rows that can occur many times, states and candidates, and one for the
// rest. No field is optional, because each single-valued row is either required or has a default.
std::expected<SynthesisCli, ExtractError> extract_synthesis(Matches& matches) {
  SynthesisCli cli;
  RecordFiller filler(matches);
  filler.one(cli.output, "output")
      .all(cli.states, "states")
      .one(cli.vertices, "vertices")
      .one(cli.scale, "scale")
      .one(cli.dimension, "dimension")
      .one(cli.max_rank, "max_rank")
      .all(cli.candidates, "candidates")
      .one(cli.max_edits, "max_edits")
      .one(cli.oracle_limit, "oracle_limit")
      .one(cli.node_limit, "node_limit")
      .one(cli.modulus, "modulus")
      .one(cli.threads, "threads");
  // Checked once for the whole chain. A failure moves the error out and discards the record.
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

// Copies the states in order into the inputs through iterators, since the two containers may
// differ in element type. The output is the single entry on the other side.
RunFiles synthesis_files(const SynthesisCli& cli) {
  RunFiles files;
  files.inputs.assign(cli.states.begin(), cli.states.end());
  files.outputs.push_back(cli.output);
  return files;
}

std::expected<SynthesisCli, ParseOutcome> parse_synthesis(std::span<const std::string> argv) {
  return parse_record<SynthesisCli, &synthesis_table, &extract_synthesis, &synthesis_files>(argv);
}

Table kinetic_synthesis_table() {
  Table table;
  table.name = "kyven synthesize-kinetic";
  table.about = "Synthesize a minimum-cost plan over an exact affine threshold schedule";
  // The two adjacent literals are merged by the compiler before the shared sentence is added, so
  // the space at the end of the second one separates the sentences.
  table.after_help =
      "This command certifies a Rips cohomology rank condition. It does not certify physical "
      "sensor coverage. " +
      std::string(checker_help);
  table.version = version_string();
  auto& rows = table.rows;
  // Pushed before the output row so that the usage line reads INPUT and then OUTPUT.
  rows.push_back(Row::positional_argument("input", "INPUT", Kind::Path)
                     .as_required()
                     .with_help("Affine trajectory with rows `u v intercept velocity`"));
  rows.push_back(output_row());
  rows.push_back(Row::option("vertices", "vertices", "N", Kind::Count)
                     .as_required()
                     .with_help("Number of vertices, including isolated vertices"));
  // Start and end are both required real numbers without defaults, so the time span is always
  // stated by the user.
  rows.push_back(Row::option("start", "start", "START", Kind::Real)
                     .as_required()
                     .with_help("First trajectory time"));
  rows.push_back(
      Row::option("end", "end", "END", Kind::Real).as_required().with_help("Last trajectory time"));
  rows.push_back(scale_row());
  rows.push_back(Row::option("dimension", "homology-dim", "D", Kind::Count)
                     .with_default("1")
                     .with_help("Cohomology dimension constrained throughout the trajectory"));
  rows.push_back(max_rank_row());
  add_search_rows(rows);
  // One limit serves both directions: per the help it bounds the trajectory read as well as the
  // artifact written.
  rows.push_back(Row::option("max_artifact_bytes", "max-artifact-bytes", "BYTES", Kind::Count)
                     .with_default(std::to_string(bytes::default_max_bytes))
                     .with_help("Largest accepted trajectory input or output artifact"));
  return table;
}

// Differs from extract_synthesis in its single input, its two times and its byte limit in place of
// a thread count. Only the candidates form a list here.
std::expected<KineticSynthesisCli, ExtractError> extract_kinetic_synthesis(Matches& matches) {
  KineticSynthesisCli cli;
  RecordFiller filler(matches);
  filler.one(cli.input, "input")
      .one(cli.output, "output")
      .one(cli.vertices, "vertices")
      .one(cli.start, "start")
      .one(cli.end, "end")
      .one(cli.scale, "scale")
      .one(cli.dimension, "dimension")
      .one(cli.max_rank, "max_rank")
      .all(cli.candidates, "candidates")
      .one(cli.max_edits, "max_edits")
      .one(cli.oracle_limit, "oracle_limit")
      .one(cli.node_limit, "node_limit")
      .one(cli.modulus, "modulus")
      .one(cli.max_artifact_bytes, "max_artifact_bytes");
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

// One file on each side, as the whole trajectory comes from a single input.
RunFiles kinetic_synthesis_files(const KineticSynthesisCli& cli) {
  return {{cli.input}, {cli.output}};
}

std::expected<KineticSynthesisCli, ParseOutcome> parse_kinetic_synthesis(
    std::span<const std::string> argv) {
  return parse_record<KineticSynthesisCli, &kinetic_synthesis_table, &extract_kinetic_synthesis,
                      &kinetic_synthesis_files>(argv);
}

}  // namespace kyven::cli::args
