/*
 * Declares the command line of `kyven collapse-portfolio` and turns its parsed matches into a
 * CollapsePortfolioCli. parse_collapse_portfolio passes three functions to parse_record: the table
 * that describes the rows, the extractor that fills the record, and the function that names the
 * files a run reads and writes. The first string of each row is the id the extractor looks up, so
 * table and extractor must change together.
 */
#include "cli/args/portfolio.hpp"

#include <string>
#include <utility>

namespace kyven::cli::args {

Table collapse_portfolio_table() {
  Table table;
  table.name = "kyven collapse-portfolio";
  table.about = "Select and certify the best declared collapse schedule";
  table.version = version_string();
  auto& rows = table.rows;
  rows.push_back(Row::positional_argument("input", "INPUT", Kind::Path)
                     .as_required()
                     .with_help("Sparse `i j d` input"));
  rows.push_back(Row::positional_argument("output", "OUTPUT", Kind::Path)
                     .as_required()
                     .with_help("Output `KYVENPOR` artifact"));
  // The default is one comma-separated string for a list row. Its order carries meaning, since the
  // help promises that ties are broken in the order given.
  rows.push_back(Row::choice<CandidateArg>("candidates", "candidate", "CANDIDATES")
                     .as_list()
                     .with_default("serial,rounds,adaptive")
                     .with_help("Schedules in tie-breaking order"));
  // There is no default text here; the record holds an optional, so an omitted threshold stays
  // distinct from any number the user could type.
  rows.push_back(Row::option("threshold", "threshold", "T", Kind::Real)
                     .with_help("Filtration threshold. The default includes every listed edge"));
  rows.push_back(Row::choice<ScoreArg>("score", "score", "SCORE")
                     .with_default("columns")
                     .with_help("Objective used to compare surviving graphs"));
  rows.push_back(Row::option("dim", "dim", "D", Kind::Count)
                     .with_default("1")
                     .with_help("Highest homology dimension served by a column score"));
  rows.push_back(Row::option("threads", "threads", "N", Kind::Count)
                     .with_default("4")
                     .with_help("Worker count for the rounds schedule and input parser"));
  rows.push_back(
      Row::choice<ObjectiveArg>("adaptive_objective", "adaptive-objective", "ADAPTIVE_OBJECTIVE")
          .with_default("h1")
          .with_help("Downstream objective for the adaptive schedule"));
  rows.push_back(Row::option("adaptive_work_limit", "adaptive-work-limit", "N", Kind::Count)
                     .with_help("Removability-test limit for the adaptive schedule"));
  rows.push_back(Row::option("max_cliques", "max-cliques", "N", Kind::Count)
                     .with_default("100000000")
                     .with_help("Largest nonvertex clique count visited for one schedule"));
  // The struct initializer uses the same constant, so the two cannot drift. The other defaults are
  // written out in both places, such as "4" for threads here and 4 in the struct, and need editing
  // together.
  rows.push_back(Row::option("max_artifact_bytes", "max-artifact-bytes", "BYTES", Kind::Count)
                     .with_default(std::to_string(bytes::default_max_bytes))
                     .with_help("Largest accepted output artifact"));
  return table;
}

std::expected<CollapsePortfolioCli, ExtractError> extract_collapse_portfolio(Matches& matches) {
  CollapsePortfolioCli cli;
  RecordFiller filler(matches);
  filler.one(cli.input, "input")
      .one(cli.output, "output")
      .all(cli.candidates, "candidates")
      .optional(cli.threshold, "threshold")
      .one(cli.score, "score")
      .one(cli.dim, "dim")
      .one(cli.threads, "threads")
      .one(cli.adaptive_objective, "adaptive_objective")
      .optional(cli.adaptive_work_limit, "adaptive_work_limit")
      .one(cli.max_cliques, "max_cliques")
      .one(cli.max_artifact_bytes, "max_artifact_bytes");
  // The fills are chained with no check between them, so this single test must come before the
  // record is returned; on an error the partly filled record is dropped.
  if (auto status = filler.status(); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return cli;
}

RunFiles portfolio_files(const CollapsePortfolioCli& cli) { return {{cli.input}, {cli.output}}; }

std::expected<CollapsePortfolioCli, ParseOutcome> parse_collapse_portfolio(
    std::span<const std::string> argv) {
  return parse_record<CollapsePortfolioCli, &collapse_portfolio_table,
                      &extract_collapse_portfolio, &portfolio_files>(argv);
}

}  // namespace kyven::cli::args
