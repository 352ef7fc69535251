/*
 * Turns a synthesis artifact into its byte form and its digest. Both encode and compute_digest go
 * through write_payload, so the hashed bytes and the written bytes share one field order. encode
 * verifies first, then works out the length by arithmetic in encoded_size, holds it against the
 * byte limit and the memory check, and only then writes. encoded_size repeats the layout of
 * write_payload field by field, so a change to one needs the same change to the other.
 */
#include <variant>

#include "bytes/digest.hpp"
#include "bytes/writer.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/overloaded.hpp"
#include "search/proof/wire.hpp"
#include "synthesis/artifact/model.hpp"

namespace kyven::synthesis::artifact {

namespace {

// Hashed ahead of the payload but not written to the output; changing it changes every digest
// while the payload bytes stay the same.
constexpr std::string_view synthesis_tag = "kyven-synthesis-artifact-v1";

// The count goes first, so a list takes 8 + 8n bytes: three values take 32.
void write_counted(bytes::ByteWriter& out, const std::vector<std::uint64_t>& values) {
  out.u64(values.size());
  for (const std::uint64_t value : values) {
    out.u64(value);
  }
}

// The order of these calls is the format itself. Each variable part is led by its count or by a
// presence byte.
void write_payload(bytes::ByteWriter& out, const SynthesisArtifact& artifact) {
  const TopologicalSpecification& instance = artifact.instance;
  out.envelope(SynthesisArtifact::envelope)
      .u64(instance.vertex_count)
      .u64(instance.dimension)
      .f64(instance.scale)
      .u32(instance.modulus);
  if (const auto& schedule = instance.affine_schedule) {
    out.u8(1)
        .u64(schedule->scenario)
        .f64(schedule->start)
        .f64(schedule->end)
        .u64(schedule->max_rank)
        .u64(schedule->trajectories.size());
    for (const auto& edge : schedule->trajectories) {
      out.u64(edge.u).u64(edge.v).f64(edge.intercept).f64(edge.velocity);
    }
  } else {
    out.u8(0);
  }
  out.u64(instance.states.size());
  for (const SynthesisState& state : instance.states) {
    out.u64(state.scenario).u64(state.step).u64(state.active_edges.size());
    for (const auto& [u, v] : state.active_edges) {
      out.u64(u).u64(v);
    }
    // encoded_size counts the space id as 32 bytes and each vector as 8 bytes plus 12 per term.
    out.digest(state.space_id).u64(state.target_coordinates.size());
    for (const CoordinateVector& vector : state.target_coordinates) {
      out.sparse_column(vector);
    }
    out.u64(state.rank_bound);
  }
  out.u64(artifact.actions.size());
  for (const SynthesisAction& action : artifact.actions) {
    out.u64(action.edge.first).u64(action.edge.second).u64(action.cost);
    write_counted(out, action.states);
  }
  // The status goes out one higher than its enum value: Optimal as 1, Infeasible as 2, Incomplete
  // as 3. The outer cast narrows the int sum back to a byte.
  out.u64(artifact.max_edits)
      .u64(artifact.oracle_limit)
      .u64(artifact.node_limit)
      .u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(artifact.status) + 1));
  write_counted(out, artifact.selection);
  out.optional_u64(artifact.lower_bound)
      .optional_u64(artifact.upper_bound)
      .u64(artifact.oracle_calls)
      .u64(artifact.nodes)
      .u64(artifact.cache_hits);
  search::proof::encode_root_blockers(artifact.root_blockers, out);
  write_counted(out, artifact.base_ranks);
  write_counted(out, artifact.edited_ranks);
  if (artifact.proof) {
    out.u8(1);
    search::proof::encode_proof(*artifact.proof, out);
  } else {
    out.u8(0);
  }
  out.u64(artifact.proof_nodes).u64(artifact.proof_checks);
}

// Saturating sums: a size past 64 bits is past every byte limit.
std::uint64_t family_bytes(const std::vector<search::Selection>& blockers) {
  // Blockers of 2 and 3 entries take 8 + (8 + 16) + (8 + 24) = 64 bytes.
  std::uint64_t size = 8;
  for (const auto& blocker : blockers) {
    size = core::checked::saturating_add(size, 8 + 8 * blocker.size());
  }
  return size;
}

// Recurses as deep as the proof tree; encode calls it only after verify has passed. A branch with
// a two-entry blocker and two one-byte children takes 1 + 8 + 16 + 8 + 2 = 35 bytes.
std::uint64_t proof_bytes(const ProofNode& node) {
  return std::visit(
      core::Overloaded{
          [](const search::proof::BlockerLeaf& leaf) -> std::uint64_t {
            return core::checked::saturating_add(2, family_bytes(leaf.blockers));
          },
          [](const search::proof::Branch& branch) -> std::uint64_t {
            std::uint64_t size = 1 + 8 + 8 * branch.blocker.size() + 8;
            for (const ProofNode& child : branch.children) {
              size = core::checked::saturating_add(size, proof_bytes(child));
            }
            return size;
          },
          [](const auto&) -> std::uint64_t { return 1; },
      },
      node.kind);
}

// The encoded length, digest included, known before a byte is written.
std::uint64_t encoded_size(const SynthesisArtifact& artifact) {
  using core::checked::saturating_add;
  const TopologicalSpecification& instance = artifact.instance;
  // 11 bytes of envelope, 8 each for vertex count, dimension and scale, 4 for the modulus and 1
  // for the schedule's presence byte: 40 in all.
  std::uint64_t size = 8 + 2 + 1 + 8 + 8 + 8 + 4 + 1;
  if (instance.affine_schedule) {
    size += 5 * 8 + 32 * instance.affine_schedule->trajectories.size();
  }
  size += 8;
  for (const SynthesisState& state : instance.states) {
    // A state with 3 edges and one target vector of 2 terms adds 24 + 48 + 32 + 16 = 120 here and
    // 8 + 24 = 32 below.
    size = saturating_add(size, 3 * 8 + 16 * state.active_edges.size() + 32 + 8 + 8);
    for (const CoordinateVector& vector : state.target_coordinates) {
      size = saturating_add(size, 8 + 12 * vector.size());
    }
  }
  size = saturating_add(size, 8);
  for (const SynthesisAction& action : artifact.actions) {
    size = saturating_add(size, 4 * 8 + 8 * action.states.size());
  }
  size = saturating_add(size, 3 * 8 + 1 + 8 + 8 * artifact.selection.size());
  size = saturating_add(size, (artifact.lower_bound ? 9 : 1) + (artifact.upper_bound ? 9 : 1) +
                                  3 * 8);
  size = saturating_add(size, family_bytes(artifact.root_blockers));
  size = saturating_add(size, 16 + 8 * artifact.base_ranks.size() + 8 * artifact.edited_ranks.size());
  // One presence byte, the proof if there is one, and 16 bytes for the two proof counters that
  // close the payload.
  size = saturating_add(size, 1 + (artifact.proof ? proof_bytes(*artifact.proof) : 0) + 16);
  return saturating_add(size, 32);
}

}  // namespace

std::vector<std::uint8_t> SynthesisArtifact::encode_payload(const SynthesisArtifact& artifact) {
  bytes::ByteWriter out;
  write_payload(out, artifact);
  return std::move(out).take();
}

bytes::Digest SynthesisArtifact::compute_digest(const SynthesisArtifact& artifact) {
  bytes::DigestBuilder digest(synthesis_tag);
  // Builds the whole payload in memory, with no byte limit applied here.
  digest.raw(encode_payload(artifact));
  return std::move(digest).finish();
}

Result<std::vector<std::uint8_t>> SynthesisArtifact::encode(const SynthesisLimits& limits) const {
  if (auto verified = verify(*this, limits); !verified) {
    return fail(std::move(verified.error()));
  }
  // Refused by its length before the buffer is made.
  const std::uint64_t size = encoded_size(*this);
  if (size > limits.max_bytes) {
    return fail(Error::invalid_input("synthesis artifact exceeds its byte limit"));
  }
  // An artifact within the byte limit can still be refused here for want of memory.
  if (auto room = core::memory::check_allocation(size, 1, "synthesis artifact"); !room) {
    return fail(std::move(room.error()));
  }
  bytes::ByteWriter out;
  out.reserve(size);
  write_payload(out, *this);
  // The stored digest is written as it stands, not recomputed, so it must be set before encode is
  // called.
  out.digest(digest);
  return std::move(out).take();
}

}  // namespace kyven::synthesis::artifact
