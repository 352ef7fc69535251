/*
 * Turns the parsed options into candidates, a score and limits, refuses what can be refused from
 * those alone, then reads the sparse graph, compiles the portfolio and publishes its encoded
 * bytes. A failure before the publish step ends the run with nothing staged. The summary goes to
 * standard output only once the artifact is out.
 */
#include "cli/portfolio.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "cli/input.hpp"
#include "collapse/portfolio/selection.hpp"
#include "collapse/preparation.hpp"
#include "io/matrices.hpp"

namespace kyven::cli::portfolio {

namespace {

namespace model = collapse::portfolio::model;
namespace selection = collapse::portfolio::selection;

// Any score argument other than Edges falls to columns, the one score that takes cli.dim.
model::PortfolioScore score_of(const args::CollapsePortfolioCli& cli) {
  return cli.score == args::ScoreArg::Edges ? model::PortfolioScore::edges()
                                            : model::PortfolioScore::columns(cli.dim);
}

// Candidates are numbered from 0 in portfolio order, and the last line names the selected one by
// that same number, so portfolio.selected must be an index into entries.
std::string report(const model::CollapsePortfolio& portfolio, std::uint64_t written) {
  std::string text;
  for (std::size_t k = 0; k < portfolio.entries.size(); ++k) {
    const auto& entry = portfolio.entries[k];
    text += fmt::format("candidate {}: {}, simplex counts [{}], {} surviving edges\n", k,
                        model::kind_name(entry.candidate.kind), fmt::join(entry.score, ", "),
                        entry.collapsed.reduced.edge_count());
  }
  text += fmt::format("selected candidate {} ({}) and wrote {} bytes\n", portfolio.selected,
                      model::kind_name(portfolio.entries[portfolio.selected].candidate.kind),
                      written);
  return text;
}

}  // namespace

std::vector<model::PortfolioCandidate> candidates_of(const args::CollapsePortfolioCli& cli) {
  std::vector<model::PortfolioCandidate> candidates;
  candidates.reserve(cli.candidates.size());
  for (args::CandidateArg name : cli.candidates) {
    // A new CandidateArg needs its own case here, or its name would add no candidate to the
    // result.
    switch (name) {
      case args::CandidateArg::Serial:
        candidates.push_back(model::PortfolioCandidate::serial());
        break;
      case args::CandidateArg::Rounds:
        candidates.push_back(model::PortfolioCandidate::rounds(cli.threads));
        break;
      case args::CandidateArg::Adaptive:
        candidates.push_back(
            model::PortfolioCandidate::adaptive(cli.adaptive_objective, cli.adaptive_work_limit));
        break;
    }
  }
  return candidates;
}

Result<void> run(const args::CollapsePortfolioCli& cli, output::Sink& sink) {
  const auto candidates = candidates_of(cli);
  const model::PortfolioScore score = score_of(cli);
  // The candidate limit is the request's own count, so the listed names set it.
  const model::PortfolioLimits limits{candidates.size(), cli.dim, cli.max_cliques};
  const auto artifact_limits = model::artifact_limits(cli.max_artifact_bytes, candidates.size());
  // The output and the request alone are refused before the input is read,
  // and the graph's vertex count before its rows are built.
  if (auto writable = output::check_outputs(args::portfolio_files(cli).outputs); !writable) {
    return writable;
  }
  if (auto admitted = selection::admit_request(candidates, score, limits, artifact_limits);
      !admitted) {
    return admitted;
  }
  if (auto threshold = core::model::check_threshold(cli.threshold); !threshold) {
    return threshold;
  }
  auto graph =
      io::matrices::read_sparse_matrix(cli.input, cli.threads, &selection::admit_vertex_count);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  auto compiled = selection::compile_portfolio(*graph, cli.threshold, candidates, score, limits,
                                               artifact_limits);
  if (!compiled) {
    return fail(std::move(compiled.error()));
  }
  // Taken before the bytes are moved into the sink, because the report still needs their count.
  const std::uint64_t written = compiled->bytes.size();
  // The empty report line keeps publish quiet on standard error.
  sink.stage(cli.output, std::move(compiled->bytes), "");
  if (auto published = sink.publish(); !published) {
    return published;
  }
  // Only the bytes were moved out of compiled, so its portfolio is still whole. A failure to print
  // is returned although the file is already published.
  return sink.out(report(compiled->portfolio, written));
}

}  // namespace kyven::cli::portfolio

namespace kyven::cli::dispatch {

int collapse_portfolio_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::parse_collapse_portfolio, &portfolio::run>(
      "collapse-portfolio", std::move(arguments), sink);
}

}  // namespace kyven::cli::dispatch
