#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/args/enums.hpp"
#include "cli/args/extract.hpp"
#include "cli/args/parser.hpp"
#include "cli/args/table.hpp"

// The options of the commands that carry a graph through later versions of
// it: `kyven prove INPUT OUTPUT [UPDATE ...]` and `kyven index INPUT
// SNAPSHOT [--update FILE --record FILE ...]`.
namespace kyven::cli::args::proof {

// One field per option, in table order; the ids are the field names.
struct ProveCli {
  std::string input;
  std::string output;
  // Later inputs in trajectory order.
  std::vector<std::string> updates;
  std::optional<InputFormat> format;
  std::optional<double> threshold;
  std::uint32_t modulus = 2;
  std::uint64_t threads = 1;
};

struct IndexCli {
  std::string input;
  std::string snapshot;
  // Update i is paired with record i, each in command-line order.
  std::vector<std::string> update;
  std::vector<std::string> record;
  std::optional<InputFormat> format;
  std::optional<double> threshold;
  std::uint32_t modulus = 2;
  std::uint64_t dim = 1;
  std::uint64_t threads = 1;
  std::uint64_t separator_width = 4;
  std::uint64_t separator_search_limit = 100000;
  std::uint64_t leaf_vertices = 4;
  bool materialize_interfaces = false;
};

Table prove_table();
Table index_table();

// argv is the subcommand's own vector: "kyven prove" or "kyven index", then
// its words.
std::expected<ProveCli, ParseOutcome> parse_prove(std::span<const std::string> argv);
std::expected<IndexCli, ParseOutcome> parse_index(std::span<const std::string> argv);

// The inputs and updates; the output.
RunFiles prove_files(const ProveCli& cli);
// The input and updates; the snapshot, then the records.
RunFiles index_files(const IndexCli& cli);

}  // namespace kyven::cli::args::proof
