#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "collapse/model.hpp"
#include "collapse/verify/model.hpp"
#include "collapse/wire/model.hpp"
#include "distances/dense.hpp"
#include "distances/sparse.hpp"

// Whether a collapse certificate truthfully describes the collapse of an input
// into an output graph, decided by code that shares nothing with the
// schedules: the input is cut at the threshold again, the certificate's
// header is checked against it, every removal is replayed with its witnesses
// on the verifier's own graph, the result is compared with the output edge by
// edge, and a complete certificate must leave nothing removable.
namespace kyven::collapse::verify::input {

using model::VerifyResult;

// What every verifier refuses of a requested threshold before it looks at
// the input: NaN ("requested threshold is NaN"), then a negative one
// ("requested threshold {} is negative"; -0.0 passes).
VerifyResult check_threshold(std::optional<double> threshold);

// A freshly computed collapse against its graph input.
VerifyResult verify_sparse(const distances::SparseDistanceMatrix& graph,
                           std::optional<double> threshold,
                           const collapse::model::CollapsedRips& collapse);

// A decoded artifact against the input it claims: its bindings first.
VerifyResult verify_sparse_artifact(const distances::SparseDistanceMatrix& graph,
                                    std::optional<double> threshold,
                                    const wire::model::CollapseArtifact& artifact);
// Without a threshold a dense input is cut at its enclosing radius.
VerifyResult verify_dense_artifact(const distances::DistanceMatrix& matrix,
                                   std::optional<double> threshold,
                                   const wire::model::CollapseArtifact& artifact);

// The input edge list and the artifact's output graph against its stored
// digests.
VerifyResult check_bindings(std::uint64_t vertex_count,
                            std::span<const distances::Triplet> input_edges,
                            const wire::model::CollapseArtifact& artifact);

}  // namespace kyven::collapse::verify::input
