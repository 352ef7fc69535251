/*
 * Splits a change of graph into two steps: update works out a result while the held atlas stays
 * untouched, and install later moves in whatever was recompiled. The event scan picks the path:
 * with no events the held atlas is reused, and with one or more a new artifact and atlas are
 * compiled from the graph. The values come last, because they are read from the atlas that this
 * choice leaves in force.
 */
#include "atlas/wire/compiled.hpp"

#include "core/stop.hpp"

namespace kyven::atlas::wire {

AtlasResult<void> CompiledAtlas::check_update_vertex_count(
    std::uint64_t n, const certificate::CertificateLimits& limits) const {
  return AtlasArtifact::check_compile_vertex_count(n, configuration, limits);
}

std::expected<CompiledAtlasUpdate, CompiledAtlasUpdateError> CompiledAtlas::update(
    const distances::SparseDistanceMatrix& graph,
    const certificate::CertificateLimits& limits) const {
  pipeline::Run run(configuration);
  return update(run, graph, limits);
}

std::expected<CompiledAtlasUpdate, CompiledAtlasUpdateError> CompiledAtlas::update(
    pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
    const certificate::CertificateLimits& limits, const AtlasValues* previous) const {
  using Failed = std::unexpected<CompiledAtlasUpdateError>;
  auto scanned = core::stop::guard([&]() -> Result<std::vector<TopologyEvent>> {
    return atlas.updated_values_and_events(graph).second;
  });
  if (!scanned) {
    return Failed(std::move(scanned.error()));
  }
  CompiledAtlasUpdate update;
  update.events = std::move(*scanned);
  if (!update.events.empty()) {
    auto built = AtlasArtifact::compile(run, graph, limits);
    if (!built) {
      return Failed(std::move(built.error()));
    }
    update.compiled.emplace(std::move(*built));
  }
  auto values = update.compiled ? update.compiled->second.values_at(graph)
                                 : atlas.values_at(graph, previous);
  if (!values) {
    return Failed(std::move(values.error()));
  }
  update.values = std::move(*values);
  return update;
}

void CompiledAtlas::install(CompiledAtlasUpdate&& update) {
  if (update.compiled) {
    // The artifact and the atlas are replaced together, since both must describe the same region;
    // the events and values stay with the update.
    artifact = std::move(update.compiled->first);
    atlas = std::move(update.compiled->second);
  }
}

}  // namespace kyven::atlas::wire
