/*
 * Computes the H0/H1 persistence of one graph as a stored pair of basis changes, and gives it out
 * only when a separate computation by the engine yields the same diagram. Control runs from header
 * and threshold checks through the filtered complex and its two matrix reductions to the verifier,
 * whose bars are then compared with the run's reference diagram. Each step hands its error
 * straight back, so the certificate is filled in only after all of them have passed. The overload
 * without a run creates one for the single call and joins the same path under the stop guard.
 */
#include "certificate/build.hpp"

#include <limits>

#include "certificate/verify.hpp"
#include "core/float_text.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::certificate {

namespace build {

std::vector<std::array<std::uint64_t, 3>> complex_triangles(
    std::span<const FilteredTriangle> triangles) {
  std::vector<std::array<std::uint64_t, 3>> triples;
  // Asked before the reserve, so a refusal comes ahead of the allocation. It is raised as a stop,
  // not returned, so callers need a guard around this call.
  core::memory::require(triangles.size(), sizeof(std::array<std::uint64_t, 3>),
                        "certificate triangle keys");
  triples.reserve(triangles.size());
  for (const FilteredTriangle& triangle : triangles) {
    triples.push_back({triangle.a, triangle.b, triangle.c});
  }
  return triples;
}

}  // namespace build

namespace {

// ReductionCertificate::build within its stop guard.
CertificateResult<ReductionCertificate> certificate_within(
    pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
    const CertificateLimits& limits) {
  const RipsParameters& parameters = run.parameters();
  const std::uint32_t p = parameters.modulus;
  if (auto header = verify::validate_header(graph.n, parameters.max_dim, p, limits); !header) {
    return std::unexpected(std::move(header.error()));
  }
  const double t = parameters.threshold.value_or(std::numeric_limits<double>::infinity());
  // Written as a negated comparison so that NaN, for which every ordering test is false, is
  // refused along with negative values; -0.0 and +infinity pass.
  if (!(t >= 0.0)) {
    return certificate_failure("threshold must be non-negative, got {}",
                               core::float_text::Shown{t});
  }
  auto complex = FilteredComplex::build(graph, limits.max_edges, limits.max_triangles, t);
  if (!complex) {
    return std::unexpected(std::move(complex.error()));
  }
  // The empty prefix keeps no earlier columns, so the whole matrix is reduced. The term limit
  // applies to each of the two calls separately: under a limit of 100, 60 edge terms and 60
  // triangle terms pass both.
  auto edge_reduction = columns::reduce_with_prefix(
      FilteredComplex::edge_boundaries(complex->edges, p), {}, p, limits.max_terms);
  if (!edge_reduction) {
    return std::unexpected(std::move(edge_reduction.error()));
  }
  auto triangle_reduction = columns::reduce_with_prefix(
      FilteredComplex::triangle_boundaries(*complex, p), {}, p, limits.max_terms);
  if (!triangle_reduction) {
    return std::unexpected(std::move(triangle_reduction.error()));
  }
  // Checked by the code that checks foreign certificates.
  auto checked = verify::check_reductions(*complex, p, edge_reduction->changes,
                                          triangle_reduction->changes, limits.max_terms);
  if (!checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // The compute engine on its own road, collapse included when asked.
  const auto& engine = run.reference(graph);
  if (!engine) {
    return certificate_failure(engine.error());
  }
  if (!core::model::diagram_bits_equal(*engine, checked->bars)) {
    return certificate_failure(
        "reference certificate diagram differs from the compute engine: expected {}, got {}",
        core::model::debug_text(*engine), core::model::debug_text(checked->bars));
  }
  // The change columns and bars can be moved out only from here on, since the verifier and the
  // comparison above still read them.
  ReductionCertificate certificate;
  certificate.threshold = parameters.threshold;
  certificate.edge_columns = std::move(edge_reduction->changes);
  certificate.triangle_columns = std::move(triangle_reduction->changes);
  certificate.bars = std::move(checked->bars);
  certificate.vertex_count = graph.n;
  // Digests the resolved threshold, while the field above keeps the optional as given: an absent
  // threshold enters the digest as +infinity.
  certificate.graph_digest = verify::graph_digest(graph, t);
  certificate.modulus = p;
  return certificate;
}

}  // namespace

CertificateResult<ReductionCertificate> ReductionCertificate::build(
    pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
    const CertificateLimits& limits) {
  // The reductions poll the call's cancellation, and the memory gate ends
  // the call, with no Result to give.
  return core::stop::guard([&] { return certificate_within(run, graph, limits); });
}

CertificateResult<ReductionCertificate> ReductionCertificate::build(
    const distances::SparseDistanceMatrix& graph, const RipsParameters& parameters,
    const CertificateLimits& limits) {
  pipeline::Run run(parameters);
  return build(run, graph, limits);
}

}  // namespace kyven::certificate
