/*
 * Builds an artifact from a degree-Rips bifiltration and adds claims computed on the matching
 * module. Each record operation compares the module with the artifact, obtains the claim, and
 * hands it to one shared placing step, which inserts or replaces it by key and recomputes the
 * digest. Placing comes last so that an earlier refusal returns with the artifact untouched. The
 * claim lists stay sorted through this, which the binary search of the next record depends on.
 * Stored floats are compared by bit pattern.
 */
#include "bipersistence/artifact/build.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "bipersistence/artifact/wire/format.hpp"
#include "circular/artifact/model.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"

namespace kyven::bipersistence::artifact {

namespace {

// Shared by the full comparison and the early shape test, so a caller sees one refusal whichever
// of them finds the difference.
constexpr const char* bipersistence_module_differs = "bipersistence module differs from the artifact claim";

// Stricter than == for zeros, as 0.0 and -0.0 differ, and looser for NaN, which equals itself when
// the bits agree.
bool same_float_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The shared tail of the record operations: the claim goes to its key's
// place, in place of an equal key or inserted; a new key needs room under
// the limit.
template <class Claim>
Result<void> place_bipersistence_claim(BipersistenceArtifact& artifact, std::vector<Claim>& claims, Claim claim,
                         std::uint64_t limit, std::string_view name) {
  // Needs the claims strictly increasing by key. The result is the first claim whose key is not
  // below the new one, which is either its equal or the place to insert.
  auto at = std::lower_bound(claims.begin(), claims.end(), claim,
                             [](const Claim& a, const Claim& b) { return claim_key(a) < claim_key(b); });
  // The found key is already known not to be below the claim's, so one more comparison the other
  // way proves equality. With keys A < C stored, recording B finds C, and B < C marks it as new.
  const bool existing = at != claims.end() && !(claim_key(claim) < claim_key(*at));
  const std::uint64_t count = claims.size();
  // A full list still accepts a replacement. With limit 2 and two claims, recording one of their
  // keys again passes and a third key is refused; a list already over the limit refuses both.
  if (count > limit || (count == limit && !existing)) {
    return fail(Error::invalid_input("{} count exceeds the limit {}", name, limit));
  }
  if (existing) {
    *at = std::move(claim);
  } else {
    // Kept as an offset because making room may move the elements, which would leave the iterator
    // dangling.
    const auto position = at - claims.begin();
    // The lambda itself reports success, so a failure in room comes from making room under the
    // guard. It is returned before the insert, with the claims and the digest still in agreement.
    auto room = core::stop::guard([&]() -> Result<void> {
      core::memory::make_room(claims, 1, name);
      return {};
    });
    if (!room) {
      return room;
    }
    claims.insert(claims.begin() + position, std::move(claim));
  }
  // The digest covers the claims, so it is recomputed after a replacement as well as after an
  // insertion, once the list has its final content.
  artifact.digest = wire::compute_digest(artifact);
  return {};
}

// The family of the atlas, already solved, as its claim: each coordinate
// nested as its "KYVENCC" bytes.
Result<ArtifactCircularFamily> claim_of_family(
    const BipersistenceModule& module, const CohomologyClassAtlas& atlas,
    const CircularCoordinateFamily& family,
    const circular::model::CircularCoordinateOptions& options,
    const BipersistenceArtifactLimits& limits) {
  // Tolerance and iteration limit are stored with the claim but are not part of its key. Recording
  // the same base and class terms with another tolerance therefore replaces the earlier family.
  ArtifactCircularFamily claim{atlas.base, atlas.class_terms, options.tolerance,
                               options.max_iterations, {}};
  claim.entries.reserve(family.entries.size());
  for (const CircularCoordinateFamilyEntry& entry : family.entries) {
    ArtifactCircularEntry stored{entry.grade, entry.kind, std::nullopt};
    // An entry without a coordinate is still stored, with its grade and kind and no bytes, so the
    // claim keeps one entry per family entry in the same order.
    if (entry.coordinate) {
      // The family may come from a caller, so the grade is tested before it is turned into a node
      // index.
      if (!module.inside(entry.grade)) {
        return fail(Error::invalid_input("bipersistence grade is outside the finite parameter grid"));
      }
      // The coordinate is encoded together with the graph of the node at its own grade, not the
      // graph of the atlas's base.
      auto graph = module.node_graph(module.node_index(entry.grade));
      if (!graph) {
        return fail(std::move(graph.error()));
      }
      auto nested = circular::artifact::CircularCoordinateArtifact::from_coordinate(*graph,
                                                                                    *entry.coordinate);
      if (!nested) {
        return fail(std::move(nested.error()));
      }
      auto bytes = nested->encode();
      // Encoding reports an error type of its own, converted here to the one this Result carries.
      if (!bytes) {
        return fail(bytes.error().to_error());
      }
      // The limit applies to each nested coordinate separately, not to their sum.
      if (bytes->size() > limits.nested_circular_bytes) {
        return fail(Error::invalid_input("nested circular coordinate exceeds the limit {}",
                                         limits.nested_circular_bytes));
      }
      stored.artifact = std::move(*bytes);
    }
    claim.entries.push_back(std::move(stored));
  }
  return claim;
}

// A solved family's claim placed in the artifact; the family comes back.
Result<CircularCoordinateFamily> place_circular_family(
    BipersistenceArtifact& artifact, const BipersistenceModule& module,
    const CohomologyClassAtlas& atlas, CircularCoordinateFamily family,
    const circular::model::CircularCoordinateOptions& options,
    const BipersistenceArtifactLimits& limits) {
  // The claim is made from a reference to the family, which stays whole and can be returned after
  // the claim has been moved into the artifact.
  auto claim = claim_of_family(module, atlas, family, options, limits);
  if (!claim) {
    return fail(std::move(claim.error()));
  }
  if (auto placed = place_bipersistence_claim(artifact, artifact.circular_families,
                                              std::move(*claim), limits.circular_families,
                                              "bipersistence circular-family");
      !placed) {
    return fail(std::move(placed.error()));
  }
  return family;
}

}  // namespace

// Length and order count: the same edges listed in another order are not equal.
bool same_edges(std::span<const SourceEdge> a, std::span<const SourceEdge> b) {
  return std::ranges::equal(a, b, [](const SourceEdge& x, const SourceEdge& y) {
    return x.u == y.u && x.v == y.v && same_float_bits(x.weight, y.weight);
  });
}

bool same_floats(std::span<const double> a, std::span<const double> b) {
  return std::ranges::equal(a, b, same_float_bits);
}

// Tolerance is the only float among the family's own fields, so it alone needs the bit comparison;
// the nested coordinates are bytes and compare exactly as they are.
bool same_family(const ArtifactCircularFamily& a, const ArtifactCircularFamily& b) {
  return same_float_bits(a.tolerance, b.tolerance) && a.base == b.base && a.class_terms == b.class_terms &&
         a.max_iterations == b.max_iterations && a.entries == b.entries;
}

// Returns the module beside the artifact because the record operations need both, and rebuilding
// the module would repeat the work.
Result<std::pair<BipersistenceArtifact, BipersistenceModule>> BipersistenceArtifact::build(
    const bifiltration::DegreeRipsBifiltration& bifiltration, std::uint32_t modulus,
    const BipersistenceArtifactLimits& limits) {
  auto module = BipersistenceModule::from_degree_rips(bifiltration, modulus, limits.module);
  if (!module) {
    return fail(std::move(module.error()));
  }
  // The edges are stored in the order the graph yields them, the order in which require_module
  // later walks them side by side.
  const std::vector<distances::Triplet> edges = bifiltration.graph.edges();
  if (edges.size() > limits.source_edges) {
    return fail(Error::invalid_input("bipersistence source edge count exceeds the limit {}",
                                     limits.source_edges));
  }
  BipersistenceArtifact artifact;
  artifact.vertex_count = bifiltration.graph.n;
  artifact.source_edges.reserve(edges.size());
  for (const distances::Triplet& edge : edges) {
    artifact.source_edges.push_back(SourceEdge{edge.i, edge.j, edge.d});
  }
  artifact.threshold = bifiltration.threshold;
  artifact.modulus = modulus;
  // Grid, nodes and maps are copied from the module rather than the bifiltration, so they are the
  // very values require_module compares.
  artifact.scales = module->scales();
  artifact.minimum_degrees = module->minimum_degrees();
  artifact.nodes = module->nodes();
  artifact.maps = module->maps();
  // Taken after the fields are filled; the claim lists are still empty at this point.
  artifact.digest = wire::compute_digest(artifact);
  return std::pair{std::move(artifact), std::move(*module)};
}

Result<void> require_module(const BipersistenceArtifact& artifact, const BipersistenceModule& module) {
  const distances::SparseDistanceMatrix& graph = module.bifiltration().graph;
  // Equal edge counts are more than a quick first test: they keep the index into the stored edges
  // in range during the walk.
  bool same = graph.n == artifact.vertex_count && graph.edge_count() == artifact.source_edges.size();
  if (same) {
    // The walk over the graph polls the call's cancellation.
    auto walked = core::stop::guard([&]() -> Result<void> {
      std::uint64_t k = 0;
      graph.for_each_triplet([&](const distances::Triplet& edge) {
        const SourceEdge& stored = artifact.source_edges[k++];
        // same is assigned anew for each edge and returned to the walk. The outcome depends on
        // false ending it, as a later matching edge would otherwise overwrite the mismatch.
        same = edge.i == stored.u && edge.j == stored.v && same_float_bits(edge.d, stored.weight);
        return same;
      });
      return {};
    });
    // A walk that was cut short is returned as its own error, not as a module that differs.
    if (!walked) {
      return walked;
    }
  }
  // The chain stops at the first difference, so the single values are compared before the grid,
  // and the node and map lists come last.
  same = same && same_float_bits(module.bifiltration().threshold, artifact.threshold) &&
         module.modulus() == artifact.modulus && same_floats(module.scales(), artifact.scales) &&
         module.minimum_degrees() == artifact.minimum_degrees && module.nodes() == artifact.nodes &&
         module.maps() == artifact.maps;
  if (!same) {
    return fail(Error::invalid_input(bipersistence_module_differs));
  }
  return {};
}

Result<void> require_module_shape(const BipersistenceArtifact& artifact,
                                  const bifiltration::DegreeRipsBifiltration& bifiltration,
                                  const BipersistenceModuleLimits& limits) {
  const std::uint64_t scale_count = bifiltration.bifiltration.scales().size();
  const std::uint64_t density_count = bifiltration.bifiltration.minimum_degrees().size();
  // A grid the module refuses by its size is left to the module's own
  // refusal; within the limits the node count fits too.
  const auto covers = check_module_grid(1, scale_count, density_count, limits);
  // Success here does not mean that the shapes agree, only that this test leaves the decision to
  // the module.
  if (!covers) {
    return {};
  }
  // A grid of 3 scales and 2 density levels needs 6 nodes.
  const std::uint64_t nodes = scale_count * density_count;
  if (artifact.nodes.size() != nodes || artifact.maps.size() != *covers) {
    return fail(Error::invalid_input(bipersistence_module_differs));
  }
  return {};
}

// Recording the same corners again overwrites the stored rank, since the key is the pair of
// corners.
Result<void> record_rectangle(BipersistenceArtifact& artifact, const BipersistenceModule& module,
                              const Bigrade& lower, const Bigrade& upper,
                              const BipersistenceArtifactLimits& limits) {
  if (auto matches = require_module(artifact, module); !matches) {
    return matches;
  }
  if (auto corners = check_rectangle_corners(lower, upper); !corners) {
    return corners;
  }
  auto rank = module.rectangle_rank(lower, upper);
  if (!rank) {
    return fail(std::move(rank.error()));
  }
  return place_bipersistence_claim(artifact, artifact.rectangles, BipersistenceRectangleClaim{lower, upper, *rank},
                     limits.rectangles, "bipersistence rectangle");
}

Result<void> record_region(BipersistenceArtifact& artifact, const BipersistenceModule& module,
                           BipersistenceRegion region, const BipersistenceArtifactLimits& limits) {
  if (auto matches = require_module(artifact, module); !matches) {
    return matches;
  }
  auto rank = module.region_rank(region);
  if (!rank) {
    return fail(std::move(rank.error()));
  }
  // The grades are taken from the region, which keeps them distinct and ordered, so one region has
  // one key however its grades were first listed.
  return place_bipersistence_claim(artifact, artifact.regions, BipersistenceRegionClaim{region.grades(), *rank},
                     limits.regions, "bipersistence region");
}

Result<void> record_class_atlas(BipersistenceArtifact& artifact, const BipersistenceModule& module,
                                const CohomologyClassAtlas& atlas,
                                const BipersistenceArtifactLimits& limits) {
  if (auto matches = require_module(artifact, module); !matches) {
    return matches;
  }
  // The atlas is recomputed from its base and class terms alone. The caller's copy serves for
  // comparison, and the recomputed one is what gets stored.
  auto replay = module.class_atlas(atlas.base, atlas.class_terms);
  if (!replay) {
    return fail(std::move(replay.error()));
  }
  if (*replay != atlas) {
    return fail(Error::invalid_input("the class atlas differs from exact bipersistence replay"));
  }
  return place_bipersistence_claim(artifact, artifact.class_atlases, std::move(*replay), limits.class_atlases,
                     "bipersistence class-atlas");
}

Result<CircularCoordinateFamily> record_circular_family(
    BipersistenceArtifact& artifact, const BipersistenceModule& module,
    const CohomologyClassAtlas& atlas, const circular::model::CircularCoordinateOptions& options,
    const BipersistenceArtifactLimits& limits) {
  if (auto matches = require_module(artifact, module); !matches) {
    return fail(std::move(matches.error()));
  }
  // The search compares whole atlases, not keys: an atlas with the same base and class terms but
  // other contents does not count as recorded.
  if (std::ranges::find(artifact.class_atlases, atlas) == artifact.class_atlases.end()) {
    return fail(Error::invalid_input("record the class atlas before its circular family"));
  }
  // Solved after the checks, so a refused call does not pay for it.
  auto family = module.circular_coordinate_family(atlas, options);
  if (!family) {
    return fail(std::move(family.error()));
  }
  return place_circular_family(artifact, module, atlas, std::move(*family), options, limits);
}

// The options must be the ones the family was solved with, because their tolerance and iteration
// limit are stored beside its entries. Unlike the other overload, this one does not solve
// anything.
Result<CircularCoordinateFamily> record_circular_family(
    BipersistenceArtifact& artifact, const BipersistenceModule& module,
    const CohomologyClassAtlas& atlas, CircularCoordinateFamily family,
    const circular::model::CircularCoordinateOptions& options,
    const BipersistenceArtifactLimits& limits) {
  if (auto matches = require_module(artifact, module); !matches) {
    return fail(std::move(matches.error()));
  }
  if (std::ranges::find(artifact.class_atlases, atlas) == artifact.class_atlases.end()) {
    return fail(Error::invalid_input("record the class atlas before its circular family"));
  }
  return place_circular_family(artifact, module, atlas, std::move(family), options, limits);
}

// Touches no artifact and does not ask for the atlas to be recorded. The claim is formed by the
// same helper the record operations use, so the two can be compared with same_family.
Result<ArtifactCircularFamily> circular_family_claim(
    const BipersistenceModule& module, const CohomologyClassAtlas& atlas,
    const circular::model::CircularCoordinateOptions& options,
    const BipersistenceArtifactLimits& limits) {
  auto family = module.circular_coordinate_family(atlas, options);
  if (!family) {
    return fail(std::move(family.error()));
  }
  return claim_of_family(module, atlas, *family, options, limits);
}

}  // namespace kyven::bipersistence::artifact
