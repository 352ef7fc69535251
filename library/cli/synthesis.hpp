#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cli/args/intervention.hpp"
#include "cli/args/synthesis.hpp"
#include "cli/dispatch.hpp"
#include "cli/output.hpp"
#include "intervention/cohomology/problem.hpp"
#include "synthesis/instance.hpp"

// `kyven intervene-cohomology` and `kyven plan-links`: the cheapest new edges
// that remove a chosen cohomology class in one graph, or in every scenario
// graph of a network, certified as a "KYVENCI" artifact. `kyven synthesize`
// and `kyven synthesize-kinetic`: the cheapest new edges that keep the
// surviving cohomology rank of every state within a bound, the states given
// as graphs or as an affine schedule's critical graphs, certified as a
// "DUVEVUZU" artifact.
namespace kyven::cli::synthesis {

using intervention::cohomology::CohomologyInterventionCandidate;
using intervention::cohomology::CohomologyInterventionLimits;
using intervention::cohomology::CohomologyInterventionScenario;

// The --candidate values, three per candidate (U, V, COST), as candidates
// sorted by edge; "--candidate repeats an edge" when two name one edge.
Result<std::vector<CohomologyInterventionCandidate>> parse_weighted_candidates(
    std::span<const std::uint64_t> values);

// The scenarios of a link plan, one per (--scenario, --target) pair in
// order. oversized says that a scenario file names more vertices than the
// intervention takes at all: its graph was not built (the builder's own
// refusals of its triplets were still looked for), and the plan is refused
// once the rest of the command line has been judged.
struct LinkPlanScenarios {
  std::vector<CohomologyInterventionScenario> scenarios;
  bool oversized = false;
};

// Reads the scenario files in order, the first failure ending the walk:
// each file's own refusals, then "scenario {} uses a vertex above --vertices
// {}" before its rows are built, then the refusal of a graph of --vertices
// vertices and the scale's.
Result<LinkPlanScenarios> run_link_plan(const args::LinkPlanCli& cli,
                                        const CohomologyInterventionLimits& limits);

// The --candidate values, three per candidate (U, V, COST), as actions sorted
// in action order, each throughout the instance's states; none, the
// values unread, when it has no state. "--candidate repeats an edge" when
// two name one edge; more than the action cap is refused before any action
// is expanded.
Result<std::vector<::kyven::synthesis::SynthesisAction>> parse_synthesis_actions(
    std::span<const std::uint64_t> values,
    const ::kyven::synthesis::TopologicalSpecification& instance,
    const ::kyven::synthesis::SynthesisLimits& limits);

Result<void> run_synthesis(const args::SynthesisCli& cli, output::Sink& sink);
Result<void> run_kinetic_synthesis(const args::KineticSynthesisCli& cli, output::Sink& sink);

Result<void> run_cohomology_intervention(const args::CohomologyInterventionCli& cli,
                                         output::Sink& sink);
Result<void> run_link_plan_command(const args::LinkPlanCli& cli, output::Sink& sink);

}  // namespace kyven::cli::synthesis

namespace kyven::cli::dispatch {

int cohomology_intervention_command(Arguments arguments, output::Sink& sink);
int link_plan_command(Arguments arguments, output::Sink& sink);
int synthesis_command(Arguments arguments, output::Sink& sink);
int kinetic_synthesis_command(Arguments arguments, output::Sink& sink);

}  // namespace kyven::cli::dispatch
