/*
 * Checks a bipersistence artifact by computing it again: the stored edges and grid are rebuilt
 * into a graph, a bifiltration and a module, and the stored records and claims are held against
 * that module. verify runs the list checks first, then the rebuild, then rectangles, regions,
 * class atlases and circular families, and the digest last. encode writes bytes once verify has
 * passed, while decode parses, verifies and encodes again to compare with its input.
 * encode_verified does no checking beyond the byte limit, so verify has to come before it.
 */
#include "bipersistence/artifact/verify.hpp"

#include <algorithm>
#include <utility>

#include "bipersistence/artifact/build.hpp"
#include "bipersistence/artifact/wire/format.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"

namespace kyven::bipersistence::artifact {

namespace {

// Polls between claims; the queries poll inside.
Result<void> poll_between_claims() {
  // The stop comes back as a failed Result, which the callers return at once, so a cancelled
  // verification ends before the next claim is replayed.
  return core::stop::guard([]() -> Result<void> {
    core::cancel::poll();
    return {};
  });
}

}  // namespace

Result<void> verify_class_atlases(std::span<const CohomologyClassAtlas> atlases,
                                  const BipersistenceModule& module) {
  for (const CohomologyClassAtlas& stored : atlases) {
    if (auto polled = poll_between_claims(); !polled) {
      return polled;
    }
    // Only the base and the class terms are taken as input; the stored extensions and regions are
    // what the comparison below puts to the test.
    auto replay = module.class_atlas(stored.base, stored.class_terms);
    if (!replay) {
      return fail(std::move(replay.error()));
    }
    if (*replay != stored) {
      return fail(Error::invalid_input("a bipersistence class atlas differs from exact replay"));
    }
  }
  return {};
}

Result<void> verify_circular_families(const BipersistenceArtifact& artifact,
                                      const BipersistenceModule& module,
                                      const BipersistenceArtifactLimits& limits) {
  for (const ArtifactCircularFamily& stored : artifact.circular_families) {
    if (auto polled = poll_between_claims(); !polled) {
      return polled;
    }
    // Base and terms must both match, since atlases of different classes can share a base. verify
    // replays the atlases before it calls this function, so the one found here has already passed.
    auto atlas = std::ranges::find_if(artifact.class_atlases, [&](const CohomologyClassAtlas& a) {
      return a.base == stored.base && a.class_terms == stored.class_terms;
    });
    if (atlas == artifact.class_atlases.end()) {
      return fail(Error::invalid_input("a circular family does not name a stored class atlas"));
    }
    // The tolerance and iteration limit come from the stored family, because other values could
    // lead to another result, while the resource limits stay those of the caller.
    circular::model::CircularCoordinateOptions options;
    options.limits = limits.module.cohomology;
    options.tolerance = stored.tolerance;
    options.max_iterations = stored.max_iterations;
    auto replay = circular_family_claim(module, *atlas, options, limits);
    if (!replay) {
      return fail(std::move(replay.error()));
    }
    if (!same_family(*replay, stored)) {
      return fail(Error::invalid_input("a circular family differs from exact replay"));
    }
  }
  return {};
}

Result<void> BipersistenceArtifact::verify(const BipersistenceArtifactLimits& limits) const {
  // These checks need no module, so a list out of order or over its limit is refused before the
  // rebuild is paid for. The message is shared and does not tell which list failed.
  if (!canonical_claims<BipersistenceRectangleClaim>(rectangles, limits.rectangles) ||
      !canonical_claims<BipersistenceRegionClaim>(regions, limits.regions) ||
      !canonical_claims<CohomologyClassAtlas>(class_atlases, limits.class_atlases) ||
      !canonical_claims<ArtifactCircularFamily>(circular_families, limits.circular_families)) {
    return fail(Error::invalid_input("bipersistence derived claims are not canonical or exceed their limits"));
  }
  if (source_edges.size() > limits.source_edges) {
    return fail(Error::invalid_input("bipersistence source edge count exceeds its limit"));
  }
  // Runs after the edge count has met its limit and before reserve, so a lack of room comes back
  // as an error and not from the vector's allocation.
  if (auto room = core::memory::check_allocation(source_edges.size(), sizeof(distances::Triplet),
                                                 "bipersistence source graph");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<distances::Triplet> triplets;
  triplets.reserve(source_edges.size());
  for (const SourceEdge& edge : source_edges) {
    triplets.push_back(distances::Triplet{edge.u, edge.v, edge.weight});
  }
  auto graph = distances::SparseDistanceMatrix::from_triplets(vertex_count, triplets);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  triplets = {};
  bifiltration::DegreeRipsParameters parameters;
  parameters.threshold = threshold;
  // The dimension is fixed here and has no field in the encoding; with another value, stored
  // artifacts would be replayed on a different bifiltration.
  parameters.dimension = 1;
  parameters.limits = limits.bifiltration;
  auto bifiltration = module_bifiltration(*graph, DegreeRipsGrid{scales, minimum_degrees},
                                          parameters, limits.module);
  if (!bifiltration) {
    return fail(std::move(bifiltration.error()));
  }
  // The node and map records an artifact holds bound the work of building
  // its module: a grid of many more grades than records is refused first.
  if (auto shaped = require_module_shape(*this, *bifiltration, limits.module); !shaped) {
    return shaped;
  }
  auto module = BipersistenceModule::from_degree_rips(*bifiltration, modulus, limits.module);
  if (!module) {
    return fail(std::move(module.error()));
  }
  // The claims below are computed from the rebuilt module, not from the stored nodes and maps, so
  // those records have to be matched with it here.
  if (auto matches = require_module(*this, *module); !matches) {
    return matches;
  }
  for (const BipersistenceRectangleClaim& claim : rectangles) {
    if (auto polled = poll_between_claims(); !polled) {
      return polled;
    }
    auto rank = module->rectangle_rank(claim.lower, claim.upper);
    if (!rank) {
      return fail(std::move(rank.error()));
    }
    if (*rank != claim.rank) {
      return fail(Error::invalid_input("a bipersistence rectangle rank differs from exact replay"));
    }
  }
  for (const BipersistenceRegionClaim& claim : regions) {
    if (auto polled = poll_between_claims(); !polled) {
      return polled;
    }
    // claim.grades is a plain list, and an artifact that was not read from bytes has not been
    // through create yet, so the region is built again before its rank is asked for.
    auto region = BipersistenceRegion::create(claim.grades);
    if (!region) {
      return fail(std::move(region.error()));
    }
    auto rank = module->region_rank(*region);
    if (!rank) {
      return fail(std::move(rank.error()));
    }
    if (*rank != claim.rank) {
      return fail(Error::invalid_input("a bipersistence region rank differs from exact replay"));
    }
  }
  if (auto atlases = verify_class_atlases(class_atlases, *module); !atlases) {
    return atlases;
  }
  if (auto families = verify_circular_families(*this, *module, limits); !families) {
    return families;
  }
  // Last, so a wrong claim is reported as such and not as a digest mismatch. encode_verified
  // appends the stored digest as it is and depends on this check.
  return wire::verify_digest(*this);
}

Result<std::vector<std::uint8_t>> BipersistenceArtifact::encode(
    const BipersistenceArtifactLimits& limits) const {
  if (auto verified = verify(limits); !verified) {
    return fail(std::move(verified.error()));
  }
  return encode_verified(limits);
}

// Precondition: verify has passed with these limits on the unchanged artifact.
Result<std::vector<std::uint8_t>> BipersistenceArtifact::encode_verified(
    const BipersistenceArtifactLimits& limits) const {
  std::vector<std::uint8_t> bytes = wire::encode_payload(*this);
  // The limit covers payload and digest together: with a limit of 1000 and a digest of 32 bytes, a
  // payload of 968 passes and one of 969 is refused.
  if (bytes.size() + digest.bytes.size() > limits.bytes) {
    return fail(Error::invalid_input("bipersistence artifact exceeds its byte limit"));
  }
  bytes.insert(bytes.end(), digest.bytes.begin(), digest.bytes.end());
  return bytes;
}

Result<BipersistenceArtifact> BipersistenceArtifact::decode(std::span<const std::uint8_t> bytes,
                                                            const BipersistenceArtifactLimits& limits) {
  auto artifact = wire::read_structure(bytes, limits);
  if (!artifact) {
    return fail(std::move(artifact.error()));
  }
  if (auto verified = artifact->verify(limits); !verified) {
    return fail(std::move(verified.error()));
  }
  // verify is deterministic: encoding after it would replay to the same end.
  auto again = artifact->encode_verified(limits);
  if (!again) {
    return fail(std::move(again.error()));
  }
  // Different bytes could parse to the same artifact; accepting just the bytes that encoding gives
  // back leaves one encoding for each artifact.
  if (!std::ranges::equal(*again, bytes)) {
    return fail(Error::invalid_input("bipersistence artifact encoding is not canonical"));
  }
  return artifact;
}

}  // namespace kyven::bipersistence::artifact
