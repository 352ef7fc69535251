/*
 * Builds, checks and serializes a certificate that a filtered complex has a given barcode modulo a
 * number. Building cuts the complex to the dimensions needed, reduces it to change columns,
 * derives the bars from those columns and seals the result with a digest. Verification repeats the
 * derivation from the stored complex and columns, and both building and encoding go through it
 * before they return anything.
 */
#include <algorithm>

#include "core/model.hpp"
#include "core/stop.hpp"
#include "explicit_certificate/model.hpp"
#include "explicit_certificate/validation.hpp"
#include "explicit_certificate/wire.hpp"
#include "graded_certificate/model.hpp"
#include "graded_certificate/reduction.hpp"

namespace kyven::explicit_certificate {

using certificate::certificate_failure;
using graded_certificate::GradedComplex;

namespace {

// ExplicitReductionCertificate::build within its stop guard.
CertificateResult<ExplicitReductionCertificate> built_within(
    const filtration::FilteredSimplicialComplex& given, std::uint64_t max_dim,
    std::uint32_t modulus, const CertificateLimits& limits) {
  // Runs before max_dim sizes the copy below: max_dim = 1 takes the first three lists, dimensions
  // 0 to 2.
  if (auto valid = validation::validate_parameters(given.simplices(), max_dim, modulus, limits);
      !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  // Dimensions above max_dim + 1 are no part of the certificate.
  std::vector<std::vector<filtration::FilteredSimplex>> lists(
      given.simplices().begin(),
      given.simplices().begin() + static_cast<std::ptrdiff_t>(max_dim + 2));
  // Built anew from the shortened lists, so the certificate holds its own complex and given stays
  // as it was.
  auto complex = filtration::FilteredSimplicialComplex::create(given.labels(), std::move(lists));
  if (!complex) {
    return certificate_failure("{}", complex.error().display());
  }
  auto graded = GradedComplex::from_filtered(*complex, max_dim, limits);
  if (!graded) {
    return std::unexpected(std::move(graded.error()));
  }
  auto changes = graded_certificate::reduction::reduce_all_dimensions(*graded, max_dim, modulus,
                                                                      limits.max_terms);
  if (!changes) {
    return std::unexpected(std::move(changes.error()));
  }
  // The bars come out of the same check that verify runs on the change columns, so the two can be
  // compared there.
  auto bars = graded_certificate::reduction::check_all(*graded, modulus, *changes, limits);
  if (!bars) {
    return std::unexpected(std::move(bars.error()));
  }
  // The digest starts as a placeholder because it is computed from the assembled certificate. The
  // complex, changes and bars are moved from here, so the steps that read them stand above.
  ExplicitReductionCertificate made{std::move(*complex), std::move(*changes), std::move(*bars),
                                    max_dim, bytes::Digest{}, modulus};
  // verify computes this again with the digest field filled in, so the value must not depend on
  // that field.
  made.digest = wire::compute_digest(made);
  if (auto verified = made.verify(limits); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  return made;
}

}  // namespace

CertificateResult<ExplicitReductionCertificate> ExplicitReductionCertificate::build(
    const filtration::FilteredSimplicialComplex& given, std::uint64_t max_dim,
    std::uint32_t modulus, const CertificateLimits& limits) {
  // The complex's checks and the reductions poll the call's cancellation,
  // and the memory gate ends the call, with no Result to give.
  return core::stop::guard([&] { return built_within(given, max_dim, modulus, limits); });
}

CertificateResult<void> ExplicitReductionCertificate::verify(const CertificateLimits& limits) const {
  if (auto valid = validation::validate_parameters(complex.simplices(), max_dim, modulus, limits);
      !valid) {
    return valid;
  }
  // One set of change columns per dimension from 0 to max_dim: max_dim = 2 needs three.
  if (change_columns.size() != max_dim + 1) {
    return certificate_failure("boundary-dimension count differs from the requested range");
  }
  auto graded = GradedComplex::from_filtered(complex, max_dim, limits);
  if (!graded) {
    return std::unexpected(std::move(graded.error()));
  }
  auto checked = graded_certificate::reduction::check_all(*graded, modulus, change_columns, limits);
  if (!checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // The stored bars are only compared with the derived ones; they take no part in deriving them.
  if (!core::model::diagram_bits_equal(*checked, bars)) {
    return certificate_failure("diagram differs from the checked explicit reductions");
  }
  if (wire::compute_digest(*this) != digest) {
    return certificate_failure("explicit certificate digest does not match");
  }
  return {};
}

CertificateResult<std::vector<std::uint8_t>> ExplicitReductionCertificate::encode(
    const CertificateLimits& limits) const {
  // A certificate's fields can be changed after build, so they are checked again before any byte
  // is written.
  if (auto verified = verify(limits); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  // Measured first, so that an oversized encoding is never built.
  if (wire::payload_size(*this) + digest.bytes.size() > limits.max_bytes) {
    return certificate_failure("explicit certificate exceeds its byte limit");
  }
  // The limit covers payload and digest together, and a total equal to max_bytes still passes.
  std::vector<std::uint8_t> bytes = wire::encode_payload(*this);
  bytes.insert(bytes.end(), digest.bytes.begin(), digest.bytes.end());
  return bytes;
}

}  // namespace kyven::explicit_certificate
