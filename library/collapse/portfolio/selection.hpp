#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "collapse/portfolio/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"

// Running, verifying and scoring the candidates of a portfolio, and the one
// selection rule. Every refusal of the portfolio is InvalidInput "collapse
// portfolio: {}"; the schedules' own errors pass unchanged.
namespace kyven::collapse::portfolio::selection {

using model::CollapsePortfolio;
using model::PortfolioArtifactLimits;
using model::PortfolioCandidate;
using model::PortfolioLimits;
using model::PortfolioScore;
using model::Score;

// InvalidInput "collapse portfolio: {message}".
Error portfolio_error(std::string message);

// The request alone, in this order: the candidate count, the columns
// dimension, then per candidate its worker count and whether it repeats an
// earlier one.
Result<void> validate_request(std::span<const PortfolioCandidate> candidates,
                              const PortfolioScore& score, const PortfolioLimits& limits);

// validate_request, then a refusal of a columns request whose score vectors
// alone (8 x (d + 1) bytes per candidate) could not fit the artifact's byte
// limit: a large d would otherwise have every candidate allocate d + 1
// counters before counting anything. Callers check this before they run any
// candidate; the message is the encoder's.
Result<void> admit_request(std::span<const PortfolioCandidate> candidates,
                           const PortfolioScore& score, const PortfolioLimits& limits,
                           const PortfolioArtifactLimits& artifact_limits);

// A graph's vertex count against what each candidate's collapse artifact
// may hold (model::nested_limits): "vertex count exceeds the limit {}".
// Callers that read a graph ask before they build it.
Result<void> admit_vertex_count(std::uint64_t vertex_count);

// Runs the candidates in request order on the graph at the threshold,
// verifies each result against the input, scores it and selects the best.
// The request is validated first, then the graph's vertex count.
Result<CollapsePortfolio> collapse_sparse_portfolio(const distances::SparseDistanceMatrix& graph,
                                                    std::optional<double> threshold,
                                                    std::span<const PortfolioCandidate> candidates,
                                                    const PortfolioScore& score,
                                                    const PortfolioLimits& limits);

// A portfolio with its encoded artifact.
struct CompiledPortfolio {
  CollapsePortfolio portfolio;
  std::vector<std::uint8_t> bytes;
};

// The whole road of a caller: admit_request, collapse_sparse_portfolio, the
// artifact built and encoded, the same limits throughout.
Result<CompiledPortfolio> compile_portfolio(const distances::SparseDistanceMatrix& graph,
                                            std::optional<double> threshold,
                                            std::span<const PortfolioCandidate> candidates,
                                            const PortfolioScore& score,
                                            const PortfolioLimits& limits,
                                            const PortfolioArtifactLimits& artifact_limits);

// [edge count], or the counts of cliques of 2 to d + 2 vertices, at most
// max_cliques of them.
Result<Score> score_graph(const distances::SparseDistanceMatrix& graph,
                          const PortfolioScore& score, std::uint64_t max_cliques);

// Whether a is smaller than b compared from the last element backwards, a
// list that runs out first being the smaller: for columns the largest
// cliques weigh most.
bool score_less(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);

// The position of the smallest of count scores (at least one), the earliest
// of equal ones; score_at(k) gives the k-th, so that no score is copied.
template <class ScoreAt>
std::uint64_t select(std::uint64_t count, ScoreAt&& score_at) {
  std::uint64_t best = 0;
  for (std::uint64_t k = 1; k < count; ++k) {
    if (score_less(score_at(k), score_at(best))) {
      best = k;
    }
  }
  return best;
}

inline std::uint64_t select(std::span<const Score> scores) {
  return select(scores.size(), [&](std::uint64_t k) -> const Score& { return scores[k]; });
}

// The state of one columns score: every clique is visited once, as its
// ascending vertex sequence, by extending a clique with the common
// neighbours after its last vertex.
class CliqueCounter {
 public:
  // largest_clique is d + 2; counts gets d + 1 zeros.
  CliqueCounter(const distances::SparseDistanceMatrix& graph, std::uint64_t largest_clique,
                std::uint64_t max_cliques);

  // Counts the cliques that complete a clique of depth vertices with one
  // vertex of candidates (ascending, every one adjacent to all of the
  // clique), and everything they extend to.
  Result<void> extend(std::uint64_t depth, std::span<const std::uint32_t> candidates);

  const Score& counts() const& { return counts_; }
  Score take_counts() && { return std::move(counts_); }
  std::uint64_t counted() const { return counted_; }

 private:
  // The neighbours of x in candidates after position, into the scratch list
  // of that depth.
  std::span<const std::uint32_t> common_after(std::uint64_t depth,
                                              std::span<const std::uint32_t> candidates,
                                              std::size_t position, std::uint32_t x);

  const distances::SparseDistanceMatrix& graph_;
  Score counts_;
  std::uint64_t largest_clique_;
  std::uint64_t counted_ = 0;
  // Candidates visited at every depth, for the polls.
  std::uint64_t visited_ = 0;
  std::uint64_t max_cliques_;
  // One reused list per depth.
  std::deque<std::vector<std::uint32_t>> scratch_;
};

}  // namespace kyven::collapse::portfolio::selection
