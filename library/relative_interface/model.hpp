#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "bytes/contract.hpp"
#include "bytes/model.hpp"
#include "certificate/column_list.hpp"
#include "certificate/error.hpp"
#include "certificate/limits.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "filtration/complex.hpp"

// Relative interface certificates: the checked filtered chain core of a
// complex taken relative to protected (separator) vertices over Z/p. Here, the
// records; relative_interface/relative_interface.hpp lists the module's
// headers. The error and limits are the reduction certificate's.
namespace kyven::pipeline {
class Run;
}  // namespace kyven::pipeline

namespace kyven::relative_interface {

using certificate::CertificateError;
using certificate::CertificateLimits;
using certificate::CertificateResult;
using certificate::ChangeColumns;
using core::model::Bar;

// A cell's vertex labels, strictly increasing: d + 1 of them in dimension d.
// Held in place up to a tetrahedron's four: a complex has millions of keys,
// one per cell and one per boundary term.
using CellKey = absl::InlinedVector<std::uint64_t, 4>;

// One term of a boundary: a cell one dimension lower and its coefficient.
struct InterfaceChainTerm {
  CellKey key;
  std::uint32_t coefficient = 0;

  friend bool operator==(const InterfaceChainTerm&, const InterfaceChainTerm&) = default;
};

struct InterfaceCell {
  CellKey key;
  // Finite and not negative.
  double grade = 0.0;
  // Strictly increasing by key; empty for a vertex. After cancellations a
  // general chain, not the geometric faces of key.
  std::vector<InterfaceChainTerm> boundary;

  friend bool operator==(const InterfaceCell&, const InterfaceCell&) = default;
};

// One entry per dimension 0 .. D + 1, each list in canonical cell order.
using CellLists = std::vector<std::vector<InterfaceCell>>;

// One applied elementary cancellation: upper (dimension k >= 1) and lower
// (dimension k - 1) left together; coefficient is lower's in upper's
// boundary when it was applied.
struct InterfaceCancellation {
  CellKey upper;
  CellKey lower;
  std::uint32_t coefficient = 0;

  friend bool operator==(const InterfaceCancellation&, const InterfaceCancellation&) = default;
};

// The run configuration a graph's certificate is built with from outside
// the library: the given threshold, dimension and field, one worker and no
// collapse, so that the same graph and request always give the same bytes.
inline core::model::RipsParameters graph_build_parameters(std::optional<double> threshold,
                                                          std::uint64_t max_dim,
                                                          std::uint32_t modulus) {
  core::model::RipsParameters parameters;
  parameters.threshold = threshold;
  parameters.max_dim = max_dim;
  parameters.modulus = modulus;
  parameters.threads = 1;
  parameters.collapse_edges = false;
  return parameters;
}

// Immutable once built.
struct RelativeInterfaceCertificate {
  using Limits = CertificateLimits;
  // "KYVENRI" version 1.
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENRI"), 1};

  std::uint64_t dimension = 0;
  std::uint32_t modulus = 2;
  // Strictly increasing.
  std::vector<std::uint64_t> protected_vertices;
  CellLists input_cells;
  std::vector<InterfaceCancellation> cancellations;
  CellLists core_cells;
  // One list of change columns per boundary dimension 1 .. D + 1.
  std::vector<ChangeColumns> core_reduction;
  // Canonical order.
  std::vector<Bar> bars;
  bytes::Digest digest;

  // Recomputed, never stored.
  std::uint64_t input_cell_count = 0;
  std::uint64_t cancellation_count = 0;
  std::uint64_t retained_cell_count = 0;
  std::uint64_t column_additions = 0;

  // Cancels a checked filtered chain complex down to its core, reduces and
  // digests it. The caller has checked that modulus is a supported prime and
  // dimension within the limits.
  static CertificateResult<RelativeInterfaceCertificate> from_cells(
      CellLists cells, std::uint64_t dimension, std::uint32_t modulus,
      std::span<const std::uint64_t> protected_vertices, const CertificateLimits& limits);

  // What build refuses a graph of n vertices for before it reads the
  // graph's edges, in its order: more vertices than the limit, a protected
  // vertex that is none of them, the dimension and field
  // (check_build_field), the threshold.
  static CertificateResult<void> check_build_request(
      std::uint64_t n, const core::model::RipsParameters& parameters,
      std::span<const std::uint64_t> protected_vertices, const CertificateLimits& limits);
  // The dimension and the field alone: a dimension within the limit and a
  // supported prime.
  static CertificateResult<void> check_build_field(const core::model::RipsParameters& parameters,
                                                   const CertificateLimits& limits);

  // The flag complex of a graph up to max_dim + 1 on the run's parameters,
  // vertex i called i, cross-checked against the compute engine: the run's
  // reference diagram of the graph.
  static CertificateResult<RelativeInterfaceCertificate> build(
      pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
      std::span<const std::uint64_t> protected_vertices, const CertificateLimits& limits);
  // The same as a call of its own.
  static CertificateResult<RelativeInterfaceCertificate> build(
      const distances::SparseDistanceMatrix& graph, const core::model::RipsParameters& parameters,
      std::span<const std::uint64_t> protected_vertices, const CertificateLimits& limits);

  // The same with vertex i called labels[i].
  static CertificateResult<RelativeInterfaceCertificate> build_labeled(
      pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
      std::span<const std::uint64_t> labels, std::span<const std::uint64_t> protected_vertices,
      const CertificateLimits& limits);
  static CertificateResult<RelativeInterfaceCertificate> build_labeled(
      const distances::SparseDistanceMatrix& graph, std::span<const std::uint64_t> labels,
      const core::model::RipsParameters& parameters,
      std::span<const std::uint64_t> protected_vertices, const CertificateLimits& limits);

  // An explicit filtered complex with dimensions 0 .. dimension + 1.
  static CertificateResult<RelativeInterfaceCertificate> build_complex(
      const filtration::FilteredSimplicialComplex& complex, std::uint64_t dimension,
      std::uint32_t modulus, std::span<const std::uint64_t> protected_vertices,
      const CertificateLimits& limits);

  // Binds the input alone: dimension, field, protected vertices, input cells.
  bytes::Digest source_digest() const;

  // The check of the whole certificate from its own content: the input
  // checked, the log replayed onto it into exactly the core, the stored
  // reduction checked, its bars and the digest compared. The bars it derives.
  CertificateResult<std::vector<Bar>> verify(const CertificateLimits& limits) const;

  // The cores of parts of one dimension and field glued along the cells they
  // share, cancelled afresh over protected_vertices. The parts are trusted:
  // verified or built by from_cells.
  static CertificateResult<RelativeInterfaceCertificate> compose_trusted(
      std::span<const RelativeInterfaceCertificate> parts,
      std::span<const std::uint64_t> protected_vertices, const CertificateLimits& limits);
  // The same for parts held elsewhere (the nodes of a tree), not copied.
  static CertificateResult<RelativeInterfaceCertificate> compose_trusted_held(
      std::span<const RelativeInterfaceCertificate* const> parts,
      std::span<const std::uint64_t> protected_vertices, const CertificateLimits& limits);

  // "KYVENRI": the certificate verified, then its canonical bytes.
  CertificateResult<std::vector<std::uint8_t>> encode(const CertificateLimits& limits) const;
  // Read under limits, the core reduced again and the whole verified.
  static CertificateResult<RelativeInterfaceCertificate> decode(
      std::span<const std::uint8_t> bytes, const CertificateLimits& limits);

  friend bool operator==(const RelativeInterfaceCertificate&,
                         const RelativeInterfaceCertificate&) = default;
};

static_assert(bytes::Encodes<RelativeInterfaceCertificate> &&
              bytes::Decodes<RelativeInterfaceCertificate>);

}  // namespace kyven::relative_interface
