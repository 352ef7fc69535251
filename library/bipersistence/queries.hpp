#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bifiltration/grid.hpp"
#include "core/model.hpp"
#include "zp/vector.hpp"

// What the queries of a bipersistence module take beside the module: the
// regions of grades and the checks and steps that need no module.
namespace kyven::bipersistence {

using bifiltration::Bigrade;

// A non-empty set of distinct grades, kept in lexicographic order.
class BipersistenceRegion {
 public:
  static Result<BipersistenceRegion> create(std::vector<Bigrade> grades);

  const std::vector<Bigrade>& grades() const { return grades_; }

  friend bool operator==(const BipersistenceRegion&, const BipersistenceRegion&) = default;

 private:
  explicit BipersistenceRegion(std::vector<Bigrade> grades) : grades_(std::move(grades)) {}

  std::vector<Bigrade> grades_;
};

// Both grades inside a grid of the sizes, and lower below upper.
Result<void> validate_comparable(std::uint64_t scale_count, std::uint64_t density_count,
                                 const Bigrade& lower, const Bigrade& upper);

// The corners of a rectangle asked for by a user, before any grid check:
// lower must lie below upper ("a bipersistence rectangle needs comparable
// corners").
Result<void> check_rectangle_corners(const Bigrade& lower, const Bigrade& upper);

// Each vector cut down to its terms with index in [offset, offset + length),
// coefficients reduced mod p and zeros dropped; as many vectors as given.
std::vector<zp::SparseVector> limit_images(std::vector<zp::SparseVector> vectors,
                                           std::uint64_t offset, std::uint64_t length,
                                           std::uint64_t p);

}  // namespace kyven::bipersistence
