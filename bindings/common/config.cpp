#include "common/config.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace kyven::bindings::common::config {

namespace {

using core::model::CollapseObjective;
using core::model::CollapseSchedule;
using core::model::FactorizationMode;

template <class Value, std::size_t N>
using Table = std::array<std::pair<std::string_view, Value>, N>;

// Option texts match byte for byte: no case folding, trimming or prefixes.
template <class Value, std::size_t N>
std::optional<Value> look_up(const Table<Value, N>& table, std::string_view text) {
  for (const auto& [name, value] : table) {
    if (name == text) {
      return value;
    }
  }
  return std::nullopt;
}

constexpr Table<FactorizationMode, 3> factorizations{{
    {"auto", FactorizationMode::Auto},
    {"off", FactorizationMode::Off},
    {"force", FactorizationMode::Force},
}};

constexpr Table<CollapseSchedule, 4> schedules{{
    {"serial", CollapseSchedule::Serial},
    {"ordered", CollapseSchedule::Ordered},
    {"rounds", CollapseSchedule::Rounds},
    {"adaptive", CollapseSchedule::Adaptive},
}};

constexpr Table<CollapseObjective, 2> objectives{{
    {"h1", CollapseObjective::H1},
    {"h2", CollapseObjective::H2},
}};

}  // namespace

std::vector<arguments::Parameter> with_run_options(
    std::initializer_list<arguments::Parameter> inputs) {
  std::vector<arguments::Parameter> parameters(inputs);
  parameters.insert(parameters.end(), {
                                          {"max_dim", "1"},
                                          {"threshold", "None"},
                                          {"modulus", "2"},
                                          {"threads", "1"},
                                          {"factorization", "\"off\""},
                                          {"collapse_edges", "False"},
                                          {"collapse_schedule", "\"serial\""},
                                          {"collapse_objective", "\"h2\""},
                                          {"collapse_work_limit", "None"},
                                      });
  return parameters;
}

Outcome<CollapseObjective> parse_collapse_objective(std::string_view text) {
  if (auto objective = look_up(objectives, text)) {
    return *objective;
  }
  return std::unexpected(
      Failure::value_error(fmt::format("collapse_objective must be h1 or h2, not {}", text)));
}

Outcome<RipsParameters> params(const RunOptions& options) {
  auto factorization = look_up(factorizations, options.factorization);
  if (!factorization) {
    return std::unexpected(Failure::value_error(fmt::format(
        "factorization must be auto, off, or force, not {}", options.factorization)));
  }
  auto schedule = look_up(schedules, options.collapse_schedule);
  if (!schedule) {
    return std::unexpected(Failure::value_error(
        fmt::format("collapse_schedule must be serial, ordered, rounds, or adaptive, not {}",
                    options.collapse_schedule)));
  }
  const bool objective_default = options.collapse_objective == "h2";
  const bool limit_default = !options.collapse_work_limit.has_value();
  if (!options.collapse_edges &&
      (*schedule != CollapseSchedule::Serial || !objective_default || !limit_default)) {
    return std::unexpected(Failure::value_error("collapse settings require collapse_edges=True"));
  }
  if (*schedule != CollapseSchedule::Adaptive && (!objective_default || !limit_default)) {
    return std::unexpected(Failure::value_error(
        "collapse_objective and collapse_work_limit require collapse_schedule='adaptive'"));
  }
  auto objective = parse_collapse_objective(options.collapse_objective);
  if (!objective) {
    return std::unexpected(std::move(objective.error()));
  }

  RipsParameters parameters;
  parameters.threshold = options.threshold;
  parameters.max_dim = options.max_dim;
  parameters.threads = options.threads == 0 ? 1 : options.threads;
  parameters.modulus = options.modulus;
  parameters.emergent_pairs = true;
  parameters.apparent_pairs = true;
  parameters.clearing = true;
  parameters.adjacency_rows = true;
  parameters.collapse_edges = options.collapse_edges;
  parameters.engine = core::model::EngineChoice::Auto;
  parameters.dense_storage = core::model::DenseStorage::Auto;
  parameters.factorization = *factorization;
  parameters.collapse_schedule = *schedule;
  parameters.collapse_objective = *objective;
  parameters.collapse_work_limit = options.collapse_work_limit;
  return parameters;
}

Failure to_err(Error error) { return Failure::value_error(error.display()); }

}  // namespace kyven::bindings::common::config
