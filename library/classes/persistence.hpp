#pragma once

#include <vector>

#include "classes/model.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"
#include "distances/sparse.hpp"
#include "engine/model.hpp"

// Explained persistence: the barcode of a graph with every H1 bar explained
// by a canonical class.
namespace kyven::classes::persistence {

// What every explained run refuses before it computes: max_dim 0 (classes
// live in dimension 1), then an edge collapse, which this build cannot carry
// classes through.
Result<void> check_request(const core::model::RipsParameters& parameters);

// The reduction behind an explained barcode: every bar in canonical order,
// and the raw record of every H1 bar in the order the reduction found them.
struct Reduction {
  core::model::Diagram bars;
  std::vector<engine::RawH1Class> raw;
};

// The reduction of the graph as explained persistence runs it (see below),
// with the parameters checked first.
Result<Reduction> reduce_with_h1_classes(const distances::SparseDistanceMatrix& graph,
                                         const core::model::RipsParameters& parameters,
                                         core::pool::CallPool& pool);

// The Vietoris-Rips barcode of the graph under the parameters, every
// dimension up to max_dim, with one canonical class space per group of equal
// H1 bars. The reduction runs without the pair shortcuts and without
// factorization (so that every H1 column leaves its representative), with
// clearing, dimension 1 serially and higher dimensions in parallel where the
// engine's rule allows; it borrows the call's pool. The result does not
// depend on the thread count.
Result<ExplainedDiagram> rips_persistence_with_classes_sparse(
    const distances::SparseDistanceMatrix& graph, const core::model::RipsParameters& parameters,
    core::pool::CallPool& pool);

// The same as a call of its own, with a pool of `threads` workers.
Result<ExplainedDiagram> rips_persistence_with_classes_sparse(
    const distances::SparseDistanceMatrix& graph, const core::model::RipsParameters& parameters);

}  // namespace kyven::classes::persistence
