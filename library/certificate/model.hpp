#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bytes/contract.hpp"
#include "bytes/model.hpp"
#include "certificate/column_list.hpp"
#include "certificate/error.hpp"
#include "certificate/limits.hpp"
#include "certificate/reduction/columns.hpp"
#include "certificate/reduction/complex.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"

// The H0/H1 reduction certificate's model, ReductionCertificate, with its
// build (with the engine cross-check), verification, "KYVENRED" encode and
// decode, region and repair; certificate/certificate.hpp lists the module's
// headers.
namespace kyven::pipeline {
class Run;
}  // namespace kyven::pipeline

namespace kyven::certificate {

using core::model::Bar;
using core::model::CriticalPair;
using core::model::RipsParameters;

// One H1 bar with the simplices that create and kill it.
struct CriticalPairRecord {
  Bar bar;
  CriticalPair pair;
};

// What a reduction shows once checked: the diagram read off it, the critical
// pair of every H1 bar, and the reduced columns R = D·V of both matrices.
struct CheckedReductions {
  std::vector<Bar> bars;
  std::vector<CriticalPairRecord> critical_pairs;
  columns::SparseMatrix edge_reduced;
  columns::SparseMatrix triangle_reduced;
};

struct VerifiedParts;
struct CertifiedReductionRegion;
struct ReductionRepair;

// A self-checking record of the H0/H1 persistence of a graph's Rips complex
// cut at a threshold, over Z/p: the change of basis V of a column reduction of
// the edge and of the triangle boundary matrix. Whoever holds the graph
// rebuilds both matrices, multiplies, checks that R = D·V is reduced and reads
// the diagram off it without trusting the producer; the digest binds the
// certificate to its graph. Immutable once made.
struct ReductionCertificate {
  using Limits = CertificateLimits;
  // "KYVENRED" version 1.
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENRED"), 1};

  // As given to build; absent means +infinity for every computation.
  std::optional<double> threshold;
  ChangeColumns edge_columns;
  ChangeColumns triangle_columns;
  // Canonical order; dimensions 0 and 1.
  std::vector<Bar> bars;
  std::uint64_t vertex_count = 0;
  bytes::Digest graph_digest;
  std::uint32_t modulus = 2;

  // Reduces the graph's complex at the run's threshold, checks the
  // reduction with the verifier's code and the diagram against the compute
  // engine: the run's reference diagram of the graph (with the whole
  // parameter record, collapse included), which the call's other
  // cross-checks of the same graph read too.
  static CertificateResult<ReductionCertificate> build(pipeline::Run& run,
                                                       const distances::SparseDistanceMatrix& graph,
                                                       const CertificateLimits& limits);
  // The same as a call of its own.
  static CertificateResult<ReductionCertificate> build(
      const distances::SparseDistanceMatrix& graph, const RipsParameters& parameters,
      const CertificateLimits& limits);

  // Everything re-derived from the graph: its binding, its complex and the
  // reductions, and the recorded diagram against the checked one.
  CertificateResult<VerifiedParts> verify_parts(const distances::SparseDistanceMatrix& graph,
                                                const CertificateLimits& limits) const;

  // The checks that need no graph: limits, field, threshold, the canonical
  // form of every change column (the term limit over both lists together) and
  // of the bars.
  CertificateResult<void> check_envelope(const CertificateLimits& limits) const;

  // The canonical "KYVENRED" bytes, after the envelope check under the
  // limits.
  CertificateResult<std::vector<std::uint8_t>> encode(
      const CertificateLimits& limits = standard_limits) const;

  // Reads "KYVENRED" bytes under the caller's limits, ending with the
  // envelope check.
  static CertificateResult<ReductionCertificate> decode(std::span<const std::uint8_t> bytes,
                                                        const CertificateLimits& limits);

  // The region of weightings the verified certificate still proves, for the
  // graph it was made for.
  CertificateResult<CertifiedReductionRegion> compile_region(
      const distances::SparseDistanceMatrix& graph, const CertificateLimits& limits) const;

  // The certificate carried over to new weights of the same vertices, listed
  // edges and threshold sides: the longest still valid prefix of each
  // matrix's change columns kept, the rest reduced again.
  CertificateResult<ReductionRepair> repair(const distances::SparseDistanceMatrix& old_graph,
                                            const distances::SparseDistanceMatrix& new_graph,
                                            const CertificateLimits& limits) const;

  // The whole reduction re-expressed in the new weights' order, without a
  // column operation; fails when that order breaks it.
  CertificateResult<ReductionCertificate> reindex(
      const distances::SparseDistanceMatrix& old_graph,
      const distances::SparseDistanceMatrix& new_graph, const CertificateLimits& limits) const;

  // Equal field by field, floats bit for bit.
  friend bool operator==(const ReductionCertificate&, const ReductionCertificate&);
};

static_assert(bytes::Encodes<ReductionCertificate> && bytes::Decodes<ReductionCertificate>);

struct VerifiedParts {
  FilteredComplex complex;
  CheckedReductions checked;
};

}  // namespace kyven::certificate
