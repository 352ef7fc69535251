/*
 * Runs several collapse schedules on one graph and picks the result with the smallest score. The
 * request and the graph's vertex count are checked first; then each candidate is run, verified
 * against the input and scored in turn, and the first failure ends the whole call without a
 * partial portfolio. A score is either the reduced graph's edge count or its clique counts by
 * size, which CliqueCounter gathers by depth-first extension over sorted neighbour rows. The
 * scores are compared only once every candidate has one.
 */
#include "collapse/portfolio/selection.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "collapse/adaptive.hpp"
#include "collapse/execution.hpp"
#include "collapse/parallel.hpp"
#include "collapse/preparation.hpp"
#include "collapse/verify/input.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"

namespace kyven::collapse::portfolio::selection {

namespace {

using model::CandidateKind;
using model::ScoreKind;

constexpr std::uint64_t largest_count = std::numeric_limits<std::uint64_t>::max();

// Vertices a clique count visits between two polls of the call's
// cancellation (core/cancel.hpp).
constexpr std::uint64_t poll_visits = 4096;

Result<collapse::model::CollapsedRips> run_candidate(const distances::SparseDistanceMatrix& graph,
                                                     std::optional<double> threshold,
                                                     const PortfolioCandidate& candidate) {
  // Serial and rounds return from inside the switch; only the adaptive case breaks out to the
  // preparation below, so work_limit and objective matter to it alone.
  switch (candidate.kind) {
    case CandidateKind::Serial:
      return execution::collapse_impl(graph, threshold);
    case CandidateKind::Rounds:
      return parallel::collapse_sparse_rounds_parallel(graph, threshold, candidate.workers);
    case CandidateKind::Adaptive:
      break;
  }
  auto prepared = preparation::prepare(graph, threshold);
  if (!prepared) {
    return fail(std::move(prepared.error()));
  }
  return adaptive::AdaptiveExecution(std::move(*prepared), candidate.work_limit,
                                     candidate.objective)
      .run();
}

}  // namespace

Error portfolio_error(std::string message) {
  return Error::invalid_input("collapse portfolio: {}", message);
}

Result<void> validate_request(std::span<const PortfolioCandidate> candidates,
                              const PortfolioScore& score, const PortfolioLimits& limits) {
  if (candidates.empty() || candidates.size() > limits.max_candidates) {
    return fail(portfolio_error("candidate count is zero or exceeds the portfolio limit"));
  }
  if (score.kind == ScoreKind::Columns && score.dimension > limits.max_dim) {
    return fail(portfolio_error("portfolio homology dimension exceeds its limit"));
  }
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    if (candidates[k].kind == CandidateKind::Rounds && candidates[k].workers == 0) {
      return fail(portfolio_error("rounds candidate needs at least one worker"));
    }
    // The range ends at k, so finding nothing yields that end. For the list A, B, A the pass k = 2
    // searches A, B, stops at position 0 and refuses the request.
    if (std::find(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k),
                  candidates[k]) != candidates.begin() + static_cast<std::ptrdiff_t>(k)) {
      return fail(portfolio_error("portfolio contains a duplicate candidate"));
    }
  }
  return {};
}

Result<void> admit_request(std::span<const PortfolioCandidate> candidates,
                           const PortfolioScore& score, const PortfolioLimits& limits,
                           const PortfolioArtifactLimits& artifact_limits) {
  if (auto valid = validate_request(candidates, score, limits); !valid) {
    return valid;
  }
  if (score.kind != ScoreKind::Columns) {
    return {};
  }
  // 8 x (d + 1) bytes per candidate; a size that overflows is too large.
  std::optional<std::uint64_t> bytes = core::checked::add(score.dimension, 1);
  // Each step is taken only if the one before it did not overflow, and an empty value falls
  // through to the refusal. With d = 2 and 3 candidates the steps give 3, 24 and 72 bytes.
  if (bytes) {
    bytes = core::checked::mul(*bytes, 8);
  }
  if (bytes) {
    bytes = core::checked::mul(*bytes, candidates.size());
  }
  if (!bytes || *bytes > artifact_limits.max_bytes) {
    return fail(portfolio_error("portfolio exceeds its byte limit"));
  }
  return {};
}

Result<void> admit_vertex_count(std::uint64_t vertex_count) {
  if (vertex_count > model::nested_limits.max_vertices) {
    return fail(portfolio_error(
        fmt::format("vertex count exceeds the limit {}", model::nested_limits.max_vertices)));
  }
  return {};
}

namespace {

Result<CollapsePortfolio> run_portfolio(const distances::SparseDistanceMatrix& graph,
                                        std::optional<double> threshold,
                                        std::span<const PortfolioCandidate> candidates,
                                        const PortfolioScore& score,
                                        const PortfolioLimits& limits) {
  // Repeated here because collapse_sparse_portfolio can be called without admit_request; select
  // below relies on the list not being empty.
  if (auto valid = validate_request(candidates, score, limits); !valid) {
    return fail(std::move(valid.error()));
  }
  if (auto admitted = admit_vertex_count(graph.n); !admitted) {
    return fail(std::move(admitted.error()));
  }
  CollapsePortfolio portfolio;
  portfolio.score = score;
  portfolio.entries.reserve(candidates.size());
  for (const PortfolioCandidate& candidate : candidates) {
    core::cancel::poll();
    auto collapsed = run_candidate(graph, threshold, candidate);
    if (!collapsed) {
      return fail(std::move(collapsed.error()));
    }
    // Verification uses the original graph and threshold and comes before scoring, so a result
    // that fails it never gets a score.
    if (auto verified = verify::input::verify_sparse(graph, threshold, *collapsed); !verified) {
      return fail(portfolio_error("candidate certificate failed: " + verified.error().display()));
    }
    auto scored = score_graph(collapsed->reduced, score, limits.max_cliques);
    if (!scored) {
      return fail(std::move(scored.error()));
    }
    portfolio.entries.push_back({candidate, std::move(*collapsed), std::move(*scored)});
  }
  // Entries stand in request order, so the selected index also names the request's candidate.
  // Scores [5], [3], [3] select 1, the earlier of the equal ones.
  portfolio.selected = select(portfolio.entries.size(), [&](std::uint64_t k) -> const Score& {
    return portfolio.entries[k].score;
  });
  return portfolio;
}

}  // namespace

Result<CollapsePortfolio> collapse_sparse_portfolio(const distances::SparseDistanceMatrix& graph,
                                                    std::optional<double> threshold,
                                                    std::span<const PortfolioCandidate> candidates,
                                                    const PortfolioScore& score,
                                                    const PortfolioLimits& limits) {
  // The verifier polls the call's cancellation with no error of its own to
  // give; the interrupt comes back here.
  return core::stop::guard(
      [&] { return run_portfolio(graph, threshold, candidates, score, limits); });
}

Result<Score> score_graph(const distances::SparseDistanceMatrix& graph,
                          const PortfolioScore& score, std::uint64_t max_cliques) {
  if (score.kind == ScoreKind::Edges) {
    return Score{graph.edge_count()};
  }
  // For d = 1 there are 2 counters, for edges and triangles, and the largest clique has 3
  // vertices. Either addition can overflow, so both are checked.
  const auto counters = core::checked::add(score.dimension, 1);
  const auto largest = counters ? core::checked::add(*counters, 1) : std::nullopt;
  if (!largest) {
    return fail(portfolio_error("portfolio score dimension overflows"));
  }
  if (auto room = core::memory::check_allocation(*counters, sizeof(std::uint64_t),
                                                 "portfolio score");
      !room) {
    return fail(std::move(room.error()));
  }
  if (auto room = core::memory::check_allocation(graph.n, sizeof(std::uint32_t),
                                                 "portfolio vertex list");
      !room) {
    return fail(std::move(room.error()));
  }
  CliqueCounter counter(graph, *largest, max_cliques);
  std::vector<std::uint32_t> vertices(graph.n);
  for (std::uint64_t v = 0; v < graph.n; ++v) {
    vertices[v] = static_cast<std::uint32_t>(v);
  }
  // Depth 0 stands for the empty clique, which every vertex can extend.
  if (auto counted = counter.extend(0, vertices); !counted) {
    return fail(std::move(counted.error()));
  }
  return std::move(counter).take_counts();
}

bool score_less(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  // Reverse iterators make the last element decide first: [10, 2] is less than [3, 4] because 2 <
  // 4. Equal lists give false, which lets select keep the earlier one.
  return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

// Keeps a reference to the graph, which must outlive the counter. largest_clique must be at least
// 1, or the size of counts_ would wrap.
CliqueCounter::CliqueCounter(const distances::SparseDistanceMatrix& graph,
                             std::uint64_t largest_clique, std::uint64_t max_cliques)
    : graph_(graph),
      counts_(largest_clique - 1, 0),
      largest_clique_(largest_clique),
      max_cliques_(max_cliques) {}

// Recursive, one level per vertex of the clique. On the triangle 0, 1, 2 with largest_clique 3,
// starting at 0 leaves 1 and 2, which counts edge 01, then triangle 012, then edge 02; starting at
// 1 counts edge 12, so counts_ ends as [3, 1].
Result<void> CliqueCounter::extend(std::uint64_t depth,
                                   std::span<const std::uint32_t> candidates) {
  const std::uint64_t size = depth + 1;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (++visited_ % poll_visits == 0) {
      if (auto stopped = core::cancel::check(); !stopped) {
        return stopped;
      }
    }
    const std::uint32_t x = candidates[i];
    if (size >= 2) {
      if (counted_ == largest_count) {
        return fail(portfolio_error("portfolio clique count overflows"));
      }
      const std::uint64_t before = counted_++;
      // Tested against the count before this clique: with max_cliques 3 the values 0, 1 and 2 pass
      // and the fourth clique is refused.
      if (before >= max_cliques_) {
        return fail(portfolio_error("portfolio clique count exceeds its candidate limit"));
      }
      // Pairs go to slot 0 and cliques of largest_clique_ vertices to the last slot.
      std::uint64_t& count = counts_[size - 2];
      if (count == largest_count) {
        return fail(portfolio_error("portfolio simplex count overflows"));
      }
      ++count;
    }
    // Stops the recursion at the largest size, which also keeps the index into counts_ in range.
    if (size < largest_clique_) {
      // The span views the scratch list of this depth. Deeper calls write only to later lists, and
      // the next pass of this loop overwrites it once the recursion is done.
      const auto common = common_after(depth, candidates, i, x);
      if (common.empty()) {
        continue;
      }
      if (auto extended = extend(size, common); !extended) {
        return extended;
      }
    }
  }
  return {};
}

std::span<const std::uint32_t> CliqueCounter::common_after(
    std::uint64_t depth, std::span<const std::uint32_t> candidates, std::size_t position,
    std::uint32_t x) {
  // Growing a deque at its end leaves its elements in place, so the spans held by the shallower
  // calls remain valid.
  if (scratch_.size() <= depth) {
    scratch_.resize(depth + 1);
  }
  std::vector<std::uint32_t>& common = scratch_[depth];
  common.clear();
  // Candidates ascend, so those after x are above it, and so must its
  // neighbours be.
  const auto row = graph_.row_neighbors(x);
  auto neighbour = std::upper_bound(row.begin(), row.end(), x);
  auto candidate = candidates.begin() + static_cast<std::ptrdiff_t>(position + 1);
  const auto neighbours_left = static_cast<std::size_t>(row.end() - neighbour);
  const auto candidates_left = static_cast<std::size_t>(candidates.end() - candidate);
  // With 1000 candidates and 10 neighbours, 1000 > 80 picks the lookups; with 50 candidates the
  // merge below runs. Both give the same ascending list.
  if (candidates_left > 8 * neighbours_left) {
    // Few neighbours among many candidates (all vertices, at the top): look
    // each neighbour up instead of walking every candidate.
    for (; neighbour != row.end() && candidate != candidates.end(); ++neighbour) {
      // Each search starts where the last one ended, since the neighbours ascend too.
      candidate = std::lower_bound(candidate, candidates.end(), *neighbour);
      if (candidate != candidates.end() && *candidate == *neighbour) {
        common.push_back(*neighbour);
        ++candidate;
      }
    }
    return common;
  }
  while (neighbour != row.end() && candidate != candidates.end()) {
    if (*neighbour < *candidate) {
      ++neighbour;
    } else if (*candidate < *neighbour) {
      ++candidate;
    } else {
      common.push_back(*candidate);
      ++neighbour;
      ++candidate;
    }
  }
  return common;
}

}  // namespace kyven::collapse::portfolio::selection
