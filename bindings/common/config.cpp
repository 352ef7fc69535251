/*
 * Builds the parameter lists of signatures that take run settings, and turns the converted options
 * into the parameters of a computation. The two list builders share one tail of settings, so these
 * have the same order and default texts in both. params parses the text choices, refuses collapse
 * settings that contradict each other and only then fills in the record; a refusal comes back as a
 * Failure value.
 */
#include "common/config.hpp"

#include <utility>

#include <fmt/format.h>

namespace kyven::bindings::common::config {

using core::model::CollapseObjective;
using core::model::CollapseSchedule;
using core::model::FactorizationMode;

namespace {

// Bound::convert_fields matches a record's fields to parameters by position, so moving an entry
// here changes which field its argument reaches. The defaults are texts, with string quotes
// included; Bound leaves the field of an omitted argument alone and does not read them.
void append_settings(std::vector<arguments::Parameter>& parameters) {
  parameters.insert(parameters.end(), {
                                          {"modulus", "2"},
                                          {"threads", "1"},
                                          {"factorization", "\"off\""},
                                          {"collapse_edges", "False"},
                                          {"collapse_schedule", "\"serial\""},
                                          {"collapse_objective", "\"h2\""},
                                          {"collapse_work_limit", "None"},
                                      });
}

}  // namespace

// One input gives 10 parameters: the input, max_dim, threshold and the seven settings.
std::vector<arguments::Parameter> with_run_options(
    std::initializer_list<arguments::Parameter> inputs) {
  std::vector<arguments::Parameter> parameters(inputs);
  parameters.insert(parameters.end(), {{"max_dim", "1"}, {"threshold", "None"}});
  append_settings(parameters);
  return parameters;
}

// The same without max_dim and threshold, so one input gives 8 parameters.
std::vector<arguments::Parameter> with_settings(
    std::initializer_list<arguments::Parameter> inputs) {
  std::vector<arguments::Parameter> parameters(inputs);
  append_settings(parameters);
  return parameters;
}

Outcome<CollapseObjective> parse_collapse_objective(std::string_view text) {
  if (auto objective = core::model::value_named<CollapseObjective>(text)) {
    return *objective;
  }
  return std::unexpected(
      Failure::value_error(fmt::format("collapse_objective must be h1 or h2, not {}", text)));
}

Outcome<RipsParameters> params(const RunOptions& options) {
  auto factorization = core::model::value_named<FactorizationMode>(options.factorization);
  if (!factorization) {
    return std::unexpected(Failure::value_error(fmt::format(
        "factorization must be auto, off, or force, not {}", options.factorization)));
  }
  auto schedule = core::model::value_named<CollapseSchedule>(options.collapse_schedule);
  if (!schedule) {
    return std::unexpected(Failure::value_error(
        fmt::format("collapse_schedule must be serial, ordered, rounds, or adaptive, not {}",
                    options.collapse_schedule)));
  }
  // A text equal to the default of an omitted argument counts as not chosen.
  const RunOptions omitted;
  // An explicit None for collapse_work_limit counts as not chosen too. The objective only has to
  // differ from the default here; its spelling is checked after the conflicts, so a conflict is
  // reported ahead of an unknown objective.
  const core::model::CollapseChoices choices{
      options.collapse_edges,
      options.collapse_schedule == omitted.collapse_schedule ? std::nullopt : schedule,
      options.collapse_objective != omitted.collapse_objective,
      options.collapse_work_limit.has_value()};
  switch (core::model::collapse_conflict(choices)) {
    case core::model::CollapseConflict::SettingsWithoutCollapse:
      return std::unexpected(
          Failure::value_error("collapse settings require collapse_edges=True"));
    case core::model::CollapseConflict::AdaptiveOnly:
      return std::unexpected(Failure::value_error(
          "collapse_objective and collapse_work_limit require collapse_schedule='adaptive'"));
    case core::model::CollapseConflict::None:
      break;
  }
  auto objective = parse_collapse_objective(options.collapse_objective);
  if (!objective) {
    // The error is moved into a new unexpected because the two Outcomes hold different value
    // types.
    return std::unexpected(std::move(objective.error()));
  }

  RipsParameters parameters;
  parameters.threshold = options.threshold;
  parameters.max_dim = options.max_dim;
  parameters.threads = core::model::thread_count(options.threads);
  parameters.modulus = options.modulus;
  // These four switches are on for every call; no option reaches them, nor the engine and dense
  // storage choices below.
  parameters.emergent_pairs = true;
  parameters.apparent_pairs = true;
  parameters.clearing = true;
  parameters.adjacency_rows = true;
  parameters.collapse_edges = options.collapse_edges;
  parameters.engine = core::model::EngineChoice::Auto;
  parameters.dense_storage = core::model::DenseStorage::Auto;
  // The parsed choices can be dereferenced here because each empty or failed one has already
  // returned above.
  parameters.factorization = *factorization;
  parameters.collapse_schedule = *schedule;
  parameters.collapse_objective = *objective;
  parameters.collapse_work_limit = options.collapse_work_limit;
  return parameters;
}

// Whatever the kind of Error, the caller gets a value error carrying its display text.
Failure to_err(Error error) { return Failure::value_error(error.display()); }

}  // namespace kyven::bindings::common::config
