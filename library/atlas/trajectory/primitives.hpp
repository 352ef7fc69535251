#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "atlas/model.hpp"
#include "atlas/trajectory/model.hpp"
#include "bytes/reader.hpp"

// The fields of "KYVENTRC" over the shared bounded reader: the envelope, the
// family's wording and its optional fields.
namespace kyven::atlas::trajectory::primitives {

inline constexpr bytes::Envelope envelope{bytes::magic("KYVENTRC"), 1};

// The trajectory names an unknown scalar codec without its value.
inline constexpr bytes::ReaderWording wording{.scalar_codec = "unsupported scalar codec"};

template <class T>
std::unexpected<TrajectoryError> read_failure(bytes::ReadResult<T>&& failed) {
  return std::unexpected(bytes::family_error<TrajectoryTag>(std::move(failed.error())));
}

// A tag byte 0 or 1, then u < v when present.
TrajectoryResult<std::optional<EdgeKey>> optional_edge(bytes::ByteReader& reader);

// A tag byte 0 or 1, then a finite non-negative value other than -0.0.
TrajectoryResult<std::optional<double>> optional_scalar(bytes::ByteReader& reader);

}  // namespace kyven::atlas::trajectory::primitives
