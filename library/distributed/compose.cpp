/*
 * Helpers a commit calls around relative interface certificates: vertex lists are put in canonical
 * order, certificates are decoded, encoded, verified and glued, a job gets its identifier by
 * digest, and a progress record gets its last check. The functions share no state. The certificate
 * steps send their failures through certificate_failure, so a cancelled call reads as an
 * interruption and other failures carry one common prefix.
 */
#include "distributed/compose.hpp"

#include <algorithm>

#include "bytes/digest.hpp"
#include "core/cancel.hpp"

namespace kyven::distributed::compose {

namespace {

// A certificate step that stopped because the call was asked to stop says
// so as every other stop of the call does, not as a fault of a certificate.
std::unexpected<DistributedInterfaceError> certificate_failure(
    const certificate::CertificateError& error) {
  // The test looks at the call's cancellation state, not at the error itself, so a real
  // certificate fault that turns up after a stop was requested is also reported as an
  // interruption.
  if (core::cancel::requested()) {
    return std::unexpected(DistributedInterfaceError::from_error(core::cancel::interrupted()));
  }
  return distributed_failure("reduction certificate: {}", error.message);
}

}  // namespace

DistributedResult<std::vector<std::uint64_t>> canonical_vertices(
    std::span<const std::uint64_t> vertices) {
  std::vector<std::uint64_t> sorted(vertices.begin(), vertices.end());
  std::ranges::sort(sorted);
  // Sorting puts equal ids side by side, so comparing neighbours finds every duplicate: {7, 3, 7}
  // becomes {3, 7, 7} and is refused. An empty list passes and stays empty.
  if (std::ranges::adjacent_find(sorted) != sorted.end()) {
    return distributed_failure("vertex list contains a duplicate");
  }
  return sorted;
}

DistributedResult<RelativeInterfaceCertificate> decode_certificate(
    std::span<const std::uint8_t> bytes, const certificate::CertificateLimits& limits) {
  auto decoded = RelativeInterfaceCertificate::decode(bytes, limits);
  if (!decoded) {
    return certificate_failure(decoded.error());
  }
  return std::move(*decoded);
}

DistributedResult<std::vector<std::uint8_t>> encode_certificate(
    const RelativeInterfaceCertificate& certificate,
    const certificate::CertificateLimits& limits) {
  auto encoded = certificate.encode(limits);
  if (!encoded) {
    return certificate_failure(encoded.error());
  }
  return std::move(*encoded);
}

DistributedResult<RelativeInterfaceCertificate> compose_certificates(
    std::span<const RelativeInterfaceCertificate> parts,
    std::span<const std::uint64_t> protected_vertices,
    const certificate::CertificateLimits& limits) {
  // The first part that fails ends the loop, so its error is the one returned and nothing is
  // glued. With no parts the loop does nothing and compose_trusted decides the outcome.
  for (const RelativeInterfaceCertificate& part : parts) {
    if (auto verified = part.verify(limits); !verified) {
      return certificate_failure(verified.error());
    }
  }
  auto composed =
      RelativeInterfaceCertificate::compose_trusted(parts, protected_vertices, limits);
  if (!composed) {
    return certificate_failure(composed.error());
  }
  return std::move(*composed);
}

// The lists are hashed as given, without sorting, so callers must pass vertices already in
// canonical order to get the same identifier for the same job. Changing the tag, an integer width
// or the field order changes every identifier.
ArtifactId job_id(std::uint64_t dimension, std::uint32_t modulus,
                  std::span<const std::uint64_t> separator,
                  std::span<const std::uint64_t> protected_vertices,
                  std::span<const ArtifactId> shards) {
  bytes::DigestBuilder digest("kyven-distributed-interface-job-v1");
  // Each list is preceded by its length to keep its boundary in the digest. Without the lengths,
  // separator {1, 2} with protected {3} would feed the same numbers as {1} with {2, 3}.
  digest.u64(dimension).u32(modulus).u64(separator.size());
  for (std::uint64_t vertex : separator) {
    digest.u64(vertex);
  }
  digest.u64(protected_vertices.size());
  for (std::uint64_t vertex : protected_vertices) {
    digest.u64(vertex);
  }
  digest.u64(shards.size());
  for (const ArtifactId& shard : shards) {
    digest.digest(shard.digest);
  }
  return ArtifactId{std::move(digest).finish()};
}

DistributedResult<void> check_progress_shape(const FoldProgress& progress, std::uint64_t left) {
  // The order of the tests matters: back() is undefined on an empty vector, and it is reached only
  // once position equals the fold count and is at least 1. A record with position 0 and no folds
  // is refused before that.
  if (left != 0 || progress.position != progress.folds.size() || progress.position < 1 ||
      progress.folds.back() != progress.accumulated) {
    return distributed_failure("durable fold progress has an invalid shape");
  }
  return {};
}

}  // namespace kyven::distributed::compose
