/*
 * Runs four commands that read graphs or kinetic edges, build a certified intervention or
 * synthesis artifact, publish it and print one summary line. Each run checks its output path
 * before it reads any input, and it judges the candidate edges after that input. The two
 * intervention commands share one build helper and the two synthesis commands another, and both
 * helpers end in the same encode and publish step. When a graph file has more vertices than a cap
 * allows, that refusal is held back until the checks that rank before it have had their say, so
 * the order of the checks decides which error the user sees.
 */
#include "cli/synthesis.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cli/input.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "files/path.hpp"
#include "intervention/cohomology/artifact/model.hpp"
#include "io/matrices.hpp"
#include "cohomology/api.hpp"
#include "synthesis/artifact/model.hpp"

namespace kyven::cli::synthesis {

namespace {

using intervention::cohomology::artifact::CohomologyInterventionArtifact;
namespace problem = intervention::cohomology;

// "Some(5)" or "None".
std::string optional_text(const std::optional<std::uint64_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

// A reader's judgement of a vertex count beyond the intervention's cap: the
// graph is not built, the refusal waits for the checks that come before it,
// and only a read that failed with exactly this refusal was held back.
struct HeldVertexCount {
  // A reference, so the limits must outlive this object.
  const CohomologyInterventionLimits& limits;
  // Stays empty until a count is refused.
  std::optional<Error> refusal;

  // The refusal is both kept and returned: returning it stops the reader from building the graph,
  // and the copy lets held_back recognise it afterwards.
  Result<void> judge(std::uint64_t count) {
    auto judged = problem::check_vertex_count(count, limits);
    if (!judged) {
      refusal = judged.error();
    }
    return judged;
  }
  // A read that succeeded, or that failed with some other error, is not held back, so the callers
  // return such an error at once.
  template <class Read>
  bool held_back(const Read& read) const {
    return !read && refusal && read.error() == *refusal;
  }
};

// An artifact encoded and published to output, with its byte count.
template <class Artifact, class Limits>
Result<std::pair<Artifact, std::uint64_t>> publish(Artifact artifact, const Limits& limits,
                                                   const std::string& output, output::Sink& sink) {
  auto bytes = artifact.encode(limits);
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  // Read before the move below hands the bytes to the sink.
  const std::uint64_t written = bytes->size();
  sink.stage(output, std::move(*bytes), "");
  if (auto published = sink.publish(); !published) {
    return fail(std::move(published.error()));
  }
  // The artifact goes back to the caller, which takes the summary's figures from the same object
  // that was encoded.
  return std::pair{std::move(artifact), written};
}

// The artifact of the problem, encoded and published, with its byte count.
Result<std::pair<CohomologyInterventionArtifact, std::uint64_t>> build_and_publish(
    const std::string& output, std::uint64_t n, std::uint64_t dimension, std::uint32_t modulus,
    const std::vector<CohomologyInterventionScenario>& scenarios, double scale,
    const std::vector<CohomologyInterventionCandidate>& candidates, std::uint64_t max_edits,
    const CohomologyInterventionLimits& limits, output::Sink& sink) {
  auto artifact = CohomologyInterventionArtifact::build(n, dimension, modulus, scenarios, scale,
                                                        candidates, max_edits, limits);
  if (!artifact) {
    return fail(std::move(artifact.error()));
  }
  return publish(std::move(*artifact), limits, output, sink);
}

using ::kyven::synthesis::SynthesisAction;
using ::kyven::synthesis::SynthesisCandidate;
using ::kyven::synthesis::SynthesisLimits;
using ::kyven::synthesis::SynthesisState;
using ::kyven::synthesis::TopologicalSpecification;
using ::kyven::synthesis::artifact::SynthesisArtifact;

// The synthesis of an instance, encoded and published, with its byte
// count.
Result<std::pair<SynthesisArtifact, std::uint64_t>> synthesize_and_publish(
    const std::string& output, TopologicalSpecification instance,
    std::span<const std::uint64_t> candidates, std::uint64_t max_edits,
    const SynthesisLimits& limits, output::Sink& sink) {
  // The actions are expanded against the instance's states, so this has to come before the
  // instance is moved into build.
  auto actions = parse_synthesis_actions(candidates, instance, limits);
  if (!actions) {
    return fail(std::move(actions.error()));
  }
  auto artifact =
      SynthesisArtifact::build(std::move(instance), std::move(*actions), max_edits, limits);
  if (!artifact) {
    return fail(std::move(artifact.error()));
  }
  return publish(std::move(*artifact), limits, output, sink);
}

// The graph read from a state file, on exactly n vertices.
Result<distances::SparseDistanceMatrix> on_vertices(const distances::SparseDistanceMatrix& graph,
                                                    std::uint64_t n) {
  // The rows hold each edge from both of its ends, so half the sum of the row lengths is the edge
  // count: 3 edges give 6 entries and room for 3 triplets.
  std::uint64_t entries = 0;
  for (std::uint64_t i = 0; i < graph.n; ++i) {
    entries += graph.offsets[i + 1] - graph.offsets[i];
  }
  // Asked before the reserve, so that a refusal comes back as an error of this function.
  if (auto room = core::memory::check_allocation(entries / 2, sizeof(distances::Triplet),
                                                 "state triplets");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<distances::Triplet> triplets;
  triplets.reserve(entries / 2);
  for (std::uint64_t i = 0; i < graph.n; ++i) {
    for (std::uint64_t k = graph.offsets[i]; k < graph.offsets[i + 1]; ++k) {
      // Takes each edge once, from its lower end: edge 2-5 is kept in row 2 and passed over in row
      // 5.
      if (graph.neighbors[k] > i) {
        triplets.push_back({i, graph.neighbors[k], graph.distances[k]});
      }
    }
  }
  // The file may count fewer vertices than the command names. A graph of 5 vertices rebuilt with n
  // = 10 gains 5 vertices without edges, so all states share one vertex set. The caller has
  // already refused a graph with more than n.
  return distances::SparseDistanceMatrix::from_triplets(n, triplets);
}

// The constrained states of the state files, in order, each step its
// position among all of them.
Result<std::vector<SynthesisState>> read_synthesis_states(const args::SynthesisCli& cli,
                                                          const SynthesisLimits& limits) {
  namespace space_api = ::kyven::cohomology::api;
  std::vector<SynthesisState> states;
  // The step is the position in cli.states, not in the result: if the second of three files is
  // left out below, the states kept carry steps 0 and 2.
  for (std::size_t step = 0; step < cli.states.size(); ++step) {
    if (auto going = core::cancel::check(); !going) {
      return fail(std::move(going.error()));
    }
    const std::string& path = cli.states[step];
    // A count over the cohomology cap builds no graph; what the state is
    // refused then is the same as for --vertices over the cap, below.
    std::optional<Error> held;
    auto admit = [&](std::uint64_t count) -> Result<void> {
      // This refusal does not set held, so it ends the run right after the read, ahead of any
      // judgement by the cap.
      if (count > cli.vertices) {
        return fail(Error::invalid_input("state {} uses a vertex above --vertices {}",
                                         files::display_name(path), cli.vertices));
      }
      auto judged = space_api::check_vertex_count(count, limits.cohomology);
      if (!judged) {
        held = judged.error();
      }
      return judged;
    };
    auto read = io::matrices::read_sparse_matrix(path, cli.threads, admit);
    // A held refusal passes here but not the next block: its count is over the cap and, by the
    // first check in admit, at most --vertices, so --vertices is over the cap too. This is why
    // read can be dereferenced after that block.
    if (!read && !(held && read.error() == *held)) {
      return fail(std::move(read.error()));
    }
    // Over the cap no graph of --vertices vertices is built: the builder's
    // refusal of the count, then the space request's.
    if (auto capped = space_api::check_vertex_count(cli.vertices, limits.cohomology); !capped) {
      // With an empty triplet list, the vertex count is all the builder has to judge. If it
      // accepts the count, the cap's own refusal is returned, so this block ends in an error
      // either way.
      if (auto checked = distances::SparseDistanceMatrix::check_triplets(cli.vertices, {});
          !checked) {
        return fail(std::move(checked.error()));
      }
      return fail(std::move(capped.error()));
    }
    auto graph = on_vertices(*read, cli.vertices);
    if (!graph) {
      return fail(std::move(graph.error()));
    }
    auto space = space_api::cohomology_space(*graph, cli.dimension, cli.scale, cli.modulus,
                                             limits.cohomology);
    if (!space) {
      return fail(std::move(space.error()));
    }
    // A graph already within the rank bound needs no new edge and gives no state. With a bound of
    // 2, a space of 2 classes is skipped and one of 3 is kept.
    if (space->classes.size() <= cli.max_rank) {
      continue;
    }
    auto state = SynthesisState::from_subspace(0, step, *graph, *space, space->full_subspace(),
                                               cli.scale, cli.max_rank);
    if (!state) {
      return fail(std::move(state.error()));
    }
    core::memory::make_room(states, 1, "synthesis states");
    states.push_back(std::move(*state));
  }
  // Empty when every graph is within the bound; the synthesis then goes on without states or
  // actions.
  return states;
}

// The summary's counts from the artifact.
struct SummaryCounts {
  std::string status;
  std::uint64_t actions;
  // Both bounds are text because either may be absent, which is printed as None.
  std::string lower;
  std::string upper;
  std::uint64_t oracle_calls;
  std::uint64_t proof_checks;
};

// The action count is the size of the artifact's selection, not the number of candidate actions
// offered to it.
SummaryCounts summary_counts(const SynthesisArtifact& artifact) {
  return {std::string(::kyven::synthesis::artifact::status_text(artifact.status)),
          artifact.selection.size(),
          optional_text(artifact.lower_bound),
          optional_text(artifact.upper_bound),
          artifact.oracle_calls,
          artifact.proof_checks};
}

}  // namespace

Result<std::vector<SynthesisAction>> parse_synthesis_actions(
    std::span<const std::uint64_t> values, const TopologicalSpecification& instance,
    const SynthesisLimits& limits) {
  // On this path even a repeated edge goes unreported.
  if (instance.states.empty()) {
    return std::vector<SynthesisAction>{};
  }
  std::vector<SynthesisCandidate> candidates;
  candidates.reserve(values.size() / 3);
  // The loop stops before an incomplete group: 7 values give two candidates, and the seventh is
  // not read.
  for (std::size_t k = 0; k + 3 <= values.size(); k += 3) {
    candidates.push_back({values[k], values[k + 1], values[k + 2]});
  }
  // This call also puts the candidates in their canonical order in place, and the expansion below
  // receives them in that order.
  if (!::kyven::synthesis::canonicalize_candidates(candidates)) {
    return fail(Error::invalid_input("--candidate repeats an edge"));
  }
  return ::kyven::synthesis::actions_throughout(candidates, instance, limits);
}

Result<void> run_synthesis(const args::SynthesisCli& cli, output::Sink& sink) {
  if (auto writable = output::check_outputs(args::synthesis_files(cli).outputs); !writable) {
    return writable;
  }
  const auto limits = SynthesisLimits::with_work_limits(cli.oracle_limit, cli.node_limit);
  // The state files are read before the candidates are judged, so a bad file is reported ahead of
  // a repeated edge.
  auto states = read_synthesis_states(cli, limits);
  if (!states) {
    return fail(std::move(states.error()));
  }
  TopologicalSpecification instance;
  instance.states = std::move(*states);
  instance.vertex_count = cli.vertices;
  instance.dimension = cli.dimension;
  instance.scale = cli.scale;
  instance.modulus = cli.modulus;
  auto built = synthesize_and_publish(cli.output, std::move(instance), cli.candidates,
                                      cli.max_edits, limits, sink);
  if (!built) {
    return fail(std::move(built.error()));
  }
  const auto& [artifact, written] = *built;
  const SummaryCounts counts = summary_counts(artifact);
  // The first count is of the states over the rank bound and the second of all files given: five
  // files, three of them within the bound, print as "2 of 5".
  return sink.out(fmt::format(
      "certified H{} synthesis across {} of {} constrained states: {}, {} actions, cost bounds {} "
      "to {}, {} producer topology calls, {} proof topology checks, wrote {} bytes\n",
      cli.dimension, artifact.instance.states.size(), cli.states.size(), counts.status,
      counts.actions, counts.lower, counts.upper, counts.oracle_calls, counts.proof_checks,
      written));
}

Result<void> run_kinetic_synthesis(const args::KineticSynthesisCli& cli, output::Sink& sink) {
  if (auto writable = output::check_outputs(args::kinetic_synthesis_files(cli).outputs);
      !writable) {
    return writable;
  }
  auto limits = SynthesisLimits::with_work_limits(cli.oracle_limit, cli.node_limit);
  // The option serves twice: as the byte limit that the build and encode steps receive, and as the
  // cap handed to the edge reader.
  limits.max_bytes = cli.max_artifact_bytes;
  auto edges = input::read_kinetic_edges(cli.input, cli.max_artifact_bytes);
  if (!edges) {
    return fail(std::move(edges.error()));
  }
  auto filtration = kinetic::KineticFiltration::create(cli.vertices, std::move(*edges),
                                                       limits.kinetic, cli.start, cli.end);
  if (!filtration) {
    return fail(std::move(filtration.error()));
  }
  // The states come from the filtration under the rank bound here, in place of the file by file
  // selection that read_synthesis_states does for the other synthesis command.
  auto instance = TopologicalSpecification::from_kinetic_rank_ceiling(
      *filtration, 0, cli.dimension, cli.modulus, cli.max_rank, cli.scale, limits.cohomology);
  if (!instance) {
    return fail(std::move(instance.error()));
  }
  auto built = synthesize_and_publish(cli.output, std::move(*instance), cli.candidates,
                                      cli.max_edits, limits, sink);
  if (!built) {
    return fail(std::move(built.error()));
  }
  const auto& [artifact, written] = *built;
  const SummaryCounts counts = summary_counts(artifact);
  return sink.out(fmt::format(
      "certified H{} all-time Rips rank plan across {} constrained critical states: {}, {} "
      "actions, cost bounds {} to {}, {} producer topology calls, {} proof topology checks, wrote "
      "{} bytes\n",
      cli.dimension, artifact.instance.states.size(), counts.status, counts.actions,
      counts.lower, counts.upper, counts.oracle_calls, counts.proof_checks, written));
}

Result<std::vector<CohomologyInterventionCandidate>> parse_weighted_candidates(
    std::span<const std::uint64_t> values) {
  std::vector<CohomologyInterventionCandidate> candidates;
  candidates.reserve(values.size() / 3);
  // The values 1 2 10 3 4 7 become edge 1-2 at cost 10 and edge 3-4 at cost 7.
  for (std::size_t k = 0; k + 3 <= values.size(); k += 3) {
    candidates.push_back({values[k], values[k + 1], values[k + 2]});
  }
  if (!problem::canonicalize_candidates(candidates)) {
    return fail(Error::invalid_input("--candidate repeats an edge"));
  }
  return candidates;
}

Result<LinkPlanScenarios> run_link_plan(const args::LinkPlanCli& cli,
                                        const CohomologyInterventionLimits& limits) {
  LinkPlanScenarios plan;
  for (std::size_t k = 0; k < cli.scenarios.size(); ++k) {
    if (auto going = core::cancel::check(); !going) {
      return fail(std::move(going.error()));
    }
    const std::string& path = cli.scenarios[k];
    // A new holder for each file, so that a refusal kept from one file cannot excuse a failed read
    // of the next.
    HeldVertexCount cap{limits, std::nullopt};
    auto admit = [&](std::uint64_t count) -> Result<void> {
      // Returned without going through cap, so held_back does not match it and the walk ends at
      // this file.
      if (count > cli.vertices) {
        return fail(Error::invalid_input("scenario {} uses a vertex above --vertices {}",
                                         files::display_name(path), cli.vertices));
      }
      return cap.judge(count);
    };
    auto graph = io::matrices::read_sparse_matrix(path, cli.threads, admit);
    // Past this point a missing graph can only mean a held-back vertex count, and the oversized
    // branch below relies on that.
    if (!graph && !cap.held_back(graph)) {
      return fail(std::move(graph.error()));
    }
    // The graph of --vertices vertices is never built: its edges are the
    // read graph's, whose triplets passed every check but the vertex count's.
    if (auto checked = distances::SparseDistanceMatrix::check_triplets(cli.vertices, {});
        !checked) {
      return fail(std::move(checked.error()));
    }
    if (!graph) {
      plan.oversized = true;
      // No scenario is made from this file, so its scale check is done here by itself. The walk
      // then goes on, because a later file may still fail with an error that ranks before the
      // cap's.
      if (auto checked = problem::check_scale(cli.scale); !checked) {
        return fail(std::move(checked.error()));
      }
      continue;
    }
    // Needs a target for each scenario file; run_link_plan_command compares the two counts before
    // it calls this.
    auto scenario = CohomologyInterventionScenario::from_graph(*graph, cli.targets[k], cli.scale);
    if (!scenario) {
      return fail(std::move(scenario.error()));
    }
    plan.scenarios.push_back(std::move(*scenario));
  }
  // When oversized is set, scenarios has fewer entries than there are files and must not be built
  // into an artifact.
  return plan;
}

Result<void> run_cohomology_intervention(const args::CohomologyInterventionCli& cli,
                                         output::Sink& sink) {
  if (auto writable = output::check_outputs(args::cohomology_intervention_files(cli).outputs);
      !writable) {
    return writable;
  }
  const auto limits =
      CohomologyInterventionLimits::with_search_limits(cli.oracle_limit, cli.node_limit);
  HeldVertexCount cap{limits, std::nullopt};
  auto graph = input::read_proof_input(cli.input, cli.format, cli.threads, cli.scale,
                                       [&](std::uint64_t count) { return cap.judge(count); });
  if (!graph && !cap.held_back(graph)) {
    return fail(std::move(graph.error()));
  }
  // Judged before a held-back refusal is returned, so a repeated edge is reported first even when
  // the graph is over the cap.
  auto candidates = parse_weighted_candidates(cli.candidates);
  if (!candidates) {
    return fail(std::move(candidates.error()));
  }
  if (!graph) {
    // For a graph over the cap the scale is judged next, since from_graph is not reached. Only if
    // the scale passes does the user see the vertex count's refusal, which the failed read still
    // holds.
    if (auto checked = problem::check_scale(cli.scale); !checked) {
      return checked;
    }
    return fail(std::move(graph.error()));
  }
  auto scenario = CohomologyInterventionScenario::from_graph(*graph, cli.target, cli.scale);
  if (!scenario) {
    return fail(std::move(scenario.error()));
  }
  // One graph makes a list of one scenario, so the link plan's builder serves here too. The vertex
  // count is the graph's own, where the link plan passes --vertices.
  auto built = build_and_publish(cli.output, graph->n, cli.dimension, cli.modulus, {*scenario},
                                 cli.scale, *candidates, cli.max_edits, limits, sink);
  if (!built) {
    return fail(std::move(built.error()));
  }
  const auto& [artifact, written] = *built;
  return sink.out(fmt::format(
      "certified H{} intervention: {}, {} edits, {} oracle calls, cost bounds {} to {}, wrote {} "
      "bytes\n",
      cli.dimension, status_text(artifact.status), artifact.edits.size(), artifact.oracle_calls,
      optional_text(artifact.lower_bound), optional_text(artifact.upper_bound), written));
}

Result<void> run_link_plan_command(const args::LinkPlanCli& cli, output::Sink& sink) {
  // Checked ahead of everything else, because the scenarios and targets are paired by index later.
  if (cli.scenarios.size() != cli.targets.size()) {
    return fail(Error::invalid_input("--scenario and --target counts must match"));
  }
  if (auto writable = output::check_outputs(args::link_plan_files(cli).outputs); !writable) {
    return writable;
  }
  const auto limits =
      CohomologyInterventionLimits::with_search_limits(cli.oracle_limit, cli.node_limit);
  auto plan = run_link_plan(cli, limits);
  if (!plan) {
    return fail(std::move(plan.error()));
  }
  auto candidates = parse_weighted_candidates(cli.candidates);
  if (!candidates) {
    return fail(std::move(candidates.error()));
  }
  // The files and the candidates have passed, so the cap's refusal is now due. The oversized file
  // had at most --vertices vertices, so --vertices is over the cap as well and this returns an
  // error.
  if (plan->oversized) {
    return problem::check_vertex_count(cli.vertices, limits);
  }
  // The scenario files may each count fewer vertices, so the network's size comes from the command
  // line.
  auto built = build_and_publish(cli.output, cli.vertices, cli.dimension, cli.modulus,
                                 plan->scenarios, cli.scale, *candidates, cli.max_edits, limits,
                                 sink);
  if (!built) {
    return fail(std::move(built.error()));
  }
  const auto& [artifact, written] = *built;
  return sink.out(fmt::format(
      "certified H{} link plan across {} scenarios: {}, {} links, cost bounds {} to {}, {} oracle "
      "calls, wrote {} bytes\n",
      cli.dimension, cli.scenarios.size(), status_text(artifact.status), artifact.edits.size(),
      optional_text(artifact.lower_bound), optional_text(artifact.upper_bound),
      artifact.oracle_calls, written));
}

}  // namespace kyven::cli::synthesis

namespace kyven::cli::dispatch {

// The parser and the run function are template arguments and belong together: the options that the
// parser yields are what the run function takes. The three commands below follow the same pattern.
int cohomology_intervention_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::parse_cohomology_intervention,
                        &synthesis::run_cohomology_intervention>("intervene-cohomology",
                                                                 std::move(arguments), sink);
}

int synthesis_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::parse_synthesis, &synthesis::run_synthesis>(
      "synthesize", std::move(arguments), sink);
}

int kinetic_synthesis_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::parse_kinetic_synthesis, &synthesis::run_kinetic_synthesis>(
      "synthesize-kinetic", std::move(arguments), sink);
}

int link_plan_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::parse_link_plan, &synthesis::run_link_plan_command>(
      "plan-links", std::move(arguments), sink);
}

}  // namespace kyven::cli::dispatch
