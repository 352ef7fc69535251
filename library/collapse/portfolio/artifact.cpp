/*
 * Turns a finished portfolio into checked bytes that end in their own digest. Assembly wraps each
 * candidate's result in a nested artifact, validates the whole and sets the digest; encoding
 * validates again, rebuilds the payload, compares it with that digest and appends it. Validation
 * works scores and selection out anew from the reduced graphs instead of relying on the stored
 * fields. The compile function at the end joins these steps to the run itself and lends the graphs
 * to the artifact meanwhile.
 */
#include <algorithm>
#include <bit>
#include <utility>

#include "bytes/digest.hpp"
#include "bytes/writer.hpp"
#include "collapse/portfolio/model.hpp"
#include "collapse/portfolio/selection.hpp"

namespace kyven::collapse::portfolio::model {

namespace {

using selection::portfolio_error;
using wire::model::ArtifactError;
using wire::model::CollapseArtifact;

// A nested collapse artifact's error, behind both prefixes.
Error nested_error(const ArtifactError& error) { return portfolio_error(error.display()); }

// The written tags are not the enum values: Edges is 0 in memory and 1 in the bytes, Columns 1 and
// 2.
std::uint8_t score_tag(ScoreKind kind) { return kind == ScoreKind::Edges ? 1 : 2; }

// 1 serial, 2 rounds, 3 adaptive for h1, 4 adaptive for h2.
std::uint8_t candidate_tag(const PortfolioCandidate& candidate) {
  switch (candidate.kind) {
    case CandidateKind::Serial:
      return 1;
    case CandidateKind::Rounds:
      return 2;
    case CandidateKind::Adaptive:
      break;
  }
  // The objective is folded into the tag, so encode_payload writes no separate field for it.
  return candidate.objective == CollapseObjective::H1 ? 3 : 4;
}

// Serial and rounds certificates must carry no objective. An adaptive one must carry the
// candidate's, and a work limit that is absent on both sides or equal. The worker count of a
// rounds candidate is not compared here.
bool metadata_matches(const PortfolioCandidate& candidate,
                      const collapse::model::CollapseCertificate& certificate) {
  switch (candidate.kind) {
    case CandidateKind::Serial:
      return certificate.algorithm_version == collapse::model::serial_version &&
             !certificate.objective;
    case CandidateKind::Rounds:
      return certificate.algorithm_version == collapse::model::rounds_version &&
             !certificate.objective;
    case CandidateKind::Adaptive:
      break;
  }
  return certificate.algorithm_version == collapse::model::adaptive_version &&
         certificate.objective == candidate.objective &&
         certificate.work_limit == candidate.work_limit;
}

// Both absent, or both present with the same bits.
bool same_threshold(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) {
    return !a && !b;
  }
  // Comparing bits tells 0.0 from -0.0 and lets a NaN match itself, neither of which == on doubles
  // would do.
  return std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b);
}

}  // namespace

std::string_view kind_name(CandidateKind kind) {
  switch (kind) {
    case CandidateKind::Serial:
      return "serial";
    case CandidateKind::Rounds:
      return "rounds";
    case CandidateKind::Adaptive:
      break;
  }
  return "adaptive";
}

namespace {

// The artifact of a portfolio, its entries' collapse artifacts made by
// nested(entry), checked and with its digest set.
template <class Portfolio, class Nested>
Result<CollapsePortfolioArtifact> assemble(Portfolio& portfolio, const PortfolioLimits& limits,
                                           Nested&& nested) {
  CollapsePortfolioArtifact artifact;
  artifact.score = portfolio.score;
  artifact.selected = portfolio.selected;
  artifact.entries.reserve(portfolio.entries.size());
  for (auto& entry : portfolio.entries) {
    auto made = nested(entry);
    if (!made) {
      return fail(nested_error(made.error()));
    }
    // Candidate and score are copied even when the graph is lent, so the portfolio keeps them
    // throughout.
    artifact.entries.push_back({entry.candidate, entry.score, std::move(*made)});
  }
  if (auto valid = artifact.validate_structure(limits); !valid) {
    return fail(std::move(valid.error()));
  }
  auto digest = artifact.compute_digest();
  if (!digest) {
    return fail(std::move(digest.error()));
  }
  artifact.digest = *digest;
  return artifact;
}

}  // namespace

Result<CollapsePortfolioArtifact> assemble_lent(CollapsePortfolio& portfolio,
                                                const PortfolioLimits& limits) {
  return assemble(portfolio, limits, [](CollapsePortfolioEntry& entry) {
    return CollapseArtifact::from_result(std::move(entry.collapsed));
  });
}

Result<CollapsePortfolioArtifact> CollapsePortfolioArtifact::from_portfolio(
    const CollapsePortfolio& portfolio, const PortfolioLimits& limits) {
  return assemble(portfolio, limits, [](const CollapsePortfolioEntry& entry) {
    return CollapseArtifact::from_result(entry.collapsed);
  });
}

Result<void> CollapsePortfolioArtifact::validate_structure(const PortfolioLimits& limits) const {
  std::vector<PortfolioCandidate> candidates;
  candidates.reserve(entries.size());
  for (const auto& entry : entries) {
    candidates.push_back(entry.candidate);
  }
  if (auto valid = selection::validate_request(candidates, score, limits); !valid) {
    return valid;
  }
  // This also rejects an empty portfolio, as no index is below zero entries, so front() below has
  // an element to return.
  if (selected >= entries.size()) {
    return fail(portfolio_error("selected candidate is outside the portfolio"));
  }
  const auto& first = entries.front().artifact;
  for (const auto& entry : entries) {
    const auto& certificate = entry.artifact.certificate;
    if (!metadata_matches(entry.candidate, certificate)) {
      return fail(portfolio_error("candidate metadata does not match its certificate"));
    }
    // Comparing each entry with the first is enough to show that they all share one input and
    // threshold.
    if (entry.artifact.input_digest != first.input_digest ||
        !same_threshold(certificate.requested_threshold,
                        first.certificate.requested_threshold)) {
      return fail(portfolio_error("candidate artifacts do not bind one thresholded input"));
    }
    // The clique limit bounds this count too, so a graph that cannot be scored within it fails the
    // validation.
    auto scored = selection::score_graph(entry.artifact.reduced, score, limits.max_cliques);
    if (!scored) {
      return fail(std::move(scored.error()));
    }
    if (*scored != entry.score) {
      return fail(portfolio_error("candidate score does not match its graph"));
    }
  }
  const auto score_at = [&](std::uint64_t k) -> const Score& { return entries[k].score; };
  // Runs after the loop, when each stored score is known to equal the one worked out from its
  // graph.
  if (selection::select(entries.size(), score_at) != selected) {
    return fail(portfolio_error("selected candidate is not the exact minimum"));
  }
  return {};
}

Result<std::vector<std::uint8_t>> CollapsePortfolioArtifact::encode_payload() const {
  // The nested artifacts first, so that the payload is built in one buffer
  // of its final size.
  std::vector<std::vector<std::uint8_t>> nested;
  nested.reserve(entries.size());
  // The envelope's magic and 2 further bytes, the score tag, the dimension for a columns score,
  // then the entry count and the selected index at 8 bytes each. With 8 bytes of magic that is 27
  // for an edges score and 35 for a columns score.
  std::uint64_t size = envelope.magic.size() + 2 + 1 + (score.kind == ScoreKind::Columns ? 8 : 0) +
                       16;
  for (const auto& entry : entries) {
    auto encoded = entry.artifact.encode();
    if (!encoded) {
      return fail(nested_error(encoded.error()));
    }
    // Mirrors the writes below: a worker count takes 8 bytes, and an optional work limit takes a
    // presence byte plus 8 more when it is set.
    std::uint64_t parameters = 0;
    if (entry.candidate.kind == CandidateKind::Rounds) {
      parameters = 8;
    } else if (entry.candidate.kind == CandidateKind::Adaptive) {
      parameters = entry.candidate.work_limit ? 9 : 1;
    }
    // Tag, parameters, score length, counts, nested length, nested bytes. A serial entry with one
    // count and a nested artifact of 100 bytes adds 1 + 0 + 8 + 8 + 8 + 100 = 125. A new field
    // must be added both here and in the loop below.
    size += 1 + parameters + 8 + 8 * entry.score.size() + 8 + encoded->size();
    nested.push_back(std::move(*encoded));
  }
  bytes::ByteWriter out;
  out.reserve(size);
  out.envelope(envelope).u8(score_tag(score.kind));
  if (score.kind == ScoreKind::Columns) {
    out.u64(score.dimension);
  }
  out.u64(entries.size()).u64(selected);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto& entry = entries[k];
    out.u8(candidate_tag(entry.candidate));
    if (entry.candidate.kind == CandidateKind::Rounds) {
      out.u64(entry.candidate.workers);
    } else if (entry.candidate.kind == CandidateKind::Adaptive) {
      out.optional_u64(entry.candidate.work_limit);
    }
    // Scores and nested artifacts vary in length, so each is preceded by its size for a reader to
    // find where it ends.
    out.u64(entry.score.size());
    for (std::uint64_t count : entry.score) {
      out.u64(count);
    }
    out.u64(nested[k].size()).raw(nested[k]);
  }
  return std::move(out).take();
}

// The payload leaves the digest out, so this can run before the digest field is set, as assemble
// does.
Result<bytes::Digest> CollapsePortfolioArtifact::compute_digest() const {
  auto payload = encode_payload();
  if (!payload) {
    return fail(std::move(payload.error()));
  }
  return bytes::sha256(*payload);
}

Result<std::vector<std::uint8_t>> CollapsePortfolioArtifact::encode(const Limits& limits) const {
  // The fields are public and may have changed since assembly, so the structure is checked again
  // before anything is written.
  if (auto valid = validate_structure(limits.request); !valid) {
    return fail(std::move(valid.error()));
  }
  // The digest is that of the payload, so the payload is encoded once and
  // serves both.
  auto payload = encode_payload();
  if (!payload) {
    return fail(std::move(payload.error()));
  }
  // After a change to any encoded field the digest must be computed anew, or encoding stops here.
  if (bytes::sha256(*payload) != digest) {
    return fail(portfolio_error("portfolio digest does not match its payload"));
  }
  const std::uint64_t max_bytes = limits.artifact.max_bytes;
  // Subtracting after the first comparison avoids both wraparound and an overflowing sum. With a
  // limit of 100 bytes and a 32-byte digest, a payload of 68 still fits and one of 69 is refused.
  if (payload->size() > max_bytes || max_bytes - payload->size() < digest.bytes.size()) {
    return fail(portfolio_error("portfolio exceeds its byte limit"));
  }
  std::vector<std::uint8_t> encoded = std::move(*payload);
  // Kept as an index because resize may move the buffer and invalidate iterators.
  const std::size_t at = encoded.size();
  encoded.resize(at + digest.bytes.size());
  std::copy(digest.bytes.begin(), digest.bytes.end(),
            encoded.begin() + static_cast<std::ptrdiff_t>(at));
  return encoded;
}

}  // namespace kyven::collapse::portfolio::model

namespace kyven::collapse::portfolio::selection {

Result<CompiledPortfolio> compile_portfolio(const distances::SparseDistanceMatrix& graph,
                                            std::optional<double> threshold,
                                            std::span<const PortfolioCandidate> candidates,
                                            const PortfolioScore& score,
                                            const PortfolioLimits& limits,
                                            const PortfolioArtifactLimits& artifact_limits) {
  // Admission comes before the schedules run, so a request refused here costs no collapse work.
  if (auto admitted = admit_request(candidates, score, limits, artifact_limits); !admitted) {
    return fail(std::move(admitted.error()));
  }
  auto portfolio = collapse_sparse_portfolio(graph, threshold, candidates, score, limits);
  if (!portfolio) {
    return fail(std::move(portfolio.error()));
  }
  // The artifact borrows every candidate's certificate and reduced graph
  // while it is built and encoded and then gives them back, so that each
  // reduced graph (a row per vertex) is held once, not once more by its
  // collapse artifact. A failure drops the portfolio with them.
  auto artifact = model::assemble_lent(*portfolio, limits);
  if (!artifact) {
    return fail(std::move(artifact.error()));
  }
  auto bytes = artifact->encode({limits, artifact_limits});
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  // Must follow encode, which scores and writes the lent graphs. Assembly kept the entry order, so
  // index k names the same candidate on both sides.
  for (std::size_t k = 0; k < artifact->entries.size(); ++k) {
    auto& lent = portfolio->entries[k].collapsed;
    lent.certificate = std::move(artifact->entries[k].artifact.certificate);
    lent.reduced = std::move(artifact->entries[k].artifact.reduced);
  }
  return CompiledPortfolio{std::move(*portfolio), std::move(*bytes)};
}

}  // namespace kyven::collapse::portfolio::selection
