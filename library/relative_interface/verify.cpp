/*
 * Checks a certificate by deriving its claims again from its own content, stopping at the first
 * disagreement. verify_certificate goes from limits and field to the input complex, the replay of
 * the cancellation log, the protected cells, the reduction, and last the bars and digest. Each
 * step leans on the earlier ones: the replay ties the core to the input, and the reduction check
 * then derives bars from that core. The replay and the final comparison can also be called
 * separately through the verify namespace.
 */
#include "core/stop.hpp"
#include "relative_interface/verify.hpp"

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/model.hpp"
#include "relative_interface/bounds.hpp"
#include "relative_interface/cancellation.hpp"
#include "relative_interface/chain.hpp"
#include "relative_interface/composition.hpp"
#include "relative_interface/digest.hpp"
#include "relative_interface/reduction.hpp"
#include "zp/field.hpp"

namespace kyven::relative_interface {

namespace {

using certificate::certificate_failure;

// The log applied to maps of the input cells, the result against the core.
CertificateResult<void> replay_log_onto(const RelativeInterfaceCertificate& certificate,
                                        composition::CellMaps maps,
                                        const validation::ProtectedSet& protected_set) {
  // Pairs are applied strictly in log order, since a cancellation can change the boundaries that
  // later ones meet, and a pair's coefficient is the one at its own turn. The maps are taken by
  // value because the replay uses them up.
  for (const InterfaceCancellation& pair : certificate.cancellations) {
    core::cancel::poll();
    if (auto applied =
            cancellation::apply_cancellation(maps, pair, protected_set, certificate.modulus);
        !applied) {
      return applied;
    }
  }
  // Read off the maps in place rather than made into lists.
  if (!composition::holds_cells(maps, certificate.core_cells)) {
    return certificate_failure("relative cancellation trace does not produce the declared core");
  }
  return {};
}

CertificateResult<std::vector<Bar>> verify_certificate(
    const RelativeInterfaceCertificate& certificate, const CertificateLimits& limits) {
  // The bound on the modulus comes before the primality test, which therefore only sees values up
  // to 32767.
  if (certificate.dimension > limits.max_dimension || certificate.modulus > 32767) {
    return certificate_failure("relative interface exceeds the dimension or modulus limit");
  }
  if (!zp::is_supported_modulus(certificate.modulus)) {
    return certificate_failure("relative interface modulus is not prime");
  }
  // Both lists are held to the cell limits before any step walks their cells.
  if (auto limited = validation::enforce_cell_limits(certificate.input_cells, limits); !limited) {
    return std::unexpected(std::move(limited.error()));
  }
  if (auto limited = validation::enforce_cell_limits(certificate.core_cells, limits); !limited) {
    return std::unexpected(std::move(limited.error()));
  }
  auto checked = chain::checked_complex(certificate.input_cells, certificate.dimension,
                                        certificate.modulus, limits);
  if (!checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const validation::ProtectedSet protected_set(certificate.protected_vertices.begin(),
                                               certificate.protected_vertices.end());
  {
    // The result of the complex check is needed only to build the maps and is emptied before the
    // replay starts. The block also ends the life of the maps' result before the reduction check
    // needs memory of its own.
    auto maps = composition::cells_to_maps(certificate.input_cells, *checked, limits);
    *checked = chain::CheckedComplex{};
    if (!maps) {
      return std::unexpected(std::move(maps.error()));
    }
    if (auto replayed = replay_log_onto(certificate, std::move(*maps), protected_set);
        !replayed) {
      return std::unexpected(std::move(replayed.error()));
    }
  }
  // The replay has already shown that core_cells is what the log produces, so comparing the
  // declared core with the input settles the matter for the replayed one too.
  if (auto fixed = validation::check_protected_cells(certificate.input_cells,
                                                     certificate.core_cells, protected_set);
      !fixed) {
    return std::unexpected(std::move(fixed.error()));
  }
  // The bars returned to the caller are those derived here, not the stored ones.
  auto bars = reduction::check_reduction(certificate.core_cells, certificate.modulus,
                                         certificate.core_reduction, limits.max_terms,
                                         limits.max_bars);
  if (!bars) {
    return bars;
  }
  if (auto result = verify::check_interface_result(certificate, *bars); !result) {
    return std::unexpected(std::move(result.error()));
  }
  return bars;
}

}  // namespace

CertificateResult<std::vector<Bar>> RelativeInterfaceCertificate::verify(
    const CertificateLimits& limits) const {
  return core::stop::guard([&] { return verify_certificate(*this, limits); });
}

namespace verify {

// The replay alone: it does not check the input as a chain complex, nor the reduction, bars or
// digest. The protected set comes from the caller and is not compared with the certificate's own
// list.
CertificateResult<void> check_cancellation_replay(const RelativeInterfaceCertificate& certificate,
                                                  const validation::ProtectedSet& protected_set,
                                                  const CertificateLimits& limits) {
  return core::stop::guard([&]() -> CertificateResult<void> {
    auto maps = composition::cells_to_maps(certificate.input_cells, limits);
    if (!maps) {
      return std::unexpected(std::move(maps.error()));
    }
    return replay_log_onto(certificate, std::move(*maps), protected_set);
  });
}

CertificateResult<void> check_interface_result(const RelativeInterfaceCertificate& certificate,
                                               const std::vector<Bar>& checked_bars) {
  // The bars are compared before the digest, so the digest below is taken over bars already
  // matched to the checked ones.
  if (!core::model::diagram_bits_equal(certificate.bars, checked_bars)) {
    return certificate_failure("relative interface diagram differs from its checked reduction");
  }
  // The input cells and the cancellation log do not enter this digest; it is the replay that ties
  // them to the core.
  const bytes::Digest digest = digest::certificate_digest(
      certificate.dimension, certificate.modulus, certificate.protected_vertices,
      certificate.core_cells, certificate.core_reduction, certificate.bars);
  if (digest != certificate.digest) {
    return certificate_failure("relative interface digest differs from its checked content");
  }
  return {};
}

}  // namespace verify

}  // namespace kyven::relative_interface
