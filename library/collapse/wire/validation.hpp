#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "collapse/model.hpp"
#include "collapse/wire/model.hpp"
#include "collapse/wire/primitives.hpp"
#include "distances/sparse.hpp"

// The edge lists both directions of the artifact agree on: the output list
// (the reduced graph's edges in ascending (u, v)) and the reconstructed
// input (the output list with every removed edge put back, in the same
// order).
namespace kyven::collapse::wire::validation {

using model::ArtifactResult;
using primitives::Edge;

// Each edge u < v < n, with a finite value that is not negative and not
// -0.0, strictly ascending by (u, v). name is "output", "reconstructed input"
// or "encoded output".
ArtifactResult<void> validate_edges(std::uint64_t vertex_count, std::span<const Edge> edges,
                                    std::string_view name);

ArtifactResult<std::vector<Edge>> canonical_output(const distances::SparseDistanceMatrix& reduced);

ArtifactResult<std::vector<Edge>> reconstruct_input(
    std::span<const Edge> output, const collapse::model::CollapseCertificate& certificate);

}  // namespace kyven::collapse::wire::validation
