#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/args/enums.hpp"
#include "cli/args/extract.hpp"
#include "cli/args/files.hpp"
#include "cli/args/parser.hpp"
#include "bytes/contract.hpp"
#include "cli/args/table.hpp"

// The options of `kyven intervene-cohomology`, `kyven plan-links` and
// `kyven intervene`.
namespace kyven::cli::args {

// The work limits both commands default to.
inline constexpr std::uint64_t intervention_work_limit = 1000000;

// `kyven intervene-cohomology INPUT OUTPUT --at T --homology-dim D --target N
// --max-edits N [options]`; one field per option, in table order.
struct CohomologyInterventionCli {
  std::string input;
  std::string output;
  double scale = 0.0;
  std::uint64_t dimension = 0;
  std::uint64_t target = 0;
  // U, V and COST of every --candidate, occurrences in command-line order.
  std::vector<std::uint64_t> candidates;
  std::uint64_t max_edits = 0;
  std::uint64_t oracle_limit = intervention_work_limit;
  std::uint64_t node_limit = intervention_work_limit;
  std::uint32_t modulus = 2;
  std::optional<InputFormat> format;
  std::uint64_t threads = 1;
};

Table cohomology_intervention_table();
std::expected<CohomologyInterventionCli, ExtractError> extract_cohomology_intervention(
    Matches& matches);
// argv is the subcommand's own vector: "kyven intervene-cohomology", then its
// words.
std::expected<CohomologyInterventionCli, ParseOutcome> parse_cohomology_intervention(
    std::span<const std::string> argv);
// The input; the output.
RunFiles cohomology_intervention_files(const CohomologyInterventionCli& cli);

// `kyven plan-links OUTPUT --scenario GRAPH --target N ... [options]`; one
// field per option, in table order.
struct LinkPlanCli {
  std::string output;
  std::vector<std::string> scenarios;
  std::vector<std::uint64_t> targets;
  std::uint64_t vertices = 0;
  double scale = 0.0;
  std::uint64_t dimension = 0;
  std::vector<std::uint64_t> candidates;
  std::uint64_t max_edits = 0;
  std::uint64_t oracle_limit = intervention_work_limit;
  std::uint64_t node_limit = intervention_work_limit;
  std::uint32_t modulus = 2;
  std::uint64_t threads = 1;
};

Table link_plan_table();
std::expected<LinkPlanCli, ExtractError> extract_link_plan(Matches& matches);
std::expected<LinkPlanCli, ParseOutcome> parse_link_plan(std::span<const std::string> argv);
// Every scenario; the output.
RunFiles link_plan_files(const LinkPlanCli& cli);

// `kyven intervene INPUT PROGRAM OUTPUT --space N --before T [options]`; one
// field per option, in table order.
struct InterveneCli {
  std::string input;
  std::string program;
  std::string output;
  std::uint64_t space = 0;
  double before = 0.0;
  std::uint64_t budget = 1;
  std::optional<InputFormat> format;
  std::uint64_t threads = 1;
  std::uint64_t max_artifact_bytes = bytes::default_max_bytes;
};

Table intervene_table();
std::expected<InterveneCli, ExtractError> extract_intervene(Matches& matches);
std::expected<InterveneCli, ParseOutcome> parse_intervene(std::span<const std::string> argv);
// The input and the program; the output.
RunFiles intervene_files(const InterveneCli& cli);

}  // namespace kyven::cli::args
