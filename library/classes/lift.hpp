#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "classes/canonical.hpp"
#include "classes/model.hpp"
#include "collapse/model.hpp"
#include "distances/sparse.hpp"

// The steps of lifting classes through a collapse that work on one class
// (persistence::lift_h1_classes drives them after the certificate has been
// verified).
namespace kyven::classes::lift {

// The live map of every class at once. A removed edge joins it when its step
// is undone, last removal first; the reduced graph's edges are there from the
// start. Which edges are live at each step is the same in every class, so one
// map serves them all, and a step that would restore an edge already live is
// known before any class is lifted. The first insertion of an edge decides
// its weight.
class Restoration {
 public:
  Restoration(const distances::SparseDistanceMatrix& reduced,
              const std::vector<collapse::model::RemovalStep>& steps);

  // The weight of the edge {a, b}, a < b, when it is live as step k is undone.
  std::optional<double> weight_at(std::uint64_t a, std::uint64_t b, std::uint64_t k) const;
  // Whether undoing step k would put back an edge already live.
  bool restored_twice(std::uint64_t k) const { return restored_twice_[k] != 0; }

 private:
  struct LiveEdge {
    double weight = 0.0;
    // Live while the steps below this one are undone.
    std::uint64_t since = 0;
  };
  absl::flat_hash_map<std::pair<std::uint64_t, std::uint64_t>, LiveEdge> live_;
  std::vector<std::uint8_t> restored_twice_;
};

// One class's cocycle on the input graph, in canonical form: the removed
// edges put back, last removal first, each one active at the class's scale
// given the value that closes the cocycle on its triangle with the witness
// apex at that scale (no term when that value is 0). `coefficients` is
// scratch space shared between calls.
Result<Cocycle> lift_cocycle(const Cocycle& reduced,
                             const std::vector<collapse::model::RemovalStep>& steps,
                             const Restoration& restoration, canonical::EdgeSums& coefficients);

}  // namespace kyven::classes::lift
