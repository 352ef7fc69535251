#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/table.hpp"

// The texts the parser shows: argument displays, usage lines, help and the
// layout of usage errors.
namespace kyven::cli::args::render {

// The last path component of argv[0], or the table's name.
std::string bin_name(const Table& table, std::span<const std::string> argv);

// "--dim <D>", "--candidate <V> <COST> <STATES>", "--collapse-edges",
// "<INPUT>", "<SHARDS>...".
std::string display(const Row& row);

// "kyven [OPTIONS] --at <T> <INPUT> [OTHER]".
std::string usage(const Table& table, std::string_view bin);

// The usage of a missing-argument error: only the rows that are required or
// were given (used[k] for rows[k]), without [OPTIONS].
std::string usage_of(const Table& table, std::string_view bin, const std::vector<bool>& used);

std::string help(const Table& table, std::string_view bin);

// "error: {message}", the tips, the usage line when given, and the pointer
// to --help.
std::string error(std::string_view message, const std::vector<std::string>& tips,
                  const std::optional<std::string>& usage_line);

// "[possible values: a, b, c]".
std::string possible_values(const Row& row);

}  // namespace kyven::cli::args::render
