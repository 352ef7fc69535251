#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bytes/contract.hpp"
#include "circular/model.hpp"
#include "cli/args/enums.hpp"
#include "cli/args/extract.hpp"
#include "cli/args/parser.hpp"
#include "cli/args/table.hpp"

// The options of `kyven bipersistence`.
namespace kyven::cli::args {

// `kyven bipersistence INPUT OUTPUT [options]`; one field per option, in
// table order. Lists hold every value of every occurrence in command-line
// order; the grid rules that combine them are the handler's.
struct BipersistenceCli {
  std::string input;
  std::string output;
  std::optional<InputFormat> format;
  std::optional<double> threshold;
  std::vector<double> scales;
  std::vector<std::uint64_t> minimum_degrees;
  std::uint32_t modulus = circular::model::default_modulus;
  // Four values per --rectangle: S0 D0 S1 D1.
  std::vector<std::uint64_t> rectangles;
  std::vector<std::string> regions;
  // Three values per --class: S D B.
  std::vector<std::uint64_t> classes;
  // Three words per --class-cocycle: S D FILE.
  std::vector<std::string> class_cocycles;
  bool circular = false;
  double tolerance = circular::model::default_tolerance;
  std::uint64_t max_iterations = circular::model::default_max_iterations;
  std::optional<std::string> report;
  std::uint64_t threads = 1;
  std::uint64_t max_artifact_bytes = bytes::default_max_bytes;
};

Table bipersistence_table();
std::expected<BipersistenceCli, ExtractError> extract_bipersistence(Matches& matches);
// argv is the subcommand's own vector: "kyven bipersistence", then its words.
std::expected<BipersistenceCli, ParseOutcome> parse_bipersistence(
    std::span<const std::string> argv);
// The input, the region and cocycle files; the output and the report.
RunFiles bipersistence_files(const BipersistenceCli& cli);

}  // namespace kyven::cli::args
