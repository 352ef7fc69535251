#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/model.hpp"
#include "coverage/geometry/model.hpp"
#include "coverage/model.hpp"

// The planar coordinate files of `kyven cover`: one point file per state,
// checked against the instance they are to be bound to.
namespace kyven::cli::coverage_geometry {

// None without paths; otherwise one file per state, each point two finite
// coordinates (a zero kept as positive zero), then the whole geometry
// checked against the instance.
Result<std::optional<::kyven::coverage::geometry::CoverageGeometry>> read_coverage_geometry(
    std::span<const std::string> paths,
    const ::kyven::coverage::CoverageSpecification& instance, std::uint64_t threads);

}  // namespace kyven::cli::coverage_geometry
