#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "atlas/model.hpp"
#include "bytes/contract.hpp"
#include "bytes/model.hpp"
#include "certificate/limits.hpp"
#include "certificate/model.hpp"
#include "classes/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"

// The atlas artifact: the checkable, storable form of a graph atlas. It pairs
// the atlas's explained diagram with a reduction certificate that proves it,
// bound to the graph by the atlas graph digest; whoever holds the artifact
// and the graph rebuilds the atlas without a reduction. Here, the model and
// its operations (compile, verify, rebind, repair; atlas/wire/artifact.cpp).
// Besides:
//   atlas/wire/validation.hpp  the structural checks every operation ends with
//   atlas/wire/codec.hpp       the "KYVENATL" envelope, wording and steps
//   atlas/wire/wire.cpp        encode and decode
// Failures are AtlasArtifactError, shown behind "atlas artifact: ".
namespace kyven::atlas::wire {

struct AtlasArtifactTag {
  static constexpr std::string_view prefix = "atlas artifact: ";
};

using AtlasArtifactError = core::model::FamilyError<AtlasArtifactTag>;

template <class T>
using AtlasResult = std::expected<T, AtlasArtifactError>;

template <class... Args>
std::unexpected<AtlasArtifactError> atlas_failure(fmt::format_string<Args...> format,
                                                  Args&&... args) {
  return core::model::family_failure<AtlasArtifactTag>(format, std::forward<Args>(args)...);
}

// A library error inside the family keeps its display text as the message.
inline std::unexpected<AtlasArtifactError> atlas_failure(const Error& error) {
  return std::unexpected(AtlasArtifactError{error.display()});
}

// A certificate error inside the family: "reduction certificate: {}".
inline std::unexpected<AtlasArtifactError> atlas_failure(const certificate::CertificateError& error) {
  return std::unexpected(AtlasArtifactError{error.display()});
}

// The decoder's limits; every caller fills the same values, except that the
// command line sets max_bytes, max_certificate_bytes and the nested
// certificate's byte limit to its byte limit.
struct AtlasLimits {
  std::uint64_t max_bytes = bytes::default_max_bytes;
  std::uint64_t max_vertices = 1000000;
  std::uint64_t max_bars = 100000000;
  std::uint64_t max_spaces = 50000000;
  // Summed over all spaces.
  std::uint64_t max_basis_classes = 100000000;
  std::uint64_t max_critical_pairs = 100000000;
  // Summed over all classes.
  std::uint64_t max_cocycle_terms = 200000000;
  std::uint64_t max_certificate_bytes = bytes::default_max_bytes;
  // The nested certificate's, its byte limit lowered to the certificate's
  // byte count where that is smaller.
  certificate::CertificateLimits certificate = certificate::standard_limits;

  friend bool operator==(const AtlasLimits&, const AtlasLimits&) = default;
};

inline constexpr AtlasLimits standard_atlas_limits{};

// The limits a command builds from its byte limit.
constexpr AtlasLimits atlas_limits_for(std::uint64_t max_bytes) {
  AtlasLimits limits;
  limits.max_bytes = max_bytes;
  limits.max_certificate_bytes = max_bytes;
  limits.certificate.max_bytes = max_bytes;
  return limits;
}

struct AtlasArtifactRepair;

struct AtlasArtifact {
  using Limits = AtlasLimits;
  // "KYVENATL" version 2.
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENATL"), 2};

  // The run's threshold; absent means +infinity.
  std::optional<double> threshold;
  // Of the same graph and threshold.
  certificate::ReductionCertificate certificate;
  // Bars in canonical order and the H1 class spaces.
  classes::ExplainedDiagram explained;
  std::uint64_t vertex_count = 0;
  // The atlas graph digest: every listed edge, also those above the threshold.
  bytes::Digest graph_digest;
  std::uint32_t modulus = 2;

  // The atlas of the graph and its artifact, the certificate built beside it,
  // both on the caller's run: its parameters, its pool and its one reference
  // diagram of the graph, which the atlas and the certificate both check
  // against.
  static AtlasResult<std::pair<AtlasArtifact, PersistenceAtlas>> compile(
      pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
      const certificate::CertificateLimits& limits);
  // The same as a call of its own.
  static AtlasResult<std::pair<AtlasArtifact, PersistenceAtlas>> compile(
      const distances::SparseDistanceMatrix& graph, const RipsParameters& parameters,
      const certificate::CertificateLimits& limits);
  // What compile refuses a graph of n vertices for before it reads the
  // graph: above the certificate's vertex limit, what the atlas build
  // refuses before it reads an edge, then that limit (which compile would
  // otherwise meet only after the whole atlas is built). Nothing within the
  // limit.
  static AtlasResult<void> check_compile_vertex_count(std::uint64_t n,
                                                      const RipsParameters& parameters,
                                                      const certificate::CertificateLimits& limits);

  // The atlas rebuilt from the artifact and its graph: the certificate checked
  // by multiplication, its diagram and critical pairs against the artifact's,
  // the atlas assembled from the stored classes. Never runs the engine.
  AtlasResult<PersistenceAtlas> verify(const distances::SparseDistanceMatrix& graph,
                                       const certificate::CertificateLimits& limits) const;

  // The artifact moved to new weights that keep the certificate's filtration
  // order: the certificate reindexed, the caller's explained diagram at the
  // new weights taken over, the result verified.
  AtlasResult<AtlasArtifact> rebind(const distances::SparseDistanceMatrix& old_graph,
                                    const distances::SparseDistanceMatrix& new_graph,
                                    classes::ExplainedDiagram explained,
                                    const certificate::CertificateLimits& limits) const;

  // The artifact moved to new weights whose order breaks the certificate: the
  // certificate repaired, the classes computed again.
  AtlasResult<AtlasArtifactRepair> repair(const distances::SparseDistanceMatrix& old_graph,
                                          const distances::SparseDistanceMatrix& new_graph,
                                          const certificate::CertificateLimits& limits) const;

  // Every check that needs no reduction, against the graph when given.
  AtlasResult<void> check_structure(const distances::SparseDistanceMatrix* graph) const;
  // What check_structure (and so verify) refuses a graph of n vertices for
  // before it reads the graph: a threshold that is not canonical, then a
  // vertex count other than the artifact's.
  AtlasResult<void> check_graph_vertex_count(std::uint64_t n) const;

  // The canonical "KYVENATL" bytes, after the structural check; an encoding
  // longer than the limits' max_bytes, which decode would refuse, is refused
  // with "atlas artifact exceeds its byte limit {}".
  AtlasResult<std::vector<std::uint8_t>> encode(
      const AtlasLimits& limits = standard_atlas_limits) const;

  // Reads "KYVENATL" bytes under the limits, ending with the structural check.
  static AtlasResult<AtlasArtifact> decode(std::span<const std::uint8_t> bytes,
                                           const AtlasLimits& limits);

  friend bool operator==(const AtlasArtifact&, const AtlasArtifact&) = default;
};

static_assert(bytes::Encodes<AtlasArtifact> && bytes::Decodes<AtlasArtifact>);

// What a repair gives: the repaired artifact and, passed through from the
// certificate's repair, what it kept and reduced again.
struct AtlasArtifactRepair {
  AtlasArtifact artifact;
  std::uint64_t edge_reused_columns = 0;
  std::uint64_t edge_reduced_columns = 0;
  std::uint64_t triangle_reused_columns = 0;
  std::uint64_t triangle_reduced_columns = 0;
  std::uint64_t column_additions = 0;
  // 0 nothing reduced, 1 a suffix reduced again, 2 rebuilt.
  std::uint8_t mode = 0;
};

// The parameters verify and repair compute classes with: the artifact's
// threshold and field, max_dim 1, one thread, no collapse, no factorization.
RipsParameters class_parameters(std::optional<double> threshold, std::uint32_t modulus);

}  // namespace kyven::atlas::wire
