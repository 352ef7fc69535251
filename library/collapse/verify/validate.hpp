#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "collapse/model.hpp"
#include "collapse/verify/model.hpp"
#include "distances/sparse.hpp"

// The checks every entry of the verifier ends in: the certificate's header
// against the thresholded input, the replay of every removal under the rules
// of its schedule version, the replayed graph against the output matrix, and
// the fixed point of a complete certificate.
namespace kyven::collapse::verify::validate {

using model::VerifyResult;

// input_edges: the thresholded input, (u, v, value) with u < v, ascending by
// (u, v); level: the threshold it was cut at (+infinity for a graph without
// one); requested: the caller's threshold exactly as passed.
VerifyResult verify_common(std::uint64_t vertex_count, std::optional<double> requested,
                           std::span<const distances::Triplet> input_edges,
                           const distances::SparseDistanceMatrix& output, double level,
                           const collapse::model::CollapseCertificate& certificate);

}  // namespace kyven::collapse::verify::validate
