#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "bifiltration/degree_rips.hpp"
#include "bipersistence/module.hpp"
#include "bytes/contract.hpp"
#include "bytes/model.hpp"
#include "circular/model.hpp"

// The "KYVENBP" artifact: the weighted graph and grid a degree-Rips H1 module
// was built from, every node and cover map of the module, and the claims
// recorded about it (rectangle ranks, region ranks, class atlases, circular
// families), sealed by a tagged SHA-256 of all of it. Nothing stored is
// trusted: verify rebuilds the module from the graph and grid and replays
// every claim. Besides:
//   artifact/build.hpp   build, the record operations and their checks
//   artifact/verify.hpp  the replay of the stored atlases and families
//   artifact/wire/       the bytes: encode_payload, the digest and the
//                        structural reading
// Refusals are InvalidInput; an interrupted call ends with
// core::cancel::interrupted().
namespace kyven::bipersistence::artifact {

// Every caller fills these values.
struct BipersistenceArtifactLimits {
  // For every module built or queried, and the reader's node, map and term
  // counts.
  BipersistenceModuleLimits module;
  // The largest encoded artifact, and the largest input decode takes.
  std::uint64_t bytes = ::kyven::bytes::default_max_bytes;
  std::uint64_t source_edges = 200000000;
  std::uint64_t rectangles = 1000000;
  std::uint64_t regions = 1000000;
  std::uint64_t class_atlases = 1000000;
  std::uint64_t circular_families = 1000000;
  // The longest nested "KYVENCC" artifact.
  std::uint64_t nested_circular_bytes = ::kyven::bytes::default_max_bytes;
  // For the bifiltration verify rebuilds, and the reader's vertex, scale and
  // density-level counts.
  bifiltration::BifiltrationLimits bifiltration;

  friend bool operator==(const BipersistenceArtifactLimits&,
                         const BipersistenceArtifactLimits&) = default;
};

struct SourceEdge {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  double weight = 0.0;
};

struct BipersistenceRectangleClaim {
  Bigrade lower;
  Bigrade upper;
  std::uint64_t rank = 0;

  friend bool operator==(const BipersistenceRectangleClaim&,
                         const BipersistenceRectangleClaim&) = default;
};

struct BipersistenceRegionClaim {
  // Distinct and lexicographic, as a region keeps them.
  std::vector<Bigrade> grades;
  std::uint64_t rank = 0;

  friend bool operator==(const BipersistenceRegionClaim&,
                         const BipersistenceRegionClaim&) = default;
};

struct ArtifactCircularEntry {
  Bigrade grade;
  ExtensionKind kind = ExtensionKind::NoExtension;
  // The complete "KYVENCC" bytes of the entry's coordinate, exactly for
  // Unique; carried opaque.
  std::optional<std::vector<std::uint8_t>> artifact;

  friend bool operator==(const ArtifactCircularEntry&, const ArtifactCircularEntry&) = default;
};

struct ArtifactCircularFamily {
  Bigrade base;
  std::vector<BipersistenceTerm> class_terms;
  double tolerance = 0.0;
  std::uint64_t max_iterations = 0;
  std::vector<ArtifactCircularEntry> entries;
};

struct BipersistenceArtifact {
  using Limits = BipersistenceArtifactLimits;
  // "KYVENBP" version 1.
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENBP"), 1, true};

  std::uint64_t vertex_count = 0;
  // Each edge once with u < v, in the graph's row order.
  std::vector<SourceEdge> source_edges;
  double threshold = 0.0;
  std::uint32_t modulus = 2;
  std::vector<double> scales;
  std::vector<std::uint64_t> minimum_degrees;
  std::vector<BipersistenceNode> nodes;
  std::vector<BipersistenceMap> maps;
  // Each list strictly increasing by its claim key.
  std::vector<BipersistenceRectangleClaim> rectangles;
  std::vector<BipersistenceRegionClaim> regions;
  std::vector<CohomologyClassAtlas> class_atlases;
  std::vector<ArtifactCircularFamily> circular_families;
  // compute_digest of the rest once any operation has returned.
  bytes::Digest digest;

  // The module of the bifiltration and the artifact of it without claims.
  static Result<std::pair<BipersistenceArtifact, BipersistenceModule>> build(
      const bifiltration::DegreeRipsBifiltration& bifiltration, std::uint32_t modulus,
      const BipersistenceArtifactLimits& limits);

  // The module rebuilt from the stored graph and grid must be the stored
  // one, every claim must replay, and the digest must match.
  Result<void> verify(const BipersistenceArtifactLimits& limits) const;
  // The bytes of a verified artifact.
  Result<std::vector<std::uint8_t>> encode(const BipersistenceArtifactLimits& limits) const;
  // The artifact of canonical, verified bytes.
  static Result<BipersistenceArtifact> decode(std::span<const std::uint8_t> bytes,
                                              const BipersistenceArtifactLimits& limits);

 private:
  // The bytes of an artifact verify has just passed, under the byte limit.
  Result<std::vector<std::uint8_t>> encode_verified(const BipersistenceArtifactLimits& limits) const;
};

static_assert(bytes::Encodes<BipersistenceArtifact> && bytes::Decodes<BipersistenceArtifact>);

// Equality with floats compared by bit pattern, as replay means the same.
bool same_edges(std::span<const SourceEdge> a, std::span<const SourceEdge> b);
bool same_floats(std::span<const double> a, std::span<const double> b);
bool same_family(const ArtifactCircularFamily& a, const ArtifactCircularFamily& b);

// The keys claims are ordered and replaced by: grades lexicographic (scale
// index first), term lists element by element by (index, coefficient), a
// prefix first.
inline auto claim_key(const BipersistenceRectangleClaim& claim) {
  return std::tie(claim.lower, claim.upper);
}
inline auto claim_key(const BipersistenceRegionClaim& claim) { return std::tie(claim.grades); }
inline auto claim_key(const CohomologyClassAtlas& claim) {
  return std::tie(claim.base, claim.class_terms);
}
inline auto claim_key(const ArtifactCircularFamily& claim) {
  return std::tie(claim.base, claim.class_terms);
}

// Strictly increasing by key and no longer than limit.
template <class Claim>
bool canonical_claims(std::span<const Claim> claims, std::uint64_t limit) {
  if (claims.size() > limit) {
    return false;
  }
  for (std::size_t k = 1; k < claims.size(); ++k) {
    if (!(claim_key(claims[k - 1]) < claim_key(claims[k]))) {
      return false;
    }
  }
  return true;
}

}  // namespace kyven::bipersistence::artifact
