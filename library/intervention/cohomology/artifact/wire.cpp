/*
 * Turns an artifact into bytes and into its digest. One template, write_payload, feeds both the
 * byte writer and the digest builder, so the hashed bytes and the written ones cannot drift apart.
 * encode verifies the artifact first, then works out its length, checks that against the limits,
 * and writes the payload followed by the digest. encoded_size mirrors write_payload field by
 * field, and a change to one needs the same change in the other.
 */
#include <algorithm>
#include <tuple>

#include "bytes/digest.hpp"
#include "bytes/writer.hpp"
#include "core/memory.hpp"
#include "intervention/cohomology/artifact/model.hpp"

namespace kyven::intervention::cohomology::artifact {

namespace {

// Goes into the digest ahead of the payload but not into the encoded bytes, so a checker has to
// know it to recompute the digest.
constexpr std::string_view intervention_tag = "kyven-cohomology-intervention-v2";

template <class Sink>
void write_counted(bytes::Fields<Sink>& out, const std::vector<std::uint64_t>& values) {
  // The count comes first so that a reader knows where the list ends; an empty list is a single
  // zero.
  out.u64(values.size());
  for (const std::uint64_t value : values) {
    out.u64(value);
  }
}

// An edit's position among the candidates; validate_claim has found every
// edit there.
std::uint64_t edit_index(const CohomologyInterventionArtifact& artifact,
                         const CohomologyInterventionCandidate& edit) {
  const auto found = std::lower_bound(
      artifact.candidates.begin(), artifact.candidates.end(), edit,
      [](const CohomologyInterventionCandidate& a, const CohomologyInterventionCandidate& b) {
        // Has to match the order the candidates are stored in. Among (0, 1, 5), (0, 3, 2), (2, 4,
        // 1) the edit (0, 3, 2) gets position 1.
        return std::tie(a.u, a.v, a.cost) < std::tie(b.u, b.v, b.cost);
      });
  return static_cast<std::uint64_t>(found - artifact.candidates.begin());
}

// The payload, fed to the byte writer or straight into the digest.
template <class Sink>
void write_payload(bytes::Fields<Sink>& out, const CohomologyInterventionArtifact& artifact) {
  out.envelope(CohomologyInterventionArtifact::envelope)
      .u64(artifact.n)
      .u64(artifact.dimension)
      .f64(artifact.scale)
      .u32(artifact.modulus)
      .u64(artifact.scenarios.size());
  for (const auto& scenario : artifact.scenarios) {
    out.u64(scenario.edges.size());
    for (const auto& [u, v] : scenario.edges) {
      out.u64(u).u64(v);
    }
    out.u64(scenario.target);
  }
  out.u64(artifact.candidates.size());
  for (const auto& candidate : artifact.candidates) {
    out.u64(candidate.u).u64(candidate.v).u64(candidate.cost);
  }
  // The status is written one higher than its enum value: Optimal as 1, Infeasible as 2,
  // Incomplete as 3. The addition widens to int, hence the outer cast back to one byte.
  out.u64(artifact.max_edits)
      .u64(artifact.oracle_limit)
      .u64(artifact.node_limit)
      .u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(artifact.status) + 1))
      .u64(artifact.edits.size());
  for (const auto& edit : artifact.edits) {
    out.u64(edit_index(artifact, edit));
  }
  out.optional_u64(artifact.lower_bound)
      .optional_u64(artifact.upper_bound)
      .u64(artifact.oracle_calls)
      .u64(artifact.nodes)
      .u64(artifact.cache_hits)
      .u64(artifact.root_blockers.size());
  for (const auto& blocker : artifact.root_blockers) {
    out.u64(blocker.size());
    for (const std::size_t index : blocker) {
      out.u64(index);
    }
  }
  out.u64(artifact.root_blocker_bound);
  write_counted(out, artifact.base_ranks);
  write_counted(out, artifact.edited_ranks);
}

// The encoded length, digest included, known before a byte is written.
std::uint64_t encoded_size(const CohomologyInterventionArtifact& artifact) {
  // The envelope takes 8 + 2 + 1 bytes, then come n, dimension, scale, the four-byte modulus and
  // the scenario count, 47 in all.
  std::uint64_t size = 8 + 2 + 1 + 8 + 8 + 8 + 4 + 8;
  for (const auto& scenario : artifact.scenarios) {
    size += 8 + 16 * scenario.edges.size() + 8;
  }
  size += 8 + 24 * artifact.candidates.size() + 3 * 8 + 1 + 8 + 8 * artifact.edits.size();
  // An absent bound takes one byte and a present one nine, the extra eight being its value.
  size += (artifact.lower_bound ? 9 : 1) + (artifact.upper_bound ? 9 : 1) + 3 * 8 + 8;
  for (const auto& blocker : artifact.root_blockers) {
    size += 8 + 8 * blocker.size();
  }
  size += 8 + 8 + 8 * artifact.base_ranks.size() + 8 + 8 * artifact.edited_ranks.size();
  return size + 32;
}

}  // namespace

std::vector<std::uint8_t> CohomologyInterventionArtifact::encode_payload(
    const CohomologyInterventionArtifact& artifact) {
  bytes::ByteWriter out;
  write_payload(out, artifact);
  return std::move(out).take();
}

// Streams the payload into the hash without building a buffer. The digest field is not part of the
// payload, so it may still be unset here.
bytes::Digest CohomologyInterventionArtifact::compute_digest(
    const CohomologyInterventionArtifact& artifact) {
  bytes::DigestBuilder digest(intervention_tag);
  write_payload(digest, artifact);
  return std::move(digest).finish();
}

Result<std::vector<std::uint8_t>> CohomologyInterventionArtifact::encode(
    const CohomologyInterventionLimits& limits) const {
  // Verification repeats the search and compares the digest, so the digest field written at the
  // end is known to match the payload.
  if (auto verified = verify(*this, limits); !verified) {
    return fail(std::move(verified.error()));
  }
  // Refused by its length before the buffer is made.
  const std::uint64_t size = encoded_size(*this);
  if (size > limits.max_bytes) {
    return fail(Error::invalid_input("cohomology intervention artifact exceeds its byte limit"));
  }
  if (auto room = core::memory::check_allocation(size, 1, "cohomology intervention artifact");
      !room) {
    return fail(std::move(room.error()));
  }
  bytes::ByteWriter out;
  // The size covers payload and digest, so the buffer need not grow while writing.
  out.reserve(size);
  write_payload(out, *this);
  out.digest(digest);
  return std::move(out).take();
}

}  // namespace kyven::intervention::cohomology::artifact
