/*
 * Builds atlas artifacts, turns them back into atlases and carries them to new weights. compile
 * makes the atlas and its certificate on one run; verify compares what the certificate proves with
 * the declared classes, bit for bit, before it assembles an atlas. rebind and repair first check
 * the artifact against the old graph, then obtain a new certificate and compare its bars with the
 * class diagram before joining the two. Each operation ends at its first failure, and the artifact
 * it was called on stays unchanged.
 */
#include "atlas/wire/artifact.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "atlas/persistence.hpp"
#include "atlas/wire/validation.hpp"
#include "certificate/reduction/repair.hpp"
#include "certificate/verify.hpp"
#include "classes/persistence.hpp"
#include "core/cancel.hpp"
#include "core/order.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::atlas::wire {

namespace {

using certificate::CriticalPairRecord;
using core::order::same_bits;

bool same_critical_pair(const CriticalPairRecord& declared, const CriticalPairRecord& checked) {
  const classes::CriticalPair& a = declared.pair;
  const classes::CriticalPair& b = checked.pair;
  if (!same_bits(declared.bar.birth, checked.bar.birth) ||
      !same_bits(declared.bar.death, checked.bar.death) ||
      a.birth_vertices != b.birth_vertices || !same_bits(a.birth_value, b.birth_value) ||
      a.death_vertices.has_value() != b.death_vertices.has_value()) {
    return false;
  }
  // Both sides agree by now on whether death vertices exist. Without them death_value is not
  // compared; with them both the vertices and the value's bits must match.
  return !a.death_vertices ||
         (*a.death_vertices == *b.death_vertices && same_bits(a.death_value, b.death_value));
}

// The critical pair of every declared class, in the order the checked
// reduction lists its own.
std::vector<CriticalPairRecord> declared_records(const classes::ExplainedDiagram& explained) {
  std::vector<CriticalPairRecord> records;
  for (const auto& space : explained.spaces) {
    core::cancel::poll();
    for (const auto& pair : space.critical_pairs) {
      // A space's bar is repeated for each of its pairs: a space with three critical pairs gives
      // three records with the same bar, and one with none gives no record.
      records.push_back({space.bar, pair});
    }
  }
  // verified_atlas compares position by position, so the declared pairs need the checked order
  // first. The stable sort leaves pairs that the order counts as equal in the sequence the spaces
  // gave them.
  std::stable_sort(records.begin(), records.end(), certificate::verify::critical_pair_record_order);
  return records;
}

// The artifact of new weights: the old one's threshold and field with the
// new certificate, classes and graph binding.
AtlasArtifact moved_artifact(const AtlasArtifact& old, certificate::ReductionCertificate moved,
                             classes::ExplainedDiagram explained,
                             const distances::SparseDistanceMatrix& graph) {
  // The vertex count and digest are taken from the new graph, which binds the result to that
  // graph.
  return {old.threshold,
          std::move(moved),
          std::move(explained),
          graph.n,
          validation::full_graph_digest(old.threshold, graph),
          old.modulus};
}

}  // namespace

RipsParameters class_parameters(std::optional<double> threshold, std::uint32_t modulus) {
  RipsParameters parameters;
  parameters.threshold = threshold;
  // Dimension 1 is enough for the H1 class spaces the artifact stores.
  parameters.max_dim = 1;
  parameters.threads = 1;
  parameters.modulus = modulus;
  parameters.emergent_pairs = true;
  parameters.apparent_pairs = true;
  parameters.clearing = true;
  parameters.adjacency_rows = true;
  parameters.collapse_edges = false;
  parameters.engine = core::model::EngineChoice::Auto;
  parameters.dense_storage = core::model::DenseStorage::Auto;
  parameters.factorization = core::model::FactorizationMode::Off;
  parameters.collapse_schedule = core::model::CollapseSchedule::Serial;
  parameters.collapse_objective = core::model::CollapseObjective::H2;
  parameters.collapse_work_limit = std::nullopt;
  return parameters;
}

AtlasResult<void> AtlasArtifact::check_compile_vertex_count(
    std::uint64_t n, const RipsParameters& parameters,
    const certificate::CertificateLimits& limits) {
  // The limit itself passes: with max_vertices 1000, n = 1000 returns here and n = 1001 goes on to
  // the checks that name the reason.
  if (n <= limits.max_vertices) {
    return {};
  }
  // Asked first so that the atlas build's own refusal comes ahead of the certificate's when both
  // apply.
  if (auto checked = persistence::check_request(n, parameters); !checked) {
    return atlas_failure(checked.error());
  }
  if (auto header =
          certificate::verify::validate_header(n, parameters.max_dim, parameters.modulus, limits);
      !header) {
    return atlas_failure(header.error());
  }
  return {};
}

AtlasResult<std::pair<AtlasArtifact, PersistenceAtlas>> AtlasArtifact::compile(
    const distances::SparseDistanceMatrix& graph, const RipsParameters& parameters,
    const certificate::CertificateLimits& limits) {
  pipeline::Run run(parameters);
  return compile(run, graph, limits);
}

AtlasResult<std::pair<AtlasArtifact, PersistenceAtlas>> AtlasArtifact::compile(
    pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
    const certificate::CertificateLimits& limits) {
  const RipsParameters& parameters = run.parameters();
  if (auto checked = check_compile_vertex_count(graph.n, parameters, limits); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto atlas = persistence::build(run, graph);
  if (!atlas) {
    return atlas_failure(atlas.error());
  }
  auto certificate = certificate::ReductionCertificate::build(run, graph, limits);
  if (!certificate) {
    return atlas_failure(certificate.error());
  }
  // The classes and digest are copied, not moved, because the atlas itself is returned beside the
  // artifact.
  AtlasArtifact artifact{parameters.threshold, std::move(*certificate), atlas->explained,
                         graph.n,              atlas->graph_digest,     parameters.modulus};
  if (auto structure = artifact.check_structure(&graph); !structure) {
    return std::unexpected(std::move(structure.error()));
  }
  return std::pair{std::move(artifact), std::move(*atlas)};
}

namespace {

// AtlasArtifact::verify; known, when given, is what the certificate's
// verify_parts gives against the graph, made already by whoever made the
// certificate.
AtlasResult<PersistenceAtlas> verified_atlas(const AtlasArtifact& artifact,
                                             const distances::SparseDistanceMatrix& graph,
                                             const certificate::CertificateLimits& limits,
                                             const certificate::VerifiedParts* known) {
  const classes::ExplainedDiagram& explained = artifact.explained;
  if (auto structure = artifact.check_structure(&graph); !structure) {
    return std::unexpected(std::move(structure.error()));
  }
  // Owns the parts when the caller brings none, so that known stays valid to the end of the
  // function.
  std::optional<certificate::VerifiedParts> own;
  if (known == nullptr) {
    auto parts = artifact.certificate.verify_parts(graph, limits);
    if (!parts) {
      return atlas_failure(parts.error());
    }
    own = std::move(*parts);
    known = &*own;
  }
  const certificate::CheckedReductions& checked = known->checked;
  if (!core::model::diagram_bits_equal(checked.bars, explained.bars)) {
    return atlas_failure("checked reduction differs from the atlas diagram");
  }
  const auto declared = declared_records(explained);
  // The sizes are compared first because this form of std::equal takes the second range's length
  // from the first and would read past the end of a shorter one.
  if (declared.size() != checked.critical_pairs.size() ||
      !std::equal(declared.begin(), declared.end(), checked.critical_pairs.begin(),
                  same_critical_pair)) {
    return atlas_failure("checked reduction differs from the declared critical pairs");
  }
  // The stored classes go in as they are, now that their bars and critical pairs agree with the
  // checked reduction.
  auto atlas = PersistenceAtlas::assemble(
      graph, class_parameters(artifact.threshold, artifact.modulus), explained, explained.bars);
  if (!atlas) {
    return atlas_failure(atlas.error());
  }
  return std::move(*atlas);
}

}  // namespace

AtlasResult<PersistenceAtlas> AtlasArtifact::verify(
    const distances::SparseDistanceMatrix& graph,
    const certificate::CertificateLimits& limits) const {
  return verified_atlas(*this, graph, limits, nullptr);
}

AtlasResult<AtlasArtifact> AtlasArtifact::rebind(
    const distances::SparseDistanceMatrix& old_graph,
    const distances::SparseDistanceMatrix& new_graph, classes::ExplainedDiagram explained_now,
    const certificate::CertificateLimits& limits) const {
  // Settles that the artifact fits old_graph before its certificate is moved away from that graph.
  if (auto structure = check_structure(&old_graph); !structure) {
    return std::unexpected(std::move(structure.error()));
  }
  // The reindexing checks the new columns on the new graph's complex; the
  // verification below reads that check instead of making it again.
  auto reindexed = certificate::repair::reindex_with_parts(certificate, old_graph, new_graph, limits);
  if (!reindexed) {
    return atlas_failure(reindexed.error());
  }
  // The classes come from the caller, so their bars are held against the reindexed certificate
  // before both are joined.
  if (!core::model::diagram_bits_equal(reindexed->certificate.bars, explained_now.bars)) {
    return atlas_failure("reindexed reduction differs from the evaluated class result");
  }
  AtlasArtifact moved = moved_artifact(*this, std::move(reindexed->certificate),
                                       std::move(explained_now), new_graph);
  // The certificate has been moved out of reindexed, but the parts beside it are untouched, so
  // their address can be passed. The atlas this check builds is dropped; what counts is that it
  // succeeds.
  if (auto verified = verified_atlas(moved, new_graph, limits, &reindexed->parts); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  return moved;
}

AtlasResult<AtlasArtifactRepair> AtlasArtifact::repair(
    const distances::SparseDistanceMatrix& old_graph,
    const distances::SparseDistanceMatrix& new_graph,
    const certificate::CertificateLimits& limits) const {
  if (auto structure = check_structure(&old_graph); !structure) {
    return std::unexpected(std::move(structure.error()));
  }
  auto repaired = certificate.repair(old_graph, new_graph, limits);
  if (!repaired) {
    return atlas_failure(repaired.error());
  }
  // Unlike in rebind, the classes are computed here from the new graph, with the same fixed
  // parameters that verify assembles under.
  auto explained_now = classes::persistence::rips_persistence_with_classes_sparse(
      new_graph, class_parameters(threshold, modulus));
  if (!explained_now) {
    return atlas_failure(explained_now.error());
  }
  if (!core::model::diagram_bits_equal(repaired->certificate.bars, explained_now->bars)) {
    return atlas_failure("repaired reduction differs from the canonical class reduction");
  }
  // Moving the certificate out leaves the counts and the mode beside it readable.
  AtlasArtifactRepair result{
      moved_artifact(*this, std::move(repaired->certificate), std::move(*explained_now),
                     new_graph),
      repaired->edge_reused_columns,
      repaired->edge_reduced_columns,
      repaired->triangle_reused_columns,
      repaired->triangle_reduced_columns,
      repaired->column_additions,
      static_cast<std::uint8_t>(repaired->mode)};
  // Checked on the finished artifact, since its vertex count and digest were set in the joining
  // above.
  if (auto structure = result.artifact.check_structure(&new_graph); !structure) {
    return std::unexpected(std::move(structure.error()));
  }
  return result;
}

}  // namespace kyven::atlas::wire
