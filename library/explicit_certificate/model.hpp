#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bytes/contract.hpp"
#include "bytes/model.hpp"
#include "certificate/column_list.hpp"
#include "certificate/error.hpp"
#include "certificate/limits.hpp"
#include "core/model.hpp"
#include "filtration/complex.hpp"

// Certificates of a filtered complex the caller spells out. Here, the model
// with build, verify and encode; explicit_certificate/explicit_certificate.hpp
// lists the module's headers. The error and limits are the reduction
// certificate's (certificate/error.hpp, certificate/limits.hpp); there is no
// decoder.
namespace kyven::explicit_certificate {

using certificate::CertificateLimits;
using certificate::CertificateResult;
using certificate::ChangeColumns;
using core::model::Bar;

// A checked reduction of a filtered complex the caller spells out, in
// homology dimensions 0 .. max_dim over Z/p. Verified again before it is
// returned and before it is encoded, since no engine checks it.
struct ExplicitReductionCertificate {
  using Limits = CertificateLimits;
  // "KYVENEXP" version 1.
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENEXP"), 1};

  // Dimensions 0 .. max_dim+1 exactly, each sorted by vertex list.
  filtration::FilteredSimplicialComplex complex;
  // Entry d-1: one change column per d-simplex, d = 1 .. max_dim+1, indexed
  // by positions in the graded filtration order of the complex (grade, then
  // descending colexicographic), not in its lexicographic lists.
  std::vector<ChangeColumns> change_columns;
  // Canonical order.
  std::vector<Bar> bars;
  std::uint64_t max_dim = 0;
  // SHA-256 of the "KYVENEXP" payload.
  bytes::Digest digest;
  std::uint32_t modulus = 2;

  static CertificateResult<ExplicitReductionCertificate> build(
      const filtration::FilteredSimplicialComplex& complex, std::uint64_t max_dim,
      std::uint32_t modulus, const CertificateLimits& limits);

  CertificateResult<void> verify(const CertificateLimits& limits) const;

  // The "KYVENEXP" bytes, after verify.
  CertificateResult<std::vector<std::uint8_t>> encode(const CertificateLimits& limits) const;
};

// Written only.
static_assert(bytes::Encodes<ExplicitReductionCertificate>);

}  // namespace kyven::explicit_certificate
