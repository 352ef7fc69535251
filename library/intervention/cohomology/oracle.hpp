#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "cohomology/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "intervention/cohomology/problem.hpp"
#include "search/model.hpp"

// The oracle the monotone search asks of a cohomology intervention: whether
// the target class still extends to some scenario's graph once the selected
// candidates are added. Built once per problem, then only read.
namespace kyven::intervention::cohomology::oracle {

using ::kyven::cohomology::model::CohomologyClassId;
using ::kyven::cohomology::model::CohomologySpace;
using distances::SparseDistanceMatrix;

// One scenario's graph with the selected edges added, and its space.
struct EditedSpace {
  SparseDistanceMatrix graph;
  CohomologySpace space;
};

class TopologyOracle {
 public:
  // Per scenario, in order: its graph of weight-0 edges, its space at the
  // scale, and the identity of its target class ("cohomology intervention
  // target basis is out of range" when the target is not below the rank).
  // The problem must have passed validate_problem; scenarios and candidates
  // are borrowed for the oracle's life.
  static Result<TopologyOracle> build(std::uint64_t n, std::uint64_t dimension,
                                      std::uint32_t modulus,
                                      std::span<const CohomologyInterventionScenario> scenarios,
                                      std::span<const CohomologyInterventionCandidate> candidates,
                                      double scale, const CohomologyInterventionLimits& limits);

  // The space of scenario index with the selected candidates added.
  Result<EditedSpace> edited_space(std::size_t index,
                                   std::span<const search::Candidate> selection) const;

  // True while the target class extends in some scenario, asked in order:
  // the first such scenario ends the query.
  Result<bool> survives(std::span<const search::Candidate> selection) const;
  Result<bool> operator()(std::span<const search::Candidate> selection) const {
    return survives(selection);
  }

  // Per scenario, the rank of its space with the selection added.
  Result<std::vector<std::uint64_t>> ranks(std::span<const search::Candidate> selection) const;

  // Per scenario, the rank of its own space.
  std::vector<std::uint64_t> base_ranks() const;

  const std::vector<SparseDistanceMatrix>& graphs() const { return graphs_; }
  const std::vector<CohomologySpace>& spaces() const { return spaces_; }
  const std::vector<CohomologyClassId>& targets() const { return targets_; }

 private:
  TopologyOracle() = default;

  std::vector<SparseDistanceMatrix> graphs_;
  std::vector<CohomologySpace> spaces_;
  std::vector<CohomologyClassId> targets_;
  std::span<const CohomologyInterventionScenario> scenarios_;
  std::span<const CohomologyInterventionCandidate> candidates_;
  std::uint64_t n_ = 0;
  std::uint64_t dimension_ = 0;
  double scale_ = 0.0;
  ::kyven::cohomology::model::CohomologyLimits cohomology_limits_;
  std::uint32_t modulus_ = 2;
};

}  // namespace kyven::intervention::cohomology::oracle
