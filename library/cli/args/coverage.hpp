#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "cli/args/extract.hpp"
#include "cli/args/files.hpp"
#include "cli/args/parser.hpp"
#include "cli/args/table.hpp"

// The options of `kyven cover` and `kyven cover-affine`.
namespace kyven::cli::args {

// `kyven cover OUTPUT --state GRAPH ... --vertices N --broadcast-radius R
// --sensing-radius R --fence V0,V1,... --max-activations N [options]`; one
// field per option, in table order.
struct CoverageCli {
  std::string output;
  std::vector<std::string> states;
  std::vector<std::string> coordinates;
  std::uint64_t vertices = 0;
  double broadcast_radius = 0.0;
  double sensing_radius = 0.0;
  std::vector<std::uint64_t> fence;
  std::vector<std::uint64_t> base;
  std::vector<std::uint64_t> failable;
  std::uint64_t failure_budget = 0;
  // V, COST and STATES of every --candidate, occurrences in command-line
  // order, as written.
  std::vector<std::string> candidates;
  std::uint64_t max_activations = 0;
  std::uint32_t modulus = 2;
  std::uint64_t oracle_limit = 2000000;
  std::uint64_t node_limit = 2000000;
  std::uint64_t threads = 1;
  std::uint64_t max_artifact_bytes = 1073741824;
};

Table coverage_table();
std::expected<CoverageCli, ExtractError> extract_coverage(Matches& matches);
// argv is the subcommand's own vector: "kyven cover", then its words.
std::expected<CoverageCli, ParseOutcome> parse_coverage(std::span<const std::string> argv);
// Every state and coordinate file; the output.
RunFiles coverage_files(const CoverageCli& cli);

// `kyven cover-affine INPUT OUTPUT --vertices N --start START --end END
// --broadcast-radius R --sensing-radius R --fence V0,V1,... --max-activations
// N [options]`; one field per option, in table order.
struct AffineCoverageCli {
  std::string input;
  std::string output;
  std::uint64_t vertices = 0;
  double start = 0.0;
  double end = 0.0;
  double broadcast_radius = 0.0;
  double sensing_radius = 0.0;
  std::vector<std::uint64_t> fence;
  std::vector<std::uint64_t> base;
  std::vector<std::uint64_t> failable;
  std::uint64_t failure_budget = 0;
  std::vector<std::string> candidates;
  std::uint64_t max_activations = 0;
  std::uint32_t modulus = 2;
  std::uint64_t oracle_limit = 2000000;
  std::uint64_t node_limit = 2000000;
  std::uint64_t max_artifact_bytes = 1073741824;
};

Table affine_coverage_table();
std::expected<AffineCoverageCli, ExtractError> extract_affine_coverage(Matches& matches);
std::expected<AffineCoverageCli, ParseOutcome> parse_affine_coverage(
    std::span<const std::string> argv);
// The trajectory; the output.
RunFiles affine_coverage_files(const AffineCoverageCli& cli);

}  // namespace kyven::cli::args
