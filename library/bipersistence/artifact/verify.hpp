#pragma once

#include <span>

#include "bipersistence/artifact/model.hpp"

// The replay of the stored claims on a module rebuilt by BipersistenceArtifact::verify.
namespace kyven::bipersistence::artifact {

// Each stored atlas computed again on the module and compared field by field.
Result<void> verify_class_atlases(std::span<const CohomologyClassAtlas> atlases,
                                  const BipersistenceModule& module);

// Each stored family computed again from its stored atlas, tolerance and
// iteration limit, nested bytes included, and compared.
Result<void> verify_circular_families(const BipersistenceArtifact& artifact,
                                      const BipersistenceModule& module,
                                      const BipersistenceArtifactLimits& limits);

}  // namespace kyven::bipersistence::artifact
