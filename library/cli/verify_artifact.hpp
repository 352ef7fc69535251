#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "certificate/limits.hpp"
#include "cli/input.hpp"
#include "core/model.hpp"

// What every verify command shares: ARTIFACT read whole under the byte limit
// with its kind label, decoded under limits built from that limit, before
// anything else is read; the family's refusal as InvalidInput behind its
// prefix.
namespace kyven::cli::verify {

// The certificate limits of the verify commands: the fixed ones, with the
// command's byte limit.
inline certificate::CertificateLimits certificate_limits(std::uint64_t max_bytes) {
  certificate::CertificateLimits limits = certificate::standard_limits;
  limits.max_bytes = max_bytes;
  return limits;
}

// The decoded artifact at path: Artifact::decode takes the bytes and then
// the family's limits records, in the order given.
template <class Artifact, class... Limits>
Result<Artifact> read_artifact(const std::string& path, std::uint64_t max_bytes,
                               std::string_view label, const Limits&... limits) {
  auto bytes = input::read_bounded_artifact(path, max_bytes, label);
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  auto artifact = Artifact::decode(*bytes, limits...);
  if (!artifact) {
    return fail(input::invalid_input(std::move(artifact.error())));
  }
  return std::move(*artifact);
}

}  // namespace kyven::cli::verify
