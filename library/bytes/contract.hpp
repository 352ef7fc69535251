#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "bytes/model.hpp"

// What every binary format of the system offers, written once so that a new
// format is one more type that meets it. Each family states it beside its
// model with a static_assert.
namespace kyven::bytes {

// The largest artifact a family encodes or decodes when its caller sets no
// other limit: 1 GiB.
inline constexpr std::uint64_t default_max_bytes = std::uint64_t{1} << 30;

// The limits of a writer that sets none of its own: what it writes falls
// under the limits of whatever holds it.
struct NoLimits {
  friend bool operator==(NoLimits, NoLimits) = default;
};

// An std::expected holding Value, over any family's error.
template <class Result, class Value>
concept ExpectedOf = requires(const Result& result) {
  typename Result::error_type;
  { result.has_value() } -> std::same_as<bool>;
} && std::same_as<typename Result::value_type, Value>;

// A binary format: its artifact type names
//   Artifact::Limits    what bounds its encoding and its decoding,
//   Artifact::envelope  the magic, version and codec that open its bytes.
template <class Artifact>
concept Format = requires {
  typename Artifact::Limits;
  { Artifact::envelope } -> std::convertible_to<Envelope>;
};

// A format this system writes gives
//   artifact.encode(limits)  its bytes, or the family's error.
template <class Artifact>
concept Encodes = Format<Artifact> && requires(const Artifact& artifact,
                                               const typename Artifact::Limits& limits) {
  { artifact.encode(limits) } -> ExpectedOf<std::vector<std::uint8_t>>;
};

// A format this system reads gives
//   Artifact::decode(bytes, limits)  the artifact, or the family's error.
// A format the system only writes keeps its decoder with its tests, and one
// it only reads its encoder.
template <class Artifact>
concept Decodes = Format<Artifact> && requires(std::span<const std::uint8_t> bytes,
                                               const typename Artifact::Limits& limits) {
  { Artifact::decode(bytes, limits) } -> ExpectedOf<Artifact>;
};

}  // namespace kyven::bytes
