#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "cli/args/enums.hpp"
#include "cli/args/extract.hpp"
#include "cli/args/parser.hpp"
#include "cli/args/table.hpp"
#include "core/model.hpp"

// The main command's options: `kyven INPUT [options]`.
namespace kyven::cli::args {

// One field per option, in table order; the ids are the field names.
struct Cli {
  std::string input;
  std::optional<InputFormat> format;
  std::uint64_t dim = 1;
  std::optional<double> threshold;
  std::uint32_t modulus = 2;
  std::uint64_t threads = 1;
  bool collapse_edges = false;
  std::optional<Schedule> collapse_schedule;
  std::optional<ObjectiveArg> collapse_objective;
  std::optional<std::uint64_t> collapse_work_limit;
  std::optional<std::string> collapse_certificate;
  std::optional<std::string> representatives;
  std::optional<std::string> atlas;
  std::optional<std::string> program;
  EngineArg engine = EngineArg::Auto;
  StorageArg dense_storage = StorageArg::Auto;
  FactorizationArg factorization = FactorizationArg::Off;
  DiagramFormat output = DiagramFormat::Ripser;
  bool no_emergent_pairs = false;
  bool no_apparent_pairs = false;
  bool no_adjacency_rows = false;
  bool no_clearing = false;

  // Any of the class records, the atlas and the program selects the explain
  // profile.
  bool explain() const { return representatives || atlas || program; }
  // The thread count of the run: 0 is taken as 1.
  std::uint64_t thread_count() const { return core::model::thread_count(threads); }
};

Table main_table();

std::expected<Cli, ExtractError> extract_cli(Matches& matches);

// Parses the whole argument vector and fills the record; help, version and
// usage errors (of the parse or of the filling) come back as the outcome.
std::expected<Cli, ParseOutcome> parse_main(std::span<const std::string> argv);
// The files the record names: the input, and the outputs the run checks
// before any work and publishes once it has succeeded.
RunFiles main_files(const Cli& cli);

// The run configuration of the record. Collapse stays off in it: the main
// command runs the collapse itself.
core::model::RipsParameters rips_parameters(const Cli& cli);

}  // namespace kyven::cli::args
