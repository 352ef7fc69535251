#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "bytes/contract.hpp"
#include "bytes/model.hpp"
#include "cohomology/model.hpp"
#include "kinetic/model.hpp"
#include "zigzag/model.hpp"

// The kinetic zigzag artifact "KYVENZZ": one filtration's cohomology zigzag
// at a fixed degree, field and scale in checkable form (the filtration, the
// rank of every node and arrow, the generalized rank table and the
// intervals), closed by a SHA-256 digest. Built from the filtration, verified
// by building it again, written only: this system never reads it back.
namespace kyven::kinetic::artifact {

struct KineticZigzagLimits {
  cohomology::model::CohomologyLimits cohomology;
  ::kyven::zigzag::ZigzagLimits zigzag;
  std::uint64_t max_bytes = bytes::default_max_bytes;
  KineticLimits kinetic;
};

// One interval of the barcode without its id; end inclusive.
struct KineticZigzagIntervalClaim {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t multiplicity = 0;

  friend bool operator==(const KineticZigzagIntervalClaim&,
                         const KineticZigzagIntervalClaim&) = default;
};

// The fields in wire order.
struct KineticZigzagArtifact {
  using Limits = KineticZigzagLimits;
  // "KYVENZZ" version 1.
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENZZ"), 1};

  std::uint64_t n = 0;
  // Normalised and in key order, as the filtration holds them.
  std::vector<KineticEdge> edges;
  double start = 0.0;
  double end = 0.0;
  std::uint64_t dimension = 0;
  double scale = 0.0;
  std::uint32_t modulus = 2;
  std::uint64_t persistent_ties = 0;
  std::vector<std::uint64_t> node_ranks;
  std::vector<std::uint64_t> node_edges;
  std::vector<std::uint64_t> arrow_ranks;
  // n_nodes × n_nodes, row-major.
  std::vector<std::uint64_t> generalized_ranks;
  std::vector<KineticZigzagIntervalClaim> claims;
  bytes::Digest digest;

  // The artifact of the filtration's zigzag, with the zigzag.
  static Result<std::pair<KineticZigzagArtifact, KineticZigzag>> build(
      const KineticFiltration& filtration, std::uint64_t dimension, std::uint32_t modulus,
      const KineticZigzagLimits& limits, double scale);

  // Succeeds when an exact replay from the stored filtration gives every
  // field back.
  static Result<void> verify(const KineticZigzagArtifact& artifact,
                             const KineticZigzagLimits& limits);

  // Verified, then the payload and the digest, within the byte limit.
  Result<std::vector<std::uint8_t>> encode(const KineticZigzagLimits& limits) const;

  // From the magic through the claims.
  static std::vector<std::uint8_t> encode_payload(const KineticZigzagArtifact& artifact);

  // SHA-256 of the tag and the payload.
  static bytes::Digest compute_digest(const KineticZigzagArtifact& artifact);
};

// Written only.
static_assert(bytes::Encodes<KineticZigzagArtifact>);

}  // namespace kyven::kinetic::artifact
