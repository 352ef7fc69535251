#include "classes/active_graph.hpp"

#include <algorithm>

#include "bytes/digest.hpp"
#include "bytes/writer.hpp"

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
  upper_start_.assign(n, 0);
  for (std::uint64_t v = 0; v < n; ++v) {
    std::uint64_t lower = 0;
    std::uint64_t degree = 0;
    for (std::uint64_t k = graph.offsets[v]; k < graph.offsets[v + 1]; ++k) {
      if (graph.distances[k] <= scale) {
        ++degree;
        lower += graph.neighbors[k] < v ? 1 : 0;
      }
    }
    offsets_[v + 1] = offsets_[v] + degree;
    upper_start_[v] = offsets_[v] + lower;
  }
  neighbors_.reserve(offsets_[n]);
  distances_.reserve(offsets_[n]);
  for (std::uint64_t k = 0; k < graph.neighbors.size(); ++k) {
    if (graph.distances[k] <= scale) {
      neighbors_.push_back(graph.neighbors[k]);
      distances_.push_back(graph.distances[k]);
    }
  }
}

ActiveGraph::ActiveGraph(const ScaleIndex& index, double scale) { rebind(index, scale); }

void ActiveGraph::rebind(const ScaleIndex& index, double scale) {
  graph_ = &index.graph();
  scale_ = scale;
  forest_built_ = false;
  digest_.reset();
  const std::uint64_t n = graph_->n;
  const auto edges = index.active(scale);
  // Two stable counting sorts put the edges in (j, i) order. Filling the rows
  // in that order writes every vertex's lower neighbours (while its own j
  // comes up, in increasing i) before its upper ones (in increasing j), so
  // every row comes out ascending.
  by_i_.resize(edges.size());
  by_j_.resize(edges.size());
  count_.resize(n + 1);
  auto counting_sort = [&](std::span<const ScaleIndex::Edge> in, std::vector<ScaleIndex::Edge>& out,
                           auto key) {
    std::fill(count_.begin(), count_.end(), 0);
    for (const auto& e : in) {
      ++count_[key(e) + 1];
    }
    for (std::uint64_t v = 0; v < n; ++v) {
      count_[v + 1] += count_[v];
    }
    for (const auto& e : in) {
      out[count_[key(e)]++] = e;
    }
  };
  counting_sort(edges, by_i_, [](const ScaleIndex::Edge& e) { return e.i; });
  counting_sort(by_i_, by_j_, [](const ScaleIndex::Edge& e) { return e.j; });

  // Degrees, split into neighbours below and above each vertex.
  offsets_.assign(n + 1, 0);
  upper_start_.assign(n, 0);
  for (const auto& e : edges) {
    ++offsets_[e.i + 1];
    ++offsets_[e.j + 1];
    ++upper_start_[e.j];
  }
  for (std::uint64_t v = 0; v < n; ++v) {
    offsets_[v + 1] += offsets_[v];
    upper_start_[v] += offsets_[v];
  }
  neighbors_.resize(offsets_[n]);
  distances_.resize(offsets_[n]);
  std::copy(offsets_.begin(), offsets_.end(), count_.begin());
  for (const auto& e : by_j_) {
    neighbors_[count_[e.i]] = e.j;
    distances_[count_[e.i]++] = e.d;
    neighbors_[count_[e.j]] = e.i;
    distances_[count_[e.j]++] = e.d;
  }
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
  for (std::uint64_t root = 0; root < n; ++root) {
    if (forest.parent[root] != unreached) {
      continue;
    }
    forest.parent[root] = static_cast<std::uint32_t>(root);
    // The order list is the search's queue: its unread tail is the front.
    std::uint64_t front = forest.order.size();
    forest.order.push_back(static_cast<std::uint32_t>(root));
    while (front < forest.order.size()) {
      const std::uint32_t w = forest.order[front++];
      for (std::uint64_t k = offsets_[w]; k < offsets_[w + 1]; ++k) {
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

const bytes::Digest& ActiveGraph::digest() {
  if (digest_) {
    return *digest_;
  }
  bytes::DigestBuilder builder("kyven-persistent-class-source-v1");
  builder.u64(graph_->n).f64(scale_).u64(edge_count());
  // The edges are staged in blocks, one hash update per block.
  bytes::ByteWriter block;
  for_each_edge([&](std::uint64_t i, std::uint64_t j, double d) {
    block.u64(i).u64(j).f64(d);
    if (block.size() >= 4096) {
      builder.raw(block.bytes());
      block = bytes::ByteWriter();
    }
  });
  builder.raw(block.bytes());
  digest_ = std::move(builder).finish();
  return *digest_;
}

}  // namespace kyven::classes
