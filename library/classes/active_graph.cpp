#include "classes/active_graph.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "bytes/digest.hpp"
#include "bytes/staging.hpp"

namespace kyven::classes {

namespace {

// An edge as the digest reads it: u, v and the distance's bits, each eight
// bytes big-endian.
constexpr std::uint64_t edge_bytes = 24;

void put_big_endian(std::uint8_t* out, std::uint64_t value) {
  for (int b = 0; b < 8; ++b) {
    out[b] = static_cast<std::uint8_t>(value >> (56 - 8 * b));
  }
}

std::uint64_t get_big_endian(const std::uint8_t* in) {
  std::uint64_t value = 0;
  for (int b = 0; b < 8; ++b) {
    value = value << 8 | in[b];
  }
  return value;
}

// The edge (u, v), u < v, as one key whose order is the canonical edge
// order: vertex ids are 32-bit.
std::uint64_t edge_key(std::uint64_t u, std::uint64_t v) { return u << 32 | v; }

}  // namespace

ScaleIndex::ScaleIndex(const distances::SparseDistanceMatrix& graph) : graph_(&graph) {
  edges_.reserve(graph.edge_count());
  graph.for_each_triplet([&](const distances::Triplet& t) {
    edges_.push_back(
        Edge{static_cast<std::uint32_t>(t.i), static_cast<std::uint32_t>(t.j), t.d});
    return true;
  });
  // Stored distances are never NaN, so the order of doubles is total here.
  std::stable_sort(edges_.begin(), edges_.end(),
                   [](const Edge& a, const Edge& b) { return a.d < b.d; });
}

std::span<const ScaleIndex::Edge> ScaleIndex::active(double scale) const {
  auto end = std::partition_point(edges_.begin(), edges_.end(),
                                  [scale](const Edge& e) { return e.d <= scale; });
  return {edges_.data(), static_cast<std::size_t>(end - edges_.begin())};
}

ActiveGraph::ActiveGraph(const distances::SparseDistanceMatrix& graph, double scale)
    : graph_(&graph), scale_(scale) {
  // Rows filtered in place stay ascending.
  const std::uint64_t n = graph.n;
  offsets_.assign(n + 1, 0);
  fill_.assign(n, 0);
  lower_.assign(n, 0);
  for (std::uint64_t v = 0; v < n; ++v) {
    for (std::uint64_t k = graph.offsets[v]; k < graph.offsets[v + 1]; ++k) {
      if (graph.distances[k] <= scale) {
        ++fill_[v];
        lower_[v] += graph.neighbors[k] < v ? 1 : 0;
      }
    }
    offsets_[v + 1] = offsets_[v] + fill_[v];
  }
  neighbors_.reserve(offsets_[n]);
  distances_.reserve(offsets_[n]);
  for (std::uint64_t k = 0; k < graph.neighbors.size(); ++k) {
    if (graph.distances[k] <= scale) {
      neighbors_.push_back(graph.neighbors[k]);
      distances_.push_back(graph.distances[k]);
    }
  }
  edges_ = offsets_[n] / 2;
}

ActiveGraph::ActiveGraph(const ScaleIndex& index, double largest)
    : graph_(&index.graph()), index_(&index), scale_(-std::numeric_limits<double>::infinity()) {
  make_room(index.active(largest).size());
}

void ActiveGraph::make_room(std::uint64_t edges) {
  const std::uint64_t n = graph_->n;
  offsets_.assign(n + 1, 0);
  for (const auto& e : index_->active(std::numeric_limits<double>::infinity()).first(edges)) {
    ++offsets_[e.i + 1];
    ++offsets_[e.j + 1];
  }
  for (std::uint64_t v = 0; v < n; ++v) {
    offsets_[v + 1] += offsets_[v];
  }
  neighbors_.resize(offsets_[n]);
  distances_.resize(offsets_[n]);
  hashed_bytes_.reserve(edges * edge_bytes);
  fill_.assign(n, 0);
  lower_.assign(n, 0);
  edges_ = 0;
  room_ = edges;
}

void ActiveGraph::insert(std::uint64_t row, std::uint32_t neighbor, double d) {
  // One step of insertion sort keeps the row ascending.
  const std::uint64_t end = offsets_[row] + fill_[row];
  std::uint64_t at = end;
  while (at > offsets_[row] && neighbors_[at - 1] > neighbor) {
    neighbors_[at] = neighbors_[at - 1];
    distances_[at] = distances_[at - 1];
    --at;
  }
  neighbors_[at] = neighbor;
  distances_[at] = d;
  ++fill_[row];
}

void ActiveGraph::grow_to(double scale) {
  // The same scale is the same graph: its forest and digest stay.
  if (std::bit_cast<std::uint64_t>(scale) == std::bit_cast<std::uint64_t>(scale_)) {
    return;
  }
  const auto active = index_->active(scale);
  if (active.size() > room_) {
    make_room(active.size());
  } else if (active.size() < edges_) {
    std::fill(fill_.begin(), fill_.end(), 0);
    std::fill(lower_.begin(), lower_.end(), 0);
    edges_ = 0;
  }
  for (std::uint64_t k = edges_; k < active.size(); ++k) {
    const auto& e = active[k];
    insert(e.i, e.j, e.d);
    insert(e.j, e.i, e.d);
    ++lower_[e.j];
  }
  edges_ = active.size();
  scale_ = scale;
  forest_built_ = false;
  digest_.reset();
}

const ActiveGraph::Forest& ActiveGraph::forest() {
  if (forest_built_) {
    return forest_;
  }
  const std::uint64_t n = graph_->n;
  // Vertex ids fit 32 bits and never reach UINT32_MAX.
  constexpr std::uint32_t unreached = UINT32_MAX;
  Forest& forest = forest_;
  forest.order.clear();
  forest.order.reserve(n);
  forest.parent.assign(n, unreached);
  forest.position.resize(n);
  forest.first_child.resize(n);
  forest.children.resize(n);
  for (std::uint64_t k = 0; k < roots_.size() + n; ++k) {
    const std::uint64_t root = k < roots_.size() ? roots_[k] : k - roots_.size();
    if (root >= n || forest.parent[root] != unreached) {
      continue;
    }
    forest.parent[root] = static_cast<std::uint32_t>(root);
    // The order list is the search's queue: its unread tail is the front.
    std::uint64_t front = forest.order.size();
    forest.order.push_back(static_cast<std::uint32_t>(root));
    while (front < forest.order.size()) {
      forest.position[forest.order[front]] = static_cast<std::uint32_t>(front);
      const std::uint32_t w = forest.order[front++];
      const auto first = static_cast<std::uint32_t>(forest.order.size());
      for (std::uint64_t k = offsets_[w]; k < offsets_[w] + fill_[w]; ++k) {
        const std::uint32_t next = neighbors_[k];
        if (forest.parent[next] == unreached) {
          forest.parent[next] = w;
          forest.order.push_back(next);
        }
      }
      forest.first_child[w] = first;
      forest.children[w] = static_cast<std::uint32_t>(forest.order.size()) - first;
    }
  }
  forest_built_ = true;
  return forest_;
}

bool ActiveGraph::potentials(const validation::CoefficientMap& map, std::uint64_t p) {
  const Forest& tree = forest();
  const std::uint64_t n = graph_->n;
  if (potential_.size() != n) {
    potential_.assign(n, 0);
    marked_.assign(n, 0);
    step_.assign(n, 0);
  }
  clear_touched();
  // A potential changes only across a forest edge that carries a term: note
  // each such step at the edge's lower end.
  seeds_.clear();
  for (const CocycleTerm& term : map.terms()) {
    if (term.u >= term.v || term.v >= n) {
      continue;
    }
    const auto c = static_cast<std::uint32_t>(term.coefficient % p);
    std::uint64_t lower = n;
    std::uint32_t step = 0;
    if (tree.parent[term.v] == term.u) {
      lower = term.v;
      step = c;
    } else if (tree.parent[term.u] == term.v) {
      lower = term.u;
      step = c == 0 ? 0 : static_cast<std::uint32_t>(p - c);
    }
    if (step != 0) {
      step_[lower] = step;
      seeds_.push_back(static_cast<std::uint32_t>(lower));
    }
  }
  // Each step reaches the subtree below it. Taken in search order, a step
  // comes after every step above it, so a subtree not yet visited has
  // potential zero above its top; one already visited holds the step.
  std::sort(seeds_.begin(), seeds_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return tree.position[a] < tree.position[b];
  });
  std::uint64_t degrees = 0;
  for (const std::uint32_t seed : seeds_) {
    if (marked_[seed] != 0) {
      continue;
    }
    std::uint64_t front = touched_.size();
    marked_[seed] = 1;
    potential_[seed] = step_[seed];
    touched_.push_back(seed);
    while (front < touched_.size()) {
      const std::uint32_t w = touched_[front++];
      degrees += fill_[w];
      const std::uint32_t end = tree.first_child[w] + tree.children[w];
      for (std::uint32_t k = tree.first_child[w]; k < end; ++k) {
        const std::uint32_t child = tree.order[k];
        marked_[child] = 1;
        potential_[child] = static_cast<std::uint32_t>((potential_[w] + step_[child]) % p);
        touched_.push_back(child);
      }
    }
  }
  for (const std::uint32_t seed : seeds_) {
    step_[seed] = 0;
  }
  // Read from the touched vertices, an edge costs a search for its term and
  // a place in a sort; read in the walk, a few steps.
  return degrees * 8 <= offsets_[n];
}

void ActiveGraph::clear_touched() {
  for (const std::uint32_t v : touched_) {
    potential_[v] = 0;
    marked_[v] = 0;
  }
  touched_.clear();
}

bool ActiveGraph::is_active(std::uint64_t u, std::uint32_t v) const {
  const auto first = neighbors_.begin() + static_cast<std::ptrdiff_t>(offsets_[u]);
  const auto last = first + static_cast<std::ptrdiff_t>(fill_[u]);
  return std::binary_search(first, last, v);
}

void ActiveGraph::reduce_locally(const validation::CoefficientMap& map, std::uint64_t p) {
  reduced_.clear();
  const auto key = [](std::uint64_t u, std::uint64_t v) { return u << 32 | v; };
  // Every edge at a touched vertex, once: from its lower end when both ends
  // are touched.
  for (const std::uint32_t w : touched_) {
    for (std::uint64_t k = offsets_[w]; k < offsets_[w] + fill_[w]; ++k) {
      const std::uint32_t x = neighbors_[k];
      if (marked_[x] != 0 && x < w) {
        continue;
      }
      const std::uint64_t i = std::min(w, x);
      const std::uint64_t j = std::max(w, x);
      const std::uint64_t c = map.at(i, j) % p;
      const std::uint64_t value = (c + potential_[i] + p - potential_[j]) % p;
      if (value != 0) {
        reduced_.push_back({key(i, j), static_cast<std::uint32_t>(value)});
      }
    }
  }
  // Elsewhere both potentials are zero: the value is the term's own.
  const std::uint64_t n = graph_->n;
  for (const CocycleTerm& term : map.terms()) {
    if (term.u >= term.v || term.v >= n || marked_[term.u] != 0 || marked_[term.v] != 0) {
      continue;
    }
    const std::uint64_t c = term.coefficient % p;
    if (c != 0 && is_active(term.u, static_cast<std::uint32_t>(term.v))) {
      reduced_.push_back({key(term.u, term.v), static_cast<std::uint32_t>(c)});
    }
  }
  std::sort(reduced_.begin(), reduced_.end(),
            [](const ReducedTerm& a, const ReducedTerm& b) { return a.key < b.key; });
}

void ActiveGraph::merge_hashed_bytes() {
  // The active edges are always a prefix of the index: the bytes stay valid
  // for any prefix at least as long, and a shorter one starts over.
  if (hashed_ > edges_) {
    hashed_ = 0;
    hashed_bytes_.clear();
  }
  const auto joining = index_->active(scale_).subspan(hashed_);
  joining_.assign(joining.begin(), joining.end());
  std::sort(joining_.begin(), joining_.end(), [](const ScaleIndex::Edge& a, const ScaleIndex::Edge& b) {
    return edge_key(a.i, a.j) < edge_key(b.i, b.j);
  });
  const auto key_at = [&](std::uint64_t k) {
    const std::uint8_t* bytes = hashed_bytes_.data() + k * edge_bytes;
    return edge_key(get_big_endian(bytes), get_big_endian(bytes + 8));
  };
  // Merged from the back: each joining edge, largest first, moves up the
  // run of held edges above it and takes its place below them.
  std::uint64_t held = hashed_;
  hashed_bytes_.resize((hashed_ + joining_.size()) * edge_bytes);
  for (std::uint64_t t = joining_.size(); t-- > 0;) {
    const ScaleIndex::Edge& e = joining_[t];
    const std::uint64_t key = edge_key(e.i, e.j);
    std::uint64_t below = 0;
    std::uint64_t above = held;
    while (below < above) {
      const std::uint64_t middle = below + (above - below) / 2;
      if (key_at(middle) < key) {
        below = middle + 1;
      } else {
        above = middle;
      }
    }
    std::uint8_t* base = hashed_bytes_.data();
    std::memmove(base + (below + t + 1) * edge_bytes, base + below * edge_bytes,
                 (held - below) * edge_bytes);
    std::uint8_t* bytes = base + (below + t) * edge_bytes;
    put_big_endian(bytes, e.i);
    put_big_endian(bytes + 8, e.j);
    put_big_endian(bytes + 16, std::bit_cast<std::uint64_t>(e.d));
    held = below;
  }
  hashed_ = edges_;
}

void ActiveGraph::root_at(std::vector<std::uint32_t> roots) {
  roots_ = std::move(roots);
  forest_built_ = false;
}

const bytes::Digest& ActiveGraph::digest() {
  if (digest_) {
    return *digest_;
  }
  bytes::DigestBuilder builder("kyven-persistent-class-source-v1");
  builder.u64(graph_->n).f64(scale_).u64(edge_count());
  if (index_ != nullptr) {
    merge_hashed_bytes();
    builder.raw(hashed_bytes_);
  } else {
    bytes::StagedDigest edges(builder);
    for_each_edge(
        [&](std::uint64_t i, std::uint64_t j, double d) { edges.u64(i).u64(j).f64(d); });
  }
  digest_ = std::move(builder).finish();
  return *digest_;
}

}  // namespace kyven::classes
