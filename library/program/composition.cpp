#include "program/composition.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "classes/active_graph.hpp"
#include "classes/canonical.hpp"
#include "classes/coefficients.hpp"
#include "classes/validation.hpp"
#include "core/cancel.hpp"
#include "core/guarded_map.hpp"
#include "core/memory.hpp"
#include "core/order.hpp"
#include "core/stop.hpp"
#include "engine/union_find.hpp"
#include "factorization/decomposition.hpp"
#include "program/topology.hpp"
#include "zp/basis.hpp"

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

Error outside_atom(std::uint64_t atom, std::uint64_t vertex, std::uint64_t size) {
  return Error::invalid_input("atom {} class space names local vertex {} of an atom of {} vertices",
                              atom, vertex, size);
}

// The global ids of an atom's local vertex list. A local id outside the atom
// is an internal fault (its spaces were built on another graph), reported as
// such rather than read out of bounds.
Result<std::vector<std::uint64_t>> lifted(const ProgramAtomState& state,
                                          std::span<const std::uint64_t> local) {
  std::vector<std::uint64_t> global;
  global.reserve(local.size());
  for (const std::uint64_t v : local) {
    if (v >= state.vertices.size()) {
      return fail(outside_atom(state.atom, v, state.vertices.size()));
    }
    global.push_back(state.vertices[v]);
  }
  return global;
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
  // Not a field: nothing to solve in, and the merge refuses the cocycle.
  if (p < 2) {
    return cocycle;
  }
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
    auto birth = lifted(state, pair.birth_vertices);
    if (!birth) {
      return fail(std::move(birth.error()));
    }
    global.birth_vertices = std::move(*birth);
    if (pair.death_vertices) {
      auto death = lifted(state, *pair.death_vertices);
      if (!death) {
        return fail(std::move(death.error()));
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

// The space of a group from its canonical basis.
Result<classes::PersistentClassSpace> space_of(Group& group, std::uint32_t modulus,
                                               std::vector<classes::Cocycle> basis) {
  if (basis.size() != group.pairs.size()) {
    return fail(Error::invalid_input("composed class-space rank {} differs from critical-pair count {}",
                                     basis.size(), group.pairs.size()));
  }
  std::stable_sort(group.pairs.begin(), group.pairs.end(),
                   [](const core::model::CriticalPair& a, const core::model::CriticalPair& b) {
                     return topology::critical_pair_order(a, b) < 0;
                   });
  classes::PersistentClassSpace space;
  space.bar = group.bar;
  space.id = classes::canonical::group_id(group.bar, modulus, basis);
  space.classes.reserve(basis.size());
  for (std::uint64_t i = 0; i < basis.size(); ++i) {
    classes::Cocycle& cocycle = basis[i];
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

// The space of one group on the whole graph's active graph at the group's
// scale: the road as written, which every other road must match.
Result<classes::PersistentClassSpace> merged_space(classes::ActiveGraph& active,
                                                   std::uint32_t modulus, Group& group) {
  auto basis = classes::canonical::canonical_space_basis(active, modulus, group.cocycles);
  if (!basis) {
    return fail(std::move(basis.error()));
  }
  if (basis->size() == group.pairs.size()) {
    for (const classes::Cocycle& cocycle : *basis) {
      if (auto valid = classes::validation::validate_h1_cocycle(active, cocycle); !valid) {
        return fail(std::move(valid.error()));
      }
    }
  }
  return space_of(group, modulus, std::move(*basis));
}

// The same spaces found block by block. A simple path between two vertices
// of a biconnected block never leaves it, so the whole graph's
// breadth-first forest, restricted to one component of a block's active
// graph, is the breadth-first forest of that component from the vertex
// through which the rest of the graph reaches it (the entry): the component
// is searched from there in the same order. A cocycle whose terms lie in one
// block therefore has the same values off the forest on the block's active
// graph, rooted at the entries, as on the whole graph, and none elsewhere;
// it is closed, and a coboundary, on the one exactly when on the other. A
// group is merged here at the cost of its blocks, not of the graph; a group
// this road does not take (a cocycle or a basis class across blocks, or
// anything the checks would refuse, which the whole graph words) goes the
// whole graph's road.
class BlockRoad {
 public:
  explicit BlockRoad(const distances::SparseDistanceMatrix& graph)
      : split_(factorization::decomposition::decompose(graph, std::numeric_limits<double>::max())),
        reached_(graph.n) {
    const std::uint64_t blocks = split_.blocks.size();
    edge_block_.assign(split_.edges.size(), 0);
    vertices_.resize(blocks);
    for (std::uint64_t b = 0; b < blocks; ++b) {
      for (const std::uint64_t e : split_.blocks[b]) {
        edge_block_[e] = b;
      }
      vertices_[b] = factorization::decomposition::block_vertices(split_.blocks[b], split_.edges);
    }
    // The tree of blocks and the vertices that join them (in two or more
    // blocks): node b for block b, node blocks + k for joining vertex k.
    std::vector<std::uint64_t> holders(graph.n, 0);
    vertex_block_.assign(graph.n, blocks);
    for (std::uint64_t b = 0; b < blocks; ++b) {
      for (const std::uint64_t v : vertices_[b]) {
        ++holders[v];
        vertex_block_[v] = b;
      }
    }
    joint_of_.assign(graph.n, none);
    std::vector<std::uint64_t> joints;
    for (std::uint64_t v = 0; v < graph.n; ++v) {
      if (holders[v] >= 2) {
        joint_of_[v] = joints.size();
        joints.push_back(v);
      }
    }
    joint_vertex_ = std::move(joints);
    const std::uint64_t nodes = blocks + joint_vertex_.size();
    std::vector<std::vector<std::uint64_t>> adjacent(nodes);
    for (std::uint64_t b = 0; b < blocks; ++b) {
      for (const std::uint64_t v : vertices_[b]) {
        if (joint_of_[v] != none) {
          adjacent[b].push_back(blocks + joint_of_[v]);
          adjacent[blocks + joint_of_[v]].push_back(b);
        }
      }
    }
    enter_.assign(nodes, none);
    leave_.assign(nodes, none);
    parent_.assign(nodes, none);
    children_.resize(blocks);
    std::uint64_t clock = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stack;
    for (std::uint64_t start = 0; start < nodes; ++start) {
      if (enter_[start] != none) {
        continue;
      }
      enter_[start] = clock++;
      stack.push_back({start, 0});
      while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next < adjacent[node].size()) {
          const std::uint64_t child = adjacent[node][next++];
          if (enter_[child] == none) {
            enter_[child] = clock++;
            parent_[child] = node;
            if (node < blocks) {
              children_[node].push_back(child);
            }
            stack.push_back({child, 0});
          }
        } else {
          leave_[node] = clock;
          stack.pop_back();
        }
      }
    }
    // Every edge joins the whole graph's components in increasing weight,
    // as the groups come in increasing scale.
    order_.resize(split_.edges.size());
    for (std::uint64_t e = 0; e < order_.size(); ++e) {
      order_[e] = e;
    }
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint64_t a, std::uint64_t b) {
      return split_.edges[a].d < split_.edges[b].d;
    });
    lowest_.resize(graph.n);
    for (std::uint64_t v = 0; v < graph.n; ++v) {
      lowest_[v] = v;
    }
  }

  // The group's basis, or none when the whole graph's road is to take it.
  std::optional<Result<std::vector<classes::Cocycle>>> basis(const Group& group,
                                                             std::uint32_t modulus) {
    if (group.cocycles.empty() || !classes::validation::check_modulus(modulus)) {
      return std::nullopt;
    }
    const double scale = group.cocycles.front().scale;
    if (!(std::isfinite(scale) && scale >= 0.0)) {
      return std::nullopt;
    }
    std::vector<std::uint64_t> blocks;
    blocks.reserve(group.cocycles.size());
    for (const classes::Cocycle& cocycle : group.cocycles) {
      if (cocycle.modulus != modulus || !core::order::same_bits(cocycle.scale, scale)) {
        return std::nullopt;
      }
      const auto block = block_of(cocycle.terms);
      if (!block) {
        return std::nullopt;
      }
      blocks.push_back(*block);
    }
    join_up_to(scale);
    const std::uint64_t p = modulus;
    std::vector<zp::SparseVector> rows;
    rows.reserve(group.cocycles.size());
    for (std::uint64_t k = 0; k < group.cocycles.size(); ++k) {
      const std::uint64_t b = blocks[k];
      classes::ActiveGraph& active = active_at(b, scale);
      const std::vector<std::uint64_t>& vertices = vertices_[b];
      // The map views the terms: they stay here while it is read.
      const std::vector<classes::CocycleTerm> terms = local_terms(group.cocycles[k].terms, vertices);
      const classes::validation::CoefficientMap map(terms);
      zp::SparseVector& row = rows.emplace_back();
      active.for_each_reduced(map, p, [&](std::uint64_t u, std::uint64_t v, std::uint64_t value) {
        row.push_back(vertices[u] << 32 | vertices[v], static_cast<std::uint32_t>(value));
        return true;
      });
    }
    std::vector<zp::SparseVector> reduced = zp::rref(std::move(rows), p);
    if (reduced.size() < group.cocycles.size()) {
      return Result<std::vector<classes::Cocycle>>(
          fail(Error::invalid_input("class-space basis contains a coboundary")));
    }
    std::vector<classes::Cocycle> basis;
    basis.reserve(reduced.size());
    for (const zp::SparseVector& vector : reduced) {
      std::vector<classes::CocycleTerm> terms;
      terms.reserve(vector.size());
      for (const zp::Term& term : vector) {
        terms.push_back({term.index >> 32, term.index & 0xffffffff, term.coefficient});
      }
      classes::Cocycle cocycle{std::move(terms), scale, modulus};
      // Checked on its block's active graph, which holds every triangle of
      // its edges; one across blocks, or one the checks refuse, goes the
      // whole graph's road.
      const auto block = block_of(cocycle.terms);
      if (!block) {
        return std::nullopt;
      }
      const classes::Cocycle local{local_terms(cocycle.terms, vertices_[*block]), scale, modulus};
      if (!classes::validation::validate_h1_cocycle(active_at(*block, scale), local)) {
        return std::nullopt;
      }
      basis.push_back(std::move(cocycle));
    }
    return Result<std::vector<classes::Cocycle>>(std::move(basis));
  }

 private:
  static constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

  // The block every term's edge lies in, when there is one.
  std::optional<std::uint64_t> block_of(std::span<const classes::CocycleTerm> terms) const {
    std::optional<std::uint64_t> block;
    for (const classes::CocycleTerm& term : terms) {
      const auto found = std::lower_bound(
          split_.edges.begin(), split_.edges.end(), std::pair(term.u, term.v),
          [](const distances::Triplet& edge, const std::pair<std::uint64_t, std::uint64_t>& key) {
            return std::pair(edge.i, edge.j) < key;
          });
      if (found == split_.edges.end() || found->i != term.u || found->j != term.v) {
        return std::nullopt;
      }
      const std::uint64_t b = edge_block_[static_cast<std::uint64_t>(found - split_.edges.begin())];
      if (block && *block != b) {
        return std::nullopt;
      }
      block = b;
    }
    return block;
  }

  static std::vector<classes::CocycleTerm> local_terms(std::span<const classes::CocycleTerm> terms,
                                                       const std::vector<std::uint64_t>& vertices) {
    std::vector<classes::CocycleTerm> local;
    local.reserve(terms.size());
    for (const classes::CocycleTerm& term : terms) {
      local.push_back({local_id(vertices, term.u), local_id(vertices, term.v), term.coefficient});
    }
    return local;
  }

  // The whole graph's components at a scale, each with its lowest vertex:
  // the root its forest starts from.
  void join_up_to(double scale) {
    for (; joined_ < order_.size() && split_.edges[order_[joined_]].d <= scale; ++joined_) {
      const distances::Triplet& edge = split_.edges[order_[joined_]];
      const std::uint64_t a = reached_.find(edge.i);
      const std::uint64_t b = reached_.find(edge.j);
      if (a != b) {
        const std::uint64_t lowest = std::min(lowest_[a], lowest_[b]);
        reached_.unite(a, b);
        lowest_[reached_.find(a)] = lowest;
      }
    }
  }

  // The vertex of block b through which the whole graph's forest enters the
  // component of b's active graph that the root lies in the component of.
  std::uint64_t entry(std::uint64_t b, std::uint64_t root) const {
    const auto& vertices = vertices_[b];
    if (std::binary_search(vertices.begin(), vertices.end(), root)) {
      return root;
    }
    const std::uint64_t blocks = vertices_.size();
    const std::uint64_t node = joint_of_[root] != none ? blocks + joint_of_[root] : vertex_block_[root];
    if (enter_[b] < enter_[node] && enter_[node] < leave_[b]) {
      // Below b: through the child whose subtree holds the root's node.
      const auto& children = children_[b];
      const auto after = std::upper_bound(children.begin(), children.end(), enter_[node],
                                           [&](std::uint64_t at, std::uint64_t child) {
                                             return at < enter_[child];
                                           });
      return joint_vertex_[*std::prev(after) - blocks];
    }
    return joint_vertex_[parent_[b] - blocks];
  }

  // One block's own graph (local ids, its vertices ascending), its active
  // graph growing through the groups' scales, and the components of that
  // active graph, joined edge by edge as it grows.
  struct Local {
    explicit Local(distances::SparseDistanceMatrix built)
        : graph(std::move(built)), index(graph), active(index, std::numeric_limits<double>::infinity()),
          parts(graph.n) {}
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;

    distances::SparseDistanceMatrix graph;
    classes::ScaleIndex index;
    classes::ActiveGraph active;
    engine::union_find::UnionFind parts;
    std::uint64_t joined = 0;
    bool grown = false;
  };

  // Block b's active graph at the scale, its forest rooted at the entries.
  classes::ActiveGraph& active_at(std::uint64_t b, double scale) {
    auto found = local_.find(b);
    if (found == local_.end()) {
      const auto& vertices = vertices_[b];
      std::vector<distances::Triplet> triplets;
      triplets.reserve(split_.blocks[b].size());
      for (const std::uint64_t e : split_.blocks[b]) {
        const distances::Triplet& edge = split_.edges[e];
        triplets.push_back({local_id(vertices, edge.i), local_id(vertices, edge.j), edge.d});
      }
      auto built = distances::SparseDistanceMatrix::from_triplets(vertices.size(), triplets);
      found = local_.try_emplace(b, std::move(*built)).first;
    }
    Local& local = found->second;
    if (local.grown && core::order::same_bits(local.active.scale(), scale)) {
      return local.active;
    }
    local.grown = true;
    local.active.grow_to(scale);
    const auto active = local.index.active(scale);
    for (; local.joined < active.size(); ++local.joined) {
      const std::uint64_t a = local.parts.find(active[local.joined].i);
      const std::uint64_t c = local.parts.find(active[local.joined].j);
      if (a != c) {
        local.parts.unite(a, c);
      }
    }
    // Each component of the block's active graph from its entry.
    const auto& vertices = vertices_[b];
    std::vector<std::uint32_t> roots;
    std::vector<bool> rooted(local.graph.n, false);
    for (std::uint64_t v = 0; v < local.graph.n; ++v) {
      const std::uint64_t part = local.parts.find(v);
      if (!rooted[part]) {
        rooted[part] = true;
        const std::uint64_t root = lowest_[reached_.find(vertices[v])];
        roots.push_back(static_cast<std::uint32_t>(local_id(vertices, entry(b, root))));
      }
    }
    local.active.root_at(std::move(roots));
    return local.active;
  }

  factorization::decomposition::Decomposition split_;
  std::vector<std::uint64_t> edge_block_;
  std::vector<std::vector<std::uint64_t>> vertices_;
  std::vector<std::uint64_t> vertex_block_;
  std::vector<std::uint64_t> joint_of_;
  std::vector<std::uint64_t> joint_vertex_;
  std::vector<std::uint64_t> enter_;
  std::vector<std::uint64_t> leave_;
  std::vector<std::uint64_t> parent_;
  std::vector<std::vector<std::uint64_t>> children_;
  std::vector<std::uint64_t> order_;
  std::uint64_t joined_ = 0;
  engine::union_find::UnionFind reached_;
  std::vector<std::uint64_t> lowest_;
  std::map<std::uint64_t, Local> local_;
};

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
    // The block road keeps the graph's edges with their blocks and a few
    // words per vertex.
    if (auto room = core::memory::check_allocation(
            graph.edge_count(), sizeof(distances::Triplet) + 3 * sizeof(std::uint64_t),
            "program block edges");
        !room) {
      return fail(std::move(room.error()));
    }
    if (auto room = core::memory::check_allocation(graph.n, 8 * sizeof(std::uint64_t),
                                                   "program block vertices");
        !room) {
      return fail(std::move(room.error()));
    }
    BlockRoad blocks(graph);
    // The whole graph's road, made when a group first needs it.
    std::optional<classes::ScaleIndex> index;
    std::optional<classes::ActiveGraph> active;
    for (const std::uint64_t g : by_scale) {
      core::cancel::poll();
      if (failure && failure->first < g) {
        continue;
      }
      auto space = [&]() -> Result<classes::PersistentClassSpace> {
        if (auto basis = blocks.basis(groups[g], modulus)) {
          if (!*basis) {
            return fail(std::move(basis->error()));
          }
          return space_of(groups[g], modulus, std::move(**basis));
        }
        if (!active) {
          index.emplace(graph);
          active.emplace(*index, std::numeric_limits<double>::infinity());
        }
        const double scale = scale_of(g);
        if (!core::order::same_bits(scale, active->scale())) {
          active->grow_to(scale);
        }
        return merged_space(*active, modulus, groups[g]);
      }();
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
      // A class whose death moved below one of its terms' weights (or whose
      // cocycle stops being closed or nonzero at the new scale) keeps its
      // pairs but not its representative: the spaces are found again, not
      // refused.
      if (!classes::validation::validate_h1_cocycle(local_graph, cocycle)) {
        return NotReusable{};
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
