#pragma once

#include "bipersistence/artifact/model.hpp"
#include "circular/model.hpp"

// Claims are recorded one at a time, each computed on the module the
// artifact was built with: the module must match the artifact, the claim is
// computed, then added at its key's place or put in place of the claim with
// the same key, and the digest is computed again. A failed record leaves the
// artifact as it was.
namespace kyven::bipersistence::artifact {

// "bipersistence module differs from the artifact claim" unless the module's
// graph, threshold, modulus, grid, nodes and maps are the artifact's.
Result<void> require_module(const BipersistenceArtifact& artifact, const BipersistenceModule& module);

// The same refusal, before the module of a bifiltration is built, when the
// artifact does not hold one node per grade and one map per cover of the
// bifiltration's grid: the module would differ. A grid beyond the module's
// node or cover limit is left to the module's own refusal.
Result<void> require_module_shape(const BipersistenceArtifact& artifact,
                                  const bifiltration::DegreeRipsBifiltration& bifiltration,
                                  const BipersistenceModuleLimits& limits);

Result<void> record_rectangle(BipersistenceArtifact& artifact, const BipersistenceModule& module,
                              const Bigrade& lower, const Bigrade& upper,
                              const BipersistenceArtifactLimits& limits);
Result<void> record_region(BipersistenceArtifact& artifact, const BipersistenceModule& module,
                           BipersistenceRegion region, const BipersistenceArtifactLimits& limits);
Result<void> record_class_atlas(BipersistenceArtifact& artifact, const BipersistenceModule& module,
                                const CohomologyClassAtlas& atlas,
                                const BipersistenceArtifactLimits& limits);
// The atlas must already be one of the artifact's class atlases. Returns
// the family it solved, so that a caller need not solve it again.
Result<CircularCoordinateFamily> record_circular_family(
    BipersistenceArtifact& artifact, const BipersistenceModule& module,
    const CohomologyClassAtlas& atlas, const circular::model::CircularCoordinateOptions& options,
    const BipersistenceArtifactLimits& limits);
// The same for the family the caller solved already (the module's
// circular_coordinate_family of the atlas and options), which is recorded as
// it is and returned: the family is solved once.
Result<CircularCoordinateFamily> record_circular_family(
    BipersistenceArtifact& artifact, const BipersistenceModule& module,
    const CohomologyClassAtlas& atlas, CircularCoordinateFamily family,
    const circular::model::CircularCoordinateOptions& options,
    const BipersistenceArtifactLimits& limits);

// The family of the atlas on the module with each coordinate nested as its
// "KYVENCC" bytes.
Result<ArtifactCircularFamily> circular_family_claim(
    const BipersistenceModule& module, const CohomologyClassAtlas& atlas,
    const circular::model::CircularCoordinateOptions& options,
    const BipersistenceArtifactLimits& limits);

}  // namespace kyven::bipersistence::artifact
