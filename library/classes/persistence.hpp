#pragma once

#include <vector>

#include "classes/model.hpp"
#include "collapse/model.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"
#include "distances/sparse.hpp"
#include "engine/model.hpp"

// Explained persistence: the barcode of a graph with every H1 bar explained
// by a canonical class.
namespace kyven::classes::persistence {

// What every explained run refuses before it computes: max_dim 0 (classes
// live in dimension 1).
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
// depend on the thread count. The graph is explained as it is: a collapse
// before the explanation (collapse_edges) is the pipeline's
// (pipeline::rips_persistence_with_classes), which ends in explain_collapsed.
Result<ExplainedDiagram> rips_persistence_with_classes_sparse(
    const distances::SparseDistanceMatrix& graph, const core::model::RipsParameters& parameters,
    core::pool::CallPool& pool);

// The same as a call of its own, with a pool of `threads` workers.
Result<ExplainedDiagram> rips_persistence_with_classes_sparse(
    const distances::SparseDistanceMatrix& graph, const core::model::RipsParameters& parameters);

// The explained diagram of a collapse's input: the reduced graph explained
// at the collapse's terminal level, then its classes lifted to the input.
// The bars are those of the input explained without collapse; the classes
// are cocycles of the input itself, though not always the same
// representatives, nor for an essential class the same scale (the reduced
// graph's largest distance can be smaller).
Result<ExplainedDiagram> explain_collapsed(const collapse::model::CollapsedRips& collapsed,
                                           const core::model::RipsParameters& parameters,
                                           core::pool::CallPool& pool);

// Carries the classes of the reduced graph's explained diagram back to the
// collapse's input graph, rebuilt from the reduced graph and the removed
// edges. Nothing is trusted before the collapse verifier has accepted the
// certificate against that graph ("collapse lift: {}" around its message).
// Each removed edge is put back, last removal first, and in every class
// whose scale it is active at it takes the value that closes the cocycle on
// its triangle with the witness apex at that scale; every space then gets
// its canonical basis, identities and provenance on the input graph. Bars
// and critical pairs stay as they are; spaces come back in space order.
Result<ExplainedDiagram> lift_h1_classes(const collapse::model::CollapsedRips& collapsed,
                                         ExplainedDiagram explained);

}  // namespace kyven::classes::persistence
