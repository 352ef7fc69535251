#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "circular/artifact/model.hpp"
#include "circular/model.hpp"
#include "classes/model.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"
#include "distances/sparse.hpp"

// A circular run as every front end makes it, on graphs the caller built:
// the certified coordinate of a class on a graph, then, when a second graph
// is given, the coordinate carried to it, then the "KYVENCC" artifact of what
// was computed, encoded. The steps are separate so that a front end may
// write what it has between them.
namespace kyven::circular::workflow {

using distances::SparseDistanceMatrix;
using model::CircularCoordinate;
using model::CircularCoordinateContinuation;
using model::CircularCoordinateOptions;

// The artifact's bytes and what they hold.
struct Encoded {
  std::vector<std::uint8_t> bytes;
  artifact::ArtifactSummary summary;
};

// The graphs, and the pool when one is given, are borrowed for the run's
// life; its cohomology spaces are computed on the pool.
class CircularRun {
 public:
  // The coordinate of a cocycle on the graph (api::circular_coordinate).
  static Result<CircularRun> of_cocycle(const SparseDistanceMatrix& graph,
                                        const classes::Cocycle& cocycle,
                                        const CircularCoordinateOptions& options,
                                        core::pool::WorkerPool* pool = nullptr);
  // The coordinate of a class read back from outside, once its provenance
  // holds on the graph (PersistentClass::validate_provenance).
  static Result<CircularRun> of_class(const SparseDistanceMatrix& graph,
                                      const classes::PersistentClass& persistent,
                                      const CircularCoordinateOptions& options,
                                      core::pool::WorkerPool* pool = nullptr);

  const CircularCoordinate& coordinate() const { return coordinate_; }

  // Carries the coordinate to a graph on the same labelled vertices
  // (api::continue_circular_coordinate); the artifact then holds both states
  // and the continuation between them.
  Result<const CircularCoordinateContinuation*> continue_to(const SparseDistanceMatrix& other);

  // The artifact of the one state, or of the continuation, encoded.
  Result<Encoded> encode() const;

 private:
  CircularRun(const SparseDistanceMatrix& graph, CircularCoordinate coordinate,
              const CircularCoordinateOptions& options,
              std::optional<cohomology::model::CohomologySpace> space,
              core::pool::WorkerPool* pool);

  const SparseDistanceMatrix* graph_;
  core::pool::WorkerPool* pool_;
  CircularCoordinate coordinate_;
  CircularCoordinateOptions options_;
  // The graph's space the coordinate was computed in, for a continuation.
  std::optional<cohomology::model::CohomologySpace> space_;
  // The space the coordinate was computed in, which the artifact's binding
  // check would otherwise compute again.
  std::vector<artifact::KnownSpace> known_;
  const SparseDistanceMatrix* other_ = nullptr;
  std::optional<CircularCoordinateContinuation> continued_;
  // The other graph's space, computed by the continuation and read again by
  // the artifact.
  std::optional<cohomology::model::CohomologySpace> other_space_;
};

}  // namespace kyven::circular::workflow
