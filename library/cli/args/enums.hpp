#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/model.hpp"

// The closed value sets of the command line's options. Each enumerator's
// position is its code, and its one value name is what users type; the same
// ordered list serves for parsing, for the possible values shown in help and
// errors, and for the mapping onto the run configuration. The values that
// configure a run are the run configuration's own enumerations, names
// included.
namespace kyven::cli::args {

enum class InputFormat : std::uint8_t { PointCloud = 0, LowerDistance = 1, Sparse = 2 };
enum class DiagramFormat : std::uint8_t { Ripser = 0, Csv = 1 };
// The schedules and scores of `kyven collapse-portfolio`.
enum class CandidateArg : std::uint8_t { Serial = 0, Rounds = 1, Adaptive = 2 };
enum class ScoreArg : std::uint8_t { Edges = 0, Columns = 1 };

using EngineArg = core::model::EngineChoice;
using StorageArg = core::model::DenseStorage;
using FactorizationArg = core::model::FactorizationMode;
using Schedule = core::model::CollapseSchedule;
using ObjectiveArg = core::model::CollapseObjective;

using core::model::ValueEnum;
using core::model::ValueNames;
using core::model::value_name;

}  // namespace kyven::cli::args

namespace kyven::core::model {

template <>
struct ValueNames<cli::args::InputFormat> {
  static constexpr std::array<std::string_view, 3> names{"point-cloud", "lower-distance",
                                                         "sparse"};
};
template <>
struct ValueNames<cli::args::DiagramFormat> {
  static constexpr std::array<std::string_view, 2> names{"ripser", "csv"};
};
template <>
struct ValueNames<cli::args::CandidateArg> {
  static constexpr std::array<std::string_view, 3> names{"serial", "rounds", "adaptive"};
};
template <>
struct ValueNames<cli::args::ScoreArg> {
  static constexpr std::array<std::string_view, 2> names{"edges", "columns"};
};

}  // namespace kyven::core::model
