/*
 * Builds, checks and serialises the artifact of one cohomology zigzag. build computes the zigzag,
 * copies its results into flat lists and digests the payload. verify recreates the filtration from
 * the stored fields, runs build on it and compares the outcome with what was stored. encode
 * verifies first and then writes the payload followed by the stored digest, so encode_payload
 * alone fixes the byte order for both the output and the digest.
 */
#include "bytes/digest.hpp"
#include "bytes/writer.hpp"
#include "kinetic/artifact/model.hpp"

namespace kyven::kinetic::artifact {

namespace {

// Fed to the digest ahead of the payload but not written to the output, so changing it changes the
// digest while the payload bytes stay the same.
constexpr std::string_view kinetic_zigzag_tag = "kyven-kinetic-zigzag-v1";

// The length goes first so that neighbouring lists cannot run together: {5}, {} writes 1, 5, 0
// while {}, {5} writes 0, 1, 5.
void write_counted(bytes::ByteWriter& out, const std::vector<std::uint64_t>& values) {
  out.u64(values.size());
  for (const std::uint64_t value : values) {
    out.u64(value);
  }
}

// Floats by value (so -0.0 equals 0.0), everything else exactly.
bool same_kinetic_edges(const std::vector<KineticEdge>& a, const std::vector<KineticEdge>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].u != b[k].u || a[k].v != b[k].v || a[k].intercept != b[k].intercept ||
        a[k].velocity != b[k].velocity) {
      return false;
    }
  }
  return true;
}

// The digest is compared too, so correct fields with an altered digest still count as different. A
// new field of the artifact has to be added here, or verify will not notice when it differs by
// value alone.
bool same_kinetic_artifact(const KineticZigzagArtifact& a, const KineticZigzagArtifact& b) {
  return a.start == b.start && a.end == b.end && a.scale == b.scale && a.modulus == b.modulus &&
         a.n == b.n && same_kinetic_edges(a.edges, b.edges) && a.dimension == b.dimension &&
         a.persistent_ties == b.persistent_ties && a.node_ranks == b.node_ranks &&
         a.node_edges == b.node_edges && a.arrow_ranks == b.arrow_ranks &&
         a.generalized_ranks == b.generalized_ranks && a.claims == b.claims &&
         a.digest == b.digest;
}

}  // namespace

Result<std::pair<KineticZigzagArtifact, KineticZigzag>> KineticZigzagArtifact::build(
    const KineticFiltration& filtration, std::uint64_t dimension, std::uint32_t modulus,
    const KineticZigzagLimits& limits, double scale) {
  auto zigzag =
      filtration.cohomology_zigzag(dimension, modulus, limits.cohomology, limits.zigzag, scale);
  if (!zigzag) {
    return fail(zigzag.error());
  }
  KineticZigzagArtifact artifact;
  artifact.n = filtration.n();
  artifact.edges = filtration.edges();
  artifact.start = filtration.start();
  artifact.end = filtration.end();
  artifact.dimension = zigzag->dimension;
  artifact.scale = zigzag->scale;
  artifact.modulus = zigzag->modulus;
  artifact.persistent_ties = zigzag->persistent_ties;
  // Both lists are filled in one pass, so index i in node_ranks and in node_edges means the same
  // node.
  for (const KineticZigzagNode& node : zigzag->nodes) {
    artifact.node_ranks.push_back(node.rank);
    artifact.node_edges.push_back(node.active_edges);
  }
  for (const KineticZigzagArrow& arrow : zigzag->arrows) {
    artifact.arrow_ranks.push_back(arrow.restriction.image_rank);
  }
  // Copied rather than moved, because the zigzag is returned whole beside the artifact.
  artifact.generalized_ranks = zigzag->barcode.ranks;
  for (const auto& interval : zigzag->barcode.intervals) {
    artifact.claims.push_back({interval.start, interval.end, interval.multiplicity});
  }
  // Must follow the last field assignment, since it covers the whole payload. The payload leaves
  // the digest out, so the digest does not depend on itself.
  artifact.digest = compute_digest(artifact);
  return std::pair{std::move(artifact), std::move(*zigzag)};
}

Result<void> KineticZigzagArtifact::verify(const KineticZigzagArtifact& artifact,
                                           const KineticZigzagLimits& limits) {
  // The stored edges and window go through the same creation step as fresh input, under the
  // caller's limits, so they can be refused before the replay starts.
  auto filtration = KineticFiltration::create(artifact.n, artifact.edges, limits.kinetic,
                                              artifact.start, artifact.end);
  if (!filtration) {
    return fail(filtration.error());
  }
  // The replay repeats the full zigzag computation, so verify costs about as much as build, and a
  // limit lower than the one used for building can make it fail.
  auto replay = build(*filtration, artifact.dimension, artifact.modulus, limits, artifact.scale);
  if (!replay) {
    return fail(replay.error());
  }
  if (!same_kinetic_artifact(replay->first, artifact)) {
    return fail(Error::invalid_input("kinetic zigzag differs from exact replay"));
  }
  return {};
}

std::vector<std::uint8_t> KineticZigzagArtifact::encode_payload(
    const KineticZigzagArtifact& artifact) {
  bytes::ByteWriter out;
  // The order of writes is the format: vertex count, edge count, edges, scalars, four counted
  // lists, then claims. Moving one changes both the output and the digest.
  out.envelope(envelope).u64(artifact.n).u64(artifact.edges.size());
  for (const KineticEdge& edge : artifact.edges) {
    out.u64(edge.u).u64(edge.v).f64(edge.intercept).f64(edge.velocity);
  }
  out.f64(artifact.start)
      .f64(artifact.end)
      .u64(artifact.dimension)
      .f64(artifact.scale)
      .u32(artifact.modulus)
      .u64(artifact.persistent_ties);
  write_counted(out, artifact.node_ranks);
  write_counted(out, artifact.node_edges);
  write_counted(out, artifact.arrow_ranks);
  write_counted(out, artifact.generalized_ranks);
  out.u64(artifact.claims.size());
  for (const KineticZigzagIntervalClaim& claim : artifact.claims) {
    out.u64(claim.start).u64(claim.end).u64(claim.multiplicity);
  }
  return std::move(out).take();
}

bytes::Digest KineticZigzagArtifact::compute_digest(const KineticZigzagArtifact& artifact) {
  bytes::DigestBuilder digest(kinetic_zigzag_tag);
  digest.raw(encode_payload(artifact));
  return std::move(digest).finish();
}

Result<std::vector<std::uint8_t>> KineticZigzagArtifact::encode(
    const KineticZigzagLimits& limits) const {
  // Comes before the payload is written, so an artifact that does not replay yields an error and
  // no bytes.
  if (auto verified = verify(*this, limits); !verified) {
    return fail(verified.error());
  }
  std::vector<std::uint8_t> bytes = encode_payload(*this);
  bytes.insert(bytes.end(), digest.bytes.begin(), digest.bytes.end());
  // The limit counts the digest as well as the payload, and is tested once both are in memory.
  if (bytes.size() > limits.max_bytes) {
    return fail(Error::invalid_input("kinetic zigzag artifact exceeds its byte limit"));
  }
  return bytes;
}

}  // namespace kyven::kinetic::artifact
