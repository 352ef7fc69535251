#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bytes/contract.hpp"
#include "bytes/model.hpp"
#include "core/model.hpp"
#include "intervention/cohomology/problem.hpp"
#include "search/model.hpp"

// The cohomology intervention artifact "KYVENCI" version 2: a problem, the
// monotone search's answer to it (the cheapest edits that remove the target
// class in every scenario, or the bounds a work limit left), its root
// blockers and counters, the ranks of every scenario before and after the
// edits, and a SHA-256 digest. Its verifier runs the search again: the
// artifact carries no proof tree. Written only: a separate checker reads it.
namespace kyven::intervention::cohomology::artifact {

// The search's status, value for value; shown by search::status_text.
enum class CohomologyInterventionStatus : std::uint8_t {
  Optimal = 0,
  Infeasible = 1,
  Incomplete = 2,
};

std::string_view status_text(CohomologyInterventionStatus status);

// The fields in wire order.
struct CohomologyInterventionArtifact {
  using Limits = CohomologyInterventionLimits;
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENCI"), 2};

  std::uint64_t n = 0;
  std::uint64_t dimension = 0;
  double scale = 0.0;
  std::uint32_t modulus = 2;
  std::vector<CohomologyInterventionScenario> scenarios;
  std::vector<CohomologyInterventionCandidate> candidates;
  std::uint64_t max_edits = 0;
  std::uint64_t oracle_limit = 0;
  std::uint64_t node_limit = 0;
  CohomologyInterventionStatus status = CohomologyInterventionStatus::Incomplete;
  // The incumbent's candidates, in candidate order.
  std::vector<CohomologyInterventionCandidate> edits;
  std::optional<std::uint64_t> lower_bound;
  std::optional<std::uint64_t> upper_bound;
  std::uint64_t oracle_calls = 0;
  std::uint64_t nodes = 0;
  std::uint64_t cache_hits = 0;
  std::vector<search::Selection> root_blockers;
  std::uint64_t root_blocker_bound = 0;
  std::vector<std::uint64_t> base_ranks;
  std::vector<std::uint64_t> edited_ranks;
  bytes::Digest digest;

  // from_parts with the record's search limits.
  static Result<CohomologyInterventionArtifact> build(
      std::uint64_t n, std::uint64_t dimension, std::uint32_t modulus,
      std::span<const CohomologyInterventionScenario> scenarios, double scale,
      std::span<const CohomologyInterventionCandidate> candidates, std::uint64_t max_edits,
      const CohomologyInterventionLimits& limits);

  // The problem checked, its oracle built, the search run, the claim
  // assembled and checked, the digest set.
  static Result<CohomologyInterventionArtifact> from_parts(
      std::uint64_t n, std::uint64_t dimension, std::uint32_t modulus,
      std::vector<CohomologyInterventionScenario> scenarios,
      std::vector<CohomologyInterventionCandidate> candidates, double scale,
      std::uint64_t max_edits, std::uint64_t oracle_limit, std::uint64_t node_limit,
      const CohomologyInterventionLimits& limits);

  // The claim's own checks: the problem, the shape, the edits, the root
  // blockers and the status against the bounds.
  static Result<void> validate_claim(const CohomologyInterventionArtifact& artifact,
                                     const CohomologyInterventionLimits& limits);

  // Succeeds when from_parts gives every field back from the artifact's own
  // problem under the verifier's limits.
  static Result<void> verify(const CohomologyInterventionArtifact& artifact,
                             const CohomologyInterventionLimits& limits);

  // Verified, then the payload and the digest, within the byte limit.
  Result<std::vector<std::uint8_t>> encode(const CohomologyInterventionLimits& limits) const;

  // From the magic through the edited ranks.
  static std::vector<std::uint8_t> encode_payload(const CohomologyInterventionArtifact& artifact);

  // SHA-256 of the tag and the payload.
  static bytes::Digest compute_digest(const CohomologyInterventionArtifact& artifact);
};

// Written only.
static_assert(bytes::Encodes<CohomologyInterventionArtifact>);

}  // namespace kyven::intervention::cohomology::artifact
