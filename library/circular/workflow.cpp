/*
 * Carries one circular coordinate from its class to encoded bytes, keeping what each step computed
 * for the next. Both factories end in the private constructor, so a run exists only once its
 * coordinate has been computed. Continuing is optional and replaces any earlier continuation;
 * encoding then picks its artifact by whether one is held. Failures come back as errors and leave
 * the run's state as it was.
 */
#include "circular/workflow.hpp"

#include <utility>

#include "circular/api.hpp"
#include "circular/artifact/api.hpp"

namespace kyven::circular::workflow {

using artifact::CircularCoordinateArtifact;

CircularRun::CircularRun(const SparseDistanceMatrix& graph, CircularCoordinate coordinate,
                         const CircularCoordinateOptions& options,
                         std::optional<cohomology::model::CohomologySpace> space,
                         core::pool::WorkerPool* pool)
    : graph_(&graph),
      pool_(pool),
      coordinate_(std::move(coordinate)),
      options_(options),
      space_(std::move(space)) {
  // Reads the members, since the coordinate parameter has already been moved from.
  known_.push_back(artifact::api::known_space(graph, coordinate_.scale, coordinate_.modulus,
                                              options_.limits, coordinate_.space_id));
}

Result<CircularRun> CircularRun::of_cocycle(const SparseDistanceMatrix& graph,
                                            const classes::Cocycle& cocycle,
                                            const CircularCoordinateOptions& options,
                                            core::pool::WorkerPool* pool) {
  std::optional<cohomology::model::CohomologySpace> space;
  auto coordinate = api::circular_coordinate(graph, cocycle, options, &space, pool);
  if (!coordinate) {
    return fail(std::move(coordinate.error()));
  }
  return CircularRun(graph, std::move(*coordinate), options, std::move(space), pool);
}

Result<CircularRun> CircularRun::of_class(const SparseDistanceMatrix& graph,
                                          const classes::PersistentClass& persistent,
                                          const CircularCoordinateOptions& options,
                                          core::pool::WorkerPool* pool) {
  // Checked before the cocycle is used, so a class that fails on this graph never reaches the
  // solver.
  if (auto valid = persistent.validate_provenance(graph); !valid) {
    return fail(std::move(valid.error()));
  }
  return of_cocycle(graph, persistent.cocycle, options, pool);
}

Result<const CircularCoordinateContinuation*> CircularRun::continue_to(
    const SparseDistanceMatrix& other) {
  std::optional<cohomology::model::CohomologySpace> space;
  // The first space pointer receives the other graph's space; the second offers this graph's own,
  // or null when none was kept.
  auto continued =
      api::continue_circular_coordinate(*graph_, coordinate_, other, options_, &space,
                                        space_ ? &*space_ : nullptr, pool_);
  if (!continued) {
    return fail(std::move(continued.error()));
  }
  // Set together and only after success: encode dereferences other_ whenever continued_ holds a
  // value, so the other graph must outlive that call too.
  other_ = &other;
  other_space_ = std::move(space);
  continued_ = std::move(*continued);
  // Points into this run: a later continue_to overwrites the value, and the pointer does not
  // follow a moved run.
  return &*continued_;
}

Result<Encoded> CircularRun::encode() const {
  auto artifact = continued_
                      ? CircularCoordinateArtifact::from_continuation(
                            *graph_, coordinate_, *other_, *continued_, options_.limits, known_,
                            other_space_ ? &*other_space_ : nullptr)
                      : CircularCoordinateArtifact::from_coordinate(*graph_, coordinate_, known_);
  if (!artifact) {
    return fail(std::move(artifact.error()));
  }
  auto bytes = artifact->encode();
  if (!bytes) {
    return fail(bytes.error().to_error());
  }
  return Encoded{std::move(*bytes), artifact->summary()};
}

}  // namespace kyven::circular::workflow
