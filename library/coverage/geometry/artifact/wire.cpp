/*
 * Turns a coverage result and its sensor positions into one byte string sealed by a hash, and
 * checks such a record again before it is written out. Building, verifying and encoding share one
 * path: the two parts are checked, the coverage result is serialised, the point lists are laid
 * around it and the payload is hashed. Building stores that hash, while verifying and encoding
 * compare it with the stored one. The payload and digest functions, called on their own, check the
 * coverage result but not the geometry.
 */
#include <array>
#include <utility>

#include "bytes/digest.hpp"
#include "bytes/writer.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "coverage/geometry/artifact/model.hpp"

// "KYVENGEO": magic, version, codec, the point lists, then the nested
// "DURIZERI" with its length, and the plain SHA-256 of all of it last.
namespace kyven::coverage::geometry {

namespace {

constexpr std::array<std::uint8_t, 8> magic{'K', 'Y', 'V', 'E', 'N', 'G', 'E', 'O'};
constexpr std::uint16_t version = 1;
constexpr std::uint8_t scalar_codec = 1;

// The payload around the nested bytes.
Result<std::vector<std::uint8_t>> write_payload(const CoverageGeometry& geometry,
                                                std::span<const std::uint8_t> nested) {
  // Magic, version and codec take 11 bytes, the state count and the nested length 8 each, so 27
  // bytes stand beside the nested ones. This sum must follow the writes below.
  std::uint64_t size = magic.size() + 2 + 1 + 8 + 8 + nested.size();
  for (const auto& state : geometry.states) {
    // A count and two 8-byte floats per point: a state of three points adds 8 + 48 = 56 bytes.
    size += 8 + 16 * state.size();
  }
  // Asked before the reserve, so that a size that is refused comes back as an error and not from
  // the allocation.
  if (auto room = core::memory::check_allocation(size, 1, "geometry-bound artifact"); !room) {
    return fail(std::move(room.error()));
  }
  bytes::ByteWriter out;
  out.reserve(size);
  out.raw(magic).u16(version).u8(scalar_codec);
  out.u64(geometry.states.size());
  for (const auto& state : geometry.states) {
    // The count ahead of the points is what marks where one state's list ends and the next begins.
    out.u64(state.size());
    for (const PlanarPoint point : state) {
      out.f64(point.x).f64(point.y);
    }
  }
  out.u64(nested.size());
  out.raw(nested);
  return std::move(out).take();
}

// The payload of a record whose coverage result is verified already.
Result<std::vector<std::uint8_t>> verified_payload(const GeometryBoundCoverageArtifact& artifact,
                                                   const CoverageSynthesisLimits& limits) {
  // Callers run verify_parts first, so the coverage result is not verified a second time here.
  auto nested = artifact.coverage.encode_verified(limits);
  if (!nested) {
    return fail(std::move(nested.error()));
  }
  return write_payload(artifact.geometry, *nested);
}

// Both checks of the record's parts, in their order.
Result<void> verify_parts(const CoverageSynthesisArtifact& coverage,
                          const CoverageGeometry& geometry, const CoverageSynthesisLimits& limits,
                          const GeometryLimits& geometry_limits) {
  // The coverage result goes first because the geometry is then measured against its instance.
  if (auto verified = CoverageSynthesisArtifact::verify(coverage, limits); !verified) {
    return verified;
  }
  return CoverageGeometry::verify(geometry, coverage.instance, geometry_limits);
}

// The verified record's payload, its digest recomputed and compared.
Result<std::vector<std::uint8_t>> checked_payload(const GeometryBoundCoverageArtifact& artifact,
                                                  const CoverageSynthesisLimits& limits,
                                                  const GeometryLimits& geometry_limits) {
  if (auto verified =
          verify_parts(artifact.coverage, artifact.geometry, limits, geometry_limits);
      !verified) {
    return fail(std::move(verified.error()));
  }
  auto payload = verified_payload(artifact, limits);
  if (!payload) {
    return payload;
  }
  // The digest is no part of the payload, so a changed stored digest shows up here as well as
  // changed contents.
  if (bytes::sha256(*payload) != artifact.digest) {
    return fail(geometry_error("geometry-bound artifact digest does not match"));
  }
  return payload;
}

}  // namespace

Result<GeometryBoundCoverageArtifact> GeometryBoundCoverageArtifact::build(
    CoverageSynthesisArtifact coverage, CoverageGeometry geometry,
    const CoverageSynthesisLimits& limits, const GeometryLimits& geometry_limits) {
  return core::stop::guard([&]() -> Result<GeometryBoundCoverageArtifact> {
    if (auto verified = verify_parts(coverage, geometry, limits, geometry_limits); !verified) {
      return fail(std::move(verified.error()));
    }
    // The parts are moved only after both checks have passed. The digest stays zero until the
    // payload, which does not contain it, has been hashed.
    GeometryBoundCoverageArtifact artifact{std::move(coverage), std::move(geometry), {}};
    auto payload = verified_payload(artifact, limits);
    if (!payload) {
      return fail(std::move(payload.error()));
    }
    artifact.digest = bytes::sha256(*payload);
    return artifact;
  });
}

Result<void> GeometryBoundCoverageArtifact::verify(const GeometryBoundCoverageArtifact& artifact,
                                                   const CoverageSynthesisLimits& limits,
                                                   const GeometryLimits& geometry_limits) {
  return core::stop::guard([&]() -> Result<void> {
    if (auto payload = checked_payload(artifact, limits, geometry_limits); !payload) {
      return fail(std::move(payload.error()));
    }
    return {};
  });
}

Result<std::vector<std::uint8_t>> GeometryBoundCoverageArtifact::encode(
    const CoverageSynthesisLimits& limits, const GeometryLimits& geometry_limits,
    std::uint64_t max_bytes) const {
  return core::stop::guard([&]() -> Result<std::vector<std::uint8_t>> {
    auto bytes = checked_payload(*this, limits, geometry_limits);
    if (!bytes) {
      return bytes;
    }
    // checked_payload has just matched this digest to these bytes, so the stored one can be
    // appended without hashing again.
    bytes->insert(bytes->end(), digest.bytes.begin(), digest.bytes.end());
    // The limit covers the whole record, digest included, and a record of exactly max_bytes
    // passes.
    if (bytes->size() > max_bytes) {
      return fail(geometry_error("geometry-bound artifact exceeds its byte limit"));
    }
    return bytes;
  });
}

Result<std::vector<std::uint8_t>> GeometryBoundCoverageArtifact::encode_payload(
    const GeometryBoundCoverageArtifact& artifact, const CoverageSynthesisLimits& limits) {
  return core::stop::guard([&]() -> Result<std::vector<std::uint8_t>> {
    // Unlike verified_payload, this cannot rely on an earlier check, so it takes the encode that
    // verifies.
    auto nested = artifact.coverage.encode(limits);
    if (!nested) {
      return fail(std::move(nested.error()));
    }
    return write_payload(artifact.geometry, *nested);
  });
}

// The stored digest is not read, so a record whose digest is unset or stale gives the same answer.
Result<bytes::Digest> GeometryBoundCoverageArtifact::compute_digest(
    const GeometryBoundCoverageArtifact& artifact, const CoverageSynthesisLimits& limits) {
  auto payload = encode_payload(artifact, limits);
  if (!payload) {
    return fail(std::move(payload.error()));
  }
  return bytes::sha256(*payload);
}

}  // namespace kyven::coverage::geometry
