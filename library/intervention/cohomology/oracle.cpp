/*
 * Answers whether a choice of extra edges still leaves a target class alive, and how many classes
 * each scenario has with those edges. build computes every scenario's graph, space and target
 * once, and the queries compare these with a space computed afresh from the edited edges. The
 * per-scenario lists share one index, and selections are positions in the candidate list.
 */
#include "intervention/cohomology/oracle.hpp"

#include <algorithm>

#include "cohomology/api.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"

namespace kyven::intervention::cohomology::oracle {

namespace space_api = ::kyven::cohomology::api;
using ::kyven::cohomology::graph::graph_from_edges;

Result<TopologyOracle> TopologyOracle::build(
    std::uint64_t n, std::uint64_t dimension, std::uint32_t modulus,
    std::span<const CohomologyInterventionScenario> scenarios,
    std::span<const CohomologyInterventionCandidate> candidates, double scale,
    const CohomologyInterventionLimits& limits) {
  TopologyOracle oracle;
  // Views, not copies: the caller's scenarios and candidates have to stay alive as long as the
  // oracle is queried.
  oracle.scenarios_ = scenarios;
  oracle.candidates_ = candidates;
  oracle.n_ = n;
  oracle.dimension_ = dimension;
  oracle.scale_ = scale;
  oracle.cohomology_limits_ = limits.cohomology;
  oracle.modulus_ = modulus;
  oracle.graphs_.reserve(scenarios.size());
  oracle.spaces_.reserve(scenarios.size());
  oracle.targets_.reserve(scenarios.size());
  for (const auto& scenario : scenarios) {
    // Polled once per scenario, since computing a space can take long.
    if (auto going = core::cancel::check(); !going) {
      return fail(std::move(going.error()));
    }
    auto graph = graph_from_edges(n, scenario.edges);
    if (!graph) {
      return fail(std::move(graph.error()));
    }
    auto space = space_api::cohomology_space(*graph, dimension, scale, modulus, limits.cohomology);
    if (!space) {
      return fail(std::move(space.error()));
    }
    // The target is a position among the scenario's own classes, so a scenario without classes has
    // no valid target and is refused.
    if (scenario.target >= space->classes.size()) {
      return fail(Error::invalid_input("cohomology intervention target basis is out of range"));
    }
    // The target's id is read before the space is moved away two lines below.
    oracle.targets_.push_back(space->classes[scenario.target].id);
    oracle.graphs_.push_back(std::move(*graph));
    oracle.spaces_.push_back(std::move(*space));
  }
  return oracle;
}

// Rebuilds one scenario with the selected candidates added, using the same dimension, scale,
// modulus and limits as the base so that the two spaces can be compared.
Result<EditedSpace> TopologyOracle::edited_space(
    std::size_t index, std::span<const search::Candidate> selection) const {
  const auto& base = scenarios_[index].edges;
  if (auto room = core::memory::check_allocation(base.size() + selection.size(), sizeof(Edge),
                                                 "edited scenario edges");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<Edge> edges;
  edges.reserve(base.size() + selection.size());
  edges.insert(edges.end(), base.begin(), base.end());
  // Appended behind the base edges, which leaves two sorted runs: base (0, 1), (2, 3) with the
  // candidate (1, 2) becomes (0, 1), (2, 3), (1, 2), and the merge puts (1, 2) in the middle.
  for (const search::Candidate chosen : selection) {
    edges.emplace_back(candidates_[chosen].u, candidates_[chosen].v);
  }
  // The scenario's edges and the selected candidates are each sorted (a
  // selection is increasing, and so are the candidates), and neither repeats
  // an edge of the other: one merge sorts the whole list.
  std::inplace_merge(edges.begin(), edges.begin() + static_cast<std::ptrdiff_t>(base.size()),
                     edges.end());
  auto graph = graph_from_edges(n_, edges);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  auto space = space_api::cohomology_space(*graph, dimension_, scale_, modulus_, cohomology_limits_);
  if (!space) {
    return fail(std::move(space.error()));
  }
  return EditedSpace{std::move(*graph), std::move(*space)};
}

// True when the target survives in at least one scenario, so false means the selection removes it
// in all of them. Adding more edges can only turn true into false: restriction from a larger
// complex passes through the smaller one, so the image can only shrink. The antitone search
// depends on this.
Result<bool> TopologyOracle::survives(std::span<const search::Candidate> selection) const {
  for (std::size_t index = 0; index < scenarios_.size(); ++index) {
    if (auto going = core::cancel::check(); !going) {
      return fail(std::move(going.error()));
    }
    auto edited = edited_space(index, selection);
    if (!edited) {
      return fail(std::move(edited.error()));
    }
    // The scenario's own complex is a subcomplex of the edited one: the
    // target survives when it is the restriction of an edited class.
    auto restriction = space_api::cohomology_restriction(edited->graph, edited->space,
                                                         graphs_[index], spaces_[index]);
    if (!restriction) {
      return fail(std::move(restriction.error()));
    }
    // One surviving target settles the answer, and the remaining scenarios are not computed.
    if (restriction->image_contains(targets_[index])) {
      return true;
    }
  }
  return false;
}

// Computes every edited space anew and keeps only its number of classes, in scenario order.
Result<std::vector<std::uint64_t>> TopologyOracle::ranks(
    std::span<const search::Candidate> selection) const {
  std::vector<std::uint64_t> ranks;
  ranks.reserve(scenarios_.size());
  for (std::size_t index = 0; index < scenarios_.size(); ++index) {
    if (auto going = core::cancel::check(); !going) {
      return fail(std::move(going.error()));
    }
    auto edited = edited_space(index, selection);
    if (!edited) {
      return fail(std::move(edited.error()));
    }
    ranks.push_back(edited->space.classes.size());
  }
  return ranks;
}

// Counts classes in the spaces kept by build, so unlike ranks it computes no space and returns no
// error.
std::vector<std::uint64_t> TopologyOracle::base_ranks() const {
  std::vector<std::uint64_t> ranks;
  ranks.reserve(spaces_.size());
  for (const auto& space : spaces_) {
    ranks.push_back(space.classes.size());
  }
  return ranks;
}

}  // namespace kyven::intervention::cohomology::oracle
