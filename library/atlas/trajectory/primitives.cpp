#include "atlas/trajectory/primitives.hpp"

#include <cmath>

namespace kyven::atlas::trajectory::primitives {

TrajectoryResult<std::optional<EdgeKey>> optional_edge(bytes::ByteReader& reader) {
  auto tag = reader.u8();
  if (!tag) {
    return read_failure(std::move(tag));
  }
  if (*tag > 1) {
    return trajectory_failure("unknown optional-edge tag {}", *tag);
  }
  if (*tag == 0) {
    return std::optional<EdgeKey>();
  }
  auto u = reader.u64();
  if (!u) {
    return read_failure(std::move(u));
  }
  auto v = reader.u64();
  if (!v) {
    return read_failure(std::move(v));
  }
  if (*u >= *v) {
    return trajectory_failure("event edge is not in canonical endpoint order");
  }
  return std::optional<EdgeKey>(EdgeKey{*u, *v});
}

TrajectoryResult<std::optional<double>> optional_scalar(bytes::ByteReader& reader) {
  auto value = reader.optional_f64();
  if (!value) {
    return read_failure(std::move(value));
  }
  if (*value && (!std::isfinite(**value) || std::signbit(**value))) {
    return trajectory_failure("event scalar is not a canonical number");
  }
  return *value;
}

}  // namespace kyven::atlas::trajectory::primitives
