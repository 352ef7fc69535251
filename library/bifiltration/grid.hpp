#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <vector>

#include "core/model.hpp"
#include "distances/sparse.hpp"

// Bifiltrations on a finite grid of ascending scales and strictly descending
// minimum degrees: the grades, the birth antichains of simplices, the
// validated multicritical bifiltration with its slices
// (bifiltration/bifiltration.hpp lists the module's headers). Refusals are
// InvalidInput.
namespace kyven::bifiltration {

// A grade of the grid: a position in the ascending scales and one in the
// descending minimum degrees. The operators order grades lexicographically
// (for sorting and ordered keys); the grid order is below().
struct Bigrade {
  std::uint64_t scale = 0;
  std::uint64_t density = 0;

  friend auto operator<=>(const Bigrade&, const Bigrade&) = default;
};

// The grid order: a lies below b when neither index of a exceeds b's.
inline bool below(const Bigrade& a, const Bigrade& b) {
  return a.scale <= b.scale && a.density <= b.density;
}
inline bool comparable(const Bigrade& a, const Bigrade& b) { return below(a, b) || below(b, a); }

// The minimal grades of a simplex: non-empty, pairwise incomparable, sorted
// lexicographically, so scale indices increase and density indices decrease
// strictly along the list.
class BirthAntichain {
 public:
  static Result<BirthAntichain> create(std::vector<Bigrade> grades);

  std::span<const Bigrade> grades() const { return grades_; }
  std::uint64_t size() const { return grades_.size(); }
  // Whether the simplex is present at g: some birth lies below it.
  bool present_at(const Bigrade& g) const;

  friend bool operator==(const BirthAntichain&, const BirthAntichain&) = default;

 private:
  explicit BirthAntichain(std::vector<Bigrade> grades) : grades_(std::move(grades)) {}

  std::vector<Bigrade> grades_;
};

struct MulticriticalSimplex {
  std::vector<std::uint64_t> vertices;
  BirthAntichain births;

  friend bool operator==(const MulticriticalSimplex&, const MulticriticalSimplex&) = default;
};

// How large a bifiltration may be; every caller passes these values.
struct BifiltrationLimits {
  std::uint64_t vertices = 1000000;
  std::uint64_t edges = 20000000;
  std::uint64_t triangles = 100000000;
  std::uint64_t higher_cells = 100000000;
  std::uint64_t scales = 100000;
  std::uint64_t density_levels = 1000000;
  std::uint64_t birth_grades = 100000000;

  // The simplex limit of dimension k.
  std::uint64_t simplices(std::uint64_t k) const {
    return k == 0 ? vertices : k == 1 ? edges : k == 2 ? triangles : higher_cells;
  }

  friend bool operator==(const BifiltrationLimits&, const BifiltrationLimits&) = default;
};

// The complex present at one grade.
struct BifiltrationSlice {
  std::vector<std::uint64_t> vertices;
  // One list per dimension of the bifiltration, in its order.
  std::vector<std::vector<std::vector<std::uint64_t>>> simplices;
  Bigrade grade;

  // The graph on vertex_count vertices of the slice's edges, all at 0.0: its
  // clique complex at scale 0 is the slice up to dimension 2.
  Result<distances::SparseDistanceMatrix> h1_graph(std::uint64_t vertex_count) const;
};

// The checks of the grid alone, in their order: scale count, the scales
// (each stored with -0.0 as +0.0), density-level count, minimum degrees.
Result<void> check_grid(std::uint64_t vertex_count, std::vector<double>& scales,
                        std::span<const std::uint64_t> minimum_degrees,
                        const BifiltrationLimits& limits);

// A finite simplicial complex whose simplices carry birth antichains on the
// grid, every check passed.
class MulticriticalBifiltration {
 public:
  static Result<MulticriticalBifiltration> create(
      std::uint64_t vertex_count, std::vector<double> scales,
      std::vector<std::uint64_t> minimum_degrees,
      std::vector<std::vector<MulticriticalSimplex>> simplices, const BifiltrationLimits& limits);

  std::uint64_t vertex_count() const { return vertex_count_; }
  const std::vector<double>& scales() const { return scales_; }
  const std::vector<std::uint64_t>& minimum_degrees() const { return minimum_degrees_; }
  const std::vector<std::vector<MulticriticalSimplex>>& simplices() const { return simplices_; }
  bool inside(const Bigrade& g) const {
    return g.scale < scales_.size() && g.density < minimum_degrees_.size();
  }

  // About the bytes a copy takes, for the memory gate of its copies.
  std::uint64_t storage_bytes() const;
  // A copy made simplex by simplex between polls of the call's cancellation
  // (a bifiltration may hold many millions of simplices), raising its stop
  // (core/stop.hpp) for the caller's guard.
  MulticriticalBifiltration copied() const;

  Result<BifiltrationSlice> slice(const Bigrade& g) const;
  // The edges present at g, in the bifiltration's order (what h1_graph needs
  // of a slice).
  Result<std::vector<distances::Triplet>> slice_edges(const Bigrade& g) const;

  friend bool operator==(const MulticriticalBifiltration&,
                         const MulticriticalBifiltration&) = default;

 private:
  MulticriticalBifiltration() = default;

  std::vector<double> scales_;
  std::vector<std::uint64_t> minimum_degrees_;
  std::vector<std::vector<MulticriticalSimplex>> simplices_;
  std::uint64_t vertex_count_ = 0;
};

}  // namespace kyven::bifiltration
