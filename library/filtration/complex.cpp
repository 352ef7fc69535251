#include "filtration/complex.hpp"

#include <algorithm>
#include <limits>

#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"

namespace kyven::filtration {

using simplex::vertex_text;

namespace {

bool strictly_increasing(std::span<const std::uint64_t> values) {
  return std::adjacent_find(values.begin(), values.end(),
                            [](std::uint64_t a, std::uint64_t b) { return a >= b; }) ==
         values.end();
}

bool by_vertices(const FilteredSimplex& a, const FilteredSimplex& b) {
  return a.vertices < b.vertices;
}

// Simplices walked between two polls of the call's cancellation.
constexpr std::uint64_t poll_simplices = 1024;

// Empties a map of a node per simplex in pieces between polls of the call's
// cancellation: freeing millions of nodes at once takes seconds.
void free_in_pieces(simplex::GradeMap& grades) {
  while (!grades.empty()) {
    auto end = grades.begin();
    for (std::uint64_t k = 0; k < poll_simplices && end != grades.end(); ++k) {
      ++end;
    }
    grades.erase(grades.begin(), end);
    core::cancel::poll();
  }
}

}  // namespace

FiltrationResult<FilteredSimplicialComplex> FilteredSimplicialComplex::create(
    std::vector<std::uint64_t> labels, std::vector<std::vector<FilteredSimplex>> simplices) {
  if (!strictly_increasing(labels)) {
    return filtration_failure("vertex labels must be strictly increasing");
  }
  if (simplices.empty()) {
    simplices.emplace_back();
  }
  for (auto& list : simplices) {
    if (!std::is_sorted(list.begin(), list.end(), by_vertices)) {
      std::stable_sort(list.begin(), list.end(), by_vertices);
    }
  }

  simplex::GradeMap grades;
  const core::memory::Headroom headroom;
  std::uint64_t visited = 0;
  for (std::uint64_t d = 0; d < simplices.size(); ++d) {
    for (const FilteredSimplex& s : simplices[d]) {
      if (visited++ % poll_simplices == 0) {
        core::cancel::poll();
        headroom.check("filtered complex simplex", visited);
      }
      if (s.vertices.size() != d + 1) {
        return filtration_failure("simplex {} is stored in dimension {}", vertex_text(s.vertices),
                                  d);
      }
      if (!strictly_increasing(s.vertices)) {
        return filtration_failure("simplex {} does not have a canonical vertex key",
                                  vertex_text(s.vertices));
      }
      for (std::uint64_t v : s.vertices) {
        if (!std::binary_search(labels.begin(), labels.end(), v)) {
          return filtration_failure("simplex {} uses an unknown vertex label",
                                    vertex_text(s.vertices));
        }
      }
      if (!grades.emplace(s.vertices, s.grade).second) {
        return filtration_failure("simplex {} occurs more than once", vertex_text(s.vertices));
      }
    }
  }

  const auto& vertices = simplices.front();
  if (vertices.size() != labels.size() ||
      !std::equal(vertices.begin(), vertices.end(), labels.begin(),
                  [](const FilteredSimplex& s, std::uint64_t label) {
                    return s.vertices.front() == label;
                  })) {
    return filtration_failure("zero-dimensional simplices must match the vertex labels");
  }

  if (auto faces = simplex::validate_faces(grades); !faces) {
    return std::unexpected(std::move(faces.error()));
  }
  free_in_pieces(grades);
  return FilteredSimplicialComplex(std::move(labels), std::move(simplices));
}

FiltrationResult<FilteredSimplicialComplex> FilteredSimplicialComplex::from_flag_graph(
    const distances::SparseDistanceMatrix& graph, std::span<const std::uint64_t> labels,
    const FlagComplexOptions& options) {
  const std::uint64_t n = graph.n;
  if (labels.size() != n || !strictly_increasing(labels)) {
    return filtration_failure("flag-complex labels must match the graph and increase strictly");
  }
  if (options.threshold && !(*options.threshold >= 0.0)) {
    return filtration_failure("a flag-complex threshold must be non-negative");
  }
  // A pair extends a simplex under the matrices' edge rule.
  const double bound =
      distances::edge_bound(options.threshold.value_or(std::numeric_limits<double>::infinity()));
  if (n > options.max_vertices) {
    return filtration_failure("flag-complex vertices exceed the per-dimension limit");
  }
  // One list per dimension is kept even past the largest clique.
  const std::uint64_t list_count = core::checked::saturating_add(options.dimension, 1);
  if (auto checked = core::memory::check_allocation(
          list_count, sizeof(std::vector<FilteredSimplex>), "flag-complex dimension lists");
      !checked) {
    return std::unexpected(FiltrationError{checked.error().message()});
  }

  std::vector<std::vector<FilteredSimplex>> lists;
  lists.reserve(list_count);
  std::vector<FilteredSimplex>& points = lists.emplace_back();
  points.reserve(n);
  for (std::uint64_t k = 0; k < n; ++k) {
    points.push_back(FilteredSimplex{{labels[k]}, ScalarGrade{}});
  }

  auto index_of = [&](std::uint64_t label) {
    return static_cast<std::uint64_t>(std::lower_bound(labels.begin(), labels.end(), label) -
                                      labels.begin());
  };
  std::vector<std::uint64_t> members;
  const core::memory::Headroom headroom;
  for (std::uint64_t j = 1; j < list_count; ++j) {
    const std::uint64_t limit = j == 1   ? options.max_edges
                                : j == 2 ? options.max_triangles
                                         : options.max_higher_cells;
    std::vector<FilteredSimplex> next;
    std::uint64_t parents = 0;
    for (const FilteredSimplex& sigma : lists[j - 1]) {
      if (parents++ % poll_simplices == 0) {
        core::cancel::poll();
        headroom.check("flag complex simplex", next.size());
      }
      members.clear();
      for (std::uint64_t label : sigma.vertices) {
        members.push_back(index_of(label));
      }
      const std::uint64_t last = members.back();
      // A vertex that extends sigma is a neighbour of its last vertex, so
      // that row, ascending, holds every candidate of larger index in order.
      auto row = graph.row_neighbors(last);
      for (auto it = std::upper_bound(row.begin(), row.end(), last); it != row.end(); ++it) {
        const std::uint64_t w = *it;
        double grade = sigma.grade.value();
        bool extends = true;
        for (std::uint64_t u : members) {
          const double d = graph.get(u, w);
          if (!(d <= bound)) {
            extends = false;
            break;
          }
          grade = std::max(grade, d);
        }
        if (!extends) {
          continue;
        }
        auto scalar = ScalarGrade::from_value(grade);
        if (!scalar) {
          return std::unexpected(std::move(scalar.error()));
        }
        VertexList vertices = sigma.vertices;
        vertices.push_back(labels[w]);
        core::memory::make_room(next, 1, "flag complex simplices");
        next.push_back(FilteredSimplex{std::move(vertices), *scalar});
        if (next.size() > limit) {
          return filtration_failure("flag-complex dimension {} exceeds the simplex limit", j);
        }
        // A few parents may make many cliques: the work is watched by what
        // they make as well.
        if (next.size() % poll_simplices == 0) {
          core::cancel::poll();
          headroom.check("flag complex simplex", next.size());
        }
      }
    }
    lists.push_back(std::move(next));
  }

  // Every clique came out once, in vertex-list order, with strictly
  // increasing labels; every face of a clique is a clique listed before it,
  // graded by a maximum over fewer edges. These are the invariants create
  // checks, so its face validation (a map of every simplex by vertex list,
  // the bulk of a large complex's cost) could find nothing here.
  return FilteredSimplicialComplex(std::vector<std::uint64_t>(labels.begin(), labels.end()),
                                   std::move(lists));
}

}  // namespace kyven::filtration
