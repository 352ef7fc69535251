/*
 * Builds the module in stages that depend on each other and offers the conversions its queries
 * use. The grid's shape is judged first, then each grade gets its graph and cohomology space, then
 * each cover gets a map found by restricting classes from the upper grade to the lower, and last
 * the squares are checked on the stored maps. Nodes and spaces share one position per grade, scale
 * index first, and a separate index finds a cover's map. A failure at any stage drops the module
 * under construction, so a caller never receives a partly built one.
 */
#include "bipersistence/module.hpp"

#include <algorithm>
#include <utility>

#include "cohomology/api.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/phase.hpp"
#include "core/stop.hpp"
#include "zp/linear_map.hpp"

namespace kyven::bipersistence {

namespace {

// A basis class identity with its position in the basis, sorted by identity.
using ClassPositions = std::vector<std::pair<bytes::Digest, std::uint64_t>>;

// The basis order of a space need not be the order of its identities, so the pairs are sorted to
// allow a binary search that still gives back the basis position.
ClassPositions class_positions(const cohomology::model::CohomologySpace& space) {
  ClassPositions positions;
  positions.reserve(space.classes.size());
  for (std::uint64_t k = 0; k < space.classes.size(); ++k) {
    positions.emplace_back(space.classes[k].id, k);
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

// The pointer refers into positions and is valid only while that vector lives unchanged; null
// means the identity is not in the basis.
const std::uint64_t* position_of(const ClassPositions& positions, const bytes::Digest& id) {
  auto at = std::lower_bound(positions.begin(), positions.end(), id,
                             [](const auto& entry, const bytes::Digest& key) { return entry.first < key; });
  return at != positions.end() && at->first == id ? &at->second : nullptr;
}

}  // namespace

// The products are checked for overflow before they are compared, and a count equal to its limit
// is admitted. For 3 scales and 2 densities there are 6 nodes and 2 × 2 + 3 × 1 = 7 covers.
Result<std::uint64_t> check_module_grid(std::uint64_t dimension, std::uint64_t scale_count,
                                        std::uint64_t density_count,
                                        const BipersistenceModuleLimits& limits) {
  if (dimension == 0) {
    return fail(Error::invalid_input("an H1 bipersistence module needs degree-Rips dimension one"));
  }
  const auto node_count = core::checked::mul(scale_count, density_count);
  if (!node_count) {
    return fail(Error::invalid_input("bipersistence grid size overflows"));
  }
  if (*node_count > limits.nodes) {
    return fail(Error::invalid_input("bipersistence node count exceeds the limit {}", limits.nodes));
  }
  // A count of zero is handled apart because subtracting one from an unsigned zero would wrap to
  // the largest value and turn an empty grid into an overflow.
  const auto scale_covers =
      core::checked::mul(density_count, scale_count == 0 ? 0 : scale_count - 1);
  const auto density_covers =
      core::checked::mul(scale_count, density_count == 0 ? 0 : density_count - 1);
  const auto cover_count = scale_covers && density_covers
                               ? core::checked::add(*scale_covers, *density_covers)
                               : std::nullopt;
  if (!cover_count) {
    return fail(Error::invalid_input("bipersistence cover count overflows"));
  }
  if (*cover_count > limits.covers) {
    return fail(Error::invalid_input("bipersistence cover count exceeds the limit {}", limits.covers));
  }
  return *cover_count;
}

// The 1 is the cohomology degree, the same one build_nodes asks for, so the modulus is judged
// under the conditions the node spaces will meet.
Result<void> check_module_modulus(std::uint32_t modulus, const BipersistenceModuleLimits& limits) {
  return cohomology::api::check_space_options(1, modulus, limits.cohomology);
}

Result<bifiltration::DegreeRipsBifiltration> module_bifiltration(
    const distances::SparseDistanceMatrix& graph, std::optional<DegreeRipsGrid> declared,
    const bifiltration::DegreeRipsParameters& parameters, const BipersistenceModuleLimits& limits) {
  // The caller's parameters are copied so that the grid hook can be set without changing them; a
  // hook the caller had already set is replaced in the copy.
  bifiltration::DegreeRipsParameters admitted = parameters;
  admitted.admit_grid = [&](std::uint64_t scale_count,
                            std::uint64_t density_count) -> Result<void> {
    // The cover count is dropped here, since the hook has only to admit or refuse;
    // from_degree_rips computes it again for its own reservation.
    if (auto shape = check_module_grid(parameters.dimension, scale_count, density_count, limits);
        !shape) {
      return fail(std::move(shape.error()));
    }
    return {};
  };
  if (declared) {
    return bifiltration::DegreeRipsBifiltration::from_graph_on_grid(
        graph, std::move(declared->scales), std::move(declared->minimum_degrees), admitted);
  }
  return bifiltration::DegreeRipsBifiltration::from_graph(graph, admitted);
}

// The grid is judged again here because a bifiltration may come from elsewhere than
// module_bifiltration. Nodes must be complete before covers, as push_cover reads both spaces of a
// cover, and covers must be complete before the squares, which look the maps up.
Result<BipersistenceModule> BipersistenceModule::from_degree_rips(
    const bifiltration::DegreeRipsBifiltration& bifiltration, std::uint32_t modulus,
    const BipersistenceModuleLimits& limits) {
  const std::uint64_t scale_count = bifiltration.bifiltration.scales().size();
  const std::uint64_t density_count = bifiltration.bifiltration.minimum_degrees().size();
  auto cover_count = check_module_grid(bifiltration.dimension, scale_count, density_count, limits);
  if (!cover_count) {
    return fail(std::move(cover_count.error()));
  }
  // The module keeps its own copy of the bifiltration, so the room for it is checked before the
  // copy is made.
  if (auto room = core::memory::check_allocation(bifiltration.storage_bytes(), 1,
                                                 "bipersistence bifiltration copy");
      !room) {
    return fail(std::move(room.error()));
  }
  // The stages below poll for cancellation without a guard of their own, so they have to run
  // inside this one for an interruption to come back as a result.
  return core::stop::guard([&]() -> Result<BipersistenceModule> {
    BipersistenceModule module(bifiltration.copied());
    module.scales_ = bifiltration.bifiltration.scales();
    module.minimum_degrees_ = bifiltration.bifiltration.minimum_degrees();
    module.limits_ = limits;
    module.modulus_ = modulus;

    core::phase::Timer node_phase("bipersistence node spaces");
    if (auto nodes = module.build_nodes(); !nodes) {
      return fail(std::move(nodes.error()));
    }
    node_phase.stop();

    if (auto room = core::memory::check_allocation(*cover_count, sizeof(BipersistenceMap),
                                                   "bipersistence cover maps");
        !room) {
      return fail(std::move(room.error()));
    }
    module.maps_.reserve(*cover_count);
    core::phase::Timer cover_phase("bipersistence covers");
    core::memory::Headroom headroom;
    for (std::uint64_t s = 0; s < scale_count; ++s) {
      for (std::uint64_t d = 0; d < density_count; ++d) {
        core::cancel::poll();
        headroom.check("bipersistence cover of node", s * density_count + d);
        const Bigrade lower{s, d};
        // The lower graph is rebuilt once and serves both covers that start at this node; the
        // graphs are not stored in the module.
        auto lower_graph = module.node_graph(module.node_index(lower));
        if (!lower_graph) {
          return fail(std::move(lower_graph.error()));
        }
        // The order of this pair fixes the order of maps(). On a 2 × 2 grid it gives (0,0) to
        // (1,0), (0,0) to (0,1), (0,1) to (1,1), then (1,0) to (1,1). The test below skips covers
        // that would leave the grid at its last scale or last density.
        for (const Bigrade upper : {Bigrade{s + 1, d}, Bigrade{s, d + 1}}) {
          if (!module.inside(upper)) {
            continue;
          }
          auto upper_graph = module.node_graph(module.node_index(upper));
          if (!upper_graph) {
            return fail(std::move(upper_graph.error()));
          }
          if (auto pushed = module.push_cover(lower, upper, *lower_graph, *upper_graph); !pushed) {
            return fail(std::move(pushed.error()));
          }
        }
      }
    }

    cover_phase.stop();
    // The size of an image is known only once its restriction is computed, so this limit is
    // applied to the finished maps, after all covers and before the squares multiply them.
    std::uint64_t terms = 0;
    for (const BipersistenceMap& map : module.maps_) {
      for (const BipersistenceColumn& column : map.columns) {
        const auto total = core::checked::add(terms, column.terms.size());
        if (!total) {
          return fail(Error::invalid_input("bipersistence map term count overflows"));
        }
        terms = *total;
      }
    }
    if (terms > limits.map_terms) {
      return fail(Error::invalid_input("bipersistence map term count exceeds the limit {}",
                                       limits.map_terms));
    }
    core::phase::Timer square_phase("bipersistence squares");
    if (auto squares = module.check_squares(); !squares) {
      return fail(std::move(squares.error()));
    }
    return module;
  });
}

// Nodes and spaces are appended together, density index fastest, so that the entry of (s, d) lands
// at s × D + d as node_index expects. With D = 3, grade (1, 2) is at 5. Changing the loop order
// would break each lookup by grade.
Result<void> BipersistenceModule::build_nodes() {
  const auto& bifiltration = bifiltration_.bifiltration;
  const std::uint64_t n = bifiltration.vertex_count();
  // This product cannot overflow, because from_degree_rips has already passed the same two sizes
  // through check_module_grid.
  const std::uint64_t node_count = scales_.size() * minimum_degrees_.size();
  for (auto room : {core::memory::check_allocation(node_count, sizeof(BipersistenceNode),
                                                   "bipersistence nodes"),
                    core::memory::check_allocation(node_count,
                                                   sizeof(cohomology::model::CohomologySpace),
                                                   "bipersistence node spaces")}) {
    if (!room) {
      return fail(std::move(room.error()));
    }
  }
  nodes_.reserve(node_count);
  spaces_.reserve(node_count);
  core::memory::Headroom headroom;
  std::uint64_t total_rank = 0;
  for (std::uint64_t s = 0; s < scales_.size(); ++s) {
    for (std::uint64_t d = 0; d < minimum_degrees_.size(); ++d) {
      core::cancel::poll();
      headroom.check("bipersistence node", nodes_.size());
      const Bigrade grade{s, d};
      auto edges = bifiltration.slice_edges(grade);
      if (!edges) {
        return fail(std::move(edges.error()));
      }
      // The graph is given all n vertices of the bifiltration, also those without an edge in this
      // slice, so vertex numbers mean the same at each grade and restrictions between grades line
      // up.
      auto graph = distances::SparseDistanceMatrix::from_triplets(n, *edges);
      if (!graph) {
        return fail(std::move(graph.error()));
      }
      auto space = cohomology::api::cohomology_space(*graph, 1, 0.0, modulus_, limits_.cohomology);
      if (!space) {
        return fail(std::move(space.error()));
      }
      const std::uint64_t rank = space->classes.size();
      const auto total = core::checked::add(total_rank, rank);
      if (!total) {
        return fail(Error::invalid_input("bipersistence total rank overflows"));
      }
      // The limit is tested on the running total, so the build stops at the first node that passes
      // it instead of computing the remaining spaces. With a limit of 10 and ranks 4, 5 and 3, the
      // third node is refused at 12.
      total_rank = *total;
      if (total_rank > limits_.total_rank) {
        return fail(Error::invalid_input("bipersistence total rank exceeds the limit {}",
                                         limits_.total_rank));
      }
      nodes_.push_back(BipersistenceNode{grade, space->id, rank});
      spaces_.push_back(std::move(*space));
    }
  }
  return {};
}

// The position k must be below the node count and its space must already be built; it is not
// tested here. The edge values are set to 0.0, so the graph tells which edges are present and not
// at which scale they appeared.
Result<distances::SparseDistanceMatrix> BipersistenceModule::node_graph(std::uint64_t k) const {
  // A node's space lists the edges of its graph as its 1-simplices, in
  // order; nothing else of the graph is kept.
  const cohomology::model::SimplexList& edges = spaces_[k].simplices;
  if (auto room = core::memory::check_allocation(edges.size(), sizeof(distances::Triplet),
                                                 "bipersistence node graph");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<distances::Triplet> triplets;
  triplets.reserve(edges.size());
  for (std::uint64_t e = 0; e < edges.size(); ++e) {
    triplets.push_back(distances::Triplet{edges[e][0], edges[e][1], 0.0});
  }
  return distances::SparseDistanceMatrix::from_triplets(bifiltration_.bifiltration.vertex_count(),
                                                        triplets);
}

// The upper graph is the source of the restriction, because the lower grade's graph lies inside it
// and cohomology classes restrict to the smaller one. Both nodes must already be in nodes_ and
// spaces_.
Result<void> BipersistenceModule::push_cover(const Bigrade& lower, const Bigrade& upper,
                                             const distances::SparseDistanceMatrix& lower_graph,
                                             const distances::SparseDistanceMatrix& upper_graph) {
  const cohomology::model::CohomologySpace& lower_space = spaces_[node_index(lower)];
  const cohomology::model::CohomologySpace& upper_space = spaces_[node_index(upper)];
  auto restriction =
      cohomology::api::cohomology_restriction(upper_graph, upper_space, lower_graph, lower_space);
  if (!restriction) {
    return fail(std::move(restriction.error()));
  }
  // The result must name the two spaces it was asked for and have one column per upper class,
  // since the code below takes those counts as the domain and codomain of the matrix.
  if (restriction->source_id != upper_space.id || restriction->target_id != lower_space.id ||
      restriction->columns.size() != upper_space.classes.size()) {
    return fail(Error::invalid_input("cohomology restriction does not match its bipersistence nodes"));
  }
  const ClassPositions upper_positions = class_positions(upper_space);
  const ClassPositions lower_positions = class_positions(lower_space);
  // Classes are named by identity in the restriction and by position in the matrix. Column i is
  // the image of upper class i, and a term naming the lower class at position q goes to row q of
  // that column.
  LinearMap linear;
  linear.domain = upper_space.classes.size();
  linear.codomain = lower_space.classes.size();
  linear.columns.resize(restriction->columns.size());
  for (std::uint64_t i = 0; i < restriction->columns.size(); ++i) {
    const auto& column = restriction->columns[i];
    const std::uint64_t* source = position_of(upper_positions, column.source);
    // A column at any other position would attach an image to the wrong basis class, so columns
    // out of basis order are refused and not sorted.
    if (source == nullptr || *source != i) {
      return fail(Error::invalid_input("cohomology restriction source order is not canonical"));
    }
    SparseVector& image = linear.columns[i];
    for (const auto& [target, coefficient] : column.terms) {
      const std::uint64_t* q = position_of(lower_positions, target);
      if (q == nullptr) {
        return fail(Error::invalid_input("cohomology restriction names an unknown target class"));
      }
      image.set(*q, coefficient % modulus_);
    }
  }
  auto map = public_map(lower, upper, linear);
  if (!map) {
    return fail(std::move(map.error()));
  }
  // The index entry is written before the map is appended, while the size of maps_ is still the
  // position the map will get; in the other order it would point one past it.
  cover_index_[{lower.scale, lower.density, upper.scale, upper.density}] = maps_.size();
  maps_.push_back(std::move(*map));
  return {};
}

// Both grades must be inside the grid and the map's columns in basis order, since each column's
// index is simply its place in the list. The rank is computed from the columns by elimination,
// which is why the work is guarded.
Result<BipersistenceMap> BipersistenceModule::public_map(const Bigrade& lower,
                                                         const Bigrade& upper,
                                                         const LinearMap& map) const {
  return core::stop::guard([&]() -> Result<BipersistenceMap> {
    const BipersistenceNode& lower_node = nodes_[node_index(lower)];
    const BipersistenceNode& upper_node = nodes_[node_index(upper)];
    BipersistenceMap result{lower, upper, upper_node.digest, lower_node.digest,
                            zp::rank(map.columns, modulus_), {}};
    result.columns.reserve(map.columns.size());
    for (std::uint64_t j = 0; j < map.columns.size(); ++j) {
      result.columns.push_back(BipersistenceColumn{j, public_terms(map.columns[j])});
    }
    return result;
  });
}

// The reverse of public_map for the coefficients: it checks the grades, the number and order of
// the columns and each term list against the ranks of the nodes. The digests and the rank held in
// the map are not consulted.
Result<LinearMap> BipersistenceModule::linear_from_public(const BipersistenceMap& map) const {
  if (!inside(map.upper) || !inside(map.lower)) {
    return fail(Error::invalid_input("bipersistence grade is outside the finite parameter grid"));
  }
  const std::uint64_t upper_rank = nodes_[node_index(map.upper)].rank;
  const std::uint64_t lower_rank = nodes_[node_index(map.lower)].rank;
  if (map.columns.size() != upper_rank) {
    return fail(Error::invalid_input("bipersistence map has the wrong source rank"));
  }
  LinearMap linear;
  linear.domain = upper_rank;
  linear.codomain = lower_rank;
  linear.columns.reserve(upper_rank);
  for (std::uint64_t i = 0; i < map.columns.size(); ++i) {
    // Index and place must agree, which refuses reordered, repeated and missing columns alike;
    // indices 0, 2, 1 fail at the second column.
    if (map.columns[i].index != i) {
      return fail(Error::invalid_input("bipersistence map columns are not canonical"));
    }
    auto column = coordinate_vector(map.columns[i].terms, lower_rank, modulus_,
                                    "bipersistence map image is not canonical");
    if (!column) {
      return fail(std::move(column.error()));
    }
    linear.columns.push_back(std::move(*column));
  }
  return linear;
}

// Commuting unit squares are enough for the map between any two comparable grades not to depend on
// the path of covers chosen, which lets the queries pick one path. A grid with fewer than two
// scales or two densities has no square and passes at once.
Result<void> BipersistenceModule::check_squares() const {
  const std::uint64_t scale_count = scales_.size();
  const std::uint64_t density_count = minimum_degrees_.size();
  if (scale_count < 2 || density_count < 2) {
    return {};
  }
  // The maps are read back through their public form, so the test covers the index, the canonical
  // form and the very terms that callers see.
  auto stored = [&](const Bigrade& lower, const Bigrade& upper) -> Result<LinearMap> {
    auto cover = cover_map(lower, upper);
    if (!cover) {
      return fail(std::move(cover.error()));
    }
    return linear_from_public(**cover);
  };
  for (std::uint64_t u = 0; u + 1 < scale_count; ++u) {
    for (std::uint64_t v = 0; v + 1 < density_count; ++v) {
      core::cancel::poll();
      auto a = stored({u, v}, {u, v + 1});
      if (!a) return fail(std::move(a.error()));
      auto b = stored({u, v + 1}, {u + 1, v + 1});
      if (!b) return fail(std::move(b.error()));
      auto c = stored({u, v}, {u + 1, v});
      if (!c) return fail(std::move(c.error()));
      auto e = stored({u + 1, v}, {u + 1, v + 1});
      if (!e) return fail(std::move(e.error()));
      // Both products run from (u + 1, v + 1) down to (u, v), one through (u, v + 1) and the other
      // through (u + 1, v). For rank one spaces over Z/5, a = 2 and b = 3 give 6 mod 5 = 1, which
      // agrees with c = 1 and e = 1.
      auto up_density_first = compose(*a, *b, modulus_);
      if (!up_density_first) return fail(std::move(up_density_first.error()));
      auto up_scale_first = compose(*c, *e, modulus_);
      if (!up_scale_first) return fail(std::move(up_scale_first.error()));
      if (*up_density_first != *up_scale_first) {
        return fail(Error::invalid_input("bipersistence square at ({}, {}) does not commute", u, v));
      }
    }
  }
  return {};
}

}  // namespace kyven::bipersistence
