#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/args/enums.hpp"

// An option table: what one command of the program accepts, declared as data
// and read by the one parser every command shares.
namespace kyven::cli::args {

// How a row's words become values.
enum class Kind : std::uint8_t {
  Path,     // any non-empty word, unchanged: operating-system bytes
  Count,    // unsigned 64-bit decimal
  Modulus,  // signed 64-bit decimal that must lie in 0..=4294967295
  Real,     // 64-bit float
  Text,     // any UTF-8 word
  Choice,   // one of the row's value names, exactly
  Flag,     // no value: present or not
};

// How many occurrences a row takes and how their values are collected.
enum class Multiplicity : std::uint8_t {
  One,       // at most once, one value
  List,      // any number of occurrences, values split at ","
  Repeated,  // any number of occurrences, one value each
  Group,     // any number of occurrences, one value per value name each
};

struct Row {
  std::string id;
  std::string long_name;  // empty for a positional argument
  std::vector<std::string> value_names;
  Kind kind = Kind::Flag;
  std::span<const std::string_view> choices;
  Multiplicity multiplicity = Multiplicity::One;
  bool required = false;
  std::optional<std::string> default_text;
  bool hidden = false;
  std::string help;
  // The ids of the rows that must be given whenever this one is.
  std::vector<std::string> requires_rows;

  bool positional() const { return long_name.empty(); }
  bool takes_value() const { return kind != Kind::Flag; }
  std::size_t values_per_occurrence() const {
    return multiplicity == Multiplicity::Group ? value_names.size() : 1;
  }

  // Positionals take their place from their order among the table's
  // positional rows; only the last may be Repeated.
  static Row positional_argument(std::string id, std::string value_name, Kind kind) {
    Row row;
    row.id = std::move(id);
    row.value_names.push_back(std::move(value_name));
    row.kind = kind;
    return row;
  }
  static Row option(std::string id, std::string long_name, std::string value_name, Kind kind) {
    Row row;
    row.id = std::move(id);
    row.long_name = std::move(long_name);
    row.value_names.push_back(std::move(value_name));
    row.kind = kind;
    return row;
  }
  template <ValueEnum E>
  static Row choice(std::string id, std::string long_name, std::string value_name) {
    Row row = option(std::move(id), std::move(long_name), std::move(value_name), Kind::Choice);
    row.choices = ValueNames<E>::names;
    return row;
  }
  static Row flag(std::string id, std::string long_name) {
    Row row;
    row.id = std::move(id);
    row.long_name = std::move(long_name);
    return row;
  }
  // An option that takes one value per name at each occurrence.
  static Row group(std::string id, std::string long_name, std::vector<std::string> value_names,
                   Kind kind) {
    Row row;
    row.id = std::move(id);
    row.long_name = std::move(long_name);
    row.value_names = std::move(value_names);
    row.kind = kind;
    row.multiplicity = Multiplicity::Group;
    return row;
  }

  Row with_help(std::string text) && {
    help = std::move(text);
    return std::move(*this);
  }
  Row with_default(std::string text) && {
    default_text = std::move(text);
    return std::move(*this);
  }
  Row as_required() && {
    required = true;
    return std::move(*this);
  }
  // Each call adds one row to those this one requires.
  Row requiring(std::string id) && {
    requires_rows.push_back(std::move(id));
    return std::move(*this);
  }
  Row as_hidden() && {
    hidden = true;
    return std::move(*this);
  }
  Row as_list() && {
    multiplicity = Multiplicity::List;
    return std::move(*this);
  }
  Row as_repeated() && {
    multiplicity = Multiplicity::Repeated;
    return std::move(*this);
  }
};

struct Table {
  // "kyven", or "kyven {subcommand}"; shown by --version.
  std::string name;
  std::string about;
  std::string after_help;
  std::string version;
  std::vector<Row> rows;
};

}  // namespace kyven::cli::args
