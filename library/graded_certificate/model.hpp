#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bytes/model.hpp"
#include "certificate/column_list.hpp"
#include "certificate/error.hpp"
#include "certificate/limits.hpp"
#include "certificate/reduction/columns.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "filtration/complex.hpp"

// Certificates of a graph's clique complex in every dimension up to 8. Here,
// the model (GradedComplex, GradedReductionCertificate) with build and
// repair; graded_certificate/graded_certificate.hpp lists the module's
// headers. The error and limits are the reduction certificate's
// (certificate/error.hpp, certificate/limits.hpp); there is no wire format.
namespace kyven::pipeline {
class Run;
}  // namespace kyven::pipeline

namespace kyven::graded_certificate {

using certificate::CertificateError;
using certificate::CertificateLimits;
using certificate::CertificateResult;
using certificate::CertificateTerm;
using certificate::ChangeColumn;
using certificate::ChangeColumns;
using core::model::Bar;
using core::model::RipsParameters;

namespace model {

// The vertices of a simplex, strictly increasing: vertex indices for a
// graph's complex, the caller's labels for an explicit one.
using SimplexKey = std::vector<std::uint64_t>;

// A simplex of k + 1 vertices has dimension k.
struct FilteredSimplex {
  SimplexKey key;
  double grade = 0.0;

  friend bool operator==(const FilteredSimplex&, const FilteredSimplex&) = default;
};

// Boundary and reduced columns over Z/p, rows ascending, coefficients in
// 1 .. p-1: the column lists the H0/H1 certificate reduces too.
using SparseMatrix = certificate::columns::SparseMatrix;

}  // namespace model

// A filtered simplicial complex of dimensions 0 .. max_dim+1, each dimension
// in filtration order; the position of a simplex in its list is its row in
// the boundary columns of the dimension above and its column in its own.
struct GradedComplex {
  std::vector<std::vector<model::FilteredSimplex>> simplices;
  // Per dimension, the positions of its simplices in ascending key order:
  // the key-to-position map, searched by bisection.
  std::vector<std::vector<std::uint64_t>> rows;

  // The clique complex of the graph's edges within threshold (resolved by the
  // caller: +infinity for none), Rips grades.
  static CertificateResult<GradedComplex> build(const distances::SparseDistanceMatrix& graph,
                                                std::uint64_t max_dim,
                                                const CertificateLimits& limits,
                                                double threshold);

  // The caller's complex cut to dimensions 0 .. max_dim+1.
  static CertificateResult<GradedComplex> from_filtered(
      const filtration::FilteredSimplicialComplex& complex, std::uint64_t max_dim,
      const CertificateLimits& limits);

  // One column per d-simplex, 1 <= d <= max_dim+1, the alternating sum of
  // its faces over Z/p.
  CertificateResult<model::SparseMatrix> boundaries(std::uint64_t d, std::uint32_t p) const;

  // The position of the simplex with this key in dimension d, if listed.
  std::optional<std::uint64_t> position(std::uint64_t d, std::span<const std::uint64_t> key) const;

  std::uint64_t dimension_count() const { return simplices.size(); }
};

struct GradedReductionRepair;

// A checked reduction of a thresholded graph's clique complex in every
// homology dimension 0 .. max_dim over Z/p, bound to the graph by its digest.
// The complex is rebuilt from the graph whenever it is needed.
struct GradedReductionCertificate {
  // As given; absent counts as +infinity.
  std::optional<double> threshold;
  // Entry d-1: one change column per d-simplex, d = 1 .. max_dim+1.
  std::vector<ChangeColumns> change_columns;
  // Canonical order.
  std::vector<Bar> bars;
  std::uint64_t vertex_count = 0;
  std::uint64_t max_dim = 0;
  bytes::Digest graph_digest;
  std::uint32_t modulus = 2;

  // Reduces every dimension, checks the reduction and the bars against the
  // compute engine: the run's reference diagram of the graph (on the run's
  // parameters, collapse included).
  static CertificateResult<GradedReductionCertificate> build(
      pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
      const CertificateLimits& limits);
  // The same as a call of its own.
  static CertificateResult<GradedReductionCertificate> build(
      const distances::SparseDistanceMatrix& graph, const RipsParameters& parameters,
      const CertificateLimits& limits);

  // The certificate of new weights on the same vertices, listed edges and
  // threshold sides: each dimension keeps its longest still-valid leading run
  // of change columns and reduces the rest.
  CertificateResult<GradedReductionRepair> repair(const distances::SparseDistanceMatrix& old_graph,
                                   const distances::SparseDistanceMatrix& new_graph,
                                   const CertificateLimits& limits) const;

  friend bool operator==(const GradedReductionCertificate& a,
                         const GradedReductionCertificate& b);
};

// What one boundary dimension of a repair reused and reduced again.
struct GradedDimensionRepair {
  std::uint64_t dimension = 0;
  std::uint64_t reused_columns = 0;
  std::uint64_t reduced_columns = 0;
  std::uint64_t column_additions = 0;

  friend bool operator==(const GradedDimensionRepair&, const GradedDimensionRepair&) = default;
};

struct GradedReductionRepair {
  GradedReductionCertificate certificate;
  std::vector<GradedDimensionRepair> dimensions;
  // 0 nothing reduced again, 1 partly reused, 2 nothing reused.
  std::uint8_t mode = 0;
};

}  // namespace kyven::graded_certificate
