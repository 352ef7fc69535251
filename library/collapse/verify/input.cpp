/*
 * Cuts an input matrix down to a list of its edges at a level and hands that list, with the
 * collapse result, to validate::verify_common. Each verifier first turns the optional threshold
 * into a level, and a refused threshold ends the check before an edge is read. The artifact
 * verifiers also compare graph digests before the replay, while verify_sparse has no digests to
 * compare and goes straight to it.
 */
#include "collapse/verify/input.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "collapse/verify/validate.hpp"
#include "collapse/wire/primitives.hpp"
#include "core/cancel.hpp"
#include "core/float_text.hpp"

namespace kyven::collapse::verify::input {

namespace {

using model::certificate_failure;

using distances::Triplet;
using model::VerifyError;

// The level the input is cut at: the threshold, which must be a number and
// not below zero (-0.0 is not), else the input's own default.
std::expected<double, VerifyError> level_of(std::optional<double> threshold, double otherwise) {
  if (!threshold) {
    return otherwise;
  }
  // NaN has to be caught here: NaN < 0.0 is false, so the next test would let it through.
  if (std::isnan(*threshold)) {
    return certificate_failure("requested threshold is NaN");
  }
  if (*threshold < 0.0) {
    return certificate_failure(fmt::format("requested threshold {} is negative",
                                           core::float_text::Shown{*threshold}));
  }
  return *threshold;
}

// The level itself is included: at level 2.0 an edge of 2.0 stays and one of 2.5 goes. The finite
// test matters when the level is infinite, since infinity <= infinity holds.
bool kept(double value, double level) { return std::isfinite(value) && value <= level; }

std::vector<Triplet> sparse_edges(const distances::SparseDistanceMatrix& graph, double level) {
  std::vector<Triplet> edges;
  graph.for_each_triplet([&](const Triplet& edge) {
    if (kept(edge.d, level)) {
      edges.push_back(edge);
    }
    return true;
  });
  return edges;
}

// Pairs r < s, r ascending, then s.
std::vector<Triplet> dense_edges(const distances::DistanceMatrix& matrix, double level) {
  std::vector<Triplet> edges;
  for (std::uint64_t r = 0; r < matrix.n; ++r) {
    // Polled once per row, as the number of pairs grows with the square of n.
    core::cancel::poll();
    // Starting at r + 1 skips the diagonal and gives each pair once: n = 3 visits (0, 1), (0, 2),
    // (1, 2).
    for (std::uint64_t s = r + 1; s < matrix.n; ++s) {
      const double d = matrix.get(s, r);
      if (kept(d, level)) {
        edges.push_back({r, s, d});
      }
    }
  }
  return edges;
}

VerifyResult verify_artifact(std::uint64_t n, std::optional<double> threshold,
                             const std::vector<Triplet>& edges, double level,
                             const wire::model::CollapseArtifact& artifact) {
  // Bindings come first, so an artifact made for another graph fails on its digest and not on some
  // later count or step.
  if (auto bound = check_bindings(n, edges, artifact); !bound) {
    return bound;
  }
  return validate::verify_common(n, threshold, edges, artifact.reduced, level,
                                 artifact.certificate);
}

}  // namespace

VerifyResult check_threshold(std::optional<double> threshold) {
  // The 0.0 only fills the case of no threshold, which passes; the level itself is dropped.
  if (auto level = level_of(threshold, 0.0); !level) {
    return std::unexpected(std::move(level.error()));
  }
  return {};
}

VerifyResult check_bindings(std::uint64_t vertex_count, std::span<const Triplet> input_edges,
                            const wire::model::CollapseArtifact& artifact) {
  if (wire::primitives::graph_digest(vertex_count, input_edges) != artifact.input_digest) {
    return certificate_failure("input graph does not match the artifact binding");
  }
  const std::vector<Triplet> output = artifact.reduced.edges();
  // Hashed with the output's own vertex count; whether that count equals the input's is settled
  // later in verify_common.
  if (wire::primitives::graph_digest(artifact.reduced.n, output) != artifact.output_digest) {
    return certificate_failure("output graph does not match the artifact binding");
  }
  return {};
}

VerifyResult verify_sparse(const distances::SparseDistanceMatrix& graph,
                           std::optional<double> threshold,
                           const collapse::model::CollapsedRips& collapse) {
  // Without a threshold the level is infinity, which keeps every finite edge.
  auto level = level_of(threshold, std::numeric_limits<double>::infinity());
  if (!level) {
    return std::unexpected(std::move(level.error()));
  }
  const std::vector<Triplet> edges = sparse_edges(graph, *level);
  return validate::verify_common(graph.n, threshold, edges, collapse.reduced, *level,
                                 collapse.certificate);
}

VerifyResult verify_sparse_artifact(const distances::SparseDistanceMatrix& graph,
                                    std::optional<double> threshold,
                                    const wire::model::CollapseArtifact& artifact) {
  auto level = level_of(threshold, std::numeric_limits<double>::infinity());
  if (!level) {
    return std::unexpected(std::move(level.error()));
  }
  return verify_artifact(graph.n, threshold, sparse_edges(graph, *level), *level, artifact);
}

VerifyResult verify_dense_artifact(const distances::DistanceMatrix& matrix,
                                   std::optional<double> threshold,
                                   const wire::model::CollapseArtifact& artifact) {
  // The enclosing radius is computed only when no threshold was given; with one, the 0.0 is a
  // filler that level_of does not return.
  auto level = level_of(threshold, threshold ? 0.0 : matrix.enclosing_radius());
  if (!level) {
    return std::unexpected(std::move(level.error()));
  }
  return verify_artifact(matrix.n, threshold, dense_edges(matrix, *level), *level, artifact);
}

}  // namespace kyven::collapse::verify::input
