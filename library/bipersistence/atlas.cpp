/*
 * Finds, for a nonzero class at a base grade, the grades above it to which the class extends, and
 * groups them into regions. class_atlas walks the grid from the base upwards, takes the module's
 * map for each grade and lets affine_solution solve for coordinates there that the map sends to
 * the class. No solution, one solution or several decide the extension's kind. extension_regions
 * then joins neighbouring grades of like kind, once the list of extensions is complete.
 */
#include "bipersistence/atlas.hpp"

#include <deque>
#include <map>
#include <utility>

#include "bipersistence/module.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "zp/basis.hpp"

namespace kyven::bipersistence {

std::string_view extension_kind_text(ExtensionKind kind) {
  switch (kind) {
    case ExtensionKind::Unique: return "unique";
    case ExtensionKind::Ambiguous: return "ambiguous";
    case ExtensionKind::NoExtension: return "no_extension";
  }
  return "no_extension";
}

// Solves columns * y = x modulo p. With p = 5, columns {0:1} and {0:2} and x = {0:3}, the
// augmented row is (1, 2 | 3): the particular solution is (3, 0), and the kernel is spanned by (3,
// 1), as 3 + 2 = 5 is 0. With x = {1:1} a row (0, 0 | 1) appears and there is no solution.
std::optional<AffineSolution> affine_solution(std::span<const SparseVector> columns,
                                              const SparseVector& x, std::uint64_t p) {
  const std::uint64_t c = columns.size();
  // The augmented rows: row r holds column j's coefficient at position j and
  // x's at position c. A row without entries changes no echelon form.
  std::map<std::uint64_t, SparseVector> rows;
  // Columns are visited in rising j and x comes last at c, so the positions pushed to each row are
  // strictly rising.
  for (std::uint64_t j = 0; j < c; ++j) {
    for (const zp::Term& term : columns[j]) {
      // Reduced before the test, so that a multiple of p is dropped and not stored as an entry
      // that could pass for a pivot.
      const auto value = static_cast<std::uint32_t>(term.coefficient % p);
      if (value != 0) {
        rows[std::uint64_t{term.index}].push_back(j, value);
      }
    }
  }
  for (const zp::Term& term : x) {
    const auto value = static_cast<std::uint32_t>(term.coefficient % p);
    if (value != 0) {
      rows[std::uint64_t{term.index}].push_back(c, value);
    }
  }
  std::vector<SparseVector> augmented;
  augmented.reserve(rows.size());
  for (auto& [index, row] : rows) {
    augmented.push_back(std::move(row));
  }
  // The reduced basis of the rows is their reduced row echelon form; a
  // pivot at the augmented position is an equation 0 = nonzero.
  const std::vector<SparseVector> reduced = zp::rref(std::move(augmented), p);
  // Position c is the highest there is, so a pivot there sits in the last row, given rows ordered
  // by pivot. An empty basis means x is zero modulo p, and the zero solution stands.
  if (!reduced.empty() && reduced.back().pivot() == c) {
    return std::nullopt;
  }
  AffineSolution solution;
  // Free unknowns are set to zero, which leaves each pivot unknown equal to its row's augmented
  // entry; zero values are not stored.
  for (const SparseVector& row : reduced) {
    if (const std::uint32_t value = row.get(c); value != 0) {
      solution.particular.push_back(row.pivot(), value);
    }
  }
  // There are c unknowns, so the kernel is empty exactly when each of them has a pivot.
  solution.kernel = zp::nullspace_of_reduced(reduced, c, p);
  return solution;
}

std::vector<ClassExtensionRegion> extension_regions(const Bigrade& base, std::uint64_t scale_count,
                                                    std::uint64_t density_count,
                                                    std::span<const ClassExtension> extensions) {
  // Finds a neighbour by its grade, so the search does not depend on how the extensions are
  // ordered.
  std::map<Bigrade, std::uint64_t> position;
  for (std::uint64_t k = 0; k < extensions.size(); ++k) {
    position.emplace(extensions[k].grade, k);
  }
  std::vector<bool> visited(extensions.size(), false);
  std::vector<ClassExtensionRegion> regions;
  std::deque<std::uint64_t> queue;
  for (std::uint64_t start = 0; start < extensions.size(); ++start) {
    if (visited[start]) {
      continue;
    }
    core::cancel::poll();
    const ClassExtension& first = extensions[start];
    // Regions are numbered in the order in which their first extension appears in the list.
    ClassExtensionRegion region{regions.size(), first.kind, first.ambiguity.size(), {}};
    visited[start] = true;
    queue.push_back(start);
    while (!queue.empty()) {
      const std::uint64_t at = queue.front();
      queue.pop_front();
      const Bigrade g = extensions[at].grade;
      region.grades.push_back(g);
      // Grades join on equal kind and equal number of ambiguity rows; the rows themselves are not
      // compared. Marking a grade when it is queued, not when it is taken out, keeps it from
      // entering twice through two neighbours.
      auto join = [&](const Bigrade& neighbour) {
        auto found = position.find(neighbour);
        if (found == position.end() || visited[found->second]) {
          return;
        }
        const ClassExtension& other = extensions[found->second];
        if (other.kind == region.kind && other.ambiguity.size() == region.ambiguity_dimension) {
          visited[found->second] = true;
          queue.push_back(found->second);
        }
      };
      // The lower tests also keep the unsigned subtraction from wrapping at zero. Diagonal grades
      // are not neighbours.
      if (g.scale > base.scale) join({g.scale - 1, g.density});
      if (g.scale + 1 < scale_count) join({g.scale + 1, g.density});
      if (g.density > base.density) join({g.scale, g.density - 1});
      if (g.density + 1 < density_count) join({g.scale, g.density + 1});
    }
    // The search yields grades in visiting order; sorting gives the region one fixed form for
    // comparison and encoding.
    std::sort(region.grades.begin(), region.grades.end());
    regions.push_back(std::move(region));
  }
  return regions;
}

Result<CohomologyClassAtlas> BipersistenceModule::class_atlas(
    const Bigrade& base, std::span<const BipersistenceTerm> class_terms) const {
  // Has to come before node_index and the subtractions below, which assume a base inside the grid.
  if (!inside(base)) {
    return fail(Error::invalid_input("bipersistence grade is outside the finite parameter grid"));
  }
  auto x = coordinate_vector(class_terms, nodes_[node_index(base)].rank, modulus_,
                             "bipersistence base class coordinates are not canonical");
  if (!x) {
    return fail(std::move(x.error()));
  }
  // A zero class would extend to each grade through the zero solution, so its atlas would say
  // nothing about the class.
  if (x->empty()) {
    return fail(Error::invalid_input("a bipersistence class atlas needs a nonzero base"));
  }
  return core::stop::guard([&]() -> Result<CohomologyClassAtlas> {
    const std::uint64_t scale_count = scales_.size();
    const std::uint64_t density_count = minimum_degrees_.size();
    // The grades at or above the base: with 4 scales, 3 density levels and base (1, 1) there are 3
    // * 2 = 6.
    const std::uint64_t grades =
        (scale_count - base.scale) * (density_count - base.density);
    if (auto room = core::memory::check_allocation(grades, sizeof(ClassExtension),
                                                   "bipersistence class extensions");
        !room) {
      return fail(std::move(room.error()));
    }
    CohomologyClassAtlas atlas{base, public_terms(*x), {}, {}};
    atlas.extensions.reserve(grades);
    // Scale outside and density inside fixes the order of the extensions, which is part of what a
    // replay compares. The first grade is the base itself.
    for (std::uint64_t s = base.scale; s < scale_count; ++s) {
      for (std::uint64_t d = base.density; d < density_count; ++d) {
        core::cancel::poll();
        const Bigrade grade{s, d};
        auto map = this->map(base, grade);
        if (!map) {
          return fail(std::move(map.error()));
        }
        auto linear = linear_from_public(*map);
        if (!linear) {
          return fail(std::move(linear.error()));
        }
        // Stays as it is, with no coordinates, when affine_solution finds nothing.
        ClassExtension extension{grade, ExtensionKind::NoExtension, {}, {}};
        if (auto solved = affine_solution(linear->columns, *x, modulus_)) {
          extension.coordinates = public_terms(solved->particular);
          // A nonempty kernel means the coordinates are one choice among several; adding a
          // combination of the ambiguity rows gives another one with the same image at the base.
          if (solved->kernel.empty()) {
            extension.kind = ExtensionKind::Unique;
          } else {
            extension.kind = ExtensionKind::Ambiguous;
            extension.ambiguity.reserve(solved->kernel.size());
            for (const SparseVector& row : solved->kernel) {
              extension.ambiguity.push_back(public_terms(row));
            }
          }
        }
        atlas.extensions.push_back(std::move(extension));
      }
    }
    atlas.regions = extension_regions(base, scale_count, density_count, atlas.extensions);
    return atlas;
  });
}

}  // namespace kyven::bipersistence
