#include "program/composition.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "classes/active_graph.hpp"
#include "classes/canonical.hpp"
#include "classes/validation.hpp"
#include "core/cancel.hpp"
#include "core/guarded_map.hpp"
#include "core/memory.hpp"
#include "core/order.hpp"
#include "core/stop.hpp"
#include "program/topology.hpp"

namespace kyven::program::composition {

namespace {

using core::order::total_compare;
using core::order::total_less;

// A vertex list's positions in an atom's ascending vertex list; a vertex the
// atom lacks gets the atom's size, which no local graph holds.
std::uint64_t local_id(std::span<const std::uint64_t> vertices, std::uint64_t vertex) {
  const auto found = std::lower_bound(vertices.begin(), vertices.end(), vertex);
  if (found == vertices.end() || *found != vertex) {
    return vertices.size();
  }
  return static_cast<std::uint64_t>(found - vertices.begin());
}

// The global ids of an atom's local vertex list, or none when a local id lies
// outside the atom: its spaces were built on another graph.
std::optional<std::vector<std::uint64_t>> lifted(std::span<const std::uint64_t> vertices,
                                                 std::span<const std::uint64_t> local) {
  std::vector<std::uint64_t> global;
  global.reserve(local.size());
  for (const std::uint64_t v : local) {
    if (v >= vertices.size()) {
      return std::nullopt;
    }
    global.push_back(vertices[v]);
  }
  return global;
}

Error outside_atom(std::uint64_t atom, std::uint64_t vertex, std::uint64_t size) {
  return Error::invalid_input("atom {} class space names local vertex {} of an atom of {} vertices",
                              atom, vertex, size);
}

// For every pair of atoms i < j that share a vertex, the shared vertices in
// atom i's order. Only a vertex of two or more atoms can be shared: each pair
// of atoms is found through the vertices they hold in common, never by trying
// every pair.
template <class VerticesOf>
std::vector<std::vector<std::uint64_t>> shared_lists(std::uint64_t count, VerticesOf&& vertices_of) {
  core::GuardedMap<std::uint64_t, std::vector<std::uint64_t>> holders;
  for (std::uint64_t i = 0; i < count; ++i) {
    for (const std::uint64_t v : vertices_of(i)) {
      holders[v].push_back(i);
    }
  }
  core::GuardedMap<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> list_of;
  std::vector<std::vector<std::uint64_t>> lists;
  for (std::uint64_t i = 0; i < count; ++i) {
    core::cancel::poll();
    for (const std::uint64_t v : vertices_of(i)) {
      const std::vector<std::uint64_t>& held = *holders.find(v);
      for (auto j = std::upper_bound(held.begin(), held.end(), i); j != held.end(); ++j) {
        const auto [slot, inserted] = list_of.try_emplace({i, *j}, lists.size());
        if (inserted) {
          core::memory::make_room(lists, 1, "program separator list");
          lists.emplace_back();
        }
        lists[*slot].push_back(v);
      }
    }
  }
  return lists;
}

// Every pair of vertices within one shared list of two or more, (min, max),
// ascending, each once.
std::vector<EdgeKey> shared_pairs(const std::vector<std::vector<std::uint64_t>>& lists) {
  std::set<EdgeKey> pairs;
  for (const std::vector<std::uint64_t>& shared : lists) {
    for (std::size_t b = 1; b < shared.size(); ++b) {
      for (std::size_t a = 0; a < b; ++a) {
        pairs.insert({std::min(shared[a], shared[b]), std::max(shared[a], shared[b])});
      }
    }
  }
  return {pairs.begin(), pairs.end()};
}

// An atom cocycle made zero on the atom's edges that other atoms hold too
// (zero-weight separator pairs), by the coboundary of a function on the
// atom's vertices: same class on the atom, and lifted by zero it stays closed
// on the triangles that other atoms build on those edges. shared lists the
// atom's such edges in local ids; the terms come out in edge order, zeros
// dropped, the first coefficient not made one (the merge makes every basis
// canonical).
classes::Cocycle cleared_on_shared(const classes::Cocycle& cocycle,
                                   const distances::SparseDistanceMatrix& local,
                                   std::span<const EdgeKey> shared) {
  const std::uint64_t p = cocycle.modulus;
  auto value = [&](std::uint64_t u, std::uint64_t v) -> std::uint64_t {
    const auto found = std::lower_bound(
        cocycle.terms.begin(), cocycle.terms.end(), classes::CocycleTerm{u, v, 0},
        [](const classes::CocycleTerm& a, const classes::CocycleTerm& b) {
          return std::pair(a.u, a.v) < std::pair(b.u, b.v);
        });
    return found != cocycle.terms.end() && found->u == u && found->v == v ? found->coefficient % p : 0;
  };
  // The function, walked out over the shared edges from the lowest vertex
  // of each of their components: psi(v) - psi(u) = c(u, v) on every edge.
  std::vector<std::uint64_t> psi(local.n, 0);
  std::vector<bool> set(local.n, false);
  std::vector<std::vector<std::uint64_t>> adjacent(local.n);
  for (const EdgeKey& edge : shared) {
    adjacent[edge.u].push_back(edge.v);
    adjacent[edge.v].push_back(edge.u);
  }
  std::vector<std::uint64_t> stack;
  for (const EdgeKey& root : shared) {
    if (set[root.u]) {
      continue;
    }
    set[root.u] = true;
    stack.push_back(root.u);
    while (!stack.empty()) {
      const std::uint64_t x = stack.back();
      stack.pop_back();
      for (const std::uint64_t y : adjacent[x]) {
        if (set[y]) {
          continue;
        }
        set[y] = true;
        psi[y] = x < y ? (psi[x] + value(x, y)) % p : (psi[x] + p - value(y, x)) % p;
        stack.push_back(y);
      }
    }
  }
  classes::Cocycle cleared{{}, cocycle.scale, cocycle.modulus};
  local.for_each_triplet([&](const distances::Triplet& edge) {
    if (edge.d <= cocycle.scale) {
      const std::uint64_t c = (value(edge.i, edge.j) + psi[edge.i] + p - psi[edge.j]) % p;
      if (c != 0) {
        cleared.terms.push_back({edge.i, edge.j, static_cast<std::uint32_t>(c)});
      }
    }
    return true;
  });
  return cleared;
}

// One atom space lifted to global ids, on its way into the merge.
Result<SpaceSeed> lifted_seed(const ProgramAtomState& state,
                              const classes::PersistentClassSpace& space, double level,
                              std::span<const EdgeKey> shared) {
  const std::span<const std::uint64_t> vertices = state.vertices;
  const double scale = representation_scale(space.bar, level);
  SpaceSeed seed;
  seed.bar = space.bar;
  seed.cocycles.reserve(space.classes.size());
  for (const classes::PersistentClass& member : space.classes) {
    const classes::Cocycle local =
        shared.empty() ? classes::Cocycle{} : cleared_on_shared(member.cocycle, state.local_graph, shared);
    const classes::Cocycle& source = shared.empty() ? member.cocycle : local;
    classes::Cocycle cocycle{{}, scale, member.cocycle.modulus};
    cocycle.terms.reserve(source.terms.size());
    for (const classes::CocycleTerm& term : source.terms) {
      for (const std::uint64_t end : {term.u, term.v}) {
        if (end >= vertices.size()) {
          return fail(outside_atom(state.atom, end, vertices.size()));
        }
      }
      // Local ids follow the global order, so the terms stay in edge order.
      cocycle.terms.push_back({vertices[term.u], vertices[term.v], term.coefficient});
    }
    seed.cocycles.push_back(std::move(cocycle));
  }
  seed.pairs.reserve(space.critical_pairs.size());
  for (const core::model::CriticalPair& pair : space.critical_pairs) {
    core::model::CriticalPair global{{}, pair.birth_value, std::nullopt, pair.death_value};
    auto birth = lifted(vertices, pair.birth_vertices);
    if (!birth) {
      return fail(outside_atom(state.atom, vertices.size(), vertices.size()));
    }
    global.birth_vertices = std::move(*birth);
    if (pair.death_vertices) {
      auto death = lifted(vertices, *pair.death_vertices);
      if (!death) {
        return fail(outside_atom(state.atom, vertices.size(), vertices.size()));
      }
      global.death_vertices = std::move(*death);
    }
    seed.pairs.push_back(std::move(global));
  }
  return seed;
}

// Seeds of one bar, by the bit patterns of its birth and death.
using BarKey = std::pair<std::uint64_t, std::uint64_t>;

BarKey bar_key(const Bar& bar) {
  return {std::bit_cast<std::uint64_t>(bar.birth), std::bit_cast<std::uint64_t>(bar.death)};
}

struct Group {
  BarKey key;
  Bar bar{};
  std::vector<classes::Cocycle> cocycles;
  std::vector<core::model::CriticalPair> pairs;
};

// The space of one group on an active graph at the group's scale.
Result<classes::PersistentClassSpace> merged_space(classes::ActiveGraph& active,
                                                   std::uint32_t modulus, Group& group) {
  auto basis = classes::canonical::canonical_space_basis(active, modulus, group.cocycles);
  if (!basis) {
    return fail(std::move(basis.error()));
  }
  if (basis->size() != group.pairs.size()) {
    return fail(Error::invalid_input("composed class-space rank {} differs from critical-pair count {}",
                                     basis->size(), group.pairs.size()));
  }
  for (const classes::Cocycle& cocycle : *basis) {
    if (auto valid = classes::validation::validate_h1_cocycle(active, cocycle); !valid) {
      return fail(std::move(valid.error()));
    }
  }
  std::stable_sort(group.pairs.begin(), group.pairs.end(),
                   [](const core::model::CriticalPair& a, const core::model::CriticalPair& b) {
                     return topology::critical_pair_order(a, b) < 0;
                   });
  classes::PersistentClassSpace space;
  space.bar = group.bar;
  space.id = classes::canonical::group_id(group.bar, modulus, *basis);
  space.classes.reserve(basis->size());
  for (std::uint64_t i = 0; i < basis->size(); ++i) {
    classes::Cocycle& cocycle = (*basis)[i];
    classes::PersistentClass member;
    member.group_id = space.id;
    member.id = classes::canonical::basis_class_id(space.id, i, cocycle);
    member.index = i;
    member.bar = group.bar;
    member.cocycle = std::move(cocycle);
    space.classes.push_back(std::move(member));
  }
  space.critical_pairs = std::move(group.pairs);
  return space;
}

// The edge (min, max) of a block edge.
EdgeKey ordered(std::uint64_t a, std::uint64_t b) { return {std::min(a, b), std::max(a, b)}; }

// The level essential classes are read at: the terminal level, never above
// the graph's largest weight. It is the scale the explained road reads them
// at, so that a composed space is named as that road names it, and it stays
// finite under an infinite threshold.
double essential_level(const distances::SparseDistanceMatrix& graph,
                       std::optional<double> threshold) {
  return std::min(topology::terminal_level(graph, threshold),
                  topology::terminal_level(graph, std::nullopt));
}

}  // namespace

double representation_scale(const Bar& bar, double terminal_level) {
  if (bar.death == std::numeric_limits<double>::infinity()) {
    return terminal_level;
  }
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(bar.death) - 1);
}

std::vector<ProgramAtomInfo> atom_infos(
    std::uint64_t n, std::span<const factorization::program::ProgramBlock> blocks) {
  // Blocks come from the graph of n vertices; an id beyond it is a fault of
  // the caller, reported as a stop for the entry's guard.
  std::vector<std::uint32_t> holders(n, 0);
  for (const auto& block : blocks) {
    for (const std::uint64_t v : block.vertices) {
      if (v >= n) {
        core::stop::raise(
            Error::invalid_input("program block vertex {} is out of range for n = {}", v, n));
      }
      holders[v] = holders[v] == std::numeric_limits<std::uint32_t>::max() ? holders[v]
                                                                            : holders[v] + 1;
    }
  }
  std::vector<ProgramAtomInfo> atoms;
  core::memory::make_room(atoms, blocks.size(), "program atom list");
  for (std::uint64_t i = 0; i < blocks.size(); ++i) {
    const auto& block = blocks[i];
    ProgramAtomInfo info;
    info.index = i;
    info.vertices = block.vertices;
    info.edges.reserve(block.edges.size());
    for (const auto& [u, v] : block.edges) {
      info.edges.push_back(ordered(u, v));
    }
    for (const std::uint64_t v : block.vertices) {
      if (holders[v] >= 2) {
        info.separators.push_back(v);
      }
    }
    info.cyclic = block.edges.size() >= block.vertices.size();
    atoms.push_back(std::move(info));
  }
  return atoms;
}

Result<distances::SparseDistanceMatrix> local_matrix(std::span<const std::uint64_t> vertices,
                                                     std::span<const EdgeKey> edges,
                                                     const distances::SparseDistanceMatrix& graph) {
  if (auto room = core::memory::check_allocation(edges.size(), sizeof(distances::Triplet),
                                                 "atom edge list");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<distances::Triplet> triplets;
  triplets.reserve(edges.size());
  for (const EdgeKey& edge : edges) {
    const double d = edge.u < graph.n && edge.v < graph.n ? graph.get(edge.u, edge.v)
                                                          : std::numeric_limits<double>::infinity();
    triplets.push_back({local_id(vertices, edge.u), local_id(vertices, edge.v), d});
  }
  return distances::SparseDistanceMatrix::from_triplets(vertices.size(), triplets);
}

Result<classes::ExplainedDiagram> compose_result(const distances::SparseDistanceMatrix& graph,
                                                 const RipsParameters& params,
                                                 std::span<const ProgramAtomState> atom_states) {
  const double level = essential_level(graph, params.threshold);
  std::uint64_t seed_count = 0;
  for (const ProgramAtomState& state : atom_states) {
    seed_count += state.explained.spaces.size();
  }
  if (auto room = core::memory::check_allocation(seed_count, sizeof(SpaceSeed), "program seed list");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<SpaceSeed> seeds;
  seeds.reserve(seed_count);
  // The vertex pairs two cyclic atoms share: only these atoms build
  // triangles on their edges.
  const std::vector<EdgeKey> shared_edges =
      shared_pairs(shared_lists(atom_states.size(), [&](std::uint64_t i) -> std::span<const std::uint64_t> {
        return atom_states[i].vertices;
      }));
  std::vector<EdgeKey> shared;
  for (const ProgramAtomState& state : atom_states) {
    core::cancel::poll();
    shared.clear();
    if (!shared_edges.empty()) {
      for (const EdgeKey& edge : state.edges) {
        if (std::binary_search(shared_edges.begin(), shared_edges.end(), edge)) {
          shared.push_back({local_id(state.vertices, edge.u), local_id(state.vertices, edge.v)});
        }
      }
    }
    for (const classes::PersistentClassSpace& space : state.explained.spaces) {
      auto seed = lifted_seed(state, space, level, shared);
      if (!seed) {
        return fail(std::move(seed.error()));
      }
      seeds.push_back(std::move(*seed));
    }
  }
  auto spaces = merge_spaces(graph, params.modulus, std::move(seeds));
  if (!spaces) {
    return fail(std::move(spaces.error()));
  }
  auto h0 = topology::h0_diagram(graph, params.threshold);
  if (!h0) {
    return fail(std::move(h0.error()));
  }
  classes::ExplainedDiagram result;
  result.bars = std::move(h0->bars);
  std::uint64_t classes_count = 0;
  for (const classes::PersistentClassSpace& space : *spaces) {
    classes_count += space.classes.size();
  }
  core::memory::make_room(result.bars, classes_count, "program bar list");
  for (const classes::PersistentClassSpace& space : *spaces) {
    result.bars.insert(result.bars.end(), space.classes.size(), space.bar);
  }
  core::model::canonicalize(result.bars);
  result.spaces = std::move(*spaces);
  return result;
}

Result<std::vector<classes::PersistentClassSpace>> merge_spaces(
    const distances::SparseDistanceMatrix& graph, std::uint32_t modulus,
    std::vector<SpaceSeed> seeds) {
  // Seeds gathered by bar, first seed first: its bar is the group's.
  core::GuardedMap<BarKey, std::uint64_t> group_of;
  std::vector<Group> groups;
  for (SpaceSeed& seed : seeds) {
    const BarKey key = bar_key(seed.bar);
    const auto [slot, inserted] = group_of.try_emplace(key, groups.size());
    if (inserted) {
      core::memory::make_room(groups, 1, "program class-space list");
      groups.push_back(Group{key, seed.bar, {}, {}});
    }
    Group& group = groups[*slot];
    std::move(seed.cocycles.begin(), seed.cocycles.end(), std::back_inserter(group.cocycles));
    std::move(seed.pairs.begin(), seed.pairs.end(), std::back_inserter(group.pairs));
  }
  std::vector<SpaceSeed>().swap(seeds);
  std::sort(groups.begin(), groups.end(),
            [](const Group& a, const Group& b) { return a.key < b.key; });

  // Every space of one scale reads the active graph at that scale: one
  // active graph grows through the groups' scales in increasing order, so
  // the graph's edges are filtered once, not once per group. The outcome of
  // a group does not depend on the others; of several failures the one of
  // the first group in bar order is reported, as a walk in that order would.
  std::vector<std::uint64_t> by_scale(groups.size());
  for (std::uint64_t g = 0; g < groups.size(); ++g) {
    by_scale[g] = g;
  }
  auto scale_of = [&](std::uint64_t g) {
    return groups[g].cocycles.empty() ? 0.0 : groups[g].cocycles.front().scale;
  };
  std::stable_sort(by_scale.begin(), by_scale.end(), [&](std::uint64_t a, std::uint64_t b) {
    return total_less(scale_of(a), scale_of(b));
  });
  std::vector<classes::PersistentClassSpace> spaces(groups.size());
  std::optional<std::pair<std::uint64_t, Error>> failure;
  if (!groups.empty()) {
    const classes::ScaleIndex index(graph);
    double largest = 0.0;
    for (const Group& group : groups) {
      for (const classes::Cocycle& cocycle : group.cocycles) {
        // A scale outside the graph's range is refused by the checks below.
        if (std::isfinite(cocycle.scale) && cocycle.scale > largest) {
          largest = cocycle.scale;
        }
      }
    }
    classes::ActiveGraph active(index, largest);
    for (const std::uint64_t g : by_scale) {
      core::cancel::poll();
      if (failure && failure->first < g) {
        continue;
      }
      const double scale = scale_of(g);
      if (!core::order::same_bits(scale, active.scale())) {
        active.grow_to(scale);
      }
      auto space = merged_space(active, modulus, groups[g]);
      if (!space) {
        failure.emplace(g, std::move(space.error()));
        continue;
      }
      spaces[g] = std::move(*space);
    }
  }
  if (failure) {
    return fail(std::move(failure->second));
  }
  std::stable_sort(spaces.begin(), spaces.end(),
                   [](const classes::PersistentClassSpace& a, const classes::PersistentClassSpace& b) {
                     if (const int birth = total_compare(a.bar.birth, b.bar.birth); birth != 0) {
                       return birth < 0;
                     }
                     if (const int death = total_compare(a.bar.death, b.bar.death); death != 0) {
                       return death < 0;
                     }
                     return a.id < b.id;
                   });
  return spaces;
}

Result<std::optional<classes::ExplainedDiagram>> reweight_explained(
    const distances::SparseDistanceMatrix& local_graph,
    std::span<const classes::PersistentClassSpace> old_spaces,
    const certificate::CertifiedRegionEvaluation& evaluation, std::uint32_t modulus,
    std::optional<double> threshold) {
  using NotReusable = std::optional<classes::ExplainedDiagram>;
  std::uint64_t old_classes = 0;
  for (const classes::PersistentClassSpace& space : old_spaces) {
    old_classes += space.classes.size();
  }
  if (evaluation.critical_pairs.size() != old_classes) {
    return NotReusable{};
  }
  // The evaluation's H1 entries by critical-pair key: sorted stably, so of
  // equal keys the last one found is the last one given.
  std::vector<const certificate::CriticalPairRecord*> entries;
  entries.reserve(evaluation.critical_pairs.size());
  for (const certificate::CriticalPairRecord& record : evaluation.critical_pairs) {
    entries.push_back(&record);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const certificate::CriticalPairRecord* a, const certificate::CriticalPairRecord* b) {
                     return topology::critical_pair_order(a->pair, b->pair) < 0;
                   });
  auto find = [&](const core::model::CriticalPair& pair) -> const certificate::CriticalPairRecord* {
    // The last of the entries whose key equals the pair's.
    auto after = std::upper_bound(entries.begin(), entries.end(), &pair,
                                  [](const core::model::CriticalPair* key,
                                     const certificate::CriticalPairRecord* entry) {
                                    return topology::critical_pair_order(*key, entry->pair) < 0;
                                  });
    if (after == entries.begin()) {
      return nullptr;
    }
    const certificate::CriticalPairRecord* last = *std::prev(after);
    return topology::critical_pair_order(last->pair, pair) == 0 ? last : nullptr;
  };
  const double level = essential_level(local_graph, threshold);
  std::vector<SpaceSeed> seeds;
  seeds.reserve(old_spaces.size());
  for (const classes::PersistentClassSpace& space : old_spaces) {
    core::cancel::poll();
    if (space.critical_pairs.empty()) {
      return NotReusable{};
    }
    SpaceSeed seed;
    std::optional<Bar> bar;
    for (const core::model::CriticalPair& pair : space.critical_pairs) {
      const certificate::CriticalPairRecord* found = find(pair);
      if (found == nullptr) {
        return NotReusable{};
      }
      if (bar && !(bar->dim == found->bar.dim && core::order::same_bits(bar->birth, found->bar.birth) &&
                   core::order::same_bits(bar->death, found->bar.death))) {
        return NotReusable{};
      }
      bar = found->bar;
      seed.pairs.push_back(found->pair);
    }
    seed.bar = *bar;
    const double scale = representation_scale(seed.bar, level);
    for (const classes::PersistentClass& member : space.classes) {
      classes::Cocycle cocycle{member.cocycle.terms, scale, modulus};
      if (auto valid = classes::validation::validate_h1_cocycle(local_graph, cocycle); !valid) {
        return fail(std::move(valid.error()));
      }
      seed.cocycles.push_back(std::move(cocycle));
    }
    seeds.push_back(std::move(seed));
  }
  auto spaces = merge_spaces(local_graph, modulus, std::move(seeds));
  if (!spaces) {
    return fail(std::move(spaces.error()));
  }
  return NotReusable{classes::ExplainedDiagram{evaluation.bars, std::move(*spaces)}};
}

std::vector<std::vector<std::uint64_t>> shared_vertex_lists(std::span<const ProgramAtomInfo> atoms) {
  return shared_lists(atoms.size(), [&](std::uint64_t i) -> std::span<const std::uint64_t> {
    return atoms[i].vertices;
  });
}

std::vector<EdgeKey> wider_separator_edges(std::span<const ProgramAtomInfo> atoms) {
  return shared_pairs(shared_vertex_lists(atoms));
}

}  // namespace kyven::program::composition
