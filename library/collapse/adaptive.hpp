#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "collapse/domination.hpp"
#include "collapse/model.hpp"
#include "collapse/preparation.hpp"
#include "core/budget.hpp"

// The adaptive schedule: once per pass it scores the removable edges by the
// downstream work they cause, removes them best first while they stay
// removable, and can stop at a work limit with a partial collapse in which
// every recorded removal is still valid. It runs on the calling thread.
// A scan takes the kept refusal of an edge that no removal since could change
// (domination::KeptOutcomes) for its test, one unit of work all the same.
namespace kyven::collapse::adaptive {

using core::model::CollapseObjective;

// A removable edge found by a pass's scan. h1 scores the common
// neighbourhood's size; h2 the live edges among the common neighbours
// (saturating), then that size.
struct Candidate {
  std::uint64_t score = 0;
  std::uint64_t secondary = 0;
  std::uint64_t common = 0;
  std::uint64_t live_pairs = 0;
  std::uint64_t edge = 0;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

class AdaptiveExecution {
 public:
  AdaptiveExecution(preparation::PreparedCollapse prepared,
                    std::optional<std::uint64_t> work_limit, CollapseObjective objective);

  // Every test, in a scan or a retest, is one work unit, and no test is made
  // once the work used reaches the limit.
  Result<model::CollapsedRips> run() &&;

  // Score descending, then secondary key descending, then edge index
  // ascending.
  static void plan_pass(std::vector<Candidate>& candidates);

 private:
  // The passes of run, which turns an interrupt or a refused allocation in
  // them into its error.
  Result<model::CollapsedRips> passes() &&;
  // One unit of work: the test of an edge on the graph as it is now, its
  // outcome kept.
  domination::Witness test(std::uint64_t edge);
  // One unit of work in a scan: the edge's kept refusal, else its test.
  // Whether it is removable; its common-neighbourhood size in common.
  bool scan_test(std::uint64_t edge, std::uint64_t& common);
  Candidate score(std::uint64_t edge);

  preparation::PreparedCollapse prepared_;
  std::optional<std::uint64_t> work_limit_;
  CollapseObjective objective_;
  domination::Scratch scratch_;
  // Outcomes that no removal since their test could change: a scan takes a
  // refusal for the test.
  domination::KeptOutcomes kept_;
  std::vector<model::RemovalStep> steps_;
  model::CollapseStatistics statistics_;
  // One unit per test; no test once the limit is reached.
  core::budget::WorkBudget work_;
  std::uint64_t passes_ = 0;
};

}  // namespace kyven::collapse::adaptive
