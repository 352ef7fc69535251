#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "classes/canonical.hpp"
#include "classes/model.hpp"
#include "collapse/model.hpp"
#include "distances/sparse.hpp"
#include "engine/index_map.hpp"

// The steps of lifting classes through a collapse that work on one class
// (persistence::lift_h1_classes drives them after the certificate has been
// verified).
namespace kyven::classes::lift {

// The live map of every class at once. A removed edge joins it when its step
// is undone, last removal first; the reduced graph's edges are there from the
// start. Which edges are live at each step is the same in every class, so it
// is worked out once: every edge of the input gets a number, and every
// witness segment of every step knows its two witness edges (their numbers
// and weights, or that they are not live when the step is undone). A step
// that would put back an edge already live is known before any class is
// lifted; the first insertion of an edge decides its weight. Lifting a class
// then reads and writes only arrays, the steps laid out for that walk.
class Restoration {
 public:
  Restoration(const distances::SparseDistanceMatrix& reduced,
              const std::vector<collapse::model::RemovalStep>& steps);

  // The number of the input edge {u, v}, u < v, if it is one.
  std::optional<std::uint64_t> edge(std::uint64_t u, std::uint64_t v) const;
  std::uint64_t edge_count() const { return endpoints_.size(); }
  std::pair<std::uint64_t, std::uint64_t> endpoints(std::uint64_t edge) const {
    return endpoints_[edge];
  }

  // A witness edge as its segment's step sees it.
  struct WitnessEdge {
    // Absent when the edge is not live as the step is undone.
    std::optional<std::uint64_t> edge;
    double weight = 0.0;
  };
  struct Segment {
    double start = 0.0;
    std::uint64_t apex = 0;
    WitnessEdge to_u;  // {u, apex}
    WitnessEdge to_v;  // {apex, v}
  };
  std::uint64_t step_count() const { return values_.size(); }
  // Step k's edge value, and the number of its edge.
  double value(std::uint64_t k) const { return values_[k]; }
  std::uint64_t step_edge(std::uint64_t k) const { return step_edges_[k]; }
  // Step k's witness segments, in certificate order.
  std::span<const Segment> segments(std::uint64_t k) const {
    return {segments_.data() + segment_start_[k], segment_start_[k + 1] - segment_start_[k]};
  }
  // Whether undoing step k would put back an edge already live.
  bool restored_twice(std::uint64_t k) const { return restored_twice_[k] != 0; }

 private:
  engine::EdgeMap<std::uint64_t> numbers_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> endpoints_;
  std::vector<double> values_;
  std::vector<std::uint64_t> step_edges_;
  std::vector<std::uint8_t> restored_twice_;
  std::vector<Segment> segments_;
  std::vector<std::size_t> segment_start_;
};

// The coefficients of one class as it is lifted, by edge number, with the
// edges they were written on; reused from class to class.
struct Scratch {
  std::vector<std::uint32_t> values;
  std::vector<std::uint64_t> written;
  // Terms on pairs that are no edge of the input (never read or written by
  // the lift; they reach the cocycle's validation as they are).
  canonical::EdgeSums others;
  canonical::EdgeSums sums;
};

// One class's cocycle on the input graph, in canonical form: the removed
// edges put back, last removal first, each one active at the class's scale
// given the value that closes the cocycle on its triangle with the witness
// apex at that scale (no term when that value is 0).
Result<Cocycle> lift_cocycle(const Cocycle& reduced, const Restoration& restoration,
                             Scratch& scratch);

}  // namespace kyven::classes::lift
