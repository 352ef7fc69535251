#include <algorithm>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "atlas/support.hpp"
#include "certificate/region.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "pipeline/pipeline.hpp"
#include "program/composition.hpp"
#include "program/model.hpp"
#include "program/topology.hpp"

namespace kyven::program {

namespace {

// The fields both roads recompute from the graph: every listed edge, its
// threshold side, the pairs atoms share beside others and the spanning
// forest.
struct GraphFields {
  std::vector<EdgeKey> listed_edges;
  std::vector<bool> membership;
  std::vector<EdgeKey> separator_edges;
  std::vector<EdgeKey> h0_edges;
  std::uint64_t components = 0;
};

Result<GraphFields> graph_fields(const distances::SparseDistanceMatrix& graph,
                                 std::optional<double> threshold,
                                 std::span<const ProgramAtomInfo> atoms) {
  auto listed = atlas::support::listed_edges(graph);
  if (!listed) {
    return fail(std::move(listed.error()));
  }
  const double t = threshold.value_or(std::numeric_limits<double>::infinity());
  GraphFields fields;
  fields.membership.reserve(listed->weights.size());
  for (const double w : listed->weights) {
    fields.membership.push_back(w <= t);
  }
  fields.listed_edges = std::move(listed->keys);
  fields.separator_edges = composition::wider_separator_edges(atoms);
  auto forest = topology::h0_provenance(graph, threshold);
  if (!forest) {
    return fail(std::move(forest.error()));
  }
  fields.h0_edges = std::move(forest->edges);
  fields.components = forest->components;
  return fields;
}

// The counts every program reads off its atoms and their regions.
void count_atoms(ProgramSummary& summary, std::span<const ProgramAtomInfo> atoms,
                 std::span<const ProgramAtomState> states) {
  summary.atoms = atoms.size();
  summary.cyclic_atoms = 0;
  summary.max_atom_edges = 0;
  for (const ProgramAtomInfo& atom : atoms) {
    if (atom.cyclic) {
      ++summary.cyclic_atoms;
      summary.max_atom_edges = std::max<std::uint64_t>(summary.max_atom_edges, atom.edges.size());
    }
  }
  summary.collected_guards = 0;
  summary.guards = 0;
  for (const ProgramAtomState& state : states) {
    summary.collected_guards += state.region.collected_guards.size();
    summary.guards += state.region.guards.size();
  }
}

PersistenceProgram assembled(const distances::SparseDistanceMatrix& graph, RipsParameters params,
                             const certificate::CertificateLimits& limits, GraphFields fields,
                             std::vector<ProgramAtomInfo> atoms,
                             std::vector<ProgramAtomState> states,
                             classes::ExplainedDiagram explained, ProgramSummary summary) {
  params.max_dim = 1;
  PersistenceProgram program;
  program.params = params;
  program.graph = graph;
  program.listed_edges = std::move(fields.listed_edges);
  program.membership = std::move(fields.membership);
  program.separator_edges = std::move(fields.separator_edges);
  program.h0_edges = std::move(fields.h0_edges);
  program.atoms = std::move(atoms);
  program.atom_states = std::move(states);
  program.explained = std::move(explained);
  program.summary = summary;
  program.limits = limits;
  program.components = fields.components;
  return program;
}

// The stop met inside an atom's family is the call's outcome, not the
// family's failure.
template <class FamilyError>
Error atom_failure(const FamilyError& error) {
  return core::cancel::unless_interrupted(error.to_error());
}

// One cyclic atom compiled on its own local graph.
Result<ProgramAtomState> compiled_atom(const ProgramAtomInfo& info,
                                       std::span<const EdgeKey> listed_edges,
                                       const distances::SparseDistanceMatrix& graph,
                                       const RipsParameters& params,
                                       const certificate::CertificateLimits& limits) {
  auto local = composition::local_matrix(info.vertices, info.edges, graph);
  if (!local) {
    return fail(std::move(local.error()));
  }
  ProgramAtomState state;
  state.atom = info.index;
  state.vertices = info.vertices;
  state.edges = info.edges;
  state.local_graph = std::move(*local);
  {
    // The atom's own run: its configuration is not the caller's (one
    // thread, no collapse, no factorization), and its reference diagram is
    // that of this local graph alone. One thread needs no pool, so nothing
    // of the caller's run is left unshared; the run ends before the local
    // graph moves, so no later atom can find its reference by address.
    pipeline::Run run(atlas::wire::class_parameters(params.threshold, params.modulus));
    auto built = atlas::wire::AtlasArtifact::compile(run, state.local_graph, limits);
    if (!built) {
      return fail(atom_failure(built.error()));
    }
    state.atlas = std::move(built->first);
  }
  auto region = state.atlas.certificate.compile_region(state.local_graph, limits);
  if (!region) {
    return fail(atom_failure(region.error()));
  }
  state.region = std::move(*region);
  state.edge_positions.reserve(info.edges.size());
  for (const EdgeKey& edge : info.edges) {
    const auto position = atlas::support::position_of(listed_edges, edge);
    // Every atom edge is a stored edge of the graph.
    state.edge_positions.push_back(position.value_or(listed_edges.size()));
  }
  state.explained = state.atlas.explained;
  return state;
}

Result<PersistenceProgram> compile_program(pipeline::Run& run,
                                           const distances::SparseDistanceMatrix& graph,
                                           const certificate::CertificateLimits& limits) {
  const RipsParameters& params = run.parameters();
  if (params.max_dim != 1) {
    return fail(Error::invalid_input("a persistence program requires max_dim equal to 1"));
  }
  auto blocks = factorization::program::program_blocks(graph, params.threshold);
  if (!blocks) {
    return fail(std::move(blocks.error()));
  }
  std::vector<ProgramAtomInfo> atoms = composition::atom_infos(graph.n, blocks->blocks);
  std::vector<factorization::program::ProgramBlock>().swap(blocks->blocks);
  // What the graph alone gives (listed edges, separator pairs, the spanning
  // forest) is read now: the atoms need the listed edges for their positions.
  auto fields = graph_fields(graph, params.threshold, atoms);
  if (!fields) {
    return fail(std::move(fields.error()));
  }

  std::vector<ProgramAtomState> states;
  for (const ProgramAtomInfo& info : atoms) {
    core::cancel::poll();
    if (!info.cyclic) {
      continue;
    }
    auto state = compiled_atom(info, fields->listed_edges, graph, params, limits);
    if (!state) {
      return fail(std::move(state.error()));
    }
    core::memory::make_room(states, 1, "program atom states");
    states.push_back(std::move(*state));
  }

  auto explained = composition::compose_result(graph, params, states);
  if (!explained) {
    return fail(std::move(explained.error()));
  }
  const Result<Diagram>& expected = run.reference(graph);
  if (!expected) {
    return fail(expected.error());
  }
  if (!core::model::diagram_bits_equal(*expected, explained->bars)) {
    return fail(Error::invalid_input("compositional and monolithic diagrams differ: expected {}, got {}",
                                     core::model::debug_text(*expected),
                                     core::model::debug_text(explained->bars)));
  }

  ProgramSummary summary;
  count_atoms(summary, atoms, states);
  summary.separator_vertices = blocks->articulation_vertices;
  summary.separator_splits = blocks->separator_splits;
  summary.widest_separator = blocks->largest_separator;
  summary.separator_candidates = blocks->separator_candidates;
  summary.separator_search_complete = blocks->search_complete;
  return assembled(graph, params, limits, std::move(*fields), std::move(atoms), std::move(states),
                   std::move(*explained), summary);
}

}  // namespace

Result<PersistenceProgram> PersistenceProgram::compile(pipeline::Run& run,
                                                       const distances::SparseDistanceMatrix& graph,
                                                       const certificate::CertificateLimits& limits) {
  return core::stop::guard([&] { return compile_program(run, graph, limits); });
}

Result<PersistenceProgram> PersistenceProgram::compile(const distances::SparseDistanceMatrix& graph,
                                                       const RipsParameters& params,
                                                       const certificate::CertificateLimits& limits) {
  pipeline::Run run(params);
  return compile(run, graph, limits);
}

PersistenceProgram PersistenceProgram::from_verified_parts(
    const distances::SparseDistanceMatrix& graph, const RipsParameters& params,
    const certificate::CertificateLimits& limits, std::vector<ProgramAtomInfo> atoms,
    std::vector<ProgramAtomState> atom_states, classes::ExplainedDiagram explained) {
  ProgramSummary summary;
  count_atoms(summary, atoms, atom_states);
  // What a stored program shows of its separators: the vertex sets two atoms
  // share, single vertices apart from wider sets.
  std::set<std::uint64_t> single;
  std::set<std::vector<std::uint64_t>> wider;
  for (std::vector<std::uint64_t>& shared : composition::shared_vertex_lists(atoms)) {
    if (shared.size() == 1) {
      single.insert(shared.front());
    } else {
      wider.insert(std::move(shared));
    }
  }
  summary.separator_vertices = single.size();
  summary.separator_splits = wider.size();
  summary.widest_separator = 1;
  for (const std::vector<std::uint64_t>& shared : wider) {
    summary.widest_separator = std::max<std::uint64_t>(summary.widest_separator, shared.size());
  }
  summary.separator_candidates = 0;
  summary.separator_search_complete = true;
  // The caller verified the parts against this graph and threshold, which the
  // graph's fields take without refusal; what is left (no memory for the
  // listed edges, a stop) ends the call through its guard.
  auto fields = graph_fields(graph, params.threshold, atoms);
  if (!fields) {
    core::stop::raise(std::move(fields.error()));
  }
  return assembled(graph, params, limits, std::move(*fields), std::move(atoms), std::move(atom_states), std::move(explained), summary);
}

}  // namespace kyven::program
