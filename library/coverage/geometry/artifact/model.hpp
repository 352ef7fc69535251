#pragma once

#include <cstdint>
#include <vector>

#include "bytes/model.hpp"
#include "coverage/geometry/model.hpp"
#include "coverage/synthesis/model.hpp"

// "KYVENGEO": a coverage synthesis result bound to the sensors' positions.
// It carries one point list per state and the whole "DURIZERI" of the
// result, and ends in the plain SHA-256 of everything before it. Building
// it proves that the positions make exactly the result's state graphs
// inside a simple fence polygon, so the plan holds in the plane. Written
// only; a separate checker reads it.
namespace kyven::coverage::geometry {

using synthesis::CoverageSynthesisArtifact;

struct GeometryBoundCoverageArtifact {
  CoverageSynthesisArtifact coverage;
  // One point list per state of coverage's instance, in state order.
  CoverageGeometry geometry;
  bytes::Digest digest{};

  // The coverage result verified, the geometry checked against its
  // instance, then the digest set.
  static Result<GeometryBoundCoverageArtifact> build(CoverageSynthesisArtifact coverage,
                                                     CoverageGeometry geometry,
                                                     const CoverageSynthesisLimits& limits,
                                                     const GeometryLimits& geometry_limits);

  // Both checks of build again, then the stored digest against the
  // recomputed one.
  static Result<void> verify(const GeometryBoundCoverageArtifact& artifact,
                             const CoverageSynthesisLimits& limits,
                             const GeometryLimits& geometry_limits);

  // Verified, then the payload and the stored digest, within max_bytes.
  Result<std::vector<std::uint8_t>> encode(const CoverageSynthesisLimits& limits,
                                           const GeometryLimits& geometry_limits,
                                           std::uint64_t max_bytes) const;

  // Everything before the digest; the nested "DURIZERI" is coverage's
  // encode, with its verification and byte limit.
  static Result<std::vector<std::uint8_t>> encode_payload(
      const GeometryBoundCoverageArtifact& artifact, const CoverageSynthesisLimits& limits);

  // The plain SHA-256 of the payload.
  static Result<bytes::Digest> compute_digest(const GeometryBoundCoverageArtifact& artifact,
                                              const CoverageSynthesisLimits& limits);

  friend bool operator==(const GeometryBoundCoverageArtifact&,
                         const GeometryBoundCoverageArtifact&) = default;
};

}  // namespace kyven::coverage::geometry
