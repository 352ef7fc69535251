#include "bipersistence/queries.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "bipersistence/module.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "zp/basis.hpp"

namespace kyven::bipersistence {

namespace {

constexpr const char* outside_grid = "bipersistence grade is outside the finite parameter grid";

// The relation and equation vectors of a region with the running count of
// their coefficients, checked as each vector is made.
class RegionSystem {
 public:
  RegionSystem(std::uint64_t p, std::uint64_t limit) : p_(p), limit_(limit) {}

  // The vectors of a comparable pair (a below b) whose map has the columns
  // given, a's block at a_offset with a_rank rows, b's at b_offset: per
  // column j, b's basis vector j minus its image in a; per row r, a's basis
  // vector r minus the b-combination that maps onto it.
  Result<void> add_pair(std::uint64_t a_offset, std::uint64_t a_rank, std::uint64_t b_offset,
                        std::span<const SparseVector> columns) {
    for (std::uint64_t j = 0; j < columns.size(); ++j) {
      SparseVector relation;
      relation.raw_entries().reserve(columns[j].size() + 1);
      for (const zp::Term& term : columns[j]) {
        relation.push_back(a_offset + term.index, static_cast<std::uint32_t>(p_ - term.coefficient));
      }
      relation.push_back(b_offset + j, 1);
      if (auto counted = count(relation); !counted) {
        return counted;
      }
      core::memory::make_room(relations_, 1, "region relation vectors");
      relations_.push_back(std::move(relation));
    }
    // The rows of the map, each listing its columns in increasing order.
    std::vector<std::vector<zp::Term>> rows(a_rank);
    for (std::uint64_t j = 0; j < columns.size(); ++j) {
      for (const zp::Term& term : columns[j]) {
        rows[term.index].push_back(zp::Term{j, term.coefficient});
      }
    }
    for (std::uint64_t r = 0; r < a_rank; ++r) {
      SparseVector equation;
      equation.raw_entries().reserve(rows[r].size() + 1);
      equation.push_back(a_offset + r, 1);
      for (const zp::Term& term : rows[r]) {
        equation.push_back(b_offset + term.index, static_cast<std::uint32_t>(p_ - term.coefficient));
      }
      if (auto counted = count(equation); !counted) {
        return counted;
      }
      core::memory::make_room(equations_, 1, "region equation vectors");
      equations_.push_back(std::move(equation));
    }
    return {};
  }

  // A pair with one end of rank 0 and the other of `rank` at offset: unit
  // vectors, relations when the lower end is 0, equations when the upper is.
  Result<void> add_units(std::uint64_t offset, std::uint64_t rank, bool as_relations) {
    auto& list = as_relations ? relations_ : equations_;
    for (std::uint64_t k = 0; k < rank; ++k) {
      SparseVector unit;
      unit.push_back(offset + k, 1);
      if (auto counted = count(unit); !counted) {
        return counted;
      }
      core::memory::make_room(list, 1, as_relations ? "region relation vectors"
                                                    : "region equation vectors");
      list.push_back(std::move(unit));
    }
    return {};
  }

  std::vector<SparseVector>& relations() { return relations_; }
  std::vector<SparseVector>& equations() { return equations_; }

 private:
  Result<void> count(const SparseVector& vector) {
    const auto total = core::checked::add(coefficients_, vector.size());
    if (!total) {
      return fail(Error::invalid_input("rectangle coefficient count overflows"));
    }
    coefficients_ = *total;
    if (coefficients_ > limit_) {
      return fail(Error::invalid_input("rectangle coefficient count exceeds the limit {}", limit_));
    }
    return {};
  }

  std::uint64_t p_;
  std::uint64_t limit_;
  std::uint64_t coefficients_ = 0;
  std::vector<SparseVector> relations_;
  std::vector<SparseVector> equations_;
};

// The maps from one lower grade to the grades above it that a region asks
// for. Each grade's map is made from the map of the grade a step below it on
// the path `map` takes (down the scale axis to the lower scale, then down the
// density axis), so every step is one composition, shared by all the grades
// above it, and the maps are those `map` gives. Covers are turned into linear
// maps once for the whole region.
class MapsFromLower {
 public:
  explicit MapsFromLower(const BipersistenceModule& module)
      : module_(module), covers_(module.maps().size()) {}

  void restart(const Bigrade& lower) {
    lower_ = lower;
    known_.clear();
    known_.emplace(lower, LinearMap::identity(module_.nodes()[module_.node_index(lower)].rank));
  }

  // The map from upper, which lies above the lower grade, to the lower grade.
  Result<const LinearMap*> to(const Bigrade& upper) {
    path_.clear();
    for (Bigrade at = upper; !known_.contains(at); at = step_below(at)) {
      path_.push_back(at);
    }
    for (auto step = path_.rbegin(); step != path_.rend(); ++step) {
      core::cancel::poll();
      const Bigrade below = step_below(*step);
      auto cover = cover_linear(below, *step);
      if (!cover) {
        return fail(std::move(cover.error()));
      }
      auto composed = compose(known_.at(below), **cover, module_.modulus());
      if (!composed) {
        return fail(std::move(composed.error()));
      }
      known_.emplace(*step, std::move(*composed));
    }
    return &known_.at(upper);
  }

 private:
  Bigrade step_below(const Bigrade& g) const {
    return g.scale > lower_.scale ? Bigrade{g.scale - 1, g.density} : Bigrade{g.scale, g.density - 1};
  }

  Result<const LinearMap*> cover_linear(const Bigrade& lower, const Bigrade& upper) {
    auto stored = module_.cover_map(lower, upper);
    if (!stored) {
      return fail(std::move(stored.error()));
    }
    std::optional<LinearMap>& slot = covers_[static_cast<std::size_t>(*stored - module_.maps().data())];
    if (!slot) {
      auto linear = module_.linear_from_public(**stored);
      if (!linear) {
        return fail(std::move(linear.error()));
      }
      slot = std::move(*linear);
    }
    return &*slot;
  }

  const BipersistenceModule& module_;
  Bigrade lower_;
  std::map<Bigrade, LinearMap> known_;
  std::vector<std::optional<LinearMap>> covers_;
  std::vector<Bigrade> path_;
};

// Whether the comparability graph of the grades is connected, by a search
// from the first grade: every grade is reached once and then compared with
// every grade not yet reached.
bool comparability_connected(const std::vector<Bigrade>& grades) {
  std::vector<std::uint64_t> unreached(grades.size() - 1);
  for (std::uint64_t k = 0; k < unreached.size(); ++k) {
    unreached[k] = k + 1;
  }
  std::vector<std::uint64_t> frontier{0};
  while (!frontier.empty() && !unreached.empty()) {
    core::cancel::poll();
    const Bigrade from = grades[frontier.back()];
    frontier.pop_back();
    auto kept = unreached.begin();
    for (std::uint64_t k : unreached) {
      if (bifiltration::comparable(from, grades[k])) {
        frontier.push_back(k);
      } else {
        *kept++ = k;
      }
    }
    unreached.erase(kept, unreached.end());
  }
  return unreached.empty();
}

}  // namespace

Result<BipersistenceRegion> BipersistenceRegion::create(std::vector<Bigrade> grades) {
  std::sort(grades.begin(), grades.end());
  if (grades.empty()) {
    return fail(Error::invalid_input("a bipersistence region needs at least one grade"));
  }
  if (std::adjacent_find(grades.begin(), grades.end()) != grades.end()) {
    return fail(Error::invalid_input("bipersistence region grades must be distinct"));
  }
  return BipersistenceRegion(std::move(grades));
}

Result<void> validate_comparable(std::uint64_t scale_count, std::uint64_t density_count,
                                 const Bigrade& lower, const Bigrade& upper) {
  for (const Bigrade& g : {lower, upper}) {
    if (g.scale >= scale_count || g.density >= density_count) {
      return fail(Error::invalid_input(outside_grid));
    }
  }
  if (!bifiltration::below(lower, upper)) {
    return fail(Error::invalid_input("bipersistence map grades are not comparable"));
  }
  return {};
}

Result<void> check_rectangle_corners(const Bigrade& lower, const Bigrade& upper) {
  if (!bifiltration::below(lower, upper)) {
    return fail(Error::invalid_input("a bipersistence rectangle needs comparable corners"));
  }
  return {};
}

std::vector<zp::SparseVector> limit_images(std::vector<zp::SparseVector> vectors,
                                           std::uint64_t offset, std::uint64_t length,
                                           std::uint64_t p) {
  for (zp::SparseVector& vector : vectors) {
    std::vector<zp::Term>& entries = vector.raw_entries();
    auto kept = entries.begin();
    for (const zp::Term& entry : entries) {
      const auto coefficient = static_cast<std::uint32_t>(entry.coefficient % p);
      if (entry.index >= offset && entry.index - offset < length && coefficient != 0) {
        *kept++ = zp::Term{entry.index, coefficient};
      }
    }
    entries.erase(kept, entries.end());
  }
  return vectors;
}

Result<const BipersistenceMap*> BipersistenceModule::cover_map(const Bigrade& lower,
                                                               const Bigrade& upper) const {
  auto at = cover_index_.find({lower.scale, lower.density, upper.scale, upper.density});
  if (at == cover_index_.end()) {
    return fail(Error::invalid_input("the requested grades do not form a grid cover"));
  }
  return &maps_[at->second];
}

Result<BipersistenceMap> BipersistenceModule::map(const Bigrade& lower, const Bigrade& upper) const {
  return core::stop::guard([&] { return map_within(lower, upper); });
}

Result<BipersistenceMap> BipersistenceModule::map_within(const Bigrade& lower,
                                                         const Bigrade& upper) const {
  if (auto valid = validate_comparable(scales_.size(), minimum_degrees_.size(), lower, upper);
      !valid) {
    return fail(std::move(valid.error()));
  }
  const std::uint64_t columns = nodes_[node_index(upper)].rank;
  if (auto room = core::memory::check_allocation(
          columns, sizeof(SparseVector) + sizeof(BipersistenceColumn), "bipersistence map columns");
      !room) {
    return fail(std::move(room.error()));
  }
  LinearMap accumulated = LinearMap::identity(columns);
  auto step = [&](const Bigrade& from, const Bigrade& to) -> Result<void> {
    core::cancel::poll();
    auto cover = cover_map(from, to);
    if (!cover) {
      return fail(std::move(cover.error()));
    }
    auto linear = linear_from_public(**cover);
    if (!linear) {
      return fail(std::move(linear.error()));
    }
    auto composed = compose(*linear, accumulated, modulus_);
    if (!composed) {
      return fail(std::move(composed.error()));
    }
    accumulated = std::move(*composed);
    return {};
  };
  for (std::uint64_t s = upper.scale; s > lower.scale; --s) {
    if (auto stepped = step({s - 1, upper.density}, {s, upper.density}); !stepped) {
      return fail(std::move(stepped.error()));
    }
  }
  for (std::uint64_t d = upper.density; d > lower.density; --d) {
    if (auto stepped = step({lower.scale, d - 1}, {lower.scale, d}); !stepped) {
      return fail(std::move(stepped.error()));
    }
  }
  return public_map(lower, upper, accumulated);
}

Result<std::uint64_t> BipersistenceModule::rectangle_rank(const Bigrade& lower,
                                                          const Bigrade& upper) const {
  if (auto valid = validate_comparable(scales_.size(), minimum_degrees_.size(), lower, upper);
      !valid) {
    return fail(std::move(valid.error()));
  }
  const std::uint64_t width = upper.density - lower.density + 1;
  const std::uint64_t height = upper.scale - lower.scale + 1;
  if (auto room = core::memory::check_allocation(width * height, sizeof(Bigrade), "rectangle grades");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<Bigrade> grades;
  grades.reserve(width * height);
  for (std::uint64_t s = lower.scale; s <= upper.scale; ++s) {
    for (std::uint64_t d = lower.density; d <= upper.density; ++d) {
      grades.push_back(Bigrade{s, d});
    }
  }
  auto region = BipersistenceRegion::create(std::move(grades));
  if (!region) {
    return fail(std::move(region.error()));
  }
  return region_rank(*region);
}

Result<std::uint64_t> BipersistenceModule::region_rank(const BipersistenceRegion& region) const {
  return core::stop::guard([&] { return region_rank_within(region); });
}

Result<std::uint64_t> BipersistenceModule::region_rank_within(
    const BipersistenceRegion& region) const {
  const std::vector<Bigrade>& grades = region.grades();
  for (const Bigrade& g : grades) {
    if (!inside(g)) {
      return fail(Error::invalid_input(outside_grid));
    }
  }
  if (!comparability_connected(grades)) {
    return fail(Error::invalid_input("a bipersistence region must have a connected comparability graph"));
  }
  std::vector<std::uint64_t> offsets(grades.size());
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < grades.size(); ++k) {
    offsets[k] = total;
    const auto sum = core::checked::add(total, nodes_[node_index(grades[k])].rank);
    if (!sum) {
      return fail(Error::invalid_input("region direct-sum rank overflows"));
    }
    total = *sum;
  }
  if (total > limits_.region_rank) {
    return fail(Error::invalid_input("region direct-sum rank exceeds the limit {}", limits_.region_rank));
  }
  if (total == 0) {
    return std::uint64_t{0};
  }

  const std::uint64_t p = modulus_;
  RegionSystem system(p, limits_.coefficients);
  if (auto room = core::memory::check_allocation(maps_.size(), sizeof(std::optional<LinearMap>),
                                                 "region cover maps");
      !room) {
    return fail(std::move(room.error()));
  }
  MapsFromLower maps(*this);
  core::memory::Headroom headroom;
  for (std::size_t i = 0; i < grades.size(); ++i) {
    core::cancel::poll();
    headroom.check("region grade", i);
    const std::uint64_t a_rank = nodes_[node_index(grades[i])].rank;
    if (a_rank != 0) {
      maps.restart(grades[i]);
    }
    for (std::size_t j = i + 1; j < grades.size(); ++j) {
      if (!bifiltration::below(grades[i], grades[j])) {
        continue;
      }
      core::cancel::poll();
      const std::uint64_t b_rank = nodes_[node_index(grades[j])].rank;
      Result<void> added;
      if (a_rank == 0 || b_rank == 0) {
        // The map of a pair with a zero end is zero: no map is needed for
        // its unit vectors (relations of b's block when a's is empty,
        // equations of a's block when b's is).
        added = a_rank == 0 ? system.add_units(offsets[j], b_rank, true)
                            : system.add_units(offsets[i], a_rank, false);
      } else {
        auto linear = maps.to(grades[j]);
        if (!linear) {
          return fail(std::move(linear.error()));
        }
        added = system.add_pair(offsets[i], a_rank, offsets[j], (*linear)->columns);
      }
      if (!added) {
        return fail(std::move(added.error()));
      }
    }
  }

  // The limit: the tuples of classes that agree under every map of the
  // region, and their classes at the first grade.
  std::vector<SparseVector> limit = zp::nullspace(std::move(system.equations()), total, p);
  std::vector<SparseVector> images =
      limit_images(std::move(limit), offsets.front(), nodes_[node_index(grades.front())].rank, p);
  zp::ReducedBasisBuilder colimit(p, total);
  for (const SparseVector& relation : system.relations()) {
    core::cancel::poll();
    colimit.add(relation);
  }
  const std::uint64_t relation_rank = colimit.rank();
  for (const SparseVector& image : images) {
    core::cancel::poll();
    colimit.add(image);
  }
  return colimit.rank() - relation_rank;
}

}  // namespace kyven::bipersistence
