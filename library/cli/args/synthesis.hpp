#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "bytes/contract.hpp"
#include "cli/args/extract.hpp"
#include "cli/args/files.hpp"
#include "cli/args/parser.hpp"
#include "cli/args/table.hpp"

// The options of `kyven synthesize` and `kyven synthesize-kinetic`.
namespace kyven::cli::args {

// The work limits both commands default to.
inline constexpr std::uint64_t synthesis_work_limit = 2000000;

// `kyven synthesize OUTPUT --state GRAPH ... --vertices N --at T
// --homology-dim D --max-edits N [options]`; one field per option, in table
// order.
struct SynthesisCli {
  std::string output;
  std::vector<std::string> states;
  std::uint64_t vertices = 0;
  double scale = 0.0;
  std::uint64_t dimension = 0;
  std::uint64_t max_rank = 0;
  // U, V and COST of every --candidate, occurrences in command-line order.
  std::vector<std::uint64_t> candidates;
  std::uint64_t max_edits = 0;
  std::uint64_t oracle_limit = synthesis_work_limit;
  std::uint64_t node_limit = synthesis_work_limit;
  std::uint32_t modulus = 2;
  std::uint64_t threads = 1;
};

Table synthesis_table();
std::expected<SynthesisCli, ExtractError> extract_synthesis(Matches& matches);
std::expected<SynthesisCli, ParseOutcome> parse_synthesis(std::span<const std::string> argv);
// Every state; the output.
RunFiles synthesis_files(const SynthesisCli& cli);

// `kyven synthesize-kinetic INPUT OUTPUT --vertices N --start START --end END
// --at T --max-edits N [options]`; one field per option, in table order.
struct KineticSynthesisCli {
  std::string input;
  std::string output;
  std::uint64_t vertices = 0;
  double start = 0.0;
  double end = 0.0;
  double scale = 0.0;
  std::uint64_t dimension = 1;
  std::uint64_t max_rank = 0;
  std::vector<std::uint64_t> candidates;
  std::uint64_t max_edits = 0;
  std::uint64_t oracle_limit = synthesis_work_limit;
  std::uint64_t node_limit = synthesis_work_limit;
  std::uint32_t modulus = 2;
  std::uint64_t max_artifact_bytes = bytes::default_max_bytes;
};

Table kinetic_synthesis_table();
std::expected<KineticSynthesisCli, ExtractError> extract_kinetic_synthesis(Matches& matches);
std::expected<KineticSynthesisCli, ParseOutcome> parse_kinetic_synthesis(
    std::span<const std::string> argv);
// The input; the output.
RunFiles kinetic_synthesis_files(const KineticSynthesisCli& cli);

}  // namespace kyven::cli::args
