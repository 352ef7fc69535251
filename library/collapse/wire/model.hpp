#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "bytes/contract.hpp"
#include "bytes/model.hpp"
#include "collapse/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"

// The "KYVENCOL" artifact: one collapse written down (its certificate and
// reduced graph) with two graph digests that bind it to the input it was
// computed from and to the reduced graph it yields. The reader checks the
// envelope, the counts and the bindings; whether the removals are valid is
// the verifier's business.
namespace kyven::collapse::wire::model {

struct ArtifactFamily {
  static constexpr std::string_view prefix = "collapse artifact: ";
};
using ArtifactError = core::model::FamilyError<ArtifactFamily>;

template <class T>
using ArtifactResult = std::expected<T, ArtifactError>;

// What the reader accepts, in stored order.
struct CollapseArtifactLimits {
  std::uint64_t max_bytes = 0;
  std::uint64_t max_vertices = 0;
  // The input, output and encoded output edge counts.
  std::uint64_t max_edges = 0;
  std::uint64_t max_steps = 0;
  // Over all steps together.
  std::uint64_t max_witness_segments = 0;
};

// What the readers take unless told otherwise: verify-collapse at its
// default byte limit.
inline constexpr CollapseArtifactLimits standard_collapse_limits{
    bytes::default_max_bytes, 10000000, 50000000, 50000000, 100000000};

struct CollapseArtifact {
  using Limits = CollapseArtifactLimits;
  // "KYVENCOL" version 1.
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENCOL"), 1};

  collapse::model::CollapseCertificate certificate;
  distances::SparseDistanceMatrix reduced;
  // Over the reconstructed input and the canonical output edge lists.
  bytes::Digest input_digest;
  bytes::Digest output_digest;

  // The artifact of a finished collapse, both bindings computed.
  static ArtifactResult<CollapseArtifact> from_result(const collapse::model::CollapsedRips& result);
  // The same, taking the result's certificate and reduced graph instead of
  // copying them; on failure the result keeps them.
  static ArtifactResult<CollapseArtifact> from_result(collapse::model::CollapsedRips&& result);

  // The canonical bytes, once both bindings are derived again and found equal
  // to the stored ones; an encoding longer than the limits' max_bytes, which
  // decode would refuse, is refused with "collapse artifact exceeds its byte
  // limit {}".
  ArtifactResult<std::vector<std::uint8_t>> encode(
      const CollapseArtifactLimits& limits = standard_collapse_limits) const;

  static ArtifactResult<CollapseArtifact> decode(std::span<const std::uint8_t> bytes,
                                                 const CollapseArtifactLimits& limits);

  friend bool operator==(const CollapseArtifact& a, const CollapseArtifact& b) {
    return a.certificate == b.certificate && a.input_digest == b.input_digest &&
           a.output_digest == b.output_digest && a.reduced.n == b.reduced.n &&
           a.reduced.edges() == b.reduced.edges();
  }
};

static_assert(bytes::Encodes<CollapseArtifact> && bytes::Decodes<CollapseArtifact>);

}  // namespace kyven::collapse::wire::model
