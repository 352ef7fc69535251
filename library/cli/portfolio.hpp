#pragma once

#include <vector>

#include "cli/args/portfolio.hpp"
#include "cli/dispatch.hpp"
#include "cli/output.hpp"
#include "collapse/portfolio/model.hpp"

// `kyven collapse-portfolio`: the declared schedules run on one sparse graph,
// verified, scored and compared in one "KYVENPOR" artifact.
namespace kyven::cli::portfolio {

// One candidate per listed name, in order: every rounds entry takes the
// thread count and every adaptive entry the shared objective and limit, so a
// name listed twice asks for the same candidate twice.
std::vector<collapse::portfolio::model::PortfolioCandidate> candidates_of(
    const args::CollapsePortfolioCli& cli);

// Reads, runs, encodes and publishes; the report follows the write.
Result<void> run(const args::CollapsePortfolioCli& cli, output::Sink& sink);

}  // namespace kyven::cli::portfolio

namespace kyven::cli::dispatch {

int collapse_portfolio_command(Arguments arguments, output::Sink& sink);

}  // namespace kyven::cli::dispatch
