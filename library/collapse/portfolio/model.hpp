#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "bytes/contract.hpp"
#include "bytes/model.hpp"
#include "collapse/model.hpp"
#include "collapse/wire/model.hpp"
#include "core/model.hpp"

// A collapse portfolio: several schedules run on one thresholded graph, each
// verified and scored by the reduction work its reduced graph leaves, the
// best selected, and the whole comparison written as a "KYVENPOR" artifact
// that carries one "KYVENCOL" artifact per candidate. There is no reader of
// "KYVENPOR" here: the artifact is for outside checkers.
namespace kyven::collapse::portfolio::model {

using core::model::CollapseObjective;

enum class CandidateKind : std::uint8_t { Serial = 0, Rounds = 1, Adaptive = 2 };

// One requested schedule. Only the fields of its kind take part in equality,
// so two candidates are equal when they would run the same schedule.
struct PortfolioCandidate {
  CandidateKind kind = CandidateKind::Serial;
  // Rounds only.
  std::uint64_t workers = 0;
  // Adaptive only.
  CollapseObjective objective = CollapseObjective::H1;
  std::optional<std::uint64_t> work_limit;

  static PortfolioCandidate serial() { return {}; }
  static PortfolioCandidate rounds(std::uint64_t workers) {
    return {CandidateKind::Rounds, workers, CollapseObjective::H1, std::nullopt};
  }
  static PortfolioCandidate adaptive(CollapseObjective objective,
                                     std::optional<std::uint64_t> work_limit) {
    return {CandidateKind::Adaptive, 0, objective, work_limit};
  }

  friend bool operator==(const PortfolioCandidate& a, const PortfolioCandidate& b) {
    if (a.kind != b.kind) {
      return false;
    }
    switch (a.kind) {
      case CandidateKind::Serial:
        return true;
      case CandidateKind::Rounds:
        return a.workers == b.workers;
      case CandidateKind::Adaptive:
        return a.objective == b.objective && a.work_limit == b.work_limit;
    }
    return false;
  }
};

// "serial", "rounds" or "adaptive": how reports name a candidate, never by
// its parameters.
std::string_view kind_name(CandidateKind kind);

enum class ScoreKind : std::uint8_t { Edges = 0, Columns = 1 };

// How reduced graphs are compared. Edges: [edge count]. Columns with
// dimension d: the clique counts [2 vertices, 3 vertices, ..., d + 2
// vertices], the simplices of dimensions 1 to d + 1 that a reduction up to
// dimension d builds columns for.
struct PortfolioScore {
  ScoreKind kind = ScoreKind::Edges;
  // Columns only.
  std::uint64_t dimension = 0;

  static PortfolioScore edges() { return {}; }
  static PortfolioScore columns(std::uint64_t dimension) {
    return {ScoreKind::Columns, dimension};
  }

  friend bool operator==(const PortfolioScore&, const PortfolioScore&) = default;
};

using Score = std::vector<std::uint64_t>;

// What a request may ask for.
struct PortfolioLimits {
  std::uint64_t max_candidates = 0;
  // Largest d of a columns score.
  std::uint64_t max_dim = 0;
  // Largest number of cliques a columns score counts for one graph.
  std::uint64_t max_cliques = 0;
};

struct CollapsePortfolioEntry {
  PortfolioCandidate candidate;
  collapse::model::CollapsedRips collapsed;
  Score score;
};

struct CollapsePortfolio {
  PortfolioScore score;
  // In request order.
  std::vector<CollapsePortfolioEntry> entries;
  std::uint64_t selected = 0;
};

// What the encoder accepts. Only max_bytes is read; the other fields travel
// with the request for checkers that read the artifact back.
struct PortfolioArtifactLimits {
  std::uint64_t max_bytes = 0;
  std::uint64_t max_candidates = 0;
  wire::model::CollapseArtifactLimits collapse;
};

// What every caller lets a nested collapse artifact hold.
inline constexpr wire::model::CollapseArtifactLimits nested_limits =
    wire::model::standard_collapse_limits;

// The encoder limits of a request of that many candidates.
inline PortfolioArtifactLimits artifact_limits(std::uint64_t max_bytes,
                                               std::uint64_t max_candidates) {
  return {max_bytes, max_candidates, nested_limits};
}

struct CollapsePortfolioArtifactEntry {
  PortfolioCandidate candidate;
  Score score;
  wire::model::CollapseArtifact artifact;
};

struct CollapsePortfolioArtifact {
  // What the encoder checks against: the request's limits for the
  // structure, the artifact's for the bytes.
  struct Limits {
    PortfolioLimits request;
    PortfolioArtifactLimits artifact;
  };
  // "KYVENPOR" version 1, without a scalar codec.
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENPOR"), 1, false};

  PortfolioScore score;
  std::vector<CollapsePortfolioArtifactEntry> entries;
  std::uint64_t selected = 0;
  // The plain SHA-256 of the payload, which ends the artifact.
  bytes::Digest digest;

  // One collapse artifact per entry, checked, with its digest set.
  static Result<CollapsePortfolioArtifact> from_portfolio(const CollapsePortfolio& portfolio,
                                                          const PortfolioLimits& limits);

  // The request, the selection index, every entry's metadata, input binding
  // and score against its own certificate and graph, and the selection.
  Result<void> validate_structure(const PortfolioLimits& limits) const;

  // Every byte but the digest.
  Result<std::vector<std::uint8_t>> encode_payload() const;
  Result<bytes::Digest> compute_digest() const;

  // The checked artifact: structure, digest, payload and digest, refused
  // above the byte limit.
  Result<std::vector<std::uint8_t>> encode(const Limits& limits) const;
};

// Written only; its decoder is the tests'.
static_assert(bytes::Encodes<CollapsePortfolioArtifact>);

// from_portfolio, the artifact taking every entry's certificate and reduced
// graph out of the portfolio instead of copying them.
Result<CollapsePortfolioArtifact> assemble_lent(CollapsePortfolio& portfolio,
                                                const PortfolioLimits& limits);

}  // namespace kyven::collapse::portfolio::model
