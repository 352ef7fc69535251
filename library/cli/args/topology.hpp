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

// The options of `kyven cohomology`, `kyven circular` and `kyven kinetic`.
namespace kyven::cli::args {

// `kyven cohomology INPUT [OTHER] --at T --homology-dim D [options]`; one
// field per option, in table order.
struct CohomologyCli {
  std::string input;
  std::optional<std::string> other;
  double scale = 0.0;
  std::uint64_t dimension = 0;
  std::uint32_t modulus = 2;
  std::optional<InputFormat> format;
  std::uint64_t threads = 1;
};

Table cohomology_table();
std::expected<CohomologyCli, ExtractError> extract_cohomology(Matches& matches);
// argv is the subcommand's own vector: "kyven cohomology", then its words.
std::expected<CohomologyCli, ParseOutcome> parse_cohomology(std::span<const std::string> argv);

// `kyven circular INPUT COCYCLE OUTPUT [options]`; one field per option, in
// table order.
struct CircularCli {
  std::string input;
  std::string cocycle;
  std::string output;
  std::optional<double> scale;
  std::optional<std::uint32_t> modulus;
  // Every value of every --class, in command-line order; absent without one.
  std::optional<std::vector<std::uint64_t>> class_positions;
  std::optional<std::string> other;
  std::optional<std::string> phases;
  std::optional<std::string> continued_phases;
  double tolerance = circular::model::default_tolerance;
  std::uint64_t max_iterations = circular::model::default_max_iterations;
  std::optional<InputFormat> format;
  std::uint64_t threads = 1;
  std::uint64_t max_record_bytes = bytes::default_max_bytes;
};

Table circular_table();
// The harmonic solver's --tolerance R and --max-iterations N, as every
// command that computes circular coordinates takes them.
Row circular_tolerance_row();
Row circular_max_iterations_row();
std::expected<CircularCli, ExtractError> extract_circular(Matches& matches);
std::expected<CircularCli, ParseOutcome> parse_circular(std::span<const std::string> argv);
// The input, the cocycle and the changed graph; the output and the phases.
RunFiles circular_files(const CircularCli& cli);

// `kyven kinetic INPUT --vertices N --start START --end END [options]`; one
// field per option, in table order.
struct KineticCli {
  std::string input;
  std::uint64_t vertices = 0;
  double start = 0.0;
  double end = 0.0;
  std::optional<double> scale;
  std::optional<std::uint64_t> dimension;
  std::uint32_t modulus = 2;
  std::optional<std::string> zigzag;
  std::uint64_t max_artifact_bytes = bytes::default_max_bytes;
};

Table kinetic_table();
std::expected<KineticCli, ExtractError> extract_kinetic(Matches& matches);
std::expected<KineticCli, ParseOutcome> parse_kinetic(std::span<const std::string> argv);
// The input; the zigzag.
RunFiles kinetic_files(const KineticCli& cli);

}  // namespace kyven::cli::args
