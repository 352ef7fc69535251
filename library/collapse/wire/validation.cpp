/*
 * Builds and checks edge lists in one canonical order. The output list is taken from the reduced
 * graph and checked as it stands, without sorting here; the input list is rebuilt from an output
 * list plus the certificate's steps, then sorted and checked by the same rules. The first broken
 * rule ends the check with an error, and a list is returned only once it has passed.
 */
#include "collapse/wire/validation.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/float_text.hpp"

namespace kyven::collapse::wire::validation {

namespace {

using core::float_text::Shown;

std::unexpected<model::ArtifactError> failure(std::string message) {
  return std::unexpected(model::ArtifactError{std::move(message)});
}

bool before(const Edge& a, const Edge& b) { return a.i != b.i ? a.i < b.i : a.j < b.j; }

}  // namespace

ArtifactResult<void> validate_edges(std::uint64_t vertex_count, std::span<const Edge> edges,
                                    std::string_view name) {
  for (std::size_t k = 0; k < edges.size(); ++k) {
    const Edge& edge = edges[k];
    // The chain bounds u as well, since u < v and v < n give u < n. With 3 vertices (1, 2) passes,
    // while (2, 3) and (1, 1) are refused.
    if (!(edge.i < edge.j && edge.j < vertex_count)) {
      return failure(fmt::format("{} edge {} has invalid endpoints ({}, {}) for {} vertices", name,
                                 k, edge.i, edge.j, vertex_count));
    }
    if (!std::isfinite(edge.d) || edge.d < 0.0) {
      return failure(fmt::format("{} edge ({}, {}) has invalid value {}", name, edge.i, edge.j,
                                 Shown{edge.d}));
    }
    // -0.0 < 0.0 is false, so the test above lets negative zero through. It equals 0.0 but has
    // other bits, which would change a digest taken over bit patterns.
    if (edge.d == 0.0 && std::signbit(edge.d)) {
      return failure(fmt::format("{} edge ({}, {}) encodes negative zero", name, edge.i, edge.j));
    }
    if (k > 0) {
      const Edge& previous = edges[k - 1];
      if (previous.i == edge.i && previous.j == edge.j) {
        return failure(fmt::format("{} repeats edge ({}, {})", name, edge.i, edge.j));
      }
      if (before(edge, previous)) {
        return failure(fmt::format("{} edges are not in ascending endpoint order", name));
      }
    }
  }
  return {};
}

ArtifactResult<std::vector<Edge>> canonical_output(const distances::SparseDistanceMatrix& reduced) {
  std::vector<Edge> edges = reduced.edges();
  if (auto valid = validate_edges(reduced.n, edges, "output"); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return edges;
}

ArtifactResult<std::vector<Edge>> reconstruct_input(
    std::span<const Edge> output, const collapse::model::CollapseCertificate& certificate) {
  std::vector<Edge> edges;
  edges.reserve(output.size() + certificate.steps.size());
  edges.assign(output.begin(), output.end());
  for (const auto& step : certificate.steps) {
    edges.push_back({step.u, step.v, step.value});
  }
  // The sort may leave edges with equal endpoints in either order, which does no harm: they end up
  // adjacent and the check refuses them, so an edge both kept and removed, or removed twice, fails
  // here.
  std::sort(edges.begin(), edges.end(), before);
  if (auto valid = validate_edges(certificate.vertex_count, edges, "reconstructed input"); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (edges.size() != certificate.input_edge_count) {
    return failure(fmt::format("certificate records {} input edges, reconstruction has {}",
                               certificate.input_edge_count, edges.size()));
  }
  return edges;
}

}  // namespace kyven::collapse::wire::validation
