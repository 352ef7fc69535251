#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cohomology/model.hpp"
#include "core/guarded_map.hpp"
#include "filtration/complex.hpp"
#include "relative_interface/bounds.hpp"
#include "relative_interface/chain.hpp"
#include "relative_interface/model.hpp"
#include "zp/columns.hpp"
#include "zp/vector.hpp"

// The working form of cell lists while cells are cancelled: per dimension the
// cells by key, each boundary naming the cells below by their place in that
// order (so terms ascending by place are ascending by key), with the index of
// the cofaces that name a cell.
namespace kyven::relative_interface::composition {

struct CellMaps;
struct MapsBuilder;

// The cells of one dimension, their places fixed when the maps are made; a
// cancelled cell stays in place, no longer present.
class DimensionCells {
 public:
  std::uint64_t places() const { return grades_.size(); }
  std::uint64_t present_count() const { return present_count_; }
  bool present(std::uint64_t place) const { return present_[place]; }
  std::span<const std::uint64_t> key(std::uint64_t place) const { return keys_[place]; }
  double grade(std::uint64_t place) const { return grades_[place]; }
  std::span<const zp::Term> boundary(std::uint64_t place) const {
    if (const std::uint64_t slot = rewrite_slot_[place]; slot != 0) {
      return rewritten_[slot - 1].entries();
    }
    return boundaries_[place];
  }
  // Every place, present or not, in canonical cell order: read off the
  // positions of the cells in their list when it was in that order, sorted
  // otherwise.
  std::vector<std::uint64_t> places_in_cell_order() const;

  // The place of a present or cancelled cell with this key.
  std::optional<std::uint64_t> find(std::span<const std::uint64_t> key) const {
    return keys_.find(key);
  }

  // The cells of the dimension above whose boundary named this cell at some
  // time (each may name it no longer): where a cancellation looks for the
  // boundaries it changes.
  template <class Visit>
  void for_each_coface(std::uint64_t place, Visit&& visit) const {
    if (!coface_ends_.empty()) {
      const std::uint64_t begin = place == 0 ? 0 : coface_ends_[place - 1];
      for (std::uint64_t k = begin; k < coface_ends_[place]; ++k) {
        visit(cofaces_[k]);
      }
    }
    if (const auto* more = added_cofaces_.find(place)) {
      for (std::uint64_t coface : *more) {
        visit(coface);
      }
    }
  }

 private:
  friend struct CellMaps;
  friend struct MapsBuilder;

  cohomology::model::LabelSimplexList keys_;
  // The position of each place's cell in the list the maps were made from,
  // and whether that list was in canonical cell order.
  std::vector<std::uint64_t> listed_at_;
  bool listed_in_order_ = false;
  std::vector<double> grades_;
  zp::ColumnList boundaries_;
  // Boundaries a cancellation rewrote, each kept in a slot of its own whose
  // storage the next rewrite of the same cell reuses; per place its slot + 1,
  // 0 for a boundary never rewritten.
  std::vector<zp::SparseVector> rewritten_;
  std::vector<std::uint64_t> rewrite_slot_;
  std::vector<bool> present_;
  std::uint64_t present_count_ = 0;
  std::vector<std::uint64_t> cofaces_;
  std::vector<std::uint64_t> coface_ends_;
  core::GuardedMap<std::uint64_t, std::vector<std::uint64_t>> added_cofaces_;
};

// One DimensionCells per dimension, with the bounds on what cancellations
// hold and do.
struct CellMaps {
  std::vector<DimensionCells> dimensions;
  // Boundary terms of the present cells now, and of the input.
  std::uint64_t held_terms = 0;
  std::uint64_t input_terms = 0;
  std::uint64_t max_terms = 0;
  bounds::WorkBudget work{0};

  // Replaces a present cell's boundary by terms; inserted lists the faces it
  // names that the old one did not.
  void rewrite(std::uint64_t d, std::uint64_t place, std::span<const zp::Term> terms,
               std::span<const std::uint64_t> inserted);
  void remove(std::uint64_t d, std::uint64_t place);
};

// The cells by key, or "relative interface repeats a cell" for the first
// dimension holding a key twice. The cells are the checked lists of a chain
// complex.
CertificateResult<CellMaps> cells_to_maps(const CellLists& cells, const CertificateLimits& limits);

// The same for cells that passed the chain check, from what it built: no key
// is looked up again.
CertificateResult<CellMaps> cells_to_maps(const CellLists& cells,
                                          const chain::CheckedComplex& checked,
                                          const CertificateLimits& limits);

// The present cells of each dimension, in canonical cell order.
CertificateResult<CellLists> maps_to_cells(CellMaps maps);

// The cells of a filtered simplicial complex taken whole, each simplex with
// its faces as boundary (coefficient 1 leaving out an even position, p - 1
// an odd one), in both forms the build needs: the lists in canonical cell
// order and the maps, each boundary found by place once. The complex's own
// invariants (faces present and not graded above, keys canonical and
// distinct) are what the chain check of the lists would establish; its
// boundaries square to zero is checked here on the places.
struct ComplexCells {
  CellLists cells;
  CellMaps maps;
};
CertificateResult<ComplexCells> complex_to_cells(
    const std::vector<std::vector<filtration::FilteredSimplex>>& simplices, std::uint32_t p,
    const CertificateLimits& limits);

// The core the cancellations left, with what the chain check of it builds:
// the present cells of each dimension in canonical cell order and their
// boundary matrices (those of chain::boundary_matrices). Each term is checked
// on the place it names (a present cell of a grade not above its cell's,
// a unit coefficient, places ascending) rather than looked up by its key
// again; the boundaries squaring to zero are left to chain::check_square_zero.
struct CoreCells {
  CellLists cells;
  std::vector<chain::BoundaryMatrix> matrices;
};
CertificateResult<CoreCells> maps_to_core(CellMaps maps, std::uint32_t p);

}  // namespace kyven::relative_interface::composition
