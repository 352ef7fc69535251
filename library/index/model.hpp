#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "bytes/model.hpp"
#include "certificate/limits.hpp"
#include "classes/correspondence.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "graded_certificate/model.hpp"
#include "relative_interface/model.hpp"

namespace kyven::pipeline {
class Run;
}  // namespace kyven::pipeline

// Sparse persistence indexes: a graph's persistence held as an immutable tree
// of certified separator interfaces, cut by a deterministic search under one
// budget and named by the root's digest. A new version shares every node its
// transition did not touch. Here, the records; index/index.hpp lists the
// module's headers.
namespace kyven::index {

using certificate::CertificateLimits;
using core::model::Bar;
using core::model::Diagram;
using core::model::RipsParameters;
using graded_certificate::GradedReductionCertificate;
using relative_interface::RelativeInterfaceCertificate;

// A listed edge of a graph, u < v, ordered by u then v.
struct EdgeKey {
  std::uint64_t u = 0;
  std::uint64_t v = 0;

  friend auto operator<=>(const EdgeKey&, const EdgeKey&) = default;
};

// Every stored edge of a graph as (u, v), u < v, in the graph's edge order,
// whatever its weight: an edge's position here names it.
using Envelope = std::vector<EdgeKey>;

// The listed-edge envelope of a graph; its length passes the memory gate.
Result<Envelope> envelope_of(const distances::SparseDistanceMatrix& graph);

// How nodes are certified; the value is the code.
enum class InterfacePolicy : std::uint8_t { Relative = 0, Compose = 1, Materialize = 2 };

// The words callers take a policy as: "relative", "compose", "materialize".
std::string_view policy_name(InterfacePolicy policy);
std::optional<InterfacePolicy> policy_named(std::string_view text);

struct IndexOptions {
  // Largest separator tried; 0 splits only disconnected scopes.
  std::uint64_t separator_width = 0;
  // Separator candidates the whole compilation may evaluate; at least 1.
  std::uint64_t separator_search_limit = 1;
  // Scopes of at most this many vertices stay leaves; at least 2.
  std::uint64_t leaf_vertices = 2;
  InterfacePolicy interface_policy = InterfacePolicy::Relative;

  friend bool operator==(const IndexOptions&, const IndexOptions&) = default;
};

// What a node holds; the value is the code the listing shows.
enum class InterfaceMode : std::uint8_t {
  Relative = 0,
  Materialized = 1,
  Disjoint = 2,
  ZeroSimplex = 3,
  ZeroCone = 4,
};

// "relative", "materialized", "disjoint", "zero_simplex", "zero_cone".
std::string_view mode_name(InterfaceMode mode);

// A node's certified content: a relative core, a full graded reduction of its
// scope, or a diagram composed from its children under a contractible
// separator.
struct InterfaceState {
  struct Relative {
    RelativeInterfaceCertificate certificate;
  };
  struct Materialized {
    GradedReductionCertificate certificate;
  };
  struct Composed {
    std::vector<Bar> diagram;
    // Disjoint, ZeroSimplex or ZeroCone.
    InterfaceMode mode = InterfaceMode::Disjoint;
  };

  std::variant<Relative, Materialized, Composed> value;

  InterfaceMode mode() const;
  // The certificate's bars, or the composed diagram.
  const std::vector<Bar>& bars() const;
  const RelativeInterfaceCertificate* relative() const;
  const GradedReductionCertificate* materialized() const;
};

struct InterfaceNode;
using NodeRef = std::shared_ptr<const InterfaceNode>;

// One node of an index tree; immutable once built and shared between the
// versions that did not touch it.
struct InterfaceNode {
  std::vector<std::uint64_t> vertices;
  std::vector<std::uint64_t> edges;
  std::vector<std::uint64_t> separator;
  std::vector<std::uint64_t> protected_vertices;
  std::vector<NodeRef> children;
  InterfaceState state;
  bytes::Digest digest;

  InterfaceNode() = default;
  InterfaceNode(const InterfaceNode&) = delete;
  InterfaceNode& operator=(const InterfaceNode&) = delete;
  // A tree may be as deep as its graph is large: the nodes this one holds
  // alone are released one by one from a list, never by a nested release
  // per level.
  ~InterfaceNode();

  InterfaceMode mode() const { return state.mode(); }
  const std::vector<Bar>& bars() const { return state.bars(); }
};

// The structural counts of one version's tree and of its separator search.
struct IndexSummary {
  std::uint64_t max_dim = 0;
  std::uint64_t nodes = 0;
  std::uint64_t leaves = 0;
  std::uint64_t separator_nodes = 0;
  std::uint64_t disconnected_nodes = 0;
  std::uint64_t max_separator = 0;
  std::uint64_t max_materialized_vertices = 0;
  std::uint64_t max_materialized_edges = 0;
  std::uint64_t composed_nodes = 0;
  std::uint64_t materialized_nodes = 0;
  std::uint64_t relative_nodes = 0;
  std::uint64_t relative_input_cells = 0;
  std::uint64_t relative_core_cells = 0;
  std::uint64_t max_relative_core_cells = 0;
  std::uint64_t relative_cancellations = 0;
  std::uint64_t separator_candidates = 0;
  bool interface_root = false;
  bool search_complete = true;

  friend bool operator==(const IndexSummary&, const IndexSummary&) = default;
};

struct IndexTransition;
struct IndexEdit;
struct IndexDiff;
struct IndexBranch;

// One version of an index. Copies share the graph, the envelope and the tree.
struct PersistenceIndex {
  std::shared_ptr<const distances::SparseDistanceMatrix> graph;
  std::shared_ptr<const Envelope> envelope;
  RipsParameters params;
  IndexOptions options;
  CertificateLimits limits;
  NodeRef root;
  IndexSummary summary;

  // The options checked first, then the tree cut and every node certified
  // under the run's configuration, on the run's pool.
  static Result<PersistenceIndex> compile(pipeline::Run& run,
                                          const distances::SparseDistanceMatrix& graph,
                                          const IndexOptions& options,
                                          const CertificateLimits& limits);
  // The same as a call of its own.
  static Result<PersistenceIndex> compile(const distances::SparseDistanceMatrix& graph,
                                          const RipsParameters& params,
                                          const IndexOptions& options,
                                          const CertificateLimits& limits);

  // The root's digest.
  const bytes::Digest& version() const { return root->digest; }
  std::uint64_t max_dim() const { return params.max_dim; }
  // The root's bars, in canonical order.
  const std::vector<Bar>& diagram() const { return root->bars(); }

  // The next version at a new graph (transition/update.cpp); the old one is
  // untouched either way. skip leaves the class correspondences out.
  Result<IndexTransition> transition_with(pipeline::Run& run,
                                          const distances::SparseDistanceMatrix& graph,
                                          bool skip) const;
  Result<IndexTransition> transition_with(const distances::SparseDistanceMatrix& graph,
                                          bool skip) const;
  // The next version when the vertex count and envelope are kept: changed
  // holds the envelope positions whose weights differ, ascending.
  Result<IndexTransition> transition_fixed_envelope(pipeline::Run& run,
                                                    const distances::SparseDistanceMatrix& graph,
                                                    std::vector<std::uint64_t> changed,
                                                    bool skip,
                                                    std::uint64_t edges_checked) const;
  // New weights for a few listed edges (transition/edits.cpp).
  Result<IndexTransition> transition_edits_with(pipeline::Run& run,
                                                const std::vector<IndexEdit>& edits,
                                                bool skip) const;
  Result<IndexTransition> transition_edits_with(const std::vector<IndexEdit>& edits,
                                                bool skip) const;
  IndexDiff diff(const PersistenceIndex& other) const;
  // One transition per alternative graph, in input order, correspondences
  // skipped; on a pool when the configuration asks for threads.
  Result<std::vector<IndexBranch>> branch(
      const std::vector<distances::SparseDistanceMatrix>& alternatives) const;
};

// The bars one diagram has and another lacks, with multiplicity.
struct DiagramDelta {
  std::vector<Bar> removed;
  std::vector<Bar> added;
};

// The value is the code; the names are the texts callers show.
enum class IndexTransitionKind : std::uint8_t {
  Unchanged = 0,
  Repaired = 1,
  Composed = 2,
  Relative = 3,
  Rebuilt = 4,
  Recompiled = 5,
};
std::string_view kind_name(IndexTransitionKind kind);

enum class InterfaceChangeReason : std::uint8_t {
  ThresholdCrossing = 0,
  ReductionRepaired = 1,
  ReductionRebuilt = 2,
  InterfaceComposed = 3,
  RelativeCoreRebuilt = 4,
  RelativeCoreComposed = 5,
  EnvelopeRecompiled = 6,
};
std::string_view reason_name(InterfaceChangeReason reason);

// One recomputed-node event.
struct InterfaceChange {
  // The listed edge at the node's first changed position; absent only for a
  // recompiled transition's record, as is the digest.
  std::optional<EdgeKey> edge;
  std::optional<bytes::Digest> previous_digest;
  InterfaceChangeReason reason = InterfaceChangeReason::EnvelopeRecompiled;

  friend bool operator==(const InterfaceChange&, const InterfaceChange&) = default;
};

struct IndexWork {
  std::uint64_t edges_checked = 0;
  std::uint64_t nodes_touched = 0;
  std::uint64_t nodes_reused = 0;
  std::uint64_t nodes_repaired = 0;
  std::uint64_t nodes_rebuilt = 0;
  std::uint64_t nodes_composed = 0;
  std::uint64_t relative_cores_rebuilt = 0;
  std::uint64_t relative_cores_composed = 0;
  std::uint64_t input_cells = 0;
  std::uint64_t core_cells = 0;
  std::uint64_t cancellations = 0;
  std::uint64_t reduction_columns_reused = 0;
  std::uint64_t reduction_columns_reduced = 0;
  std::uint64_t reduction_column_additions = 0;

  friend bool operator==(const IndexWork&, const IndexWork&) = default;
};

struct IndexTransition {
  PersistenceIndex index;
  DiagramDelta delta;
  std::vector<InterfaceChange> changes;
  std::vector<classes::ClassCorrespondence> correspondences;
  IndexWork work;
  IndexTransitionKind kind = IndexTransitionKind::Unchanged;
};

// One edit of a listed edge (u < v).
struct IndexEdit {
  enum class Kind : std::uint8_t { Set, Activate, Deactivate };
  Kind kind = Kind::Set;
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  // Unused by Deactivate.
  double value = 0.0;
};

struct IndexDiff {
  DiagramDelta delta;
  std::uint64_t shared_nodes = 0;
  bool same_envelope = false;
};

struct IndexBranch {
  IndexTransition transition;
};

}  // namespace kyven::index
