#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "kinetic/model.hpp"

// The values of planar sensor coverage: the checked radii and the canonical
// fence of one network, the outcome of one check, the states and the
// instance of a fault-tolerant coverage problem, candidate activations
// and the evaluation of a plan. Every refusal is InvalidInput with a message
// that begins with "coverage".
namespace kyven::coverage {

using distances::SparseDistanceMatrix;

struct CoverageAction;
namespace frontier {
struct CoverageComponent;
}  // namespace frontier

// The size limits of coverage; every caller fills them with these values.
struct CoverageLimits {
  std::uint64_t max_vertices = 1000000;
  // Active edges of one check; edges of one state.
  std::uint64_t max_edges = 20000000;
  std::uint64_t max_triangles = 1000000;
  // Active edges × (active triangles + 1).
  std::uint64_t max_entries = 100000000;
  std::uint64_t max_states = 4096;
  std::uint64_t max_actions = 65536;
  // Checks of one plan evaluation, over all its states.
  std::uint64_t max_failure_sets = 10000000;

  friend bool operator==(const CoverageLimits&, const CoverageLimits&) = default;
};

// The limits of a whole coverage synthesis, of which plan evaluation reads
// the coverage and kinetic records.
struct CoverageSynthesisLimits {
  std::uint64_t max_bytes = 1073741824;
  std::uint64_t oracle_limit = 2000000;
  std::uint64_t node_limit = 2000000;
  std::uint64_t max_proof_nodes = 2000000;
  std::uint64_t max_proof_depth = 1024;
  std::uint64_t max_proof_terms = 10000000;
  CoverageLimits coverage;
  kinetic::KineticLimits kinetic;

  friend bool operator==(const CoverageSynthesisLimits&, const CoverageSynthesisLimits&) = default;
};

// The radii of one network: both finite and positive, with
// 3 × sensing² ≥ broadcast² exactly.
class PlanarCoverageModel {
 public:
  static Result<PlanarCoverageModel> create(double broadcast_radius, double sensing_radius);

  double broadcast_radius() const { return broadcast_radius_; }
  double sensing_radius() const { return sensing_radius_; }

  friend bool operator==(const PlanarCoverageModel&, const PlanarCoverageModel&) = default;

 private:
  PlanarCoverageModel(double broadcast_radius, double sensing_radius)
      : broadcast_radius_(broadcast_radius), sensing_radius_(sensing_radius) {}

  double broadcast_radius_;
  double sensing_radius_;
};

// A cycle of at least three distinct vertices, read from its smallest vertex
// towards the smaller of that vertex's two neighbours: every rotation and
// both directions of one cycle give the same fence.
class CoverageFence {
 public:
  static Result<CoverageFence> create(std::vector<std::uint64_t> vertices);

  const std::vector<std::uint64_t>& vertices() const { return vertices_; }

  friend bool operator==(const CoverageFence&, const CoverageFence&) = default;

 private:
  explicit CoverageFence(std::vector<std::uint64_t> vertices) : vertices_(std::move(vertices)) {}

  std::vector<std::uint64_t> vertices_;
};

// One triangle a < b < c of a witness with its coefficient in 1..p-1.
struct WitnessTerm {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t c = 0;
  std::uint32_t coefficient = 0;

  friend bool operator==(const WitnessTerm&, const WitnessTerm&) = default;
};

struct PlanarCoverageResult {
  // In triangle order; empty when the network is not covered.
  std::vector<WitnessTerm> witness;
  std::uint64_t active_vertex_count = 0;
  std::uint64_t active_edge_count = 0;
  std::uint64_t triangle_count = 0;
  bool covered = false;

  friend bool operator==(const PlanarCoverageResult&, const PlanarCoverageResult&) = default;
};

// A communication edge u < v of a state.
struct CoverageEdge {
  std::uint64_t u = 0;
  std::uint64_t v = 0;

  friend auto operator<=>(const CoverageEdge&, const CoverageEdge&) = default;
};

// One state of the network: the sensors always on in it, its edges within
// the radius it was taken at, and where it stands in its scenario.
struct CoverageState {
  std::vector<std::uint64_t> base;
  std::vector<CoverageEdge> edges;
  std::uint64_t scenario = 0;
  std::uint64_t step = 0;

  // The base sorted without repeats, and the graph's edges within radius.
  static Result<CoverageState> create(std::uint64_t scenario, std::uint64_t step,
                                      const SparseDistanceMatrix& graph,
                                      std::vector<std::uint64_t> base, double radius);

  // The same state on vertex_count vertices, at least the graph's: a state
  // keeps only its edges and its base, so a graph read on fewer vertices
  // serves as it is, and no graph of vertex_count rows needs to exist.
  static Result<CoverageState> create(std::uint64_t scenario, std::uint64_t step,
                                      std::uint64_t vertex_count,
                                      const SparseDistanceMatrix& graph,
                                      std::vector<std::uint64_t> base, double radius);

  friend bool operator==(const CoverageState&, const CoverageState&) = default;
};

// What an instance refuses of its vertex count alone (none, or above
// the cap), with the scope's message: a caller that meets the count before
// any state judges it here before it builds anything of that size.
Result<void> check_vertex_count(std::uint64_t vertex_count, const CoverageLimits& limits);

// The affine schedule a kinetic instance was sampled from.
struct AffineCoverageSource {
  std::vector<kinetic::KineticEdge> edges;
  std::uint64_t scenario = 0;
  double start = 0.0;
  double end = 0.0;

  friend bool operator==(const AffineCoverageSource&, const AffineCoverageSource&) = default;
};

// A fault-tolerant coverage problem: the fence stays covered in every state
// whichever failure_budget of the failable sensors fail.
struct CoverageSpecification {
  CoverageFence fence;
  // Ascending, without repeats.
  std::vector<std::uint64_t> failable;
  // Strictly ascending by (scenario, step).
  std::vector<CoverageState> states;
  std::optional<AffineCoverageSource> source;
  std::uint64_t vertex_count = 0;
  double broadcast_radius = 0.0;
  double sensing_radius = 0.0;
  std::uint64_t failure_budget = 0;
  std::uint32_t modulus = 2;

  // Sorts the failable list without repeats and the states stably by
  // (scenario, step), then validates.
  static Result<CoverageSpecification> create(std::uint64_t vertex_count, std::uint32_t modulus,
                                              CoverageFence fence,
                                              std::vector<std::uint64_t> failable,
                                              std::uint64_t failure_budget,
                                              double broadcast_radius, double sensing_radius,
                                              std::vector<CoverageState> states,
                                              const CoverageLimits& limits);

  // The states of the filtration's critical graphs at the broadcast radius,
  // step k the k-th graph, each with the same base; the source recorded.
  static Result<CoverageSpecification> from_kinetic(
      const kinetic::KineticFiltration& filtration, std::uint64_t scenario, std::uint32_t modulus,
      CoverageFence fence, std::vector<std::uint64_t> failable, double broadcast_radius,
      double sensing_radius, std::uint64_t failure_budget, std::vector<std::uint64_t> base,
      const CoverageLimits& limits);

  Result<void> validate(const CoverageLimits& limits) const;

  // The independent parts of the problem: groups of states and actions in
  // which no action of one group applies to a state of another
  // (coverage/frontier/model.hpp).
  Result<std::vector<frontier::CoverageComponent>> components(
      std::span<const CoverageAction> actions) const;

  friend bool operator==(const CoverageSpecification&, const CoverageSpecification&) = default;
};

// One candidate activation: the sensor, its positive cost, and the states
// (ascending, without repeats, not empty) in which it is switched on.
struct CoverageAction {
  std::uint64_t vertex = 0;
  std::uint64_t cost = 0;
  std::vector<std::uint64_t> states;

  friend bool operator==(const CoverageAction&, const CoverageAction&) = default;
};

// The sensors always on in every state: the fence's and the base's
// together, ascending, without repeats.
std::vector<std::uint64_t> coverage_base(std::span<const std::uint64_t> fence,
                                         std::span<const std::uint64_t> base);

// A candidate activation as a caller states it: its states in any order,
// repeats allowed, or none for every state.
struct CandidateActivation {
  std::uint64_t vertex = 0;
  std::uint64_t cost = 0;
  std::optional<std::vector<std::uint64_t>> states;
};

// The candidates as actions, stably sorted by sensor, each state list
// sorted without repeats; none when two candidates name one sensor (each
// caller words that refusal). "Every state" is written out as 0 .. S − 1
// only for at most max_actions candidates: beyond that the synthesis
// refuses their number before it reads any list, and S indices per
// candidate would be written for nothing.
Result<std::optional<std::vector<CoverageAction>>> candidate_actions(
    std::vector<CandidateActivation> candidates, std::uint64_t state_count,
    const CoverageLimits& limits);

// The first uncovered case of an evaluation: the failed sensors (ascending)
// and the state's index.
struct CoverageFailure {
  std::vector<std::uint64_t> failed;
  std::uint64_t state = 0;

  friend bool operator==(const CoverageFailure&, const CoverageFailure&) = default;
};

struct CoveragePlanEvaluation {
  // The shortest witness over the checks that found coverage; present when
  // covered and at least one check ran.
  std::optional<std::uint64_t> smallest_witness;
  // Present exactly when not covered.
  std::optional<CoverageFailure> failure;
  std::uint64_t checks = 0;
  bool covered = false;

  friend bool operator==(const CoveragePlanEvaluation&, const CoveragePlanEvaluation&) = default;
};

}  // namespace kyven::coverage
