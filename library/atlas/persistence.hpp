#pragma once

#include "atlas/model.hpp"
#include "distances/sparse.hpp"
#include "pipeline/pipeline.hpp"

// Building and evaluating graph atlases: PersistenceAtlas's operations
// (declared with the model) are defined in atlas/persistence.cpp; here the
// steps other atlases reuse.
namespace kyven::atlas::persistence {

// What build refuses a graph of n vertices for before it reads an edge, in
// its order: max_dim other than 1, the engine's check of the parameters,
// then indices of n vertices the engine cannot pack.
Result<void> check_request(std::uint64_t n, const RipsParameters& parameters);

// PersistenceAtlas::build on a run the caller holds, so that a caller that
// built the graph on the run's pool (the point atlas) keeps one pool per call.
Result<PersistenceAtlas> build(pipeline::Run& run, const distances::SparseDistanceMatrix& graph);

// Which edges the endpoints of a space follow; it depends on the formula only.
ClassSensitivity sensitivity_of(const SpaceFormula& formula);

}  // namespace kyven::atlas::persistence
