#include "cohomology/complex.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include "bytes/digest.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "zp/basis.hpp"

namespace kyven::cohomology::complex {

using model::CochainTerm;
using model::CohomologyClass;
using model::Entry;
using model::Vertex;

namespace {

// Simplices walked between two polls of the call's cancellation
// (core/cancel.hpp).
constexpr std::uint64_t poll_simplices = 1024;

// Faces of the simplices of one list, found by their first vertex (an offset
// table over the vertices) and then by binary search among the simplices
// that start with it: one short search per face lookup.
class FaceIndex {
 public:
  FaceIndex(const SimplexList& list, std::uint64_t vertex_count)
      : list_(list), first_(vertex_count + 1, 0) {
    for (std::uint64_t t = 0; t < list.size(); ++t) {
      const std::uint64_t v = list[t][0];
      if (v < vertex_count) {
        ++first_[v + 1];
      }
    }
    for (std::uint64_t v = 0; v < vertex_count; ++v) {
      first_[v + 1] += first_[v];
    }
  }

  std::optional<std::uint64_t> find(std::span<const Vertex> face) const {
    const std::uint64_t width = list_.width();
    if (face.size() != width || face[0] >= first_.size() - 1) {
      return std::nullopt;
    }
    // The simplices in the range share the first vertex: compare the rest
    // in place, vertex by vertex.
    const Vertex* const simplices = list_.vertices().data();
    const auto rest_less = [&](std::uint64_t at) {
      const Vertex* simplex = simplices + at * width;
      for (std::uint64_t k = 1; k < width; ++k) {
        if (simplex[k] != face[k]) {
          return simplex[k] < face[k];
        }
      }
      return false;
    };
    std::uint64_t low = first_[face[0]];
    std::uint64_t high = first_[face[0] + 1];
    const std::uint64_t end = high;
    while (low < high) {
      const std::uint64_t middle = low + (high - low) / 2;
      if (rest_less(middle)) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low < end && std::equal(face.begin(), face.end(), simplices + low * width)) {
      return low;
    }
    return std::nullopt;
  }

  // The face of the simplex without its vertex at position skip; scratch
  // holds the face while it is searched.
  std::optional<std::uint64_t> face(std::span<const Vertex> simplex, std::uint64_t skip,
                                    std::vector<Vertex>& scratch) {
    if (skip + 1 == simplex.size()) {
      return find_prefix(simplex);
    }
    scratch.clear();
    for (std::uint64_t k = 0; k < simplex.size(); ++k) {
      if (k != skip) {
        scratch.push_back(simplex[k]);
      }
    }
    return find(scratch);
  }

  // The face without the simplex's last vertex. Simplices in canonical order
  // come in runs that share it, so the last answer is kept.
  std::optional<std::uint64_t> find_prefix(std::span<const Vertex> simplex) {
    const auto prefix = simplex.first(simplex.size() - 1);
    if (!prefix_known_ || !std::ranges::equal(prefix, prefix_)) {
      prefix_.assign(prefix.begin(), prefix.end());
      prefix_position_ = find(prefix);
      prefix_known_ = true;
    }
    return prefix_position_;
  }

 private:
  const SimplexList& list_;
  std::vector<std::uint64_t> first_;
  std::vector<Vertex> prefix_;
  std::optional<std::uint64_t> prefix_position_;
  bool prefix_known_ = false;
};

// The adjacency of the edges in compressed rows, each row sorted and without
// repeats.
struct Adjacency {
  std::vector<std::uint64_t> offsets;
  std::vector<Vertex> neighbors;

  std::span<const Vertex> row(std::uint64_t v) const {
    return {neighbors.data() + offsets[v], neighbors.data() + offsets[v + 1]};
  }
};

// The adjacency of `count` edges, edge(e) giving the ends of the e-th.
template <class EdgeAt>
Adjacency adjacency_of(std::uint64_t n, std::uint64_t count, EdgeAt&& edge) {
  Adjacency result;
  result.offsets.assign(n + 1, 0);
  for (std::uint64_t e = 0; e < count; ++e) {
    const auto [u, v] = edge(e);
    ++result.offsets[u + 1];
    ++result.offsets[v + 1];
  }
  for (std::uint64_t v = 0; v < n; ++v) {
    result.offsets[v + 1] += result.offsets[v];
  }
  result.neighbors.resize(result.offsets[n]);
  std::vector<std::uint64_t> cursor(result.offsets.begin(), result.offsets.end() - 1);
  for (std::uint64_t e = 0; e < count; ++e) {
    const auto [u, v] = edge(e);
    result.neighbors[cursor[u]++] = static_cast<Vertex>(v);
    result.neighbors[cursor[v]++] = static_cast<Vertex>(u);
  }
  // Sort every row and squeeze out repeated edges in place.
  std::uint64_t write = 0;
  for (std::uint64_t v = 0; v < n; ++v) {
    const auto begin = result.neighbors.begin() + static_cast<std::ptrdiff_t>(result.offsets[v]);
    const auto end = result.neighbors.begin() + static_cast<std::ptrdiff_t>(result.offsets[v + 1]);
    std::sort(begin, end);
    const auto unique_end = std::unique(begin, end);
    result.offsets[v] = write;
    for (auto at = begin; at != unique_end; ++at) {
      result.neighbors[write++] = *at;
    }
  }
  result.offsets[n] = write;
  result.neighbors.resize(write);
  return result;
}

Adjacency adjacency(std::uint64_t n, std::span<const graph::Edge> edges) {
  return adjacency_of(n, edges.size(), [&](std::uint64_t e) {
    const auto& [u, v] = edges[e];
    return std::pair<std::uint64_t, std::uint64_t>(u, v);
  });
}

Adjacency adjacency(std::uint64_t n, const SimplexList& edges) {
  return adjacency_of(n, edges.size(), [&](std::uint64_t e) {
    const auto edge = edges[e];
    return std::pair<std::uint64_t, std::uint64_t>(edge[0], edge[1]);
  });
}

// The equations a cocycle basis needs. The cofaces that start with one
// vertex a come together, and among their other vertices one, r, is chosen
// (the one met most often). A coface a + s with r outside s and joined to
// every vertex of s is a face of the simplex a + r + s, whose boundary's
// boundary is 0: its equation is a combination of those of r + s (which
// starts above a, so it is decided before) and of the cofaces a + r + (s
// without one vertex), which hold r and are kept. Leaving it out keeps the
// span of the equations, and so their reduced basis and null space; on a
// dense graph most equations go this way.
class ConeFilter {
 public:
  ConeFilter(const Adjacency& adjacency, std::uint64_t vertex_count)
      : adjacency_(&adjacency), seen_(vertex_count, 0), mark_(vertex_count, 0) {}

  // Chooses the apex for the cofaces [begin, end), which share their first
  // vertex.
  void start_run(const SimplexList& cofaces, std::uint64_t begin, std::uint64_t end) {
    ++stamp_;
    touched_.clear();
    for (std::uint64_t t = begin; t < end; ++t) {
      const auto coface = cofaces[t];
      for (std::uint64_t k = 1; k < coface.size(); ++k) {
        const Vertex v = coface[k];
        if (seen_[v] == 0) {
          touched_.push_back(v);
        }
        ++seen_[v];
      }
    }
    apex_ = none;
    std::uint64_t best = 0;
    for (const Vertex v : touched_) {
      if (seen_[v] > best || (seen_[v] == best && v < apex_)) {
        best = seen_[v];
        apex_ = v;
      }
      seen_[v] = 0;
    }
    if (apex_ != none) {
      for (std::uint64_t k = adjacency_->offsets[apex_]; k < adjacency_->offsets[apex_ + 1]; ++k) {
        mark_[adjacency_->neighbors[k]] = stamp_;
      }
    }
  }

  // Whether the coface's equation is spanned by the others (see above).
  bool spanned(std::span<const Vertex> coface) const {
    if (apex_ == none) {
      return false;
    }
    for (std::uint64_t k = 1; k < coface.size(); ++k) {
      if (mark_[coface[k]] != stamp_) {
        return false;
      }
    }
    return true;
  }

 private:
  static constexpr Vertex none = std::numeric_limits<Vertex>::max();

  const Adjacency* adjacency_;
  std::vector<std::uint32_t> seen_;
  // A run's stamp at the apex's neighbours; one run per vertex at most, so
  // 32 bits never wrap.
  std::vector<std::uint32_t> mark_;
  std::vector<Vertex> touched_;
  std::uint32_t stamp_ = 0;
  Vertex apex_ = none;
};

// Cofaces that one piece of a parallel elimination turns into equations at a
// time, at most.
constexpr std::uint64_t equation_piece = 1 << 16;

// The equations of a range of cofaces made on a pool, kept in the order they
// were made.
struct EquationBuffer {
  std::vector<Entry> entries;
  std::vector<std::uint64_t> ends;
  Result<void> made;
};

// The equations of the cofaces [begin, end), from the last to the first;
// runs of cofaces that share their first vertex lie wholly inside the range.
Result<void> equations_in(const SimplexList& cofaces, FaceIndex& index, std::uint64_t begin,
                          std::uint64_t end, std::uint64_t p,
                          absl::FunctionRef<void(std::span<const Entry>)> row,
                          absl::FunctionRef<void(std::uint64_t, std::uint64_t)> run,
                          absl::FunctionRef<bool(std::span<const Vertex>)> wanted) {
  std::vector<Vertex> face;
  std::vector<Entry> entries;
  std::uint64_t run_begin = end;
  for (std::uint64_t t = end; t-- > begin;) {
    if (t % poll_simplices == 0) {
      if (auto stopped = core::cancel::check(); !stopped) {
        return stopped;
      }
    }
    const auto coface = cofaces[t];
    if (t < run_begin) {
      // A new run of cofaces sharing their first vertex: [run_begin, t].
      const std::uint64_t run_end = t + 1;
      run_begin = t;
      while (run_begin > begin && cofaces[run_begin - 1][0] == coface[0]) {
        --run_begin;
      }
      run(run_begin, run_end);
    }
    if (!wanted(coface)) {
      continue;
    }
    entries.clear();
    for (std::uint64_t e = 0; e < coface.size(); ++e) {
      const auto position = index.face(coface, e, face);
      if (!position) {
        return fail(Error::invalid_input("cohomology coboundary omits a face"));
      }
      entries.push_back(Entry{*position, static_cast<std::uint32_t>(e % 2 == 0 ? 1 : p - 1)});
    }
    // Dropping a later vertex gives an earlier face, so the faces came in
    // decreasing index.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.index < b.index; });
    row(entries);
  }
  return {};
}

// The cocycles that vanish on the columns `dropped` marks: the null space of
// the coboundary equations with those columns left out, less the unit vector
// of each dropped column (which no equation then holds), eliminated row by
// row as they are made so that the equations are never held at once. A
// cocycle vanishing there is one of the restricted null space and back, so
// the span is exactly theirs; and since leaving columns out is linear, the
// equations the cone filter drops stay spanned by the kept ones. On a pool
// the equations of consecutive runs are made side by side, a window at a
// time, and eliminated in the order the calling thread alone would make
// them: the same basis.
class RestrictedEquations {
 public:
  RestrictedEquations(std::uint64_t p, std::uint64_t columns,
                      const std::vector<std::uint8_t>& dropped)
      : builder_(p, columns), dropped_(dropped) {}

  void add(std::span<const Entry> row) {
    kept_.clear();
    for (const Entry& entry : row) {
      if (dropped_[entry.index] == 0) {
        kept_.push_back(entry);
      }
    }
    if (!kept_.empty()) {
      builder_.add(kept_);
    }
  }

  std::vector<SparseVector> cocycles(std::uint64_t columns, std::uint64_t p) && {
    std::vector<SparseVector> solutions =
        zp::nullspace_of_reduced(std::move(builder_).finish(), columns, p);
    std::erase_if(solutions, [&](const SparseVector& solution) {
      return solution.size() == 1 && dropped_[solution.pivot()] != 0;
    });
    return solutions;
  }

 private:
  zp::EchelonBasisBuilder builder_;
  const std::vector<std::uint8_t>& dropped_;
  std::vector<Entry> kept_;
};

Result<std::vector<SparseVector>> cocycle_basis(const SimplexList& cofaces,
                                                const SimplexList& simplices,
                                                const SimplexList& edges,
                                                std::uint64_t vertex_count, std::uint64_t p,
                                                const std::vector<std::uint8_t>& dropped,
                                                core::pool::WorkerPool* pool) {
  RestrictedEquations equations(p, simplices.size(), dropped);
  const Adjacency neighbours = adjacency(vertex_count, edges);
  const std::uint64_t threads = pool != nullptr ? pool->threads() : 1;
  if (threads < 2 || cofaces.size() < 2 * equation_piece) {
    ConeFilter filter(neighbours, vertex_count);
    auto made = coboundary_equations(
        cofaces, simplices, vertex_count, p,
        [&](std::span<const Entry> row) { equations.add(row); },
        [&](std::uint64_t begin, std::uint64_t end) { filter.start_run(cofaces, begin, end); },
        [&](std::span<const Vertex> coface) { return !filter.spanned(coface); });
    if (!made) {
      return fail(made.error());
    }
    return std::move(equations).cocycles(simplices.size(), p);
  }

  // Where runs of cofaces sharing their first vertex start, ascending: each
  // found by bisection, since the cofaces ascend by their first vertex.
  std::vector<std::uint64_t> starts;
  for (std::uint64_t t = 0; t < cofaces.size();) {
    starts.push_back(t);
    const Vertex first = cofaces[t][0];
    std::uint64_t low = t + 1;
    std::uint64_t high = cofaces.size();
    while (low < high) {
      const std::uint64_t middle = low + (high - low) / 2;
      if (cofaces[middle][0] == first) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    t = low;
  }
  starts.push_back(cofaces.size());
  const std::uint64_t slots = std::min<std::uint64_t>(threads, 16);
  std::vector<ConeFilter> filters(slots, ConeFilter(neighbours, vertex_count));
  const FaceIndex index(simplices, vertex_count);
  std::vector<FaceIndex> indexes(slots, index);
  std::vector<EquationBuffer> buffers(slots);
  // Windows from the last run down: each cut into `slots` pieces of whole
  // runs of about equation_piece cofaces.
  std::uint64_t run = starts.size() - 1;
  while (run > 0) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    while (ranges.size() < slots && run > 0) {
      const std::uint64_t end = starts[run];
      std::uint64_t first = run - 1;
      while (first > 0 && end - starts[first] < equation_piece) {
        --first;
      }
      ranges.emplace_back(starts[first], end);
      run = first;
    }
    pool->for_each_task(ranges.size(), [&](std::uint64_t k) {
      EquationBuffer& buffer = buffers[k];
      buffer.entries.clear();
      buffer.ends.clear();
      ConeFilter& filter = filters[k];
      buffer.made = equations_in(
          cofaces, indexes[k], ranges[k].first, ranges[k].second, p,
          [&](std::span<const Entry> row) {
            buffer.entries.insert(buffer.entries.end(), row.begin(), row.end());
            buffer.ends.push_back(buffer.entries.size());
          },
          [&](std::uint64_t begin, std::uint64_t end) { filter.start_run(cofaces, begin, end); },
          [&](std::span<const Vertex> coface) { return !filter.spanned(coface); });
    });
    // The ranges descend, as the calling thread alone makes the equations.
    for (std::uint64_t k = 0; k < ranges.size(); ++k) {
      if (!buffers[k].made) {
        return fail(buffers[k].made.error());
      }
      std::uint64_t from = 0;
      for (const std::uint64_t end : buffers[k].ends) {
        equations.add(std::span<const Entry>(buffers[k].entries.data() + from, end - from));
        from = end;
      }
    }
  }
  return std::move(equations).cocycles(simplices.size(), p);
}

// The reduced basis of the 1-coboundaries read off a spanning forest, when
// the complex's vertex list is the vertices 0..n-1 in order and its edges lie
// among them (otherwise nothing, and the faces are looked up as in every
// dimension). The pivots are the edges a forest grown in edge order takes:
// an edge is a pivot exactly when it joins two of the components of the
// edges before it. The vector of a forest edge e is then the cut that
// removing e makes in its tree, scaled to 1 at e: it holds no other forest
// edge, and every other edge across the cut closes a cycle through e after
// it, so e is its smallest index. Each non-forest edge is appended to the
// cuts of the tree path between its ends, in increasing edge order, so
// every vector is made in order and the work is the basis's size.
std::optional<std::vector<SparseVector>> edge_coboundary_basis(const SimplexList& vertices,
                                                               const SimplexList& edges,
                                                               std::uint64_t vertex_count,
                                                               std::uint64_t p) {
  if (vertices.size() != vertex_count) {
    return std::nullopt;
  }
  for (std::uint64_t v = 0; v < vertex_count; ++v) {
    if (vertices[v][0] != v) {
      return std::nullopt;
    }
  }
  const std::uint64_t m = edges.size();
  for (std::uint64_t t = 0; t < m; ++t) {
    const auto edge = edges[t];
    if (edge[0] >= edge[1] || edge[1] >= vertex_count) {
      return std::nullopt;
    }
  }
  // The forest grown in edge order, by joining components (path halving).
  std::vector<std::uint64_t> component(vertex_count);
  for (std::uint64_t v = 0; v < vertex_count; ++v) {
    component[v] = v;
  }
  auto root = [&](std::uint64_t v) {
    while (component[v] != v) {
      component[v] = component[component[v]];
      v = component[v];
    }
    return v;
  };
  constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> row_of(m, none);
  std::vector<SparseVector> rows;
  std::vector<std::uint64_t> forest_edges;
  Adjacency forest;
  {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> taken;
    for (std::uint64_t t = 0; t < m; ++t) {
      if (t % poll_simplices == 0) {
        core::cancel::poll();
      }
      const auto edge = edges[t];
      const std::uint64_t a = root(edge[0]);
      const std::uint64_t b = root(edge[1]);
      if (a != b) {
        component[a] = b;
        row_of[t] = rows.size();
        rows.emplace_back();
        forest_edges.push_back(t);
        taken.emplace_back(edge[0], edge[1]);
      }
    }
    forest = adjacency_of(vertex_count, taken.size(), [&](std::uint64_t e) { return taken[e]; });
  }
  // Each tree rooted at its smallest vertex: the parent, the edge to it and
  // the depth of every vertex.
  std::vector<std::uint64_t> parent(vertex_count, none);
  std::vector<std::uint64_t> parent_edge(vertex_count, none);
  std::vector<std::uint64_t> depth(vertex_count, 0);
  {
    std::vector<std::uint64_t> queue;
    std::vector<std::uint8_t> reached(vertex_count, 0);
    for (std::uint64_t start = 0; start < vertex_count; ++start) {
      if (reached[start] != 0) {
        continue;
      }
      reached[start] = 1;
      queue.assign(1, start);
      for (std::uint64_t at = 0; at < queue.size(); ++at) {
        const std::uint64_t v = queue[at];
        for (const Vertex w : forest.row(v)) {
          if (reached[w] == 0) {
            reached[w] = 1;
            parent[w] = v;
            depth[w] = depth[v] + 1;
            queue.push_back(w);
          }
        }
      }
    }
    for (std::uint64_t t = 0; t < m; ++t) {
      if (row_of[t] != none) {
        const auto edge = edges[t];
        const std::uint64_t child = parent[edge[1]] == edge[0] ? edge[1] : edge[0];
        parent_edge[child] = t;
      }
    }
  }
  const auto minus_one = static_cast<std::uint32_t>(p - 1);
  // Walked twice: once to size every vector, once to fill it.
  auto across_cuts = [&](auto&& visit) {
    for (std::uint64_t g = 0; g < m; ++g) {
      if (g % poll_simplices == 0) {
        core::cancel::poll();
      }
      if (row_of[g] != none) {
        continue;
      }
      const auto edge = edges[g];
      // The cut of a forest edge is the side of its larger end: an edge g =
      // (u, v) across it counts 1 when v lies on that side and p - 1 when u
      // does. Below the path's top, u lies under the tree edges climbed from
      // u and v under those climbed from v.
      std::uint64_t u = edge[0];
      std::uint64_t v = edge[1];
      while (u != v) {
        if (depth[u] >= depth[v]) {
          const std::uint64_t e = parent_edge[u];
          visit(row_of[e], g, edges[e][0] == u ? 1 : minus_one);
          u = parent[u];
        } else {
          const std::uint64_t e = parent_edge[v];
          visit(row_of[e], g, edges[e][1] == v ? 1 : minus_one);
          v = parent[v];
        }
      }
    }
  };
  std::vector<std::uint64_t> sizes(rows.size(), 1);
  across_cuts([&](std::uint64_t row, std::uint64_t, std::uint32_t) { ++sizes[row]; });
  for (std::uint64_t r = 0; r < rows.size(); ++r) {
    rows[r].raw_entries().reserve(sizes[r]);
    rows[r].push_back(forest_edges[r], 1);
  }
  across_cuts([&](std::uint64_t row, std::uint64_t g, std::uint32_t coefficient) {
    rows[row].push_back(g, coefficient);
  });
  return rows;
}

// Parents below this many are extended on the calling thread.
constexpr std::uint64_t grow_piece = 1 << 12;

// The cliques of one dimension grown from those one below, a range of
// parents at a time. The count of the whole dimension is shared by the
// ranges, so that a dimension over the limit stops every range soon after.
class CliqueGrowth {
 public:
  CliqueGrowth(const Adjacency& adjacent, const SimplexList& parents, std::uint64_t k,
               std::uint64_t limit)
      : adjacent_(adjacent), parents_(parents), k_(k), limit_(limit) {}

  // Appends the extensions of the parents [begin, end) to grown, in order.
  // False once the dimension is over its limit; polls the call's
  // cancellation as a Result when `checked`, else by raising it. The lists
  // grow through the memory gate, whose refusal is raised.
  Result<bool> extend(std::uint64_t begin, std::uint64_t end, SimplexList& grown, bool checked) {
    const std::uint64_t k = k_;
    for (std::uint64_t s = begin; s < end; ++s) {
      if ((s - begin) % poll_simplices == 0) {
        if (!within()) {
          return false;
        }
        if (checked) {
          if (auto stopped = core::cancel::check(); !stopped) {
            return fail(std::move(stopped.error()));
          }
        } else {
          core::cancel::poll();
        }
        // The pieces of one dimension grow side by side: the memory they
        // take together is watched.
        headroom_.check("cohomology simplex", grown.size());
      }
      const auto parent = parents_[s];
      const Vertex last = parent[k - 1];
      const auto candidates = adjacent_.row(last);
      // The first vertex's row is walked along with the candidates (both
      // ascend); the others are searched.
      const auto first_row = adjacent_.row(parent[0]);
      auto first_at = k > 1 ? std::upper_bound(first_row.begin(), first_row.end(), last)
                            : first_row.end();
      std::uint64_t added = 0;
      for (auto w = std::upper_bound(candidates.begin(), candidates.end(), last);
           w != candidates.end(); ++w) {
        bool joined = true;
        if (k > 1) {
          while (first_at != first_row.end() && *first_at < *w) {
            ++first_at;
          }
          if (first_at == first_row.end()) {
            break;
          }
          joined = *first_at == *w;
        }
        for (std::uint64_t i = 1; i + 1 < k && joined; ++i) {
          const auto row = adjacent_.row(parent[i]);
          joined = std::binary_search(row.begin(), row.end(), *w);
        }
        if (!joined) {
          continue;
        }
        grown.make_room(1, "cohomology simplices");
        grown.push_back(parent, *w);
        if (++added + counted_.load(std::memory_order_relaxed) > limit_) {
          counted_.fetch_add(added, std::memory_order_relaxed);
          return false;
        }
      }
      if (added != 0) {
        counted_.fetch_add(added, std::memory_order_relaxed);
      }
    }
    return within();
  }

  bool within() const { return counted_.load(std::memory_order_relaxed) <= limit_; }

 private:
  const Adjacency& adjacent_;
  const SimplexList& parents_;
  std::uint64_t k_;
  std::uint64_t limit_;
  std::atomic<std::uint64_t> counted_{0};
  const core::memory::Headroom headroom_;
};

}  // namespace

Result<ActiveComplex> ActiveComplex::build(std::uint64_t n, std::uint64_t dimension,
                                           std::span<const graph::Edge> edges,
                                           const CohomologyLimits& limits,
                                           core::pool::WorkerPool* pool) {
  // A vertex list beyond 32-bit ids would not fit the lists either.
  if (n > limits.max_simplices || n > std::numeric_limits<Vertex>::max()) {
    return fail(Error::invalid_input("cohomology vertex simplex count exceeds its limit"));
  }
  for (const auto& [u, v] : edges) {
    if (u >= n || v >= n) {
      return fail(Error::invalid_input("cohomology edge ({}, {}) lies outside {} vertices", u, v, n));
    }
  }
  // The adjacency (offsets, a cursor per vertex and both ends of every edge)
  // and the vertex list.
  if (auto room = core::memory::check_allocation(
          core::checked::saturating_add(3 * n, 2 * static_cast<std::uint64_t>(edges.size())),
          sizeof(std::uint64_t), "cohomology adjacency");
      !room) {
    return fail(std::move(room.error()));
  }
  const Adjacency adjacent = adjacency(n, edges);

  ActiveComplex complex;
  SimplexList vertices(1);
  vertices.reserve(n);
  for (std::uint64_t v = 0; v < n; ++v) {
    const Vertex simplex[1] = {static_cast<Vertex>(v)};
    vertices.push_back(simplex);
  }
  complex.simplices.push_back(std::move(vertices));

  // Each clique comes once, from its prefix without its largest vertex;
  // parents in canonical order with their extensions in increasing last
  // vertex keep every dimension in canonical order without a sort. On a
  // pool the parents are cut into consecutive pieces extended side by side
  // and joined in order: the same list.
  const std::uint64_t threads = pool != nullptr ? pool->threads() : 1;
  for (std::uint64_t k = 1; k <= dimension + 1; ++k) {
    const SimplexList& parents = complex.simplices[k - 1];
    CliqueGrowth growth(adjacent, parents, k, limits.max_simplices);
    const std::uint64_t pieces =
        threads > 1 && parents.size() >= grow_piece ? std::min(threads * 8, parents.size() / (grow_piece / 8)) : 1;
    std::vector<SimplexList> grown(pieces, SimplexList(k + 1));
    bool within = true;
    if (pieces == 1) {
      auto extended = growth.extend(0, parents.size(), grown[0], true);
      if (!extended) {
        return fail(std::move(extended.error()));
      }
      within = *extended;
    } else {
      pool->for_each_task(pieces, [&](std::uint64_t piece) {
        (void)growth.extend(parents.size() * piece / pieces, parents.size() * (piece + 1) / pieces,
                            grown[piece], false);
      });
      within = growth.within();
    }
    if (!within) {
      return fail(Error::invalid_input("dimension {} cohomology simplex count exceeds the limit {}",
                                       k, limits.max_simplices));
    }
    if (pieces == 1) {
      complex.simplices.push_back(std::move(grown[0]));
      continue;
    }
    // Joined into a list of the exact size, each piece freed once copied.
    std::uint64_t total = 0;
    for (const SimplexList& piece : grown) {
      total += piece.size();
    }
    if (auto room = core::memory::check_allocation(total, (k + 1) * sizeof(model::Vertex),
                                                   "cohomology simplices");
        !room) {
      return fail(std::move(room.error()));
    }
    SimplexList joined(k + 1);
    joined.reserve(total);
    for (SimplexList& piece : grown) {
      joined.append(piece);
      piece = SimplexList(k + 1);
    }
    complex.simplices.push_back(std::move(joined));
  }
  return complex;
}

Result<void> coboundary_equations(const SimplexList& cofaces, const SimplexList& faces,
                                  std::uint64_t vertex_count, std::uint64_t p,
                                  absl::FunctionRef<void(std::span<const Entry>)> row) {
  return coboundary_equations(
      cofaces, faces, vertex_count, p, row, [](std::uint64_t, std::uint64_t) {},
      [](std::span<const Vertex>) { return true; });
}

Result<void> coboundary_equations(const SimplexList& cofaces, const SimplexList& faces,
                                  std::uint64_t vertex_count, std::uint64_t p,
                                  absl::FunctionRef<void(std::span<const Entry>)> row,
                                  absl::FunctionRef<void(std::uint64_t, std::uint64_t)> run,
                                  absl::FunctionRef<bool(std::span<const Vertex>)> wanted) {
  FaceIndex index(faces, vertex_count);
  return equations_in(cofaces, index, 0, cofaces.size(), p, row, run, wanted);
}

Result<std::vector<SparseVector>> coboundary_image(const SimplexList& simplices,
                                                   const SimplexList& faces,
                                                   std::uint64_t vertex_count, std::uint64_t p) {
  FaceIndex index(faces, vertex_count);
  std::vector<SparseVector> coboundaries(faces.size());
  std::vector<Vertex> face;
  for (std::uint64_t t = 0; t < simplices.size(); ++t) {
    if (t % poll_simplices == 0) {
      if (auto stopped = core::cancel::check(); !stopped) {
        return fail(std::move(stopped.error()));
      }
    }
    const auto simplex = simplices[t];
    for (std::uint64_t i = 0; i < simplex.size(); ++i) {
      const auto position = index.face(simplex, i, face);
      if (!position) {
        return fail(Error::invalid_input("cohomology boundary omits a face"));
      }
      coboundaries[*position].push_back(t, static_cast<std::uint32_t>(i % 2 == 0 ? 1 : p - 1));
    }
  }
  return coboundaries;
}

Result<CohomologySpace> space_from_complex(ActiveComplex complex, std::uint64_t vertex_count,
                                           std::uint64_t dimension, std::uint32_t modulus,
                                           const bytes::Digest& active_graph_digest, double scale,
                                           const CohomologyLimits& limits,
                                           core::pool::WorkerPool* pool) {
  const std::uint64_t d = dimension;
  const std::uint64_t p = modulus;
  auto& lists = complex.simplices;
  bool shaped = lists.size() >= 2 && lists.size() - 2 == d;
  for (std::uint64_t k = 0; shaped && k < lists.size(); ++k) {
    shaped = lists[k].width() == k + 1;
  }
  if (!shaped) {
    return fail(Error::invalid_input("cohomology complex does not hold dimensions 0 to {}",
                                     core::checked::saturating_add(d, 1)));
  }

  const auto on_simplices = core::checked::mul(d + 1, lists[d].size());
  const auto on_cofaces = core::checked::mul(d + 2, lists[d + 1].size());
  const auto incidences =
      on_simplices && on_cofaces ? core::checked::add(*on_simplices, *on_cofaces) : std::nullopt;
  if (!incidences) {
    return fail(Error::invalid_input("cohomology incidence count overflows"));
  }
  if (*incidences > limits.max_incidences) {
    return fail(Error::invalid_input("cohomology incidence count exceeds the limit {}",
                                     limits.max_incidences));
  }

  std::vector<std::uint64_t> simplex_counts;
  for (const SimplexList& list : lists) {
    simplex_counts.push_back(list.size());
  }

  // The coboundaries, then the cocycles that vanish at their pivots (their
  // equations made on the pool when there is one). The coboundaries are the
  // kernel of the quotient and restrict to a basis of the coordinates at
  // their pivots, so those cocycles meet each class once: the canonical
  // basis is their reduced basis, found without a cocycle per coboundary.
  std::vector<SparseVector> coboundaries;
  std::vector<std::uint8_t> pivots(lists[d].size(), 0);
  if (d > 0) {
    auto forest_cuts =
        d == 1 ? edge_coboundary_basis(lists[0], lists[1], vertex_count, p) : std::nullopt;
    if (forest_cuts) {
      coboundaries = std::move(*forest_cuts);
    } else {
      auto image = coboundary_image(lists[d], lists[d - 1], vertex_count, p);
      if (!image) {
        // A complex missing faces of both kinds reports the cofaces' first.
        if (auto equations = coboundary_equations(lists[d + 1], lists[d], vertex_count, p,
                                                  [](std::span<const Entry>) {});
            !equations) {
          return fail(equations.error());
        }
        return fail(image.error());
      }
      coboundaries = zp::rref(std::move(*image), p);
    }
    for (const SparseVector& coboundary : coboundaries) {
      pivots[coboundary.pivot()] = 1;
    }
  }
  auto cocycles = cocycle_basis(lists[d + 1], lists[d], lists[1], vertex_count, p, pivots, pool);
  if (!cocycles) {
    return fail(cocycles.error());
  }
  lists[d + 1] = SimplexList(d + 2);
  std::vector<SparseVector> basis = zp::rref(std::move(*cocycles), p);

  CohomologySpace space;
  space.vertex_count = vertex_count;
  space.dimension = d;
  space.scale = scale;
  space.modulus = modulus;
  space.active_graph_digest = active_graph_digest;
  space.simplex_counts = std::move(simplex_counts);
  space.simplices = std::move(lists[d]);

  bytes::DigestBuilder identity("kyven-cohomology-space-v1");
  identity.u64(vertex_count).u64(d).f64(scale).u32(modulus).digest(active_graph_digest);
  identity.u64(basis.size());
  for (const SparseVector& vector : basis) {
    identity.u64(vector.size());
    for (const Entry& entry : vector) {
      identity.u64(d + 1);
      for (std::uint64_t v : space.simplices[entry.index]) {
        identity.u64(v);
      }
      identity.u32(entry.coefficient);
    }
  }
  space.id = std::move(identity).finish();

  space.classes.reserve(basis.size());
  for (std::uint64_t k = 0; k < basis.size(); ++k) {
    CohomologyClass cohomology_class;
    cohomology_class.id = std::move(bytes::DigestBuilder("kyven-cohomology-class-v1")
                                        .digest(space.id)
                                        .u64(k)
                                        .sparse_column(basis[k]))
                              .finish();
    cohomology_class.index = k;
    for (const Entry& entry : basis[k]) {
      const auto simplex = space.simplices[entry.index];
      cohomology_class.terms.push_back(
          CochainTerm{{simplex.begin(), simplex.end()}, entry.coefficient});
    }
    space.classes.push_back(std::move(cohomology_class));
  }
  space.coboundary_basis = std::move(coboundaries);
  space.basis = std::move(basis);
  return space;
}

}  // namespace kyven::cohomology::complex
