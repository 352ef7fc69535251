#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The closed value sets of the command line's options. Each enumerator's
// position is its code, and its one value name is what users type; the same
// ordered list serves for parsing, for the possible values shown in help and
// errors, and for the mapping onto the run configuration.
namespace kyven::cli::args {

enum class InputFormat : std::uint8_t { PointCloud = 0, LowerDistance = 1, Sparse = 2 };
enum class EngineArg : std::uint8_t { Auto = 0, Dense = 1, Sparse = 2 };
enum class StorageArg : std::uint8_t { Auto = 0, Compact = 1, Square = 2 };
enum class FactorizationArg : std::uint8_t { Auto = 0, Off = 1, Force = 2 };
enum class Schedule : std::uint8_t { Serial = 0, Ordered = 1, Rounds = 2, Adaptive = 3 };
enum class ObjectiveArg : std::uint8_t { H1 = 0, H2 = 1 };
enum class DiagramFormat : std::uint8_t { Ripser = 0, Csv = 1 };

// The value names of an enumeration, in enumerator order.
template <class E>
struct ValueNames;

template <>
struct ValueNames<InputFormat> {
  static constexpr std::array<std::string_view, 3> names{"point-cloud", "lower-distance",
                                                         "sparse"};
};
template <>
struct ValueNames<EngineArg> {
  static constexpr std::array<std::string_view, 3> names{"auto", "dense", "sparse"};
};
template <>
struct ValueNames<StorageArg> {
  static constexpr std::array<std::string_view, 3> names{"auto", "compact", "square"};
};
template <>
struct ValueNames<FactorizationArg> {
  static constexpr std::array<std::string_view, 3> names{"auto", "off", "force"};
};
template <>
struct ValueNames<Schedule> {
  static constexpr std::array<std::string_view, 4> names{"serial", "ordered", "rounds",
                                                         "adaptive"};
};
template <>
struct ValueNames<ObjectiveArg> {
  static constexpr std::array<std::string_view, 2> names{"h1", "h2"};
};
template <>
struct ValueNames<DiagramFormat> {
  static constexpr std::array<std::string_view, 2> names{"ripser", "csv"};
};

template <class E>
concept ValueEnum = requires { ValueNames<E>::names; };

template <ValueEnum E>
constexpr std::string_view value_name(E value) {
  return ValueNames<E>::names[static_cast<std::size_t>(value)];
}

}  // namespace kyven::cli::args
