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

// The options of `kyven verify-collapse INPUT ARTIFACT`.
namespace kyven::cli::args::verify {

// One field per option, in table order; the ids are the field names.
struct VerifyCli {
  std::string input;
  std::string artifact;
  std::optional<InputFormat> format;
  std::optional<double> threshold;
  std::uint64_t threads = 1;
  std::uint64_t max_artifact_bytes = 1073741824;
};

Table verify_table();

// Parses the subcommand's argument vector ("kyven verify-collapse" first);
// help, version and usage errors come back as the outcome.
std::expected<VerifyCli, ParseOutcome> parse_verify(std::span<const std::string> argv);

}  // namespace kyven::cli::args::verify
