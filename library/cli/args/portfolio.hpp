#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bytes/contract.hpp"
#include "cli/args/enums.hpp"
#include "cli/args/extract.hpp"
#include "cli/args/parser.hpp"
#include "cli/args/table.hpp"

// The options of `kyven collapse-portfolio`.
namespace kyven::cli::args {

// `kyven collapse-portfolio INPUT OUTPUT [options]`; one field per option,
// in table order.
struct CollapsePortfolioCli {
  std::string input;
  std::string output;
  // Every name of every --candidate, in command-line order.
  std::vector<CandidateArg> candidates;
  std::optional<double> threshold;
  ScoreArg score = ScoreArg::Columns;
  std::uint64_t dim = 1;
  std::uint64_t threads = 4;
  ObjectiveArg adaptive_objective = ObjectiveArg::H1;
  std::optional<std::uint64_t> adaptive_work_limit;
  std::uint64_t max_cliques = 100000000;
  std::uint64_t max_artifact_bytes = bytes::default_max_bytes;
};

Table collapse_portfolio_table();
std::expected<CollapsePortfolioCli, ExtractError> extract_collapse_portfolio(Matches& matches);
// argv is the subcommand's own vector: "kyven collapse-portfolio", then its
// words.
std::expected<CollapsePortfolioCli, ParseOutcome> parse_collapse_portfolio(
    std::span<const std::string> argv);
// The input; the output.
RunFiles portfolio_files(const CollapsePortfolioCli& cli);

}  // namespace kyven::cli::args
