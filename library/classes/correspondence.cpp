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

// a + factor * b over Z/p, entries that become 0 dropped; factor < p.
SparseRow add_multiple(const SparseRow& a, std::uint64_t factor, const SparseRow& b,
                       std::uint64_t p) {
  SparseRow sum;
  sum.reserve(a.size() + b.size());
  auto x = a.begin();
  auto y = b.begin();
  while (x != a.end() || y != b.end()) {
    if (y == b.end() || (x != a.end() && x->first < y->first)) {
      sum.push_back(*x++);
      continue;
    }
    const std::uint64_t scaled = factor * y->second % p;
    if (x == a.end() || y->first < x->first) {
      if (scaled != 0) {
        sum.emplace_back(y->first, scaled);
      }
      ++y;
      continue;
    }
    const std::uint64_t value = (x->second + scaled) % p;
    if (value != 0) {
      sum.emplace_back(x->first, value);
    }
    ++x;
    ++y;
  }
  return sum;
}

void scale_row(SparseRow& row, std::uint64_t factor, std::uint64_t p) {
  for (auto& entry : row) {
    entry.second = entry.second * factor % p;
  }
}

// Image vectors in echelon form: pivots hold 1 and no vector has an entry
// below its pivot, so a candidate reduced in increasing coordinate order is
// left 0 at every pivot (no back-substitution into older vectors).
class Echelon {
 public:
  explicit Echelon(std::uint64_t p) : p_(p) {}

  // Reduces the candidate against the vectors. An independent candidate is
  // normalised and joins them (nothing is returned); a dependent one comes
  // back as its combination, which then gives the zero image.
  std::optional<SparseRow> add(SparseRow image, SparseRow combination) {
    std::size_t k = 0;
    while (k < image.size()) {
      const auto [coordinate, value] = image[k];
      auto found = std::lower_bound(pivots_.begin(), pivots_.end(), coordinate,
                                    [](const auto& entry, std::uint64_t c) { return entry.first < c; });
      if (found == pivots_.end() || found->first != coordinate) {
        ++k;
        continue;
      }
      const ImageVector& vector = vectors_[found->second];
      const std::uint64_t factor = p_ - value;
      image = add_multiple(image, factor, vector.image, p_);
      combination = add_multiple(combination, factor, vector.combination, p_);
      // Entries before k are untouched and the one at k is gone.
    }
    if (image.empty()) {
      return std::optional<SparseRow>(std::move(combination));
    }
    const std::uint64_t inverse = zp::inverse(image.front().second, p_);
    scale_row(image, inverse, p_);
    scale_row(combination, inverse, p_);
    const std::uint64_t pivot = image.front().first;
    pivots_.insert(std::lower_bound(pivots_.begin(), pivots_.end(), std::make_pair(pivot, std::size_t{0})),
                   {pivot, vectors_.size()});
    vectors_.push_back(ImageVector{std::move(combination), std::move(image)});
    return std::optional<SparseRow>();
  }

  // The vectors in increasing pivot order.
  std::vector<ImageVector> take_sorted() && {
    std::vector<ImageVector> sorted;
    sorted.reserve(vectors_.size());
    for (const auto& [pivot, index] : pivots_) {
      sorted.push_back(std::move(vectors_[index]));
    }
    return sorted;
  }

 private:
  std::uint64_t p_;
  std::vector<ImageVector> vectors_;
  // (pivot, position in vectors_), by pivot.
  std::vector<std::pair<std::uint64_t, std::size_t>> pivots_;
};

// The breadth-first forest of the common graph: roots in increasing vertex
// order, neighbours visited in increasing order; each vertex as the search
// reaches it, with the vertex that reached it (itself for a root).
struct Forest {
  std::vector<std::uint64_t> order;
  std::vector<std::uint64_t> parent;
};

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
  std::vector<std::uint64_t> fill(offsets.begin(), offsets.end() - 1);
  for (const Edge& edge : common) {
    neighbors[fill[edge.u]++] = edge.v;
    neighbors[fill[edge.v]++] = edge.u;
  }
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

Result<std::vector<SparseRow>> restricted_rows(std::uint64_t vertex_count,
                                               std::span<const Edge> common,
                                               std::span<const PersistentClass> classes,
                                               std::uint32_t modulus) {
  const std::uint64_t p = modulus;
  std::vector<SparseRow> rows;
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
    if (!forest) {
      forest = common_forest(vertex_count, common);
      potential.assign(vertex_count, 0);
    }
    // Terms off the common edges are never asked for.
    const validation::CoefficientMap map(persistent.cocycle.terms);
    for (const std::uint64_t y : forest->order) {
      const std::uint64_t x = forest->parent[y];
      potential[y] =
          x == y ? 0 : (validation::oriented_coefficient(map, x, y, p) + potential[x]) % p;
    }
    SparseRow row;
    for (std::uint64_t k = 0; k < common.size(); ++k) {
      const Edge& edge = common[k];
      const std::uint64_t value =
          (map.at(edge.u, edge.v) % p + p + potential[edge.u] - potential[edge.v]) % p;
      if (value != 0) {
        row.emplace_back(k, value);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<ImageVector>> independent_image(std::span<const SparseRow> rows,
                                                   std::uint32_t modulus) {
  if (auto field = check_field(modulus); !field) {
    return fail(std::move(field.error()));
  }
  Echelon echelon(modulus);
  for (std::uint64_t i = 0; i < rows.size(); ++i) {
    // A dependent row adds nothing.
    (void)echelon.add(rows[i], SparseRow{{i, 1}});
  }
  return std::move(echelon).take_sorted();
}

Result<std::vector<std::pair<SparseRow, SparseRow>>> image_intersection(
    std::span<const ImageVector> old_images, std::span<const ImageVector> new_images,
    std::uint32_t modulus) {
  if (auto field = check_field(modulus); !field) {
    return fail(std::move(field.error()));
  }
  const std::uint64_t p = modulus;
  const std::uint64_t a = old_images.size();
  // The columns [old images | -new images] in order; each dependent column
  // gives the null vector that is 1 there, 0 on every other free column.
  Echelon echelon(p);
  std::vector<SparseRow> null_basis;
  for (std::uint64_t j = 0; j < a + new_images.size(); ++j) {
    SparseRow column = j < a ? old_images[j].image : new_images[j - a].image;
    if (j >= a) {
      scale_row(column, p - 1, p);
    }
    if (auto dependent = echelon.add(std::move(column), SparseRow{{j, 1}})) {
      null_basis.push_back(std::move(*dependent));
    }
  }
  std::vector<std::pair<SparseRow, SparseRow>> relations;
  for (const SparseRow& z : null_basis) {
    const auto split = std::lower_bound(z.begin(), z.end(), std::make_pair(a, std::uint64_t{0}));
    SparseRow old_part(z.begin(), split);
    SparseRow new_part;
    for (auto entry = split; entry != z.end(); ++entry) {
      new_part.emplace_back(entry->first - a, entry->second);
    }
    SparseRow old_combination = combine_image(old_images, old_part, modulus);
    SparseRow new_combination = combine_image(new_images, new_part, modulus);
    if (!old_combination.empty() && !new_combination.empty()) {
      relations.emplace_back(std::move(old_combination), std::move(new_combination));
    }
  }
  return relations;
}

SparseRow combine_image(std::span<const ImageVector> images, const SparseRow& coefficients,
                        std::uint32_t modulus) {
  SparseRow sum;
  for (const auto& [j, coefficient] : coefficients) {
    if (j >= images.size()) {
      break;
    }
    sum = add_multiple(sum, coefficient % modulus, images[j].combination, modulus);
  }
  return sum;
}

std::vector<CorrespondenceTerm> terms(std::span<const PersistentClass> classes,
                                      const SparseRow& combination) {
  std::vector<CorrespondenceTerm> result;
  result.reserve(combination.size());
  for (const auto& [i, value] : combination) {
    result.push_back({classes[i].id, static_cast<std::uint32_t>(value)});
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
      const double common = std::isinf(hi) ? larger(larger(old_scale, new_scale), lo)
                                           : smaller(old_scale, new_scale);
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
