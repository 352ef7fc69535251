/*
 * Relates the H1 classes of two graphs on the same vertices by comparing their cocycles on the
 * edges both graphs have. For each pair of spaces whose bars overlap at a usable scale,
 * class_correspondences lists the common edges, turns each cocycle into a row of values over them
 * with a spanning forest's coboundary removed, and keeps an independent set of rows per side.
 * Intersecting the two row spaces gives the relations, which are carried back to combinations of
 * the original classes. Both sides must use the same edge list, since a column is a position in
 * it.
 */
#include "classes/correspondence.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "classes/coefficients.hpp"
#include "core/model.hpp"
#include "core/order.hpp"
#include "zp/field.hpp"

namespace kyven::classes::correspondence {

namespace {

// Every modulus a class can be computed over, and no other: a composite one
// would leave values without an inverse and relations without meaning.
Result<void> check_field(std::uint64_t p) {
  if (!zp::is_supported_modulus(p)) {
    return fail(Error::invalid_input("class correspondence requires a prime coefficient field"));
  }
  return {};
}

// The breadth-first forest of the common graph: roots in increasing vertex
// order, neighbours visited in increasing order; each vertex as the search
// reaches it, with the vertex that reached it (itself for a root).
struct Forest {
  std::vector<std::uint64_t> order;
  std::vector<std::uint64_t> parent;
};

// Lays the adjacency out as one flat array, row v running from offsets[v] to offsets[v + 1]. With
// n = 3 and edges (0,1), (1,2), the counts give {0,1,2,1} and the running sum {0,1,3,4}: vertex 1
// owns slots 1 and 2. Every endpoint must be below n.
Forest common_forest(std::uint64_t n, std::span<const Edge> common) {
  std::vector<std::uint64_t> offsets(n + 1, 0);
  for (const Edge& edge : common) {
    ++offsets[edge.u + 1];
    ++offsets[edge.v + 1];
  }
  for (std::uint64_t v = 0; v < n; ++v) {
    offsets[v + 1] += offsets[v];
  }
  std::vector<std::uint64_t> neighbors(offsets[n]);
  // A separate write cursor per row, because offsets must stay intact as the row bounds for the
  // sort and the search.
  std::vector<std::uint64_t> fill(offsets.begin(), offsets.end() - 1);
  for (const Edge& edge : common) {
    neighbors[fill[edge.u]++] = edge.v;
    neighbors[fill[edge.v]++] = edge.u;
  }
  // The order of neighbours decides which vertex reaches which, so sorting makes the forest
  // independent of the order of the edge list.
  for (std::uint64_t v = 0; v < n; ++v) {
    std::sort(neighbors.begin() + static_cast<std::ptrdiff_t>(offsets[v]),
              neighbors.begin() + static_cast<std::ptrdiff_t>(offsets[v + 1]));
  }
  Forest forest;
  forest.order.reserve(n);
  constexpr std::uint64_t unreached = ~std::uint64_t{0};
  forest.parent.assign(n, unreached);
  for (std::uint64_t root = 0; root < n; ++root) {
    if (forest.parent[root] != unreached) {
      continue;
    }
    // Being its own parent both marks the root as reached and lets restricted_rows recognise it,
    // where the potential restarts at 0.
    forest.parent[root] = root;
    // The order list is the queue: vertices leave it in the order they join.
    std::size_t front = forest.order.size();
    forest.order.push_back(root);
    while (front < forest.order.size()) {
      const std::uint64_t x = forest.order[front++];
      for (std::uint64_t k = offsets[x]; k < offsets[x + 1]; ++k) {
        const std::uint64_t y = neighbors[k];
        if (forest.parent[y] == unreached) {
          forest.parent[y] = x;
          forest.order.push_back(y);
        }
      }
    }
  }
  return forest;
}

// max and min of two floats where a NaN operand yields the other one.
double larger(double a, double b) { return std::fmax(a, b); }
double smaller(double a, double b) { return std::fmin(a, b); }

std::span<const PersistentClass> classes_of(const PersistentClassSpace& space) {
  return space.classes;
}

}  // namespace

// An edge counts only when it is within the scale in both graphs; its two distances may differ.
// The order is that of the old graph's triplets.
std::vector<Edge> common_edges(const distances::SparseDistanceMatrix& old_graph,
                               const distances::SparseDistanceMatrix& new_graph, double scale) {
  std::vector<Edge> common;
  old_graph.for_each_triplet([&](const distances::Triplet& edge) {
    if (edge.d <= scale && new_graph.get(edge.i, edge.j) <= scale) {
      common.push_back({edge.i, edge.j});
    }
    return true;
  });
  return common;
}

// Produces one row per class, in class order and kept even when empty, so that a row index can
// later be read as a class index. An empty row means the cocycle is a vertex coboundary on the
// common edges. Without classes the result is empty and the modulus is not checked.
Result<std::vector<SparseVector>> restricted_rows(std::uint64_t vertex_count,
                                                  std::span<const Edge> common,
                                                  std::span<const PersistentClass> classes,
                                                  std::uint32_t modulus) {
  const std::uint64_t p = modulus;
  std::vector<SparseVector> rows;
  rows.reserve(classes.size());
  std::optional<Forest> forest;
  std::vector<std::uint64_t> potential;
  for (const PersistentClass& persistent : classes) {
    if (persistent.cocycle.modulus != modulus) {
      return fail(Error::invalid_input("class correspondence has inconsistent coefficient fields"));
    }
    if (auto field = check_field(p); !field) {
      return fail(std::move(field.error()));
    }
    // The forest depends only on the common edges, so the first class builds it and the others
    // reuse it.
    if (!forest) {
      forest = common_forest(vertex_count, common);
      potential.assign(vertex_count, 0);
    }
    // Terms off the common edges are never asked for.
    const validation::CoefficientMap map(persistent.cocycle.terms);
    // A parent comes before its children in the order, so potential[x] already belongs to this
    // cocycle. The order covers every vertex, so nothing remains from the previous class.
    for (const std::uint64_t y : forest->order) {
      const std::uint64_t x = forest->parent[y];
      potential[y] =
          x == y ? 0 : (validation::oriented_coefficient(map, x, y, p) + potential[x]) % p;
    }
    SparseVector row;
    for (std::uint64_t k = 0; k < common.size(); ++k) {
      const Edge& edge = common[k];
      // Adding p first keeps the unsigned subtraction from wrapping, as potentials are below p.
      // Forest edges always come out 0. For p = 5, edges (0,1), (0,2), (1,2) and coefficients 1,
      // 0, 2, the potentials are 0, 1, 0 and the last edge gives (2 + 5 + 1 - 0) % 5 = 3.
      const std::uint64_t value =
          (map.at(edge.u, edge.v) % p + p + potential[edge.u] - potential[edge.v]) % p;
      if (value != 0) {
        row.push_back(k, static_cast<std::uint32_t>(value));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<ImageVector>> independent_image(std::span<const SparseVector> rows,
                                                   std::uint32_t modulus) {
  if (auto field = check_field(modulus); !field) {
    return fail(std::move(field.error()));
  }
  return zp::independent_image(rows, modulus);
}

// The intersection is found in terms of positions in old_images and new_images; combine_image then
// rewrites each side over the original classes. A pair with an empty side is dropped, as it would
// relate nothing.
Result<std::vector<std::pair<SparseVector, SparseVector>>> image_intersection(
    std::span<const ImageVector> old_images, std::span<const ImageVector> new_images,
    std::uint32_t modulus) {
  if (auto field = check_field(modulus); !field) {
    return fail(std::move(field.error()));
  }
  std::vector<SparseVector> old_rows;
  old_rows.reserve(old_images.size());
  for (const ImageVector& vector : old_images) {
    old_rows.push_back(vector.image);
  }
  std::vector<SparseVector> new_rows;
  new_rows.reserve(new_images.size());
  for (const ImageVector& vector : new_images) {
    new_rows.push_back(vector.image);
  }
  std::vector<std::pair<SparseVector, SparseVector>> relations;
  for (const auto& [old_part, new_part] : zp::image_intersection(old_rows, new_rows, modulus)) {
    SparseVector old_combination = combine_image(old_images, old_part, modulus);
    SparseVector new_combination = combine_image(new_images, new_part, modulus);
    if (!old_combination.empty() && !new_combination.empty()) {
      relations.emplace_back(std::move(old_combination), std::move(new_combination));
    }
  }
  return relations;
}

// Sums the images' own combinations, weighted by the coefficients. With combinations {0:1} and
// {0:2, 2:1}, coefficients {0:1, 1:1} and modulus 5, the sum is {0:3, 2:1}.
SparseVector combine_image(std::span<const ImageVector> images, const SparseVector& coefficients,
                           std::uint32_t modulus) {
  SparseVector sum;
  for (const zp::Term& term : coefficients) {
    // Leaving the loop instead of skipping one term relies on the indices ascending.
    if (term.index >= images.size()) {
      break;
    }
    sum.add_scaled(images[term.index].combination, term.coefficient % modulus, modulus);
  }
  return sum;
}

// The classes must be the span the rows were made from, since each index is used unchecked as a
// position in it.
std::vector<CorrespondenceTerm> terms(std::span<const PersistentClass> classes,
                                      const SparseVector& combination) {
  std::vector<CorrespondenceTerm> result;
  result.reserve(combination.size());
  for (const zp::Term& term : combination) {
    result.push_back({classes[term.index].id, term.coefficient});
  }
  std::sort(result.begin(), result.end());
  return result;
}

Result<std::vector<ClassCorrespondence>> class_correspondences(
    const distances::SparseDistanceMatrix& old_graph,
    std::span<const PersistentClassSpace> old_spaces,
    const distances::SparseDistanceMatrix& new_graph,
    std::span<const PersistentClassSpace> new_spaces, std::uint32_t modulus) {
  std::vector<ClassCorrespondence> related;
  // Differing vertex counts give an empty result, not an error.
  if (old_graph.n != new_graph.n) {
    return related;
  }
  for (const PersistentClassSpace& old_space : old_spaces) {
    if (old_space.classes.empty()) {
      continue;
    }
    for (const PersistentClassSpace& new_space : new_spaces) {
      if (new_space.classes.empty()) {
        continue;
      }
      const double lo = larger(old_space.bar.birth, new_space.bar.birth);
      const double hi = smaller(old_space.bar.death, new_space.bar.death);
      // Every class of a space lives at the space's one scale.
      const double old_scale = old_space.classes.front().cocycle.scale;
      const double new_scale = new_space.classes.front().cocycle.scale;
      // Bars [1,4) and [2,5) overlap on [2,4). Scales 3 and 3.5 give 3, which is accepted; scales
      // 1.5 and 3 give 1.5, below the overlap, so the pair is skipped. When neither bar dies, the
      // larger scale is taken, raised to lo if needed.
      const double common = std::isinf(hi) ? larger(larger(old_scale, new_scale), lo)
                                           : smaller(old_scale, new_scale);
      // Written as a negated test so that a NaN scale is rejected as well.
      if (!(lo <= common && common < hi)) {
        continue;
      }
      const std::vector<Edge> edges = common_edges(old_graph, new_graph, common);
      auto old_rows = restricted_rows(old_graph.n, edges, classes_of(old_space), modulus);
      if (!old_rows) {
        return fail(std::move(old_rows.error()));
      }
      auto new_rows = restricted_rows(old_graph.n, edges, classes_of(new_space), modulus);
      if (!new_rows) {
        return fail(std::move(new_rows.error()));
      }
      auto old_images = independent_image(*old_rows, modulus);
      if (!old_images) {
        return fail(std::move(old_images.error()));
      }
      auto new_images = independent_image(*new_rows, modulus);
      if (!new_images) {
        return fail(std::move(new_images.error()));
      }
      // A side without independent rows has become trivial on the common edges, so there is
      // nothing to relate.
      if (old_images->empty() || new_images->empty()) {
        continue;
      }
      auto relations = image_intersection(*old_images, *new_images, modulus);
      if (!relations) {
        return fail(std::move(relations.error()));
      }
      if (relations->empty()) {
        continue;
      }
      ClassCorrespondence correspondence{old_space.id,
                                         new_space.id,
                                         common,
                                         old_space.classes.size(),
                                         new_space.classes.size(),
                                         old_images->size(),
                                         new_images->size(),
                                         relations->size(),
                                         {}};
      correspondence.vectors.reserve(relations->size());
      for (const auto& [old_combination, new_combination] : *relations) {
        correspondence.vectors.push_back({terms(old_space.classes, old_combination),
                                          terms(new_space.classes, new_combination)});
      }
      related.push_back(std::move(correspondence));
    }
  }
  // Orders the result by ids rather than by the order of the input spaces; full ties keep their
  // loop order.
  std::stable_sort(related.begin(), related.end(),
                   [](const ClassCorrespondence& x, const ClassCorrespondence& y) {
                     if (x.old_space != y.old_space) {
                       return x.old_space < y.old_space;
                     }
                     if (x.new_space != y.new_space) {
                       return x.new_space < y.new_space;
                     }
                     return core::order::total_compare(x.scale, y.scale) < 0;
                   });
  return related;
}

}  // namespace kyven::classes::correspondence
