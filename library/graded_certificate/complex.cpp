/*
 * Holds a filtered complex as one sorted simplex list per dimension, and turns those lists into
 * boundary matrices over Z/p. A graph's cliques are grown one vertex at a time from the dimension
 * below, while an explicit complex is copied; both are then sorted into filtration order and
 * indexed by key. A simplex's place in its list doubles as its row and column number. The lists
 * must therefore stay unchanged once the key index is made, and the same tie-break has to apply in
 * every dimension.
 */
#include "graded_certificate/complex.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <absl/hash/hash.h>
#include <absl/types/span.h>

#include "core/guarded_map.hpp"
#include "core/memory.hpp"
#include "core/order.hpp"
#include "core/stop.hpp"

namespace kyven::graded_certificate {

namespace {

using model::FilteredSimplex;
using model::SimplexKey;

// Both the sort in simplex_rows and the bisection in position use this order; changing it for one
// alone would make look-ups miss.
bool key_less(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// Simplex keys by their vertices, viewed where the complex keeps them. The
// hash is seeded per process, so keys a crafted graph chooses cannot be
// made to collide.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::span<const std::uint64_t> key) const {
    return absl::Hash<absl::Span<const std::uint64_t>>{}(
        absl::Span<const std::uint64_t>(key.data(), key.size()));
  }
};

// Equality is by content, since boundaries looks up a scratch face whose storage differs from that
// of the stored key.
struct KeyEqual {
  using is_transparent = void;
  bool operator()(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) const {
    return std::ranges::equal(a, b);
  }
};

using KeyPositions = core::GuardedMap<std::span<const std::uint64_t>, std::uint64_t, KeyHash, KeyEqual>;

// The weight of the edge u–h: +infinity when the graph does not list it.
double edge_weight(const distances::SparseDistanceMatrix& graph, std::uint64_t u,
                   std::uint64_t h) {
  // The bisection relies on each row listing its neighbours in ascending order, with the distances
  // in the same positions.
  const auto neighbours = graph.row_neighbors(u);
  const auto found = std::lower_bound(neighbours.begin(), neighbours.end(), h);
  if (found == neighbours.end() || *found != h) {
    return std::numeric_limits<double>::infinity();
  }
  return graph.row_distances(u)[static_cast<std::size_t>(found - neighbours.begin())];
}

// The finiteness test is needed even with a threshold of +infinity: a missing edge has weight
// +infinity, which would pass the comparison alone.
bool admitted(double weight, double threshold) {
  return std::isfinite(weight) && weight <= threshold;
}

void sort_dimension(std::vector<FilteredSimplex>& simplices) {
  std::stable_sort(simplices.begin(), simplices.end(), complex::filtered_simplex_order);
}

}  // namespace

namespace complex {

std::uint64_t simplex_limit(const CertificateLimits& limits, std::uint64_t d) {
  switch (d) {
    case 0:
      return limits.max_vertices;
    case 1:
      return limits.max_edges;
    case 2:
      return limits.max_triangles;
    default:
      return limits.max_higher_cells;
  }
}

bool filtered_simplex_order(const FilteredSimplex& a, const FilteredSimplex& b) {
  const int grades = core::order::total_compare(a.grade, b.grade);
  if (grades != 0) {
    return grades < 0;
  }
  return tie_order(a.key, b.key);
}

// For example, [0, 3] precedes [1, 2] because 3 > 2, and [1, 2] precedes [0, 2] because the last
// vertices tie and 1 > 0. Equal keys give false both ways, as a strict order for sorting must.
bool tie_order(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  auto x = a.rbegin();
  auto y = b.rbegin();
  for (; x != a.rend() && y != b.rend(); ++x, ++y) {
    if (*x != *y) {
      return *x > *y;
    }
  }
  // The longer key first.
  return x != a.rend();
}

// With vertices listed as [2], [1], [0], the row for dimension 0 is 2, 1, 0: entry r is the list
// position of the key ranked r.
std::vector<std::vector<std::uint64_t>> simplex_rows(
    const std::vector<std::vector<FilteredSimplex>>& simplices) {
  std::vector<std::vector<std::uint64_t>> rows(simplices.size());
  for (std::size_t d = 0; d < simplices.size(); ++d) {
    const auto& list = simplices[d];
    auto& order = rows[d];
    order.resize(list.size());
    for (std::uint64_t i = 0; i < list.size(); ++i) {
      order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
      return key_less(list[a].key, list[b].key);
    });
  }
  return rows;
}

}  // namespace complex

namespace {

// GradedComplex::build within its stop guard: the simplex lists grow through
// the memory gate.
CertificateResult<GradedComplex> graded_complex_within(const distances::SparseDistanceMatrix& graph,
                                                       std::uint64_t max_dim,
                                                       const CertificateLimits& limits,
                                                       double threshold) {
  GradedComplex complex;
  // One dimension beyond max_dim is kept, because classes of dimension max_dim are ended by
  // simplices of dimension max_dim + 1. The outer vector reaches its full size here, so the
  // references taken to its lists below stay valid.
  complex.simplices.resize(max_dim + 2);
  auto& vertices = complex.simplices[0];
  if (auto room = certificate::check_allocation(graph.n, sizeof(FilteredSimplex),
                                                "graded complex vertices");
      !room) {
    return std::unexpected(std::move(room.error()));
  }
  vertices.reserve(graph.n);
  for (std::uint64_t i = 0; i < graph.n; ++i) {
    vertices.push_back({{i}, 0.0});
  }
  // Equal grades put the larger vertex first, as in every other dimension
  // and in the complex of an explicit flag filtration.
  std::reverse(vertices.begin(), vertices.end());
  for (std::uint64_t d = 1; d <= max_dim + 1; ++d) {
    const std::uint64_t limit = complex::simplex_limit(limits, d);
    const auto& lower = complex.simplices[d - 1];
    auto& list = complex.simplices[d];
    const core::memory::Headroom headroom;
    for (const FilteredSimplex& face : lower) {
      headroom.check("graded complex simplex", list.size());
      // The candidates are the neighbours of the vertex with the shortest
      // row: every other vertex of the face must reach them too.
      std::uint64_t shortest = face.key.front();
      for (const std::uint64_t u : face.key) {
        if (graph.row_neighbors(u).size() < graph.row_neighbors(shortest).size()) {
          shortest = u;
        }
      }
      const auto neighbours = graph.row_neighbors(shortest);
      const auto weights = graph.row_distances(shortest);
      const std::uint64_t last = face.key.back();
      // Starting past the face's last vertex keeps keys strictly increasing and makes each clique
      // once: [0, 1, 2] grows from [0, 1] by adding 2, never from [0, 2] or [1, 2].
      for (std::size_t k = static_cast<std::size_t>(
               std::upper_bound(neighbours.begin(), neighbours.end(), last) - neighbours.begin());
           k < neighbours.size(); ++k) {
        const std::uint64_t h = neighbours[k];
        double grade = face.grade;
        bool clique = true;
        for (const std::uint64_t u : face.key) {
          // The shortest row already holds this weight at k; the other vertices need a bisection,
          // which gives +infinity for a missing edge and so rejects the candidate.
          const double w = u == shortest ? weights[k] : edge_weight(graph, u, h);
          if (!admitted(w, threshold)) {
            clique = false;
            break;
          }
          // The grade ends as the longest edge of the clique. With edges 0-1 at 1, 0-2 at 3 and
          // 1-2 at 2, face [0, 1] has grade 1 and adding vertex 2 gives max(1, 3, 2) = 3.
          grade = std::max(grade, w);
        }
        if (!clique) {
          continue;
        }
        core::memory::make_room(list, 1, "graded complex simplices");
        SimplexKey key;
        key.reserve(face.key.size() + 1);
        key.assign(face.key.begin(), face.key.end());
        key.push_back(h);
        list.push_back({std::move(key), grade});
        // Checked after each insertion, so the list goes at most one simplex over the limit before
        // the build fails; a list of exactly limit simplices is accepted.
        if (list.size() > limit) {
          return certificate::certificate_failure("dimension {} simplex count exceeds the limit {}",
                                                  d, limit);
        }
      }
    }
    sort_dimension(list);
  }
  // The index stores list positions, so it has to be made after the last sort.
  complex.rows = complex::simplex_rows(complex.simplices);
  return complex;
}

}  // namespace

CertificateResult<GradedComplex> GradedComplex::build(const distances::SparseDistanceMatrix& graph,
                                                      std::uint64_t max_dim,
                                                      const CertificateLimits& limits,
                                                      double threshold) {
  return core::stop::guard(
      [&] { return graded_complex_within(graph, max_dim, limits, threshold); });
}

CertificateResult<GradedComplex> GradedComplex::from_filtered(
    const filtration::FilteredSimplicialComplex& given, std::uint64_t max_dim,
    const CertificateLimits& limits) {
  const auto& lists = given.simplices();
  // The bound on max_dim is tested first, so max_dim + 2 is formed only for a value within the
  // limits. A complex must supply a list for dimension max_dim + 1 as well, though that list may
  // be empty.
  if (max_dim > limits.max_dimension || lists.size() < max_dim + 2) {
    return certificate::certificate_failure(
        "explicit complex does not cover the requested homology dimensions");
  }
  if (given.labels().size() > limits.max_vertices) {
    return certificate::certificate_failure("explicit complex exceeds the vertex limit");
  }
  GradedComplex complex;
  complex.simplices.resize(max_dim + 2);
  for (std::uint64_t d = 0; d <= max_dim + 1; ++d) {
    if (lists[d].size() > complex::simplex_limit(limits, d)) {
      return certificate::certificate_failure("explicit complex dimension {} exceeds its simplex limit",
                                              d);
    }
    auto& list = complex.simplices[d];
    list.reserve(lists[d].size());
    for (const auto& simplex : lists[d]) {
      list.push_back({simplex.vertices, simplex.grade.value()});
    }
    // The given order within a dimension is not relied on; sorting again applies the tie-break
    // that graph complexes use, so row numbers mean the same for both sources.
    sort_dimension(list);
  }
  complex.rows = complex::simplex_rows(complex.simplices);
  return complex;
}

// Returns the place in filtration order, not the rank among keys. The dimension d is not checked
// and must be below dimension_count().
std::optional<std::uint64_t> GradedComplex::position(std::uint64_t d,
                                                     std::span<const std::uint64_t> key) const {
  const auto& list = simplices[d];
  const auto& order = rows[d];
  const auto found = std::lower_bound(order.begin(), order.end(), key,
                                      [&](std::uint64_t i, std::span<const std::uint64_t> k) {
                                        return key_less(list[i].key, k);
                                      });
  // The bisection finds the first key not below the wanted one, which may be a different key,
  // hence the equality test.
  if (found == order.end() || !std::ranges::equal(list[*found].key, key)) {
    return std::nullopt;
  }
  return *found;
}

// Requires d of at least 1, as the faces are read from list d - 1. Column j belongs to the simplex
// at position j.
CertificateResult<model::SparseMatrix> GradedComplex::boundaries(std::uint64_t d,
                                                                 std::uint32_t p) const {
  const auto& list = simplices[d];
  if (auto room = certificate::check_allocation(
          list.size(), (d + 1) * sizeof(certificate::columns::Entry), "graded boundary terms");
      !room) {
    return std::unexpected(std::move(room.error()));
  }
  // Every face is looked up once per coface: the faces' positions go in a
  // hash map first, one look-up each after.
  const auto& faces = simplices[d - 1];
  if (auto room = certificate::check_allocation(KeyPositions::bytes_for(faces.size()), 1,
                                                "graded face positions");
      !room) {
    return std::unexpected(std::move(room.error()));
  }
  // The map's keys are views into the face lists, which outlive it and are not modified during
  // this call.
  KeyPositions positions;
  positions.reserve(faces.size());
  for (std::uint64_t k = 0; k < faces.size(); ++k) {
    // Keys are distinct within a dimension: the complex lists each simplex once.
    positions.try_emplace(std::span<const std::uint64_t>(faces[k].key), k);
  }
  model::SparseMatrix columns;
  columns.reserve(list.size(), list.size() * (d + 1));
  std::vector<certificate::columns::Entry> column;
  SimplexKey face;
  for (const FilteredSimplex& simplex : list) {
    column.clear();
    for (std::uint64_t e = 0; e <= d; ++e) {
      face.assign(simplex.key.begin(), simplex.key.end());
      face.erase(face.begin() + static_cast<std::ptrdiff_t>(e));
      const std::uint64_t* row = positions.find(std::span<const std::uint64_t>(face));
      if (row == nullptr) {
        return certificate::certificate_failure("simplex boundary omits a face");
      }
      // Signs alternate with the left-out vertex, and -1 is written as p - 1. For [0, 1, 2] and p
      // = 3, the faces [1, 2], [0, 2] and [0, 1] get 1, 2 and 1. For p = 2 both signs are 1.
      const std::uint32_t sign = e % 2 == 0 || p == 2 ? 1 : p - 1;
      column.push_back({*row, sign});
    }
    // Faces come out by left-out vertex, not by row. The reduction takes a column's last entry as
    // its pivot, so the face latest in filtration order must end up there.
    std::sort(column.begin(), column.end(),
              [](const auto& a, const auto& b) { return a.index < b.index; });
    columns.push_back(column);
  }
  return columns;
}

}  // namespace kyven::graded_certificate
