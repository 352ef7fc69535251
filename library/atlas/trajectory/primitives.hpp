#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "atlas/model.hpp"
#include "atlas/trajectory/model.hpp"
#include "bytes/sections.hpp"

// The fields of "KYVENTRC" over the shared section reader: the family's
// wording and its optional fields.
namespace kyven::atlas::trajectory::primitives {

// The trajectory names an unknown scalar codec without its value.
inline constexpr bytes::ReaderWording wording{.scalar_codec = "unsupported scalar codec"};

// The trajectory family's section reader: a failed check ends the reading
// with a trajectory error.
using Sections = bytes::Sections<TrajectoryError>;

// A tag byte 0 or 1, then u < v when present.
std::optional<EdgeKey> optional_edge(Sections& in);

// A tag byte 0 or 1, then a finite non-negative value other than -0.0.
std::optional<double> optional_scalar(Sections& in);

}  // namespace kyven::atlas::trajectory::primitives
