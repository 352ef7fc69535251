/*
 * Decides whether a grid, lists of simplices and their birth grades form a consistent
 * two-parameter filtration, and reads what is present at one grade out of a filtration that
 * passed. Creation checks the grid, sorts the lists, checks keys, grades and counts, and last
 * checks faces; each stage leans on what the earlier ones settled, so their order matters. The
 * inputs move into the object after the last check. Slicing and face closure share one test for
 * whether a birth lies below a grade. Long walks poll for cancellation at a fixed stride.
 */
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "bifiltration/grid.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "filtration/simplex.hpp"

namespace kyven::bifiltration {

namespace {

// Simplices walked between two polls of the call's cancellation.
constexpr std::uint64_t bifiltration_poll_stride = 4096;

// Shared by the check of the births and by both slice queries, so a grade off the grid is refused
// in the same words wherever it turns up.
constexpr const char* outside_grid_message = "bifiltration grade is outside the finite parameter grid";

using VertexSpan = std::span<const std::uint64_t>;

// A key of dimension k holds k + 1 strictly increasing vertices below n, so a vertex cannot
// repeat. With n = 4 and k = 1, [1, 3] passes, [3, 1] and [2, 2] fail on order, and [1, 4] fails
// on range.
bool valid_key(VertexSpan vertices, std::uint64_t k, std::uint64_t n) {
  if (vertices.size() != k + 1) {
    return false;
  }
  for (std::size_t r = 0; r < vertices.size(); ++r) {
    if (vertices[r] >= n || (r > 0 && vertices[r - 1] >= vertices[r])) {
      return false;
    }
  }
  return true;
}

// The simplex of the sorted list with these vertices, if listed.
const MulticriticalSimplex* find_simplex(const std::vector<MulticriticalSimplex>& list,
                                         VertexSpan vertices) {
  // The comparison is the lexicographic order check_simplices sorts by; the binary search is valid
  // only on a list sorted that way.
  auto at = std::lower_bound(list.begin(), list.end(), vertices,
                             [](const MulticriticalSimplex& s, VertexSpan key) {
                               return std::lexicographical_compare(
                                   s.vertices.begin(), s.vertices.end(), key.begin(), key.end());
                             });
  // The search stops at the first key not below the wanted one, which may be a larger key, so
  // equality is tested apart. Both ends are passed, so a key that is merely a prefix does not
  // match.
  if (at == list.end() || !std::equal(at->vertices.begin(), at->vertices.end(), vertices.begin(),
                                      vertices.end())) {
    return nullptr;
  }
  // Points into the list, so it is good only until the list is next changed.
  return &*at;
}

// Whether some birth of the face lies below b: among the face's births of
// scale at most b's, the last has the smallest density.
bool face_born_below(const BirthAntichain& face, const Bigrade& b) {
  auto grades = face.grades();
  // Relies on the antichain being sorted: scales rise while densities fall. With births (0, 5),
  // (2, 3), (4, 1) and b = (3, 4), the search stops at (4, 1), the birth before it is (2, 3), and
  // 3 <= 4 holds. For b = (3, 2) the same birth fails, and the earlier one has a still larger
  // density.
  auto after = std::upper_bound(grades.begin(), grades.end(), b.scale,
                                [](std::uint64_t scale, const Bigrade& g) { return scale < g.scale; });
  // When each birth has a scale above b's, the search ends at the beginning and there is no
  // previous element to read; that test must come first.
  return after != grades.begin() && std::prev(after)->density <= b.density;
}

// Every face of every simplex of two or more vertices is listed and born
// below each of its births. Simplices are visited in the lexicographic order
// of vertex lists over all dimensions together ([0] < [0, 1] < [0, 1, 2] <
// [0, 2] < [1]), faces by the position of the left-out vertex.
Result<void> check_face_closure(const std::vector<std::vector<MulticriticalSimplex>>& lists) {
  // One cursor per dimension, merging the sorted lists. The merged order settles which simplex is
  // named when several break the closure.
  std::vector<std::size_t> next(lists.size(), 0);
  std::vector<std::uint64_t> face;
  std::uint64_t visited = 0;
  for (;;) {
    // The size stands for "nothing picked". It survives the loop only when each cursor has reached
    // its list's end, which finishes the walk.
    std::size_t pick = lists.size();
    for (std::size_t k = 0; k < lists.size(); ++k) {
      if (next[k] == lists[k].size()) {
        continue;
      }
      if (pick == lists.size() || lists[k][next[k]].vertices < lists[pick][next[pick]].vertices) {
        pick = k;
      }
    }
    if (pick == lists.size()) {
      return {};
    }
    if (++visited % bifiltration_poll_stride == 0) {
      core::cancel::poll();
    }
    const MulticriticalSimplex& simplex = lists[pick][next[pick]++];
    // A single vertex has no face to look up. Beyond this point pick is at least 1, since
    // valid_key tied the key's length to the dimension, so lists[pick - 1] exists.
    if (simplex.vertices.size() < 2) {
      continue;
    }
    for (std::size_t r = 0; r < simplex.vertices.size(); ++r) {
      // The buffer is filled afresh for each position because the erase shortened it. For [0, 2,
      // 5] the faces come out as [2, 5], [0, 5], [0, 2].
      face.assign(simplex.vertices.begin(), simplex.vertices.end());
      face.erase(face.begin() + static_cast<std::ptrdiff_t>(r));
      const MulticriticalSimplex* found = find_simplex(lists[pick - 1], face);
      if (found == nullptr) {
        return fail(Error::invalid_input("bifiltration simplex {} is missing the face {}",
                                         filtration::simplex::vertex_text(simplex.vertices),
                                         filtration::simplex::vertex_text(face)));
      }
      // Different births may be covered by different births of the face. A face born at (0, 3) and
      // (2, 1) covers a coface born at (1, 3) through the first and at (2, 2) through the second.
      for (const Bigrade& b : simplex.births.grades()) {
        if (!face_born_below(found->births, b)) {
          return fail(Error::invalid_input("bifiltration face {} appears after its coface {}",
                                           filtration::simplex::vertex_text(face),
                                           filtration::simplex::vertex_text(simplex.vertices)));
        }
      }
    }
  }
}

// Every check of a bifiltration after the grid's, in order; sorts the lists.
Result<void> check_simplices(std::uint64_t n, std::vector<double>& scales,
                             std::span<const std::uint64_t> minimum_degrees,
                             std::vector<std::vector<MulticriticalSimplex>>& lists,
                             const BifiltrationLimits& limits) {
  // Comes first because the grades are later measured against the sizes of these two lists.
  if (auto grid = check_grid(n, scales, minimum_degrees, limits); !grid) {
    return fail(std::move(grid.error()));
  }
  // Gives lists.front() below something to refer to. With n = 0 the empty dimension then passes as
  // a complete vertex list; with n > 0 it is refused there.
  if (lists.empty()) {
    lists.emplace_back();
  }
  const auto by_vertices = [](const MulticriticalSimplex& a, const MulticriticalSimplex& b) {
    return a.vertices < b.vertices;
  };
  // Lists usually come sorted (a flag complex's do), and a sort of millions
  // of simplices cannot poll the call's cancellation.
  for (auto& list : lists) {
    if (!std::is_sorted(list.begin(), list.end(), by_vertices)) {
      std::stable_sort(list.begin(), list.end(), by_vertices);
    }
  }
  std::uint64_t births = 0;
  std::uint64_t visited = 0;
  for (std::uint64_t k = 0; k < lists.size(); ++k) {
    const auto& list = lists[k];
    if (list.size() > limits.simplices(k)) {
      return fail(Error::invalid_input("bifiltration dimension {} exceeds its simplex limit", k));
    }
    for (std::size_t at = 0; at < list.size(); ++at) {
      if (++visited % bifiltration_poll_stride == 0) {
        core::cancel::poll();
      }
      const MulticriticalSimplex& simplex = list[at];
      // Later steps need this: front() on a vertex key requires a non-empty key, and the face
      // search requires that each dimension down has one vertex fewer.
      if (!valid_key(simplex.vertices, k, n)) {
        return fail(Error::invalid_input("bifiltration simplex {} has an invalid key in dimension {}",
                                         filtration::simplex::vertex_text(simplex.vertices), k));
      }
      for (const Bigrade& g : simplex.births.grades()) {
        // Grades are positions in the grid, not scale values or degrees: with 3 scales, the scale
        // indices 0 to 2 pass and 3 is refused.
        if (g.scale >= scales.size() || g.density >= minimum_degrees.size()) {
          return fail(Error::invalid_input(outside_grid_message));
        }
      }
      // The count runs over all dimensions together. A sum that wrapped around could slip under
      // the limit, hence the checked addition.
      const auto total = core::checked::add(births, simplex.births.size());
      if (!total) {
        return fail(Error::invalid_input("bifiltration birth-grade count overflows"));
      }
      births = *total;
      if (births > limits.birth_grades) {
        return fail(Error::invalid_input("bifiltration birth-grade count exceeds its limit"));
      }
      // The list is sorted, so an earlier simplex with these vertices is the
      // one just before.
      if (at > 0 && list[at - 1].vertices == simplex.vertices) {
        return fail(Error::invalid_input("bifiltration simplex {} occurs more than once",
                                         filtration::simplex::vertex_text(simplex.vertices)));
      }
    }
  }
  // The list is sorted and free of repeats by now, so a complete one has vertex v at position v.
  // For n = 3, [0], [2] is refused by its length alone.
  const auto& points = lists.front();
  bool every_vertex = points.size() == n;
  for (std::uint64_t v = 0; every_vertex && v < points.size(); ++v) {
    every_vertex = points[v].vertices.front() == v;
  }
  if (!every_vertex) {
    return fail(Error::invalid_input("bifiltration zero-simplices must name every input vertex once"));
  }
  // Last, because the merge and the binary search need sorted lists with valid, distinct keys.
  return check_face_closure(lists);
}

}  // namespace

// Accepts the grades in any order and keeps them sorted, the form face_born_below searches.
Result<BirthAntichain> BirthAntichain::create(std::vector<Bigrade> grades) {
  if (grades.empty()) {
    return fail(Error::invalid_input("a multicritical simplex needs at least one birth grade"));
  }
  std::sort(grades.begin(), grades.end());
  // Sorted lexicographically, an earlier grade lies below a later one
  // exactly when its density is not above the later one's; the smallest
  // density so far decides.
  std::uint64_t lowest = grades.front().density;
  for (std::size_t k = 1; k < grades.size(); ++k) {
    // For (0, 5), (2, 3), (4, 3) the lowest density goes from 5 to 3, then 3 <= 3 refuses the last
    // grade, which lies above (2, 3). Repeated grades are refused the same way.
    if (lowest <= grades[k].density) {
      return fail(Error::invalid_input("multicritical birth grades must be pairwise incomparable"));
    }
    lowest = grades[k].density;
  }
  return BirthAntichain(std::move(grades));
}

// Equality counts on both axes, so a simplex is present at its own birth. One born at (2, 3) is
// present at (5, 4) but not at (1, 9).
bool BirthAntichain::present_at(const Bigrade& g) const { return face_born_below(*this, g); }

// Writes to the scales while checking them, so a refusal can leave earlier entries already
// normalized.
Result<void> check_grid(std::uint64_t vertex_count, std::vector<double>& scales,
                        std::span<const std::uint64_t> minimum_degrees,
                        const BifiltrationLimits& limits) {
  if (scales.empty() || scales.size() > limits.scales) {
    return fail(Error::invalid_input("bifiltration scale count must be in 1..={}", limits.scales));
  }
  for (std::size_t k = 0; k < scales.size(); ++k) {
    const double value = scales[k];
    // NaN fails both comparisons and is refused along with negative values and infinity; negative
    // zero equals 0.0 and passes.
    const bool finite_non_negative = value == 0.0 || (value > 0.0 && std::isfinite(value));
    if (!finite_non_negative || (k > 0 && !(value > scales[k - 1]))) {
      return fail(Error::invalid_input(
          "bifiltration scales must be finite, non-negative, and strictly increasing"));
    }
    // Stores negative zero as plain zero. The two compare equal but differ in their bits, which a
    // bitwise comparison such as same_floats would tell apart.
    scales[k] = value == 0.0 ? 0.0 : value;
  }
  if (minimum_degrees.empty() || minimum_degrees.size() > limits.density_levels) {
    return fail(Error::invalid_input("bifiltration density-level count must be in 1..={}",
                                     limits.density_levels));
  }
  // A vertex among n has at most n - 1 neighbours, so with 5 vertices the degrees 4, 2, 0 pass and
  // 5 does not. Without vertices the bound is still 1, which leaves the single degree 0 allowed.
  const std::uint64_t bound = std::max<std::uint64_t>(vertex_count, 1);
  for (std::size_t k = 0; k < minimum_degrees.size(); ++k) {
    if (minimum_degrees[k] >= bound || (k > 0 && minimum_degrees[k] >= minimum_degrees[k - 1])) {
      return fail(Error::invalid_input(
          "bifiltration minimum degrees must decrease strictly within the vertex range"));
    }
  }
  return {};
}

// The vectors come by value because the checks rewrite them: lists get sorted, a missing dimension
// zero is added, and zeros are normalized. The rewritten form is what gets stored.
Result<MulticriticalBifiltration> MulticriticalBifiltration::create(
    std::uint64_t vertex_count, std::vector<double> scales,
    std::vector<std::uint64_t> minimum_degrees,
    std::vector<std::vector<MulticriticalSimplex>> simplices, const BifiltrationLimits& limits) {
  return core::stop::guard([&]() -> Result<MulticriticalBifiltration> {
    if (auto checked = check_simplices(vertex_count, scales, minimum_degrees, simplices, limits);
        !checked) {
      return fail(std::move(checked.error()));
    }
    MulticriticalBifiltration made;
    made.vertex_count_ = vertex_count;
    made.scales_ = std::move(scales);
    made.minimum_degrees_ = std::move(minimum_degrees);
    made.simplices_ = std::move(simplices);
    return made;
  });
}

// Takes the fields over without checking them again. The lists are copied element by element so
// that polls can fall in between; no guard surrounds them here, unlike in create and the slices.
MulticriticalBifiltration MulticriticalBifiltration::copied() const {
  MulticriticalBifiltration made;
  made.vertex_count_ = vertex_count_;
  made.scales_ = scales_;
  made.minimum_degrees_ = minimum_degrees_;
  made.simplices_.reserve(simplices_.size());
  for (const auto& list : simplices_) {
    auto& copy = made.simplices_.emplace_back();
    copy.reserve(list.size());
    for (std::size_t at = 0; at < list.size(); ++at) {
      // Counts from the start of each list, so each non-empty list polls at its first element,
      // however short it is.
      if (at % bifiltration_poll_stride == 0) {
        core::cancel::poll();
      }
      copy.push_back(list[at]);
    }
  }
  return made;
}

// Counts elements rather than reserved capacity, and leaves out the headers of the outer lists. An
// edge with two births adds its struct, 16 bytes of vertices and two Bigrades.
std::uint64_t MulticriticalBifiltration::storage_bytes() const {
  std::uint64_t bytes = 8 * (scales_.size() + minimum_degrees_.size());
  for (const auto& list : simplices_) {
    for (const MulticriticalSimplex& simplex : list) {
      bytes += sizeof(MulticriticalSimplex) + 8 * simplex.vertices.size() +
               sizeof(Bigrade) * simplex.births.size();
    }
  }
  return bytes;
}

// The result is closed under faces: a simplex present at g has a birth below g, and creation made
// sure that each face has a birth below that one.
Result<BifiltrationSlice> MulticriticalBifiltration::slice(const Bigrade& g) const {
  if (!inside(g)) {
    return fail(Error::invalid_input(outside_grid_message));
  }
  return core::stop::guard([&]() -> Result<BifiltrationSlice> {
    BifiltrationSlice slice;
    slice.grade = g;
    // Dimensions with nothing present keep an empty list, so index k means the same dimension here
    // and in the slice; h1_graph reads index 1 as the edges.
    slice.simplices.resize(simplices_.size());
    std::uint64_t visited = 0;
    for (std::size_t k = 0; k < simplices_.size(); ++k) {
      for (const MulticriticalSimplex& simplex : simplices_[k]) {
        if (++visited % bifiltration_poll_stride == 0) {
          core::cancel::poll();
        }
        if (simplex.births.present_at(g)) {
          core::memory::make_room(slice.simplices[k], 1, "bifiltration slice");
          slice.simplices[k].push_back(simplex.vertices);
          // Dimension zero is sorted, so the slice's vertices come out increasing, possibly with
          // gaps.
          if (k == 0) {
            slice.vertices.push_back(simplex.vertices.front());
          }
        }
      }
    }
    return slice;
  });
}

// Yields the edges that slice would list in dimension one, in the same order, without walking the
// other dimensions.
Result<std::vector<distances::Triplet>> MulticriticalBifiltration::slice_edges(
    const Bigrade& g) const {
  if (!inside(g)) {
    return fail(Error::invalid_input(outside_grid_message));
  }
  std::vector<distances::Triplet> edges;
  if (simplices_.size() < 2) {
    return edges;
  }
  return core::stop::guard([&]() -> Result<std::vector<distances::Triplet>> {
    std::uint64_t visited = 0;
    for (const MulticriticalSimplex& edge : simplices_[1]) {
      if (++visited % bifiltration_poll_stride == 0) {
        core::cancel::poll();
      }
      if (edge.births.present_at(g)) {
        core::memory::make_room(edges, 1, "bifiltration slice edges");
        // The grade has already decided which edges are in, so the distance is a constant 0.0.
        edges.push_back(distances::Triplet{edge.vertices[0], edge.vertices[1], 0.0});
      }
    }
    return edges;
  });
}

// Edges keep their original vertex numbers, so vertex_count is the whole filtration's count, not
// the number present. A slice with just vertices 0 and 4 and the edge [0, 4] still needs at least
// 5.
Result<distances::SparseDistanceMatrix> BifiltrationSlice::h1_graph(
    std::uint64_t vertex_count) const {
  std::vector<distances::Triplet> triplets;
  if (simplices.size() > 1) {
    // The edge count is known beforehand, so room is checked once for all of them and a refusal is
    // returned directly.
    if (auto room = core::memory::check_allocation(simplices[1].size(), sizeof(distances::Triplet),
                                                   "bifiltration slice edges");
        !room) {
      return fail(std::move(room.error()));
    }
    triplets.reserve(simplices[1].size());
    for (const auto& edge : simplices[1]) {
      triplets.push_back(distances::Triplet{edge[0], edge[1], 0.0});
    }
  }
  return distances::SparseDistanceMatrix::from_triplets(vertex_count, triplets);
}

}  // namespace kyven::bifiltration
