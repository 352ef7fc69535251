#pragma once

#include "atlas/trajectory/model.hpp"

// The replay of a trajectory (TrajectoryArtifact::verify) and its steps.
namespace kyven::atlas::trajectory::verification {

// The atlas an artifact rebuilds against its graph, its failure behind
// "atlas artifact: ".
TrajectoryResult<PersistenceAtlas> verify_atlas(
    const wire::AtlasArtifact& artifact, const distances::SparseDistanceMatrix& graph,
    const certificate::CertificateLimits& certificate_limits);

// Same kind, same edges, and the same presence and bit patterns of the four
// scalars.
bool same_event(const TopologyEvent& a, const TopologyEvent& b);

}  // namespace kyven::atlas::trajectory::verification
