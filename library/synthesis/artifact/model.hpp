#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "bytes/contract.hpp"
#include "bytes/model.hpp"
#include "core/model.hpp"
#include "search/model.hpp"
#include "synthesis/proof.hpp"
#include "synthesis/instance.hpp"

// The synthesis artifact "DUVEVUZU" version 1: a problem, the monotone
// search's answer to it over the topology oracle, its bounds, blockers and
// work, the exact ranks of every state before and after the selection, and
// for an optimal or infeasible answer a proof tree; it ends in a tagged
// SHA-256 digest. Written only: a separate checker reads it.
namespace kyven::synthesis::artifact {

// The search's status, value for value; shown by search::status_text.
enum class SynthesisStatus : std::uint8_t {
  Optimal = 0,
  Infeasible = 1,
  Incomplete = 2,
};

std::string_view status_text(SynthesisStatus status);

struct SynthesisArtifact {
  using Limits = SynthesisLimits;
  static constexpr bytes::Envelope envelope{bytes::magic("DUVEVUZU"), 1};

  std::optional<std::uint64_t> lower_bound;
  std::optional<std::uint64_t> upper_bound;
  TopologicalSpecification instance;
  std::vector<SynthesisAction> actions;
  search::Selection selection;
  std::vector<search::Selection> root_blockers;
  std::vector<std::uint64_t> base_ranks;
  std::vector<std::uint64_t> edited_ranks;
  std::optional<ProofNode> proof;
  std::uint64_t max_edits = 0;
  std::uint64_t oracle_limit = 0;
  std::uint64_t node_limit = 0;
  std::uint64_t oracle_calls = 0;
  std::uint64_t nodes = 0;
  std::uint64_t cache_hits = 0;
  std::uint64_t proof_nodes = 0;
  std::uint64_t proof_checks = 0;
  bytes::Digest digest;
  SynthesisStatus status = SynthesisStatus::Incomplete;

  // The problem checked, the search run with the record's work limits, the
  // ranks and the proof worked out, the whole verified, the digest set. An
  // interrupt ends it with core::cancel::interrupted().
  static Result<SynthesisArtifact> build(TopologicalSpecification instance,
                                         std::vector<SynthesisAction> actions,
                                         std::uint64_t max_edits, const SynthesisLimits& limits);

  // Every claim recomputed from the stored problem with an oracle of its
  // own, under the verifier's limits; the digest is not looked at.
  static Result<void> verify(const SynthesisArtifact& artifact, const SynthesisLimits& limits);

  // Verified, then the payload and the digest, within the byte limit.
  Result<std::vector<std::uint8_t>> encode(const SynthesisLimits& limits) const;

  // From the magic through the proof work.
  static std::vector<std::uint8_t> encode_payload(const SynthesisArtifact& artifact);

  // SHA-256 of the tag and the payload.
  static bytes::Digest compute_digest(const SynthesisArtifact& artifact);
};

// Written only.
static_assert(bytes::Encodes<SynthesisArtifact>);

}  // namespace kyven::synthesis::artifact
