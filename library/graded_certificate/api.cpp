/*
 * Makes a certificate by computing one persistence diagram along two routes and demanding that
 * they agree bit for bit. The run's parameters and the graph are validated first, then the clique
 * complex is built, reduced in each dimension and checked, which yields the bars. The run's
 * reference diagram is the second route. A failure at any step is returned as the error, and the
 * certificate is filled in after the comparison has passed.
 */
#include <limits>

#include "certificate/verify.hpp"
#include "core/stop.hpp"
#include "graded_certificate/complex.hpp"
#include "graded_certificate/model.hpp"
#include "graded_certificate/reduction.hpp"
#include "graded_certificate/validation.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::graded_certificate {

using certificate::certificate_failure;

CertificateResult<GradedReductionCertificate> GradedReductionCertificate::build(
    const distances::SparseDistanceMatrix& graph, const RipsParameters& parameters,
    const CertificateLimits& limits) {
  pipeline::Run run(parameters);
  return build(run, graph, limits);
}

CertificateResult<GradedReductionCertificate> GradedReductionCertificate::build(
    pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
    const CertificateLimits& limits) {
  const RipsParameters& parameters = run.parameters();
  return core::stop::guard([&]() -> CertificateResult<GradedReductionCertificate> {
    if (auto valid = validation::validate(graph.n, parameters, limits); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    // The resolved threshold serves both the complex and the graph digest, while the certificate
    // itself keeps the threshold as it was given.
    const auto t = validation::resolve_threshold(parameters.threshold);
    if (!t) {
      return std::unexpected(std::move(t.error()));
    }
    const std::uint32_t p = parameters.modulus;
    auto complex = GradedComplex::build(graph, parameters.max_dim, limits, *t);
    if (!complex) {
      return std::unexpected(std::move(complex.error()));
    }
    auto changes =
        reduction::reduce_all_dimensions(*complex, parameters.max_dim, p, limits.max_terms);
    if (!changes) {
      return std::unexpected(std::move(changes.error()));
    }
    // The bars come from multiplying the boundaries by the recorded changes again, not from the
    // reduction's own result, so a wrong change column surfaces here.
    auto bars = reduction::check_all(*complex, p, *changes, limits);
    if (!bars) {
      return std::unexpected(std::move(bars.error()));
    }
    // The compute engine on its own road, collapse included when asked.
    const auto& engine = run.reference(graph);
    if (!engine) {
      return certificate_failure(engine.error());
    }
    if (!core::model::diagram_bits_equal(*engine, *bars)) {
      return certificate_failure(
          "graded certificate diagram differs from the compute engine: expected {}, got {}",
          core::model::debug_text(*engine), core::model::debug_text(*bars));
    }
    GradedReductionCertificate made;
    made.threshold = parameters.threshold;
    // Moving is possible from here on because the check and the comparison were the last readers
    // of changes and bars.
    made.change_columns = std::move(*changes);
    made.bars = std::move(*bars);
    made.vertex_count = graph.n;
    made.max_dim = parameters.max_dim;
    made.graph_digest = certificate::verify::graph_digest(graph, *t);
    made.modulus = p;
    return made;
  });
}

// Thresholds compare by bit pattern: 0.0 and -0.0 differ, and so do an absent threshold and an
// explicit +infinity, although both admit the same edges.
bool operator==(const GradedReductionCertificate& a, const GradedReductionCertificate& b) {
  const auto bits = [](const std::optional<double>& t) {
    return t ? std::optional(std::bit_cast<std::uint64_t>(*t)) : std::nullopt;
  };
  return bits(a.threshold) == bits(b.threshold) && a.change_columns == b.change_columns &&
         core::model::diagram_bits_equal(a.bars, b.bars) &&
         a.vertex_count == b.vertex_count && a.max_dim == b.max_dim &&
         a.graph_digest == b.graph_digest && a.modulus == b.modulus;
}

}  // namespace kyven::graded_certificate
