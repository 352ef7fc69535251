/*
 * Answers three searches for cheap candidate edges and returns each answer as a tuple led by its
 * encoded certificate. Each body function binds and converts arguments under the interpreter lock,
 * then does the whole computation on a request struct inside unlocked. The intervention path turns
 * triplets into scenarios and builds its artifact directly. The two synthesis paths differ only in
 * how they obtain a TopologicalSpecification, from given graphs or from a kinetic schedule, and
 * then meet in build_synthesis_record. The order of checks decides which refusal a caller sees
 * when several inputs are bad.
 */
#include "synthesis.hpp"

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/records.hpp"
#include "cohomology/api.hpp"
#include "intervention/cohomology/artifact/model.hpp"
#include "kinetic/model.hpp"
#include "synthesis/artifact/model.hpp"

namespace kyven::bindings::synthesis {

namespace {

using common::arguments::Bound;
using common::arguments::Signature;
using common::records::List;
using common::records::Tuple;
using common::records::Value;
using distances::SparseDistanceMatrix;
using distances::Triplet;
using intervention::cohomology::CohomologyInterventionCandidate;
using intervention::cohomology::CohomologyInterventionLimits;
using intervention::cohomology::CohomologyInterventionScenario;
using intervention::cohomology::artifact::CohomologyInterventionArtifact;

// The default texts repeat the initial values in InterveneRequest, so a change to one needs the
// same change in the other.
const Signature intervene_signature("intervene_fixed_cohomology", {{"n"},
                                                                   {"scenarios"},
                                                                   {"candidates"},
                                                                   {"dimension"},
                                                                   {"scale"},
                                                                   {"max_edits"},
                                                                   {"modulus", "2"},
                                                                   {"oracle_limit", "1000000"},
                                                                   {"node_limit", "1000000"}});

// Owns the converted arguments while the lock is released. Its members are passed to convert in
// the order of the signature's names.
struct InterveneRequest {
  std::uint64_t n = 0;
  // Each entry pairs one graph's triplets with the target handed to from_graph for that graph.
  std::vector<std::tuple<std::vector<Triplet>, std::uint64_t>> scenarios;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> candidates;
  std::uint64_t dimension = 0;
  double scale = 0.0;
  std::uint64_t max_edits = 0;
  std::uint32_t modulus = 2;
  std::uint64_t oracle_limit = 1000000;
  std::uint64_t node_limit = 1000000;
};

// Keeps a missing bound apart from a bound of zero: the first becomes an empty Value, the second
// the integer 0.
Value optional_value(const std::optional<std::uint64_t>& value) {
  return value ? Value(*value) : Value();
}

// The eleven items of the result.
Value intervention_record(const CohomologyInterventionArtifact& artifact,
                          std::vector<std::uint8_t> bytes) {
  List edits;
  edits.reserve(artifact.edits.size());
  for (const auto& edit : artifact.edits) {
    edits.emplace_back(Tuple{{edit.u, edit.v, edit.cost}});
  }
  List blockers;
  blockers.reserve(artifact.root_blockers.size());
  for (const auto& blocker : artifact.root_blockers) {
    // Copies each blocker element by element into 64-bit integers, the form in which the record
    // holds index lists.
    blockers.emplace_back(std::vector<std::uint64_t>(blocker.begin(), blocker.end()));
  }
  return Tuple{{common::records::Bytes{std::move(bytes)},
                std::string(status_text(artifact.status)), std::move(edits),
                optional_value(artifact.lower_bound), optional_value(artifact.upper_bound),
                artifact.oracle_calls, artifact.nodes, artifact.cache_hits, std::move(blockers),
                artifact.base_ranks, artifact.edited_ranks}};
}

// Refusals come in a fixed order: each scenario in turn, then repeated candidates, then the vertex
// count, then whatever build finds. The request is not const because the loop empties it as it
// goes.
Outcome<Value> intervene(InterveneRequest& request) {
  using common::config::to_err;
  // The caller's two limits are set once here, and the same limits object then governs the count
  // check, the build and the encoding.
  const auto limits =
      CohomologyInterventionLimits::with_search_limits(request.oracle_limit, request.node_limit);
  // A vertex count over the cap builds no graph: each scenario's triplets
  // get the builder's refusals and its scale the scenario's, and the count
  // is refused after the candidates, where the problem's checks begin.
  const auto judged = intervention::cohomology::check_vertex_count(request.n, limits);
  std::vector<CohomologyInterventionScenario> scenarios;
  scenarios.reserve(request.scenarios.size());
  for (auto& [triplets, target] : request.scenarios) {
    // Three outcomes are possible: an error for bad triplets, an empty optional when the count was
    // refused and no graph is made, or a graph. Hence the two tests below and the double
    // dereference after them.
    auto graph = SparseDistanceMatrix::from_admitted_triplets(judged.has_value(), request.n,
                                                              triplets);
    if (!graph) {
      return std::unexpected(to_err(std::move(graph.error())));
    }
    if (!*graph) {
      // from_graph would otherwise have looked at the scale; with no graph to give it, the scale
      // is checked directly so that a bad one is still reported ahead of the vertex count.
      if (auto checked = intervention::cohomology::check_scale(request.scale); !checked) {
        return std::unexpected(to_err(std::move(checked.error())));
      }
      continue;
    }
    auto scenario = CohomologyInterventionScenario::from_graph(**graph, target, request.scale);
    if (!scenario) {
      return std::unexpected(to_err(std::move(scenario.error())));
    }
    scenarios.push_back(std::move(*scenario));
    // The scenario keeps its edges; the graph and its triplets go.
    triplets = {};
  }
  std::vector<CohomologyInterventionCandidate> candidates;
  candidates.reserve(request.candidates.size());
  for (const auto& [u, v, cost] : request.candidates) {
    candidates.push_back({u, v, cost});
  }
  // This runs before the count is refused, so a repeated edge is reported even when n is over the
  // cap. The list is changed in place, and build receives the canonical form.
  if (!intervention::cohomology::canonicalize_candidates(candidates)) {
    return std::unexpected(Failure::value_error("candidates repeat an edge"));
  }
  // Nothing below may run with a refused count, since the loop then skipped its scenarios and the
  // list no longer matches the request. judged is const, so its error is copied rather than moved.
  if (!judged) {
    return std::unexpected(to_err(judged.error()));
  }
  auto artifact =
      CohomologyInterventionArtifact::build(request.n, request.dimension, request.modulus,
                                            scenarios, request.scale, candidates,
                                            request.max_edits, limits);
  if (!artifact) {
    return std::unexpected(to_err(std::move(artifact.error())));
  }
  // Encoding can fail on its own after a successful build, and then no part of the result is
  // returned.
  auto bytes = artifact->encode(limits);
  if (!bytes) {
    return std::unexpected(to_err(std::move(bytes.error())));
  }
  return intervention_record(*artifact, std::move(*bytes));
}

PyObject* intervene_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(intervene_signature, args, nargs, kwnames);
  InterveneRequest request;
  // The arguments must stay in the signature's order, because convert matches them by position
  // starting from 0.
  if (!bound ||
      !bound->convert(0, request.n, request.scenarios, request.candidates, request.dimension,
                      request.scale, request.max_edits, request.modulus, request.oracle_limit,
                      request.node_limit)) {
    return nullptr;
  }
  // The request is captured by reference, which holds because it lives in this frame until the
  // result has been made.
  return common::records::result_object(unlocked([&] { return intervene(request); }));
}

// --- cohomology-rank synthesis ---

using ::kyven::kinetic::KineticEdge;
using ::kyven::kinetic::KineticFiltration;
using ::kyven::synthesis::SynthesisAction;
using ::kyven::synthesis::SynthesisCandidate;
using ::kyven::synthesis::SynthesisLimits;
using ::kyven::synthesis::SynthesisState;
using ::kyven::synthesis::TopologicalSpecification;
using ::kyven::synthesis::artifact::SynthesisArtifact;
using Candidates = std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>;

// The defaults for modulus and the two limits repeat those in SynthesisSearch; the affine
// signature below states them a third time.
const Signature fixed_synthesis_signature("synthesize_fixed_cohomology",
                                          {{"n"},
                                           {"states"},
                                           {"candidates"},
                                           {"dimension"},
                                           {"scale"},
                                           {"max_rank"},
                                           {"max_edits"},
                                           {"modulus", "2"},
                                           {"oracle_limit", "2000000"},
                                           {"node_limit", "2000000"}});

// Here candidates comes fifth, after start and end, whereas the fixed signature has it third. The
// convert call in affine_synthesis_body follows this order.
const Signature affine_synthesis_signature("synthesize_affine_cohomology",
                                           {{"n"},
                                            {"edges"},
                                            {"start"},
                                            {"end"},
                                            {"candidates"},
                                            {"dimension"},
                                            {"scale"},
                                            {"max_rank"},
                                            {"max_edits"},
                                            {"modulus", "2"},
                                            {"oracle_limit", "2000000"},
                                            {"node_limit", "2000000"}});

// What both functions share after their states are known.
struct SynthesisSearch {
  Candidates candidates;
  std::uint64_t dimension = 0;
  double scale = 0.0;
  // A state's rank may reach this bound without needing any edit: with a bound of 1, a state of
  // rank 1 already complies and one of rank 2 does not.
  std::uint64_t max_rank = 0;
  std::uint64_t max_edits = 0;
  std::uint32_t modulus = 2;
  // These two limits reach only the search built in build_synthesis_record; the work on states
  // before it runs under default limits.
  std::uint64_t oracle_limit = 2000000;
  std::uint64_t node_limit = 2000000;
};

// The candidates as actions throughout the states; none, unread, without a
// state.
Outcome<std::vector<SynthesisAction>> synthesis_actions(
    const Candidates& given, const TopologicalSpecification& instance,
    const SynthesisLimits& limits) {
  // Returning here comes before the duplicate check, so a repeated candidate is refused only when
  // at least one state has to be mended.
  if (instance.states.empty()) {
    return std::vector<SynthesisAction>{};
  }
  std::vector<SynthesisCandidate> candidates;
  candidates.reserve(given.size());
  for (const auto& [u, v, cost] : given) {
    candidates.push_back({u, v, cost});
  }
  // Works in place and must precede actions_throughout, which then sees each edge once and in
  // canonical form.
  if (!::kyven::synthesis::canonicalize_candidates(candidates)) {
    return std::unexpected(Failure::value_error("candidates repeat an edge"));
  }
  auto actions = ::kyven::synthesis::actions_throughout(candidates, instance, limits);
  if (!actions) {
    return std::unexpected(common::config::to_err(std::move(actions.error())));
  }
  // Moves the list out of the library's result type into the Outcome instead of copying it.
  return std::move(*actions);
}

// The eleven items of the result.
Value synthesis_record(const SynthesisArtifact& artifact, std::vector<std::uint8_t> bytes) {
  List chosen;
  chosen.reserve(artifact.selection.size());
  // The selection holds positions in artifact.actions, not edges: a selection of 0 and 2 yields
  // the edges and costs of the first and third actions. These positions refer to the artifact's
  // own list, so they must not be applied to the caller's candidates.
  for (const ::kyven::search::Candidate index : artifact.selection) {
    const SynthesisAction& action = artifact.actions[index];
    chosen.emplace_back(Tuple{{action.edge.first, action.edge.second, action.cost}});
  }
  return Tuple{{common::records::Bytes{std::move(bytes)},
                std::string(::kyven::synthesis::artifact::status_text(artifact.status)),
                std::move(chosen), optional_value(artifact.lower_bound),
                optional_value(artifact.upper_bound), artifact.oracle_calls, artifact.nodes,
                artifact.proof_nodes, artifact.proof_checks, artifact.base_ranks,
                artifact.edited_ranks}};
}

// The common end of both synthesis paths. It takes the specification by value because the artifact
// takes it over, while the search is only read.
Outcome<Value> build_synthesis_record(TopologicalSpecification instance,
                                      const SynthesisSearch& search) {
  using common::config::to_err;
  const auto limits = SynthesisLimits::with_work_limits(search.oracle_limit, search.node_limit);
  // The actions are derived while instance is still intact; the build below moves both away, so
  // these two steps cannot be swapped.
  auto actions = synthesis_actions(search.candidates, instance, limits);
  if (!actions) {
    return std::unexpected(std::move(actions.error()));
  }
  auto artifact = SynthesisArtifact::build(std::move(instance), std::move(*actions),
                                           search.max_edits, limits);
  if (!artifact) {
    return std::unexpected(to_err(std::move(artifact.error())));
  }
  auto bytes = artifact->encode(limits);
  if (!bytes) {
    return std::unexpected(to_err(std::move(bytes.error())));
  }
  return synthesis_record(*artifact, std::move(*bytes));
}

// The states stay separate from the search settings because build_synthesis_record needs only the
// latter once the specification exists.
struct FixedSynthesisRequest {
  std::uint64_t n = 0;
  std::vector<std::vector<Triplet>> states;
  SynthesisSearch search;
};

// Computes each state's cohomology in the order given and keeps only the states whose rank exceeds
// the bound. The first failing state ends the call, before any candidate is looked at.
Outcome<Value> synthesize_fixed(FixedSynthesisRequest& request) {
  using common::config::to_err;
  const SynthesisSearch& search = request.search;
  // The caller's oracle and node limits play no part here; they enter in build_synthesis_record.
  const SynthesisLimits limits;
  // A vertex count over the cap builds no graph: each state's triplets get
  // the builder's refusals, then the count its refusal.
  const auto judged = ::kyven::cohomology::api::check_vertex_count(request.n, limits.cohomology);
  TopologicalSpecification instance;
  // The specification records the request's own n, dimension, scale and modulus, the same values
  // used below to compute each space, so the kept states and the specification agree.
  instance.vertex_count = request.n;
  instance.dimension = search.dimension;
  instance.scale = search.scale;
  instance.modulus = search.modulus;
  for (std::size_t step = 0; step < request.states.size(); ++step) {
    // The count's verdict goes in with the triplets, so a refused count comes back as this call's
    // error. With an empty list of states the loop never runs, and the count is not refused here.
    auto graph =
        SparseDistanceMatrix::from_judged_triplets(judged, request.n, request.states[step]);
    if (!graph) {
      return std::unexpected(to_err(std::move(graph.error())));
    }
    auto space = ::kyven::cohomology::api::cohomology_space(*graph, search.dimension, search.scale,
                                                            search.modulus, limits.cohomology);
    if (!space) {
      return std::unexpected(to_err(std::move(space.error())));
    }
    // The state keeps its edges; the triplets go.
    request.states[step] = {};
    // A state within the bound adds no constraint and is dropped. With max_rank 1 and class counts
    // 2, 1 and 3, the first and third states stay.
    if (space->classes.size() <= search.max_rank) {
      continue;
    }
    // step is the position in the caller's list, not in instance.states, so skipped states leave
    // gaps: in the example above the kept states carry 0 and 2. The full subspace is passed, so
    // the bound applies to all the classes of the state.
    auto state = SynthesisState::from_subspace(0, step, *graph, *space, space->full_subspace(),
                                               search.scale, search.max_rank);
    if (!state) {
      return std::unexpected(to_err(std::move(state.error())));
    }
    instance.states.push_back(std::move(*state));
  }
  // When every state was within the bound the instance has no states; the artifact is still built,
  // with an empty list of actions.
  return build_synthesis_record(std::move(instance), search);
}

PyObject* fixed_synthesis_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(fixed_synthesis_signature, args, nargs, kwnames);
  FixedSynthesisRequest request;
  SynthesisSearch& search = request.search;
  if (!bound || !bound->convert(0, request.n, request.states, search.candidates, search.dimension,
                                search.scale, search.max_rank, search.max_edits, search.modulus,
                                search.oracle_limit, search.node_limit)) {
    return nullptr;
  }
  return common::records::result_object(unlocked([&] { return synthesize_fixed(request); }));
}

// Like the fixed request, but the states are given indirectly, by edges and the two ends of an
// interval.
struct AffineSynthesisRequest {
  std::uint64_t n = 0;
  std::vector<KineticEdge> edges;
  double start = 0.0;
  double end = 0.0;
  SynthesisSearch search;
};

// Checks run from the schedule to the specification and only then to the candidates, so a bad edge
// or interval is reported before a bad candidate.
Outcome<Value> synthesize_affine(AffineSynthesisRequest& request) {
  using common::config::to_err;
  const SynthesisSearch& search = request.search;
  const SynthesisLimits limits;
  // The edges are moved into the schedule, so request.edges must not be read after this call.
  auto schedule = KineticFiltration::create(request.n, std::move(request.edges), limits.kinetic,
                                            request.start, request.end);
  if (!schedule) {
    return std::unexpected(to_err(std::move(schedule.error())));
  }
  // The rank bound is applied inside this call, where synthesize_fixed applies it in its own loop;
  // both hand the same kind of specification onward.
  auto instance = TopologicalSpecification::from_kinetic_rank_ceiling(
      *schedule, 0, search.dimension, search.modulus, search.max_rank, search.scale,
      limits.cohomology);
  if (!instance) {
    return std::unexpected(to_err(std::move(instance.error())));
  }
  return build_synthesis_record(std::move(*instance), search);
}

PyObject* affine_synthesis_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(affine_synthesis_signature, args, nargs, kwnames);
  AffineSynthesisRequest request;
  SynthesisSearch& search = request.search;
  // Search members are interleaved with the request's own because the order is that of the
  // signature, not of the structs.
  if (!bound || !bound->convert(0, request.n, request.edges, request.start, request.end,
                                search.candidates, search.dimension, search.scale,
                                search.max_rank, search.max_edits, search.modulus,
                                search.oracle_limit, search.node_limit)) {
    return nullptr;
  }
  return common::records::result_object(unlocked([&] { return synthesize_affine(request); }));
}

}  // namespace

// The body is a template argument and the signature an ordinary one, so the two must be paired by
// hand. These definitions have static storage, as the function objects made from them keep
// pointing at them.
PyMethodDef synthesize_fixed_cohomology =
    common::arguments::method<fixed_synthesis_body>(fixed_synthesis_signature);
PyMethodDef synthesize_affine_cohomology =
    common::arguments::method<affine_synthesis_body>(affine_synthesis_signature);

PyMethodDef intervene_fixed_cohomology =
    common::arguments::method<intervene_body>(intervene_signature);

}  // namespace kyven::bindings::synthesis
