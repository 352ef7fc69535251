/*
 * Reads the planar sensor positions for the finite coverage command and returns them only once the
 * whole set has been verified against the instance. read_state turns one file into pairs of finite
 * numbers; read_coverage_geometry matches files to states by their order and runs the
 * verification. Having no files is a success without a geometry, not an error.
 */
#include "cli/coverage_geometry.hpp"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "cli/coverage.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "files/path.hpp"
#include "io/points.hpp"

namespace kyven::cli::coverage_geometry {

namespace {

using ::kyven::coverage::geometry::CoverageGeometry;
using ::kyven::coverage::geometry::geometry_error;
using ::kyven::coverage::geometry::PlanarPoint;

Result<std::vector<PlanarPoint>> read_state(const std::string& path, std::uint64_t threads) {
  auto cloud = io::points::read_point_cloud(path, threads);
  if (!cloud) {
    return fail(std::move(cloud.error()));
  }
  // The first point that is not a pair: the first point itself, or the
  // first whose length differs from it.
  std::optional<std::uint64_t> length;
  // An empty cloud passes, with no points. Lengths 3, 2 report 3 from the first point; lengths 2,
  // 2, 3 report 3 from the mismatch.
  if (!cloud->empty() && cloud->dimension() != 2) {
    length = cloud->dimension();
  } else if (cloud->mismatch()) {
    length = cloud->mismatch()->second;
  }
  if (length) {
    return fail(Error::invalid_input("{} has a point with {} coordinates instead of 2",
                                     files::display_name(path), *length));
  }
  if (auto room = core::memory::check_allocation(cloud->size(), sizeof(PlanarPoint),
                                                 "planar coordinates");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<PlanarPoint> points;
  points.reserve(cloud->size());
  for (std::uint64_t k = 0; k < cloud->size(); ++k) {
    // Also true for k = 0, so even a short file asks once whether to stop.
    if (k % 65536 == 0) {
      if (auto going = core::cancel::check(); !going) {
        return fail(std::move(going.error()));
      }
    }
    // Both indexes exist because points of any other length were refused above.
    const double x = (*cloud)[k][0];
    const double y = (*cloud)[k][1];
    if (!std::isfinite(x) || !std::isfinite(y)) {
      return fail(geometry_error("planar coordinates must be finite"));
    }
    // Adding zero turns a negative zero positive and leaves the rest alone.
    points.push_back({x + 0.0, y + 0.0});
  }
  return points;
}

}  // namespace

Result<std::optional<CoverageGeometry>> read_coverage_geometry(
    std::span<const std::string> paths,
    const ::kyven::coverage::CoverageSpecification& instance, std::uint64_t threads) {
  if (paths.empty()) {
    return std::optional<CoverageGeometry>();
  }
  const std::uint64_t states = instance.states.size();
  // Counted before any file is opened: 2 files for 3 states are refused.
  if (paths.size() != states) {
    return fail(Error::invalid_input(
        "--coordinates needs one file per state, got {} files for {} states", paths.size(),
        states));
  }
  CoverageGeometry geometry;
  geometry.states.reserve(paths.size());
  for (const std::string& path : paths) {
    auto points = read_state(path, threads);
    if (!points) {
      return fail(std::move(points.error()));
    }
    geometry.states.push_back(std::move(*points));
  }
  // read_state knows nothing of the instance, so points that do not fit their state can only be
  // caught here.
  if (auto verified =
          CoverageGeometry::verify(geometry, instance, coverage::geometry_limits);
      !verified) {
    return fail(std::move(verified.error()));
  }
  return std::optional<CoverageGeometry>(std::move(geometry));
}

}  // namespace kyven::cli::coverage_geometry
