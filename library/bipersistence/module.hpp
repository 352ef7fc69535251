#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "bifiltration/degree_rips.hpp"
#include "bipersistence/atlas.hpp"
#include "bipersistence/circular.hpp"
#include "bipersistence/linear.hpp"
#include "bipersistence/queries.hpp"
#include "bytes/model.hpp"
#include "cohomology/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"

// The H1 persistence module over Z/p of a degree-Rips bifiltration: one
// cohomology space per grade of the grid and one map per cover, every square
// checked to commute, and the exact queries on it. Maps are contravariant:
// for grades a below b the map runs from the space at b to the space at a,
// one column per basis class of b, one row per basis class of a
// (bipersistence/bipersistence.hpp lists the module's headers). Refusals are
// InvalidInput; an interrupted call ends with core::cancel::interrupted().
namespace kyven::bipersistence {

struct BipersistenceNode {
  Bigrade grade;
  // The identity of the grade's H1 cohomology space.
  bytes::Digest digest;
  std::uint64_t rank = 0;

  friend bool operator==(const BipersistenceNode&, const BipersistenceNode&) = default;
};

struct BipersistenceColumn {
  std::uint64_t index = 0;
  // The image of the upper basis class in the lower basis.
  std::vector<BipersistenceTerm> terms;

  friend bool operator==(const BipersistenceColumn&, const BipersistenceColumn&) = default;
};

// The public form of the map from the space at upper to the space at lower.
struct BipersistenceMap {
  Bigrade lower;
  Bigrade upper;
  bytes::Digest upper_digest;
  bytes::Digest lower_digest;
  std::uint64_t rank = 0;
  std::vector<BipersistenceColumn> columns;

  friend bool operator==(const BipersistenceMap&, const BipersistenceMap&) = default;
};

// Every caller passes these values.
struct BipersistenceModuleLimits {
  cohomology::model::CohomologyLimits cohomology;
  std::uint64_t nodes = 100000;
  std::uint64_t covers = 200000;
  std::uint64_t total_rank = 10000000;
  std::uint64_t map_terms = 100000000;
  // The largest direct-sum rank of a region query.
  std::uint64_t region_rank = 100000;
  // The most coefficients of the vectors of one region query.
  std::uint64_t coefficients = 100000000;

  friend bool operator==(const BipersistenceModuleLimits&,
                         const BipersistenceModuleLimits&) = default;
};

// What from_degree_rips refuses by the grid's shape alone, in its order: a
// bifiltration of dimension 0, then the node count S × D and the cover count
// D × (S - 1) + S × (D - 1) against the limits. Gives the cover count.
Result<std::uint64_t> check_module_grid(std::uint64_t dimension, std::uint64_t scale_count,
                                        std::uint64_t density_count,
                                        const BipersistenceModuleLimits& limits);

// What from_degree_rips refuses of the modulus alone (every node's space is
// computed over it), for a caller that judges it before it reads a graph.
Result<void> check_module_modulus(std::uint32_t modulus, const BipersistenceModuleLimits& limits);

// A grid given by the caller: ascending scales, minimum degrees descending to
// 0.
struct DegreeRipsGrid {
  std::vector<double> scales;
  std::vector<std::uint64_t> minimum_degrees;
};

// The degree-Rips bifiltration a module of these limits is built on: on the
// declared grid when one is given, else on the default one (one scale per
// distinct weight, one minimum degree per vertex). A grid the module refuses
// by its shape (check_module_grid) is refused with the module's message as
// soon as it is fixed and has passed the bifiltration's own grid checks,
// before any simplex is built; every other result is from_graph's or
// from_graph_on_grid's.
Result<bifiltration::DegreeRipsBifiltration> module_bifiltration(
    const distances::SparseDistanceMatrix& graph, std::optional<DegreeRipsGrid> declared,
    const bifiltration::DegreeRipsParameters& parameters, const BipersistenceModuleLimits& limits);

class BipersistenceModule {
 public:
  static Result<BipersistenceModule> from_degree_rips(
      const bifiltration::DegreeRipsBifiltration& bifiltration, std::uint32_t modulus,
      const BipersistenceModuleLimits& limits);

  const bifiltration::DegreeRipsBifiltration& bifiltration() const { return bifiltration_; }
  const std::vector<double>& scales() const { return scales_; }
  const std::vector<std::uint64_t>& minimum_degrees() const { return minimum_degrees_; }
  // The node of (s, d) is at s × D + d.
  const std::vector<BipersistenceNode>& nodes() const { return nodes_; }
  const std::vector<BipersistenceMap>& maps() const { return maps_; }
  const std::vector<cohomology::model::CohomologySpace>& spaces() const { return spaces_; }
  const BipersistenceModuleLimits& limits() const { return limits_; }
  std::uint32_t modulus() const { return modulus_; }

  bool inside(const Bigrade& g) const {
    return g.scale < scales_.size() && g.density < minimum_degrees_.size();
  }
  // The node position of a grade inside the grid.
  std::uint64_t node_index(const Bigrade& g) const {
    return g.scale * minimum_degrees_.size() + g.density;
  }
  // The graph node k's space was computed from: every vertex of the
  // bifiltration and the edges of the slice, all at 0.0. Built on request.
  Result<distances::SparseDistanceMatrix> node_graph(std::uint64_t k) const;

  // The public form of a map between the nodes of two grades inside the grid
  // (its rank an elimination, so it can be interrupted).
  Result<BipersistenceMap> public_map(const Bigrade& lower, const Bigrade& upper,
                                      const LinearMap& map) const;
  // A public map checked against the module's nodes, as a linear map from
  // the upper node's coordinates to the lower node's.
  Result<LinearMap> linear_from_public(const BipersistenceMap& map) const;
  // The stored map of a cover.
  Result<const BipersistenceMap*> cover_map(const Bigrade& lower, const Bigrade& upper) const;

  // The map between two comparable grades: covers composed up the density
  // axis at the lower scale, then up the scale axis.
  Result<BipersistenceMap> map(const Bigrade& lower, const Bigrade& upper) const;
  // The generalized rank of the closed rectangle between two corners.
  Result<std::uint64_t> rectangle_rank(const Bigrade& lower, const Bigrade& upper) const;
  // The rank of the map from the limit to the colimit of the module on a
  // connected region.
  Result<std::uint64_t> region_rank(const BipersistenceRegion& region) const;
  // The class (canonical terms in the base node's basis) followed to every
  // grade above the base.
  Result<CohomologyClassAtlas> class_atlas(const Bigrade& base,
                                           std::span<const BipersistenceTerm> class_terms) const;
  // The circular coordinates of an atlas of this module at its unique
  // grades; the atlas is computed again and must be equal.
  Result<CircularCoordinateFamily> circular_coordinate_family(
      const CohomologyClassAtlas& atlas,
      const circular::model::CircularCoordinateOptions& options) const;

 private:
  explicit BipersistenceModule(bifiltration::DegreeRipsBifiltration bifiltration)
      : bifiltration_(std::move(bifiltration)) {}

  Result<void> build_nodes();
  Result<void> push_cover(const Bigrade& lower, const Bigrade& upper,
                          const distances::SparseDistanceMatrix& lower_graph,
                          const distances::SparseDistanceMatrix& upper_graph);
  Result<void> check_squares() const;
  Result<BipersistenceMap> map_within(const Bigrade& lower, const Bigrade& upper) const;
  Result<std::uint64_t> region_rank_within(const BipersistenceRegion& region) const;

  bifiltration::DegreeRipsBifiltration bifiltration_;
  std::vector<double> scales_;
  std::vector<std::uint64_t> minimum_degrees_;
  std::vector<BipersistenceNode> nodes_;
  std::vector<BipersistenceMap> maps_;
  std::vector<cohomology::model::CohomologySpace> spaces_;
  // (lower scale, lower density, upper scale, upper density) to the position
  // of the cover's map.
  std::map<std::array<std::uint64_t, 4>, std::uint64_t> cover_index_;
  BipersistenceModuleLimits limits_;
  std::uint32_t modulus_ = 2;
};

}  // namespace kyven::bipersistence
