#pragma once

#include <optional>
#include <span>

#include "atlas/wire/artifact.hpp"
#include "bytes/model.hpp"
#include "classes/model.hpp"
#include "distances/sparse.hpp"

// The structural checks of an atlas artifact, in the order check_structure
// runs them; with a graph they also hold the classes against it.
namespace kyven::atlas::wire::validation {

// The atlas graph digest computed from a graph alone; the same bytes as the
// digest a graph atlas records.
bytes::Digest full_graph_digest(std::optional<double> threshold,
                                const distances::SparseDistanceMatrix& graph);

// Each space's multiplicity, basis, identities, classes and critical pairs,
// then the spaces' intervals against the H1 bars.
AtlasResult<void> check_spaces_structure(const AtlasArtifact& artifact,
                                         const distances::SparseDistanceMatrix* graph);

// Strictly ascending by birth, death (total order of floats), then identity.
AtlasResult<void> check_space_order(std::span<const classes::PersistentClassSpace> spaces);

// Without a graph nothing; with one every critical simplex's value is its
// filtration value in the graph.
AtlasResult<void> check_critical_values(const distances::SparseDistanceMatrix* graph,
                                        std::span<const classes::PersistentClassSpace> spaces);

// The largest weight over the simplex's vertex pairs, from 0.0, must have
// the stored value's bits; an absent edge is refused.
AtlasResult<void> check_critical_value(const distances::SparseDistanceMatrix& graph,
                                       std::span<const std::uint64_t> vertices, double value);

}  // namespace kyven::atlas::wire::validation
