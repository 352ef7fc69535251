/*
 * Declares the main command's options as a table, moves parsed values into a Cli record, and turns
 * that record into the run configuration. parse_main ties the first two steps together by handing
 * main_table, extract_cli and main_files to parse_record; rips_parameters works later, on the
 * finished record. The link between table and record is the row id string: an id in main_table has
 * to be spelled the same in extract_cli. Settings that depend on another option, such as the
 * collapse objective, stay unset through parsing and are resolved in rips_parameters.
 */
#include "cli/args/main.hpp"

#include <utility>

namespace kyven::cli::args {

namespace {

using core::model::CollapseObjective;
using core::model::CollapseSchedule;

// Adjacent literals join into one string, so the intervene-cohomology entry spans two literals but
// prints as one line. This is display text: a line added here gives the table no new row. The last
// entry has no trailing newline.
constexpr std::string_view after_help =
    "Additional workflows:\n"
    "  kyven bipersistence INPUT OUTPUT [options]\n"
    "  kyven collapse-portfolio INPUT OUTPUT [options]\n"
    "  kyven cohomology INPUT [OTHER] --at T --homology-dim D [options]\n"
    "  kyven circular INPUT COCYCLE OUTPUT --at T [options]\n"
    "  kyven kinetic TRAJECTORY --vertices N --start A --end B [options]\n"
    "  kyven cover OUTPUT --state GRAPH --fence VERTICES --candidate V COST STATES [options]\n"
    "  kyven cover-affine TRAJECTORY OUTPUT --fence VERTICES --candidate V COST STATES [options]\n"
    "  kyven synthesize OUTPUT --state GRAPH --candidate U V COST [options]\n"
    "  kyven synthesize-kinetic TRAJECTORY OUTPUT --candidate U V COST [options]\n"
    "  kyven intervene-cohomology INPUT OUTPUT --at T --homology-dim D --target N --candidate U V "
    "COST [options]\n"
    "  kyven plan-links OUTPUT --scenario GRAPH --target N --candidate U V COST [options]\n"
    "  kyven interface INPUT OUTPUT [options]\n"
    "  kyven merge-interfaces STORE MANIFEST RESULT SHARD [SHARD ...] [options]\n"
    "  kyven index INPUT SNAPSHOT --update NEXT --record RECORD [options]\n"
    "  kyven prove INPUT OUTPUT [UPDATE ...] [options]\n"
    "  kyven verify-collapse INPUT ARTIFACT [options]\n"
    "  kyven verify-atlas INPUT ARTIFACT [options]\n"
    "  kyven verify-trajectory ARTIFACT [options]\n"
    "  kyven verify-program INPUT ARTIFACT [options]\n"
    "  kyven verify-program-trace ARTIFACT [options]\n"
    "  kyven intervene INPUT PROGRAM OUTPUT --space N --before T [options]\n"
    "  kyven verify-intervention ARTIFACT [options]";

}  // namespace

// Default texts go through the same conversion as typed values when the option is absent, so a
// default has to be valid for its row's kind; a bad one would surface as a usage error on a
// command line that never named the option. Row order matters too, because positional words fill
// positional rows in table order.
Table main_table() {
  Table table;
  table.name = "kyven";
  table.about = "Vietoris-Rips persistent homology over a prime field";
  table.after_help = std::string(after_help);
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(Row::positional_argument("input", "INPUT", Kind::Path)
                     .as_required()
                     .with_help("Input file: point cloud, condensed lower-distance matrix, or "
                                "sparse \"i j d\" triplets"));
  // Without a default, an absent option leaves no entry and Cli::format stays empty, so later code
  // can tell "infer it" from an explicit choice.
  rows.push_back(Row::choice<InputFormat>("format", "format", "FORMAT")
                     .with_help("Input format. Inferred from the extension when omitted: .csv, "
                                ".pts, and .xyz select point-cloud, anything else selects "
                                "lower-distance. Sparse is never inferred"));
  rows.push_back(Row::option("dim", "dim", "D", Kind::Count)
                     .with_default("1")
                     .with_help("Compute homology up to this dimension"));
  // Left without a default because the fallback depends on the input form, which is not known
  // while parsing.
  rows.push_back(Row::option("threshold", "threshold", "T", Kind::Real)
                     .with_help("Filtration threshold. Defaults to the enclosing radius for dense "
                                "input, and to no threshold for sparse input"));
  // The Modulus kind checks only that the number fits 32 unsigned bits. The prime and below-32768
  // conditions in the help are not tested by the parser: 4 converts as readily as 5.
  rows.push_back(Row::option("modulus", "modulus", "P", Kind::Modulus)
                     .with_default("2")
                     .with_help("Coefficient field Z/p; must be a prime below 32768"));
  // Zero is accepted here; Cli::thread_count() later reads it as 1.
  rows.push_back(
      Row::option("threads", "threads", "N", Kind::Count)
          .with_default("1")
          .with_help("Worker threads for the input parse and the reduction, and for the collapse "
                     "when --collapse-schedule is ordered or rounds (1 = serial). A file under "
                     "one mebibyte parses serially whatever you set. The diagram is identical at "
                     "any thread count"));
  rows.push_back(Row::flag("collapse_edges", "collapse-edges")
                     .with_help("Collapse dominated edges before the engine runs. The diagram is "
                                "identical either way; collapse statistics go to stderr"));
  // No default text, so an absent option stays distinct from an explicit "serial". rips_parameters
  // fills in Serial when it is empty.
  rows.push_back(
      Row::choice<Schedule>("collapse_schedule", "collapse-schedule", "SCHEDULE")
          .with_help("Collapse schedule; requires --collapse-edges. serial is the default and, in "
                     "the registered studies, the fastest end to end on most inputs; ordered "
                     "reproduces the serial result on parallel workers; rounds runs a different "
                     "schedule, also the same at every thread count, that can keep far fewer "
                     "edges; adaptive scores the removable edges once per pass and can stop at a "
                     "work limit. The diagram is identical under every schedule"));
  // The default depends on --dim, which a fixed default text cannot express, so rips_parameters
  // picks it once both values are known.
  rows.push_back(Row::choice<ObjectiveArg>("collapse_objective", "collapse-objective", "OBJECTIVE")
                     .with_help("Downstream work ranked by the adaptive collapse schedule. The "
                                "default follows --dim: h1 through dimension 1, h2 above it"));
  // An absent limit stays empty, which keeps "no limit given" apart from a limit of 0.
  rows.push_back(Row::option("collapse_work_limit", "collapse-work-limit", "N", Kind::Count)
                     .with_help("Maximum removability tests for the adaptive collapse schedule. A "
                                "run that reaches the limit returns a safe partial collapse"));
  rows.push_back(Row::option("collapse_certificate", "collapse-certificate", "FILE", Kind::Path)
                     .with_help("Write the reduced graph and collapse certificate to this file. "
                                "Requires --collapse-edges"));
  // Giving this option, --atlas or --program makes Cli::explain() true, even without any other
  // option.
  rows.push_back(Row::option("representatives", "representatives", "FILE", Kind::Path)
                     .with_help("Write stable H1 classes and cocycles as JSON. This selects the "
                                "explain profile and requires --dim of at least 1"));
  rows.push_back(Row::option("atlas", "atlas", "FILE", Kind::Path)
                     .with_help("Write a proof-carrying H0 and H1 atlas. The artifact supports "
                                "checked reuse while the listed edge order stays fixed. Requires "
                                "--dim 1"));
  rows.push_back(Row::option("program", "program", "FILE", Kind::Path)
                     .with_help("Write a compositional proof-carrying H0 and H1 program. The "
                                "program supports result-sensitive reuse and local repair across "
                                "checked sparse graph atoms. Requires --dim 1"));
  // "auto" is looked up among the choice names like a typed word, so renaming that choice means
  // changing this default as well. The same holds for the other choice rows with a default below.
  rows.push_back(
      Row::choice<EngineArg>("engine", "engine", "ENGINE")
          .with_default("auto")
          .with_help("Engine for a dense input: auto reduces a low-density input as a thresholded "
                     "graph when the graph fits its memory budget, dense and sparse force one "
                     "engine. Sparse input always uses the sparse engine. The diagram is "
                     "identical either way"));
  rows.push_back(
      Row::choice<StorageArg>("dense_storage", "dense-storage", "FORM")
          .with_default("auto")
          .with_help("Storage form for a dense run: auto holds the condensed lower triangle and "
                     "converts to a full row-major matrix when a frozen work and memory rule "
                     "selects it, compact forbids the full form, square forces it. A run routed "
                     "to the sparse engine builds no full matrix under any setting. The diagram "
                     "is identical either way"));
  rows.push_back(
      Row::choice<FactorizationArg>("factorization", "factorization", "MODE")
          .with_default("off")
          .with_help("Structural factorization for sparse reduction. off reduces the whole graph, "
                     "auto splits useful vertex-biconnected terminal graphs, and force always "
                     "splits. The diagram is identical under every setting"));
  rows.push_back(Row::choice<DiagramFormat>("output", "output", "OUTPUT")
                     .with_default("ripser")
                     .with_help("Output format"));
  // Hidden rows parse like the others but are left out of the parser's similar-name suggestions.
  // They are phrased as negatives so that an absent flag, which is stored as false, leaves the
  // shortcut on.
  rows.push_back(Row::flag("no_emergent_pairs", "no-emergent-pairs").as_hidden());
  rows.push_back(Row::flag("no_apparent_pairs", "no-apparent-pairs").as_hidden());
  rows.push_back(Row::flag("no_adjacency_rows", "no-adjacency-rows").as_hidden());
  rows.push_back(Row::flag("no_clearing", "no-clearing").as_hidden());
  return table;
}

// Rows that produce an entry in a successful parse (required, defaulted or flag) are read with
// one, and rows that may have no entry with optional. Removing a default in main_table therefore
// means switching the matching call here to optional and the field to std::optional. The matches
// are taken by mutable reference because reading a row can take its values out.
std::expected<Cli, ExtractError> extract_cli(Matches& matches) {
  Cli cli;
  RecordFiller filler(matches);
  filler.one(cli.input, "input")
      .optional(cli.format, "format")
      .one(cli.dim, "dim")
      .optional(cli.threshold, "threshold")
      .one(cli.modulus, "modulus")
      .one(cli.threads, "threads")
      .one(cli.collapse_edges, "collapse_edges")
      .optional(cli.collapse_schedule, "collapse_schedule")
      .optional(cli.collapse_objective, "collapse_objective")
      .optional(cli.collapse_work_limit, "collapse_work_limit")
      .optional(cli.collapse_certificate, "collapse_certificate")
      .optional(cli.representatives, "representatives")
      .optional(cli.atlas, "atlas")
      .optional(cli.program, "program")
      .one(cli.engine, "engine")
      .one(cli.dense_storage, "dense_storage")
      .one(cli.factorization, "factorization")
      .one(cli.output, "output")
      .one(cli.no_emergent_pairs, "no_emergent_pairs")
      .one(cli.no_apparent_pairs, "no_apparent_pairs")
      .one(cli.no_adjacency_rows, "no_adjacency_rows")
      .one(cli.no_clearing, "no_clearing");
  // The chain reports failure through the filler's status, so it has to be checked before the
  // record is returned; otherwise a partly filled Cli would pass as a good one.
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

// Output options are listed whether or not they were given. A new option that writes a file has to
// be added here too, or it misses the handling that the other outputs get.
RunFiles main_files(const Cli& cli) {
  return {{cli.input}, {cli.collapse_certificate, cli.representatives, cli.atlas, cli.program}};
}

// The three functions are template arguments, so they are bound at compile time and a changed
// signature shows up as a build error here.
std::expected<Cli, ParseOutcome> parse_main(std::span<const std::string> argv) {
  return parse_record<Cli, &main_table, &extract_cli, &main_files>(argv);
}

// Copies most settings straight across and resolves the ones the parse may leave empty. The
// threshold and work limit are passed on still optional, so an absent value stays absent.
core::model::RipsParameters rips_parameters(const Cli& cli) {
  core::model::RipsParameters parameters;
  parameters.threshold = cli.threshold;
  parameters.collapse_work_limit = cli.collapse_work_limit;
  // An explicit objective wins. Otherwise --dim 0 or 1 gives H1, and --dim 2 or more gives H2.
  parameters.collapse_objective = cli.collapse_objective.value_or(
      cli.dim >= 2 ? CollapseObjective::H2 : CollapseObjective::H1);
  parameters.max_dim = cli.dim;
  // Uses the normalised count, not the raw field, so --threads 0 runs as 1.
  parameters.threads = cli.thread_count();
  parameters.modulus = cli.modulus;
  // The record stores "no_" flags and the parameters store the positive sense, so these four are
  // inverted: an absent flag is false and becomes true here.
  parameters.emergent_pairs = !cli.no_emergent_pairs;
  parameters.apparent_pairs = !cli.no_apparent_pairs;
  parameters.clearing = !cli.no_clearing;
  parameters.adjacency_rows = !cli.no_adjacency_rows;
  // Fixed to false even when cli.collapse_edges is set, so code that needs the user's choice has
  // to read it from the record. The schedule, objective and work limit are still filled in.
  parameters.collapse_edges = false;
  parameters.engine = cli.engine;
  parameters.dense_storage = cli.dense_storage;
  parameters.factorization = cli.factorization;
  parameters.collapse_schedule = cli.collapse_schedule.value_or(CollapseSchedule::Serial);
  return parameters;
}

}  // namespace kyven::cli::args
