#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bytes/model.hpp"
#include "coverage/model.hpp"
#include "search/model.hpp"
#include "search/proof/model.hpp"

// Fault-tolerant coverage synthesis: the cheapest set of activations that
// keeps the fence covered in every state under every failure set within the
// budget, using at most a given number of activations; checked again from
// scratch, and written as "DURIZERI".
namespace kyven::coverage::synthesis {

// The search's status, value for value; search::status_text displays it.
using CoverageSynthesisStatus = search::SearchStatus;

// What a result keeps of one plan evaluation.
struct CoverageEvaluationSummary {
  std::optional<std::uint64_t> smallest_witness{};
  std::uint64_t checks = 0;
  bool covered = false;

  friend bool operator==(const CoverageEvaluationSummary&,
                         const CoverageEvaluationSummary&) = default;
};

// The checked record of one synthesis; immutable once built.
struct CoverageSynthesisArtifact {
  CoverageSpecification instance;
  std::vector<CoverageAction> actions{};
  // The cap as the caller gave it, not reduced to the number of actions.
  std::uint64_t max_activations = 0;
  std::uint64_t oracle_limit = 0;
  std::uint64_t node_limit = 0;
  CoverageSynthesisStatus status = CoverageSynthesisStatus::Incomplete;
  // Strictly ascending action indices; empty when there is none.
  std::vector<std::uint64_t> selection{};
  std::optional<std::uint64_t> lower_bound{};
  std::optional<std::uint64_t> upper_bound{};
  std::uint64_t oracle_calls = 0;
  std::uint64_t nodes = 0;
  std::uint64_t cache_hits = 0;
  // The root blockers of a single search; empty on the composed route.
  std::vector<search::Selection> root_blockers{};
  CoverageEvaluationSummary base_evaluation{};
  CoverageEvaluationSummary plan_evaluation{};
  // Present for optimal and infeasible results.
  std::optional<search::proof::ProofNode> proof{};
  // The builder's nodes, the checks verifying the tree makes, the builder's
  // terms; all 0 without a proof.
  std::uint64_t proof_nodes = 0;
  std::uint64_t proof_checks = 0;
  std::uint64_t proof_terms = 0;
  bytes::Digest digest{};

  // Validates the problem, searches it (whole, or component by component
  // when it falls apart), evaluates the empty and the chosen plan, proves an
  // optimal or infeasible answer, verifies the record and sets its digest.
  // Reaching a search limit is no error: the status says incomplete. An
  // interrupt ends it with "operation interrupted".
  static Result<CoverageSynthesisArtifact> build(CoverageSpecification instance,
                                                 std::vector<CoverageAction> actions,
                                                 std::uint64_t max_activations,
                                                 const CoverageSynthesisLimits& limits);

  // Every claim of the record recomputed from its problem under the
  // caller's limits; the digest is not read.
  static Result<void> verify(const CoverageSynthesisArtifact& artifact,
                             const CoverageSynthesisLimits& limits);

  // Verified, then the payload and the stored digest, within max_bytes.
  Result<std::vector<std::uint8_t>> encode(const CoverageSynthesisLimits& limits) const;

  // encode of a record already verified under the same limits: a record
  // nested in another is verified once per call, not once per use.
  Result<std::vector<std::uint8_t>> encode_verified(const CoverageSynthesisLimits& limits) const;

  // Everything before the digest.
  static std::vector<std::uint8_t> encode_payload(const CoverageSynthesisArtifact& artifact);

  // The plain SHA-256 of the payload.
  static bytes::Digest compute_digest(const CoverageSynthesisArtifact& artifact);

  friend bool operator==(const CoverageSynthesisArtifact&,
                         const CoverageSynthesisArtifact&) = default;
};

// The proof of an optimal (claimed cost) or infeasible (none) result
// checked again, its work equal to the recorded one; missing is the refusal
// of a result without a tree.
Result<void> verify_checked_coverage_proof(const CoverageSynthesisArtifact& artifact,
                                           std::span<const std::uint64_t> costs,
                                           std::optional<std::uint64_t> claimed,
                                           const CoverageSynthesisLimits& limits,
                                           std::string_view missing);

// A present tree needs exactly the recorded checks.
Result<void> verify_coverage_proof_checks(const CoverageSynthesisArtifact& artifact);

namespace detail {

// The proof's caps under the caller's limits.
search::proof::ProofLimits coverage_proof_limits(const CoverageSynthesisLimits& limits);

// The costs of the actions, in their order.
std::vector<std::uint64_t> action_costs(std::span<const CoverageAction> actions);

}  // namespace detail

}  // namespace kyven::coverage::synthesis
