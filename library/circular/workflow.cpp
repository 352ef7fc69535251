#include "circular/workflow.hpp"

#include <utility>

#include "circular/api.hpp"

namespace kyven::circular::workflow {

using artifact::CircularCoordinateArtifact;

Result<CircularRun> CircularRun::of_cocycle(const SparseDistanceMatrix& graph,
                                            const classes::Cocycle& cocycle,
                                            const CircularCoordinateOptions& options) {
  auto coordinate = api::circular_coordinate(graph, cocycle, options);
  if (!coordinate) {
    return fail(std::move(coordinate.error()));
  }
  return CircularRun(graph, std::move(*coordinate), options);
}

Result<CircularRun> CircularRun::of_class(const SparseDistanceMatrix& graph,
                                          const classes::PersistentClass& persistent,
                                          const CircularCoordinateOptions& options) {
  if (auto valid = persistent.validate_provenance(graph); !valid) {
    return fail(std::move(valid.error()));
  }
  return of_cocycle(graph, persistent.cocycle, options);
}

Result<const CircularCoordinateContinuation*> CircularRun::continue_to(
    const SparseDistanceMatrix& other) {
  auto continued = api::continue_circular_coordinate(*graph_, coordinate_, other, options_);
  if (!continued) {
    return fail(std::move(continued.error()));
  }
  other_ = &other;
  continued_ = std::move(*continued);
  return &*continued_;
}

Result<Encoded> CircularRun::encode() const {
  auto artifact = continued_ ? CircularCoordinateArtifact::from_continuation(
                                   *graph_, coordinate_, *other_, *continued_, options_.limits)
                             : CircularCoordinateArtifact::from_coordinate(*graph_, coordinate_);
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
