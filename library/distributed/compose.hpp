#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "certificate/limits.hpp"
#include "distributed/model.hpp"

// The certificate steps of a commit, each failure in the store's words.
namespace kyven::distributed::compose {

// A sorted copy, or "vertex list contains a duplicate".
DistributedResult<std::vector<std::uint64_t>> canonical_vertices(
    std::span<const std::uint64_t> vertices);

// RelativeInterfaceCertificate::decode and encode under limits, a failure
// as "reduction certificate: {}".
DistributedResult<RelativeInterfaceCertificate> decode_certificate(
    std::span<const std::uint8_t> bytes, const certificate::CertificateLimits& limits);
DistributedResult<std::vector<std::uint8_t>> encode_certificate(
    const RelativeInterfaceCertificate& certificate, const certificate::CertificateLimits& limits);

// Every part verified in order, then all of them glued over
// protected_vertices; a failure as "reduction certificate: {}". The gluing
// trusts its parts, and the parts come from a directory others may write
// to, so none of them is spared the check.
DistributedResult<RelativeInterfaceCertificate> compose_certificates(
    std::span<const RelativeInterfaceCertificate> parts,
    std::span<const std::uint64_t> protected_vertices,
    const certificate::CertificateLimits& limits);

// The job identifier: the tagged SHA-256 of the dimension, the field, the
// canonical separator and protected lists and the shards in order.
ArtifactId job_id(std::uint64_t dimension, std::uint32_t modulus,
                  std::span<const std::uint64_t> separator,
                  std::span<const std::uint64_t> protected_vertices,
                  std::span<const ArtifactId> shards);

// The last check of a progress record: nothing left over (left bytes remain
// after it), position equal to the fold count and at least 1, the last fold
// the accumulated object; else "durable fold progress has an invalid shape".
DistributedResult<void> check_progress_shape(const FoldProgress& progress, std::uint64_t left);

}  // namespace kyven::distributed::compose
