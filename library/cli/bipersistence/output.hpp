#pragma once

#include <span>
#include <string>

#include "bipersistence/artifact/model.hpp"
#include "bipersistence/module.hpp"
#include "cli/output.hpp"
#include "core/model.hpp"

// The two files of `kyven bipersistence`: the JSON report
// "kyven-degree-rips-report-v1" and the "KYVENBP" artifact, staged on the
// run's sink and published together once both are built.
namespace kyven::cli::bipersistence {

using ::kyven::bipersistence::BipersistenceModule;
using ::kyven::bipersistence::CircularCoordinateFamily;
using ::kyven::bipersistence::CohomologyClassAtlas;
using ::kyven::bipersistence::artifact::BipersistenceArtifact;
using ::kyven::bipersistence::artifact::BipersistenceArtifactLimits;
using ::kyven::bipersistence::artifact::BipersistenceRectangleClaim;
using ::kyven::bipersistence::artifact::BipersistenceRegionClaim;

// Stages the report (bipersistence/report.hpp) at path; it goes out with
// the artifact.
void write_report(output::Sink& sink, const std::string& path, const BipersistenceModule& module,
                  std::span<const BipersistenceRectangleClaim> rectangles,
                  std::span<const BipersistenceRegionClaim> regions,
                  std::span<const CohomologyClassAtlas> atlases,
                  std::span<const CircularCoordinateFamily> families);

// Encodes the artifact (which verifies it), stages it at path, publishes
// every staged file and then prints the summary line.
Result<void> write_artifact(output::Sink& sink, const std::string& path,
                            const BipersistenceArtifact& artifact,
                            const BipersistenceArtifactLimits& limits);

}  // namespace kyven::cli::bipersistence
