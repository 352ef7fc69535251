#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/args/table.hpp"

// The option parser shared by every command: long options only (no
// abbreviation), "--name value" or "--name=value", a value beginning with "-"
// only when attached, built-in -h/--help and -V/--version, and usage errors
// laid out the way users of common command-line tools know them.
namespace kyven::cli::args {

// The package version, the source revision and the build profile:
// "0.8.0 (1a2b3c4d5e6f, release)".
std::string version_string();

// The position of an enumerated value in its row's value names.
struct Choice {
  std::size_t index;
  friend bool operator==(Choice, Choice) = default;
};

// Path and Text rows give strings, Count gives uint64_t, Modulus uint32_t,
// Real double, Choice Choice and Flag bool.
using Value = std::variant<bool, std::string, std::uint64_t, std::uint32_t, double, Choice>;

// The values of one successful parse, by row id: every occurrence's values in
// command-line order, a default converted like a given value, false for an
// absent flag; no entry for an absent row without a default.
class Matches {
 public:
  // Takes the values stored under id out of the matches.
  std::optional<std::vector<Value>> remove(std::string_view id);

  void insert(std::string id, std::vector<Value> values) {
    entries_.emplace_back(std::move(id), std::move(values));
  }

 private:
  std::vector<std::pair<std::string, std::vector<Value>>> entries_;
};

// Why a parse did not give matches: a help or version request (standard
// output, status 0) or a usage error (standard error, status 2), with the
// whole text to print.
struct ParseOutcome {
  enum class Kind : std::uint8_t { Help, Version, Error };

  Kind kind;
  std::string text;

  bool is_request() const { return kind != Kind::Error; }
  int status() const { return is_request() ? 0 : 2; }
};

using Parsed = std::expected<Matches, ParseOutcome>;

// argv[0] is the program name: its last path component is shown in usage
// lines (the table's name when there is none).
Parsed parse(const Table& table, std::span<const std::string> argv);

// A usage error found after parsing (a record that cannot be filled),
// rendered against the table like the parser's own errors.
ParseOutcome usage_error(const Table& table, std::span<const std::string> argv,
                         std::string_view message);

// The help text of a table, as -h and --help print it.
std::string help_text(const Table& table, std::span<const std::string> argv);

// The candidate most similar to given when its Jaro similarity is above 0.7;
// the earliest of equally similar ones.
std::optional<std::string_view> similar(std::string_view given,
                                        std::span<const std::string_view> candidates);

// Jaro similarity of two texts, compared by Unicode scalar values.
double jaro(std::string_view a, std::string_view b);

}  // namespace kyven::cli::args
