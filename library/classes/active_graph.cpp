#include "classes/active_graph.hpp"

#include <algorithm>
#include <limits>

#include "bytes/digest.hpp"
#include "bytes/staging.hpp"

namespace kyven::classes {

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
  fill_.assign(n, 0);
  lower_.assign(n, 0);
  edges_ = 0;
  room_ = edges;
}

void ActiveGraph::insert(std::uint64_t row, std::uint32_t neighbor, double d) {
  // One step of insertion sort keeps the row ascending.
  std::uint64_t at = offsets_[row] + fill_[row];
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
      const std::uint32_t w = forest.order[front++];
      for (std::uint64_t k = offsets_[w]; k < offsets_[w] + fill_[w]; ++k) {
        const std::uint32_t next = neighbors_[k];
        if (forest.parent[next] == unreached) {
          forest.parent[next] = w;
          forest.order.push_back(next);
        }
      }
    }
  }
  forest_built_ = true;
  return forest_;
}

void ActiveGraph::potentials(const validation::CoefficientMap& map, std::uint64_t p) {
  const Forest& tree = forest();
  const std::uint64_t n = graph_->n;
  // A potential changes only across a forest edge that carries a term: note
  // each such step at the edge's lower end, then add the steps up from the
  // roots.
  potential_.assign(n, 0);
  for (const CocycleTerm& term : map.terms()) {
    if (term.u >= term.v || term.v >= n) {
      continue;
    }
    const auto c = static_cast<std::uint32_t>(term.coefficient % p);
    if (tree.parent[term.v] == term.u) {
      potential_[term.v] = c;
    } else if (tree.parent[term.u] == term.v) {
      potential_[term.u] = c == 0 ? 0 : static_cast<std::uint32_t>(p - c);
    }
  }
  for (const std::uint32_t v : tree.order) {
    const std::uint32_t parent = tree.parent[v];
    if (parent != v) {
      potential_[v] = static_cast<std::uint32_t>((potential_[parent] + potential_[v]) % p);
    }
  }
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
  {
    bytes::StagedDigest edges(builder);
    for_each_edge([&](std::uint64_t i, std::uint64_t j, double d) { edges.u64(i).u64(j).f64(d); });
  }
  digest_ = std::move(builder).finish();
  return *digest_;
}

}  // namespace kyven::classes
