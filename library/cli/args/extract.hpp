#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "cli/args/files.hpp"
#include "cli/args/parser.hpp"

// Typed extraction of a record from the parser's matches: each field takes
// the values stored under its id out of the matches.
namespace kyven::cli::args {

// A record that cannot be filled; the command renders it against its table
// (usage_error) like a parse error.
struct ExtractError {
  std::string message;
};

namespace detail {

template <class T>
std::expected<T, ExtractError> typed(const Value& value, std::string_view id) {
  if constexpr (std::is_enum_v<T>) {
    if (const auto* choice = std::get_if<Choice>(&value)) {
      return static_cast<T>(choice->index);
    }
  } else if (const auto* held = std::get_if<T>(&value)) {
    return *held;
  }
  // The table and the record disagree: a fault of the program, reported
  // rather than aborting the host process.
  return std::unexpected(
      ExtractError{fmt::format("the argument '{}' holds a value of another type", id)});
}

}  // namespace detail

// A field that is always present: required, defaulted or a flag.
template <class T>
std::expected<T, ExtractError> take_one(Matches& matches, std::string_view id) {
  auto values = matches.remove(id);
  if (!values || values->empty()) {
    return std::unexpected(ExtractError{
        fmt::format("the following required argument was not provided: {}", id)});
  }
  return detail::typed<T>(values->front(), id);
}

template <class T>
std::expected<std::optional<T>, ExtractError> take_optional(Matches& matches,
                                                            std::string_view id) {
  auto values = matches.remove(id);
  if (!values || values->empty()) {
    return std::optional<T>();
  }
  auto value = detail::typed<T>(values->front(), id);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return std::optional<T>(std::move(*value));
}

// Every value of a list, repeated or grouped row in command-line order; empty
// when the row was not given.
template <class T>
std::expected<std::vector<T>, ExtractError> take_all(Matches& matches, std::string_view id) {
  std::vector<T> result;
  auto values = matches.remove(id);
  if (!values) {
    return result;
  }
  for (const auto& value : *values) {
    auto typed = detail::typed<T>(value, id);
    if (!typed) {
      return std::unexpected(std::move(typed.error()));
    }
    result.push_back(std::move(*typed));
  }
  return result;
}

// Fills a record field by field in declaration order; the first field that
// fails stops the filling and is the error.
class RecordFiller {
 public:
  explicit RecordFiller(Matches& matches) : matches_(matches) {}

  template <class T>
  RecordFiller& one(T& field, std::string_view id) {
    return apply(take_one<T>(matches_, id), field);
  }
  template <class T>
  RecordFiller& optional(std::optional<T>& field, std::string_view id) {
    return apply(take_optional<T>(matches_, id), field);
  }
  template <class T>
  RecordFiller& all(std::vector<T>& field, std::string_view id) {
    return apply(take_all<T>(matches_, id), field);
  }

  std::expected<void, ExtractError> status() const {
    if (error_) {
      return std::unexpected(*error_);
    }
    return {};
  }

 private:
  template <class Taken, class Field>
  RecordFiller& apply(Taken taken, Field& field) {
    if (error_) {
      return *this;
    }
    if (!taken) {
      error_ = std::move(taken.error());
    } else {
      field = std::move(*taken);
    }
    return *this;
  }

  Matches& matches_;
  std::optional<ExtractError> error_;
};

// Parses argv with a command's table and fills its record; a record that
// cannot be filled is rendered against a fresh copy of the table, like a
// parse error.
//
// With run_files, the function that gives a record's RunFiles, an output
// that is the same file as an input or another output is such a usage error
// too.
template <class Record, auto make_table, auto extract, auto run_files = nullptr>
std::expected<Record, ParseOutcome> parse_record(std::span<const std::string> argv) {
  auto matches = parse(make_table(), argv);
  if (!matches) {
    return std::unexpected(std::move(matches.error()));
  }
  auto record = extract(*matches);
  if (!record) {
    return std::unexpected(usage_error(make_table(), argv, record.error().message));
  }
  if constexpr (!std::is_null_pointer_v<decltype(run_files)>) {
    if (auto clash = same_file_error(run_files(*record))) {
      return std::unexpected(usage_error(make_table(), argv, *clash));
    }
  }
  return std::move(*record);
}

}  // namespace kyven::cli::args
