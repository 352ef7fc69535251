#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/float_text.hpp"

// The bottom of the library, which every module uses. Here: the
// library-wide error (Error, Result) and the family errors with their
// prefixes, bars and the diagram in canonical order, the run configuration
// with the names users type for its values, and the threshold and collapse
// combination rules. One concern per header besides:
//   core/float_text.hpp  the float text of messages, diagrams and reports
//   core/order.hpp       the total order of floats and bit equality
//   core/checked.hpp     count arithmetic that reports overflow
//   core/memory.hpp      the memory gate of input-sized allocations
//   core/pool.hpp        the worker pool of one call
//   core/cancel.hpp      stopping a call on request; core/stop.hpp ends it
//                        from deep loops and turns it back into a Result
//   core/phase.hpp       where a run's time goes, for the benchmarks
//   core/revision.hpp    the release and the source revision
//   core/overloaded.hpp  the cases of a visit over a variant
// No format and no limits of its own: each family brings its error tag and
// its limits.
namespace kyven::core::model {

// The kind's position is its code.
enum class ErrorKind : std::uint8_t {
  InvalidDistance = 0,
  InvalidInput = 1,
  IndexOverflow = 2,
  Io = 3,
};

// The library-wide error. It owns its message; the display text puts the
// message (or the vertex count and dimension) into the kind's template.
class Error {
 public:
  static Error invalid_distance(std::string message) {
    return Error(ErrorKind::InvalidDistance, std::move(message));
  }
  static Error invalid_input(std::string message) {
    return Error(ErrorKind::InvalidInput, std::move(message));
  }
  static Error io(std::string message) { return Error(ErrorKind::Io, std::move(message)); }
  static Error index_overflow(std::uint64_t n, std::uint64_t dim) {
    Error error(ErrorKind::IndexOverflow, {});
    error.n_ = n;
    error.dim_ = dim;
    return error;
  }

  template <class... Args>
  static Error invalid_input(fmt::format_string<Args...> format, Args&&... args) {
    return invalid_input(fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  static Error invalid_distance(fmt::format_string<Args...> format, Args&&... args) {
    return invalid_distance(fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  static Error io(fmt::format_string<Args...> format, Args&&... args) {
    return io(fmt::format(format, std::forward<Args>(args)...));
  }

  ErrorKind kind() const { return kind_; }
  // Empty for IndexOverflow.
  const std::string& message() const { return message_; }
  std::uint64_t vertex_count() const { return n_; }
  std::uint64_t dimension() const { return dim_; }

  // "invalid input: {}" and the other templates of the kinds.
  std::string display() const;
  // The kind's name with its payload, used inside internal consistency
  // messages: InvalidInput("text"), IndexOverflow { n: 5, dim: 2 }.
  std::string diagnostic() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind_;
  std::string message_;
  std::uint64_t n_ = 0;
  std::uint64_t dim_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

// The error of one library family (filtered complexes, certificates, atlas
// artifacts, ...): a single message whose display puts the family's prefix in
// front. A family is a tag type with `static constexpr std::string_view
// prefix`, such as "filtered complex: ".
template <class Family>
struct FamilyError {
  std::string message;

  std::string display() const { return std::string(Family::prefix) + message; }
  // Where a family error leaves its family it becomes InvalidInput with the
  // prefix, always the same way.
  Error to_error() const { return Error::invalid_input(display()); }
  // A library error met inside the family (the engine's, a stop of the
  // call) keeps its display text as the family's message.
  static FamilyError from_error(const Error& error) { return FamilyError{error.display()}; }

  friend bool operator==(const FamilyError&, const FamilyError&) = default;
};

// A family's failure with its formatted message, as the error side of any
// std::expected over the family's error.
template <class Family, class... Args>
std::unexpected<FamilyError<Family>> family_failure(fmt::format_string<Args...> format,
                                                    Args&&... args) {
  return std::unexpected<FamilyError<Family>>(
      FamilyError<Family>{fmt::format(format, std::forward<Args>(args)...)});
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// One persistence interval; death is +infinity for an essential class.
struct Bar {
  std::uint64_t dim;
  double birth;
  double death;

  friend bool operator==(const Bar&, const Bar&) = default;
};

// Bar { dim: 1, birth: 0.5, death: inf }, for cross-check messages.
std::string debug_text(const Bar& bar);
std::string debug_text(const std::vector<Bar>& bars);

// Dimension ascending, then birth, then death, floats in the total order.
struct CanonicalBarOrder {
  bool operator()(const Bar& a, const Bar& b) const;
};

using Diagram = std::vector<Bar>;

// Sorts stably into the canonical order.
void canonicalize(Diagram& diagram);

enum class CollapseObjective : std::uint8_t { H1 = 0, H2 = 1 };
enum class EngineChoice : std::uint8_t { Auto = 0, Dense = 1, Sparse = 2 };
enum class DenseStorage : std::uint8_t { Auto = 0, Compact = 1, Square = 2 };
enum class FactorizationMode : std::uint8_t { Auto = 0, Off = 1, Force = 2 };
enum class CollapseSchedule : std::uint8_t { Serial = 0, Ordered = 1, Rounds = 2, Adaptive = 3 };

// The names users give the values of an enumeration, in enumerator order
// (each enumerator's position is its code). The command line's options and
// the Python functions' option texts accept exactly these, byte for byte.
template <class E>
struct ValueNames;

template <>
struct ValueNames<CollapseObjective> {
  static constexpr std::array<std::string_view, 2> names{"h1", "h2"};
};
template <>
struct ValueNames<EngineChoice> {
  static constexpr std::array<std::string_view, 3> names{"auto", "dense", "sparse"};
};
template <>
struct ValueNames<DenseStorage> {
  static constexpr std::array<std::string_view, 3> names{"auto", "compact", "square"};
};
template <>
struct ValueNames<FactorizationMode> {
  static constexpr std::array<std::string_view, 3> names{"auto", "off", "force"};
};
template <>
struct ValueNames<CollapseSchedule> {
  static constexpr std::array<std::string_view, 4> names{"serial", "ordered", "rounds",
                                                         "adaptive"};
};

template <class E>
concept ValueEnum = requires { ValueNames<E>::names; };

template <ValueEnum E>
constexpr std::string_view value_name(E value) {
  return ValueNames<E>::names[static_cast<std::size_t>(value)];
}

// The value whose name equals text exactly; no case folding, trimming or
// prefixes.
template <ValueEnum E>
constexpr std::optional<E> value_named(std::string_view text) {
  for (std::size_t k = 0; k < ValueNames<E>::names.size(); ++k) {
    if (ValueNames<E>::names[k] == text) {
      return static_cast<E>(k);
    }
  }
  return std::nullopt;
}

// The threshold rule of every run: a given threshold is non-negative, NaN
// refused ("threshold must be non-negative, got {}").
Result<void> check_threshold(std::optional<double> threshold);

// A requested thread count as every run reads it: 0 is taken as 1.
constexpr std::uint64_t thread_count(std::uint64_t requested) {
  return requested == 0 ? 1 : requested;
}

// The run configuration, passed by reference to every persistence run. A run
// that needs a variant makes a modified copy.
struct RipsParameters {
  std::optional<double> threshold;
  std::optional<std::uint64_t> collapse_work_limit;
  CollapseObjective collapse_objective = CollapseObjective::H2;
  std::uint64_t max_dim = 1;
  std::uint64_t threads = 1;
  std::uint32_t modulus = 2;
  bool emergent_pairs = true;
  bool apparent_pairs = true;
  bool clearing = true;
  bool adjacency_rows = true;
  bool collapse_edges = false;
  EngineChoice engine = EngineChoice::Auto;
  DenseStorage dense_storage = DenseStorage::Auto;
  FactorizationMode factorization = FactorizationMode::Off;
  CollapseSchedule collapse_schedule = CollapseSchedule::Serial;
};

// The collapse settings a caller chose, beside whether the collapse runs at
// all; a setting not chosen keeps its default.
struct CollapseChoices {
  bool collapse_edges = false;
  std::optional<CollapseSchedule> schedule;
  bool objective = false;
  bool work_limit = false;
};

// The first combination rule that chosen collapse settings break. The rules,
// in order: every collapse setting needs the collapse itself; the objective
// and the work limit steer only the adaptive schedule, so they need it. Each
// front end words its own refusal.
enum class CollapseConflict : std::uint8_t { None, SettingsWithoutCollapse, AdaptiveOnly };

CollapseConflict collapse_conflict(const CollapseChoices& choices);

}  // namespace kyven::core::model

namespace kyven {
using core::model::Error;
using core::model::Result;
using core::model::fail;
}  // namespace kyven
