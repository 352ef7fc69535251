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

// The options of `kyven interface` and `kyven merge-interfaces`.
namespace kyven::cli::args {

// `kyven interface INPUT OUTPUT [options]`; one field per option, in table
// order.
struct InterfaceCli {
  std::string input;
  std::string output;
  std::optional<InputFormat> format;
  std::optional<double> threshold;
  std::uint64_t dim = 1;
  std::uint32_t modulus = 2;
  // Every --protect, in command-line order, repeats kept: the certificate
  // build judges them.
  std::vector<std::uint64_t> protected_vertices;
  std::uint64_t threads = 1;
};

Table interface_table();
std::expected<InterfaceCli, ExtractError> extract_interface(Matches& matches);
// argv is the subcommand's own vector: "kyven interface", then its words.
std::expected<InterfaceCli, ParseOutcome> parse_interface(std::span<const std::string> argv);
// The input; the output.
RunFiles interface_files(const InterfaceCli& cli);

// `kyven merge-interfaces STORE MANIFEST RESULT SHARDS... [options]`; one
// field per option, in table order.
struct MergeInterfacesCli {
  std::string store;
  std::string manifest;
  std::string result;
  // At least one, in fold order.
  std::vector<std::string> shards;
  // In command-line order, repeats kept: the store's commit judges them.
  std::vector<std::uint64_t> separator;
  std::vector<std::uint64_t> protected_vertices;
  std::uint64_t max_artifact_bytes = bytes::default_max_bytes;
};

Table merge_interfaces_table();
std::expected<MergeInterfacesCli, ParseOutcome> parse_merge_interfaces(
    std::span<const std::string> argv);
// The shards; the manifest, then the result.
RunFiles merge_interfaces_files(const MergeInterfacesCli& cli);

}  // namespace kyven::cli::args
