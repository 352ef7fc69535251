/*
 * Stages the encoded report and artifact on the run's sink, then publishes them and prints the
 * closing summary. A report has to be staged before write_artifact is called, since that call
 * publishes whatever the sink holds.
 */
#include "cli/bipersistence/output.hpp"

#include <utility>

#include <fmt/format.h>

#include "bipersistence/report.hpp"
#include "files/path.hpp"

namespace kyven::cli::bipersistence {

void write_report(output::Sink& sink, const std::string& path, const BipersistenceModule& module,
                  std::span<const BipersistenceRectangleClaim> rectangles,
                  std::span<const BipersistenceRegionClaim> regions,
                  std::span<const CohomologyClassAtlas> atlases,
                  std::span<const CircularCoordinateFamily> families) {
  sink.stage(path,
             ::kyven::bipersistence::report_text(module, rectangles, regions, atlases, families),
             "");
}

Result<void> write_artifact(output::Sink& sink, const std::string& path,
                            const BipersistenceArtifact& artifact,
                            const BipersistenceArtifactLimits& limits) {
  // Encoding comes first, so an artifact that fails it is neither staged nor published.
  auto bytes = artifact.encode(limits);
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  sink.stage(path, std::move(*bytes), "");
  if (auto published = sink.publish(); !published) {
    return published;
  }
  // The counts come from the artifact itself, as its bytes have been moved to the sink. A failed
  // print is returned as an error even though the files are already published.
  return sink.out(fmt::format(
      "wrote degree-Rips H1 module with {} nodes, {} cover maps, {} rectangle claims, {} "
      "connected-region claims, {} class atlases, and {} circular families to {}\n",
      artifact.nodes.size(), artifact.maps.size(), artifact.rectangles.size(),
      artifact.regions.size(), artifact.class_atlases.size(), artifact.circular_families.size(),
      files::display_name(path)));
}

}  // namespace kyven::cli::bipersistence
