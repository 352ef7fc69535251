/*
 * Turns a synthesis record into bytes and hashes them. encode_payload fixes the field order for
 * both compute_digest and encode_verified, so a change there alters the digest and the written
 * form together. encode verifies the record first and hands over to encode_verified, which checks
 * the memory needed, writes the payload and appends the stored digest. The size estimate trusts
 * the recorded proof work, which is why verification has to come before it.
 */
#include <utility>

#include "bytes/digest.hpp"
#include "bytes/writer.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "coverage/synthesis/model.hpp"
#include "search/proof/wire.hpp"

// "DURIZERI": big-endian fields in the record's order, the plain SHA-256 of
// everything before it last. Written only; a separate checker reads it.
namespace kyven::coverage::synthesis {

namespace {

// The magic, the version and the codec byte open the payload: 8 + 2 + 1 = 11 bytes.
constexpr std::array<std::uint8_t, 8> magic{'D', 'U', 'R', 'I', 'Z', 'E', 'R', 'I'};
constexpr std::uint16_t version = 1;
constexpr std::uint8_t scalar_codec = 1;

// Counts and indices take eight bytes whatever the host's word size; payload_bound counts them as
// one word each.
void put_usize(bytes::ByteWriter& out, std::uint64_t value) { out.u64(value); }

// The length goes first, so an empty list still takes 8 bytes and {2, 5} takes 24.
void put_list(bytes::ByteWriter& out, std::span<const std::uint64_t> values) {
  put_usize(out, values.size());
  for (const std::uint64_t value : values) {
    put_usize(out, value);
  }
}

// The written order is covered, checks, witness, which is not the order of the struct's members.
void encode_evaluation(bytes::ByteWriter& out, const CoverageEvaluationSummary& summary) {
  out.u8(summary.covered ? 1 : 0);
  put_usize(out, summary.checks);
  out.optional_u64(summary.smallest_witness);
}

// At least the payload's length: a tree of the recorded work takes at most
// 17 bytes per node (a branch's tag, blocker size and child count) and 16
// per term (the candidate and, at most once per candidate, a blocker size).
std::uint64_t payload_bound(const CoverageSynthesisArtifact& artifact) {
  const CoverageSpecification& instance = artifact.instance;
  // The 64 words leave room for the header, the single fields and the list lengths not counted in
  // the loops below. A new field or list entry in encode_payload needs its share here.
  std::uint64_t words = 64 + instance.fence.vertices().size() +
                        instance.failable.size() + artifact.selection.size();
  if (instance.source) {
    words += 4 * instance.source->edges.size();
  }
  for (const CoverageState& state : instance.states) {
    words += 5 + state.base.size() + 2 * state.edges.size();
  }
  // Vertex, cost and list length make the 3: an action with two states counts 5 words, the 40
  // bytes that encode_payload writes for it.
  for (const CoverageAction& action : artifact.actions) {
    words += 3 + action.states.size();
  }
  for (const search::Selection& blocker : artifact.root_blockers) {
    words += 1 + blocker.size();
  }
  return 8 * words + 17 * artifact.proof_nodes + 16 * artifact.proof_terms;
}

}  // namespace

// Checks nothing itself and leaves the digest out, so it can run before the digest is set.
std::vector<std::uint8_t> CoverageSynthesisArtifact::encode_payload(
    const CoverageSynthesisArtifact& artifact) {
  const CoverageSpecification& instance = artifact.instance;
  bytes::ByteWriter out;
  out.reserve(payload_bound(artifact));
  out.raw(magic).u16(version).u8(scalar_codec);
  put_usize(out, instance.vertex_count);
  out.f64(instance.broadcast_radius).f64(instance.sensing_radius);
  out.u32(instance.modulus);
  put_list(out, instance.fence.vertices());
  put_list(out, instance.failable);
  put_usize(out, instance.failure_budget);
  // One byte tells whether a source follows; without it the byte is 0 and the states come next.
  // The proof below is marked the same way.
  if (const auto& source = instance.source) {
    out.u8(1);
    put_usize(out, source->scenario);
    out.f64(source->start).f64(source->end);
    put_usize(out, source->edges.size());
    for (const kinetic::KineticEdge& edge : source->edges) {
      put_usize(out, edge.u);
      put_usize(out, edge.v);
      out.f64(edge.intercept).f64(edge.velocity);
    }
  } else {
    out.u8(0);
  }
  put_usize(out, instance.states.size());
  for (const CoverageState& state : instance.states) {
    put_usize(out, state.scenario);
    put_usize(out, state.step);
    put_list(out, state.base);
    put_usize(out, state.edges.size());
    for (const CoverageEdge& edge : state.edges) {
      put_usize(out, edge.u);
      put_usize(out, edge.v);
    }
  }
  put_usize(out, artifact.actions.size());
  for (const CoverageAction& action : artifact.actions) {
    put_usize(out, action.vertex);
    put_usize(out, action.cost);
    put_list(out, action.states);
  }
  put_usize(out, artifact.max_activations);
  put_usize(out, artifact.oracle_limit);
  put_usize(out, artifact.node_limit);
  // The byte is the enumerator's value plus one, so renumbering search::SearchStatus would change
  // the format.
  out.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(artifact.status) + 1));
  put_list(out, artifact.selection);
  out.optional_u64(artifact.lower_bound).optional_u64(artifact.upper_bound);
  put_usize(out, artifact.oracle_calls);
  put_usize(out, artifact.nodes);
  put_usize(out, artifact.cache_hits);
  search::proof::encode_root_blockers(artifact.root_blockers, out);
  encode_evaluation(out, artifact.base_evaluation);
  encode_evaluation(out, artifact.plan_evaluation);
  if (artifact.proof) {
    out.u8(1);
    search::proof::encode_proof(*artifact.proof, out);
  } else {
    out.u8(0);
  }
  put_usize(out, artifact.proof_nodes);
  put_usize(out, artifact.proof_checks);
  put_usize(out, artifact.proof_terms);
  return std::move(out).take();
}

// Encodes the whole payload again on each call, so the cost grows with the record.
bytes::Digest CoverageSynthesisArtifact::compute_digest(const CoverageSynthesisArtifact& artifact) {
  return bytes::sha256(encode_payload(artifact));
}

Result<std::vector<std::uint8_t>> CoverageSynthesisArtifact::encode(
    const CoverageSynthesisLimits& limits) const {
  return core::stop::guard([&]() -> Result<std::vector<std::uint8_t>> {
    if (auto verified = verify(*this, limits); !verified) {
      return fail(std::move(verified.error()));
    }
    return encode_verified(limits);
  });
}

Result<std::vector<std::uint8_t>> CoverageSynthesisArtifact::encode_verified(
    const CoverageSynthesisLimits& limits) const {
  return core::stop::guard([&]() -> Result<std::vector<std::uint8_t>> {
    // Checked once the record is verified, so that its proof work is the
    // tree's.
    if (auto room = core::memory::check_allocation(payload_bound(*this) + digest.bytes.size(), 1,
                                                   "coverage artifact");
        !room) {
      return fail(std::move(room.error()));
    }
    std::vector<std::uint8_t> bytes = encode_payload(*this);
    // The stored digest is appended as it stands, not recomputed; after a field changes,
    // compute_digest has to be run again.
    bytes.insert(bytes.end(), digest.bytes.begin(), digest.bytes.end());
    // Tests the real length, not payload_bound, which may be larger: a record whose estimate is
    // over the limit can still fit.
    if (bytes.size() > limits.max_bytes) {
      return fail(Error::invalid_input("coverage artifact exceeds its byte limit"));
    }
    return bytes;
  });
}

}  // namespace kyven::coverage::synthesis
