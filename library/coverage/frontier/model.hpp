#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "coverage/model.hpp"
#include "search/model.hpp"

// The parts of a coverage problem that can be searched apart, and what the
// search of each part leaves: the cheapest cost for each number of
// activations, kept free of dominated points.
namespace kyven::coverage::frontier {

// One independent part of a problem: no action of it applies to a state of
// another part. Both lists ascending.
struct CoverageComponent {
  std::vector<std::uint64_t> states;
  std::vector<std::uint64_t> actions;

  friend bool operator==(const CoverageComponent&, const CoverageComponent&) = default;
};

// One point of a component's frontier: an optimal selection (global action
// indices, ascending) for its number of activations.
struct CoverageFrontierEntry {
  std::vector<std::uint64_t> selection;
  std::uint64_t activations = 0;
  std::uint64_t cost = 0;

  friend bool operator==(const CoverageFrontierEntry&, const CoverageFrontierEntry&) = default;
};

// Sorted by activations, then cost, then selection; no entry dominates
// another.
struct CoverageComponentFrontier {
  CoverageComponent component;
  std::vector<CoverageFrontierEntry> entries;

  friend bool operator==(const CoverageComponentFrontier&,
                         const CoverageComponentFrontier&) = default;
};

// The work of every component search of one composition, summed.
struct CoverageSearchTotals {
  std::uint64_t oracle_calls = 0;
  std::uint64_t nodes = 0;
  std::uint64_t cache_hits = 0;

  friend bool operator==(const CoverageSearchTotals&, const CoverageSearchTotals&) = default;
};

struct CoverageComposition {
  // Present exactly for an optimal result.
  std::optional<std::uint64_t> cost;
  // One per component whose searches finished, in component order.
  std::vector<CoverageComponentFrontier> frontiers;
  // Ascending global action indices; empty unless optimal.
  std::vector<std::uint64_t> selection;
  CoverageSearchTotals totals;
  search::SearchStatus status = search::SearchStatus::Incomplete;

  friend bool operator==(const CoverageComposition&, const CoverageComposition&) = default;
};

// The best plan reached with exactly one number of activations.
struct CombinedPlan {
  std::uint64_t activations = 0;
  std::uint64_t cost = 0;
  std::vector<std::uint64_t> selection;

  friend bool operator==(const CombinedPlan&, const CombinedPlan&) = default;
};

// The combination table: one plan per number of activations, ascending by
// it. Its size is bounded by the overall cap plus one.
using CombinationTable = std::vector<CombinedPlan>;

}  // namespace kyven::coverage::frontier
