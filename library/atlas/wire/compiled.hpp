#pragma once

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "atlas/model.hpp"
#include "atlas/wire/artifact.hpp"
#include "certificate/limits.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "pipeline/pipeline.hpp"

// A graph atlas kept between calls with its artifact and the run
// configuration a recompile uses: what the atlas of a sparse graph holds
// from one update to the next, as PointPersistenceAtlas is for a cloud.
namespace kyven::atlas::wire {

struct CompiledAtlasUpdate;

// Why an update failed: the event scan or the evaluation (a library error),
// or the recompile (an artifact error, shown behind "atlas artifact: ").
using CompiledAtlasUpdateError = std::variant<Error, AtlasArtifactError>;

struct CompiledAtlas {
  // The atlas of the current region, compiled or verified.
  PersistenceAtlas atlas;
  // The checked artifact of the same region.
  AtlasArtifact artifact;
  // The run configuration a recompile uses; it never changes.
  RipsParameters configuration;

  // What update refuses a graph of n vertices for before it reads the
  // graph: a count the compile refuses (see
  // AtlasArtifact::check_compile_vertex_count) has another vertex set than
  // the atlas's, so the update would compile it and be refused the same way.
  AtlasResult<void> check_update_vertex_count(std::uint64_t n,
                                              const certificate::CertificateLimits& limits) const;

  // The atlas reused when the graph's weights raise no topology event
  // against it, else a new atlas and artifact compiled at the graph under
  // the configuration; either way the graph's values read off the atlas in
  // force (PersistenceAtlas::values_at, previous lending identities to a
  // reused atlas as there). The events always describe the graph against
  // this atlas. Nothing here is changed: a caller installs the result once
  // nothing of its own can fail any more. A recompile works on the caller's
  // run, whose parameters are the configuration's.
  std::expected<CompiledAtlasUpdate, CompiledAtlasUpdateError> update(
      pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
      const certificate::CertificateLimits& limits,
      const AtlasValues* previous = nullptr) const;
  // The same, as a call of its own.
  std::expected<CompiledAtlasUpdate, CompiledAtlasUpdateError> update(
      const distances::SparseDistanceMatrix& graph,
      const certificate::CertificateLimits& limits) const;

  // Takes over what an update compiled; a reuse leaves the atlas as it is.
  void install(CompiledAtlasUpdate&& update);
};

struct CompiledAtlasUpdate {
  // The events of the graph against the atlas held before the update, in
  // the order the atlas reports them; none when it was reused.
  std::vector<TopologyEvent> events;
  // The new atlas and its artifact; absent when the old atlas was reused.
  std::optional<std::pair<AtlasArtifact, PersistenceAtlas>> compiled;
  // The graph's values read off the atlas in force after the update.
  AtlasValues values;

  bool recomputed() const { return compiled.has_value(); }
  // The atlas in force after the update: the compiled one, else held, the
  // atlas the update was made from.
  const PersistenceAtlas& in_force(const PersistenceAtlas& held) const {
    return compiled ? compiled->second : held;
  }
};

}  // namespace kyven::atlas::wire
