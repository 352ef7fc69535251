#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/failure.hpp"
#include "common/signature.hpp"
#include "core/model.hpp"

// The run options every persistence binding takes, their mapping onto the
// library's run configuration, and the mapping of library errors onto Python
// exceptions. Nothing here touches a Python object: it all runs with the
// interpreter lock released, and failures are Failure values the caller
// raises once the lock is back.
namespace kyven::bindings::common::config {

using core::model::RipsParameters;

// The nine options as converted from Python, with the defaults of an omitted
// argument; fields in parameter order.
struct RunOptions {
  std::uint64_t max_dim = 1;
  std::optional<double> threshold;
  std::uint32_t modulus = 2;
  std::uint64_t threads = 1;
  std::string factorization = "off";
  bool collapse_edges = false;
  std::string collapse_schedule = "serial";
  std::string collapse_objective = "h2";
  std::optional<std::uint64_t> collapse_work_limit;

  // Calls each on every field in parameter order until one returns false.
  template <class Each>
  bool visit(Each&& each) {
    return each(max_dim) && each(threshold) && visit_settings(each);
  }

  // The same from modulus on: the settings of the atlases, which fix max_dim
  // and take their threshold as an input of their own.
  template <class Each>
  bool visit_settings(Each&& each) {
    return each(modulus) && each(threads) && each(factorization) && each(collapse_edges) &&
           each(collapse_schedule) && each(collapse_objective) && each(collapse_work_limit);
  }

  // The settings as a record of their own, for Bound::convert_fields.
  struct Settings {
    RunOptions& options;

    template <class Each>
    bool visit(Each&& each) {
      return options.visit_settings(each);
    }
  };
  Settings settings() { return Settings{*this}; }
};

// The input parameters followed by the nine options with their defaults as
// RunOptions sets them.
std::vector<arguments::Parameter> with_run_options(
    std::initializer_list<arguments::Parameter> inputs);

// The input parameters followed by the settings (the options from modulus
// on) with their defaults.
std::vector<arguments::Parameter> with_settings(
    std::initializer_list<arguments::Parameter> inputs);

// Checks the option texts and their combination and builds the run
// configuration: threads of 0 run as 1, the four reduction shortcuts on,
// engine and dense storage automatic.
Outcome<RipsParameters> params(const RunOptions& options);

// "h1" or "h2".
Outcome<core::model::CollapseObjective> parse_collapse_objective(std::string_view text);

// ValueError with the error's display text.
Failure to_err(Error error);

// A library result as an outcome: its value (nothing for a result without
// one), or ValueError with the error's display text.
template <class T>
Outcome<T> reported(Result<T> result) {
  if (!result) {
    return std::unexpected(to_err(std::move(result.error())));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// ValueError with the display text of a family's error (its prefix, then the
// message).
template <class Family>
Failure display_err(core::model::FamilyError<Family> error) {
  return Failure::value_error(error.display());
}

}  // namespace kyven::bindings::common::config
