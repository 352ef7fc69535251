#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cohomology/model.hpp"
#include "filtration/complex.hpp"
#include "relative_interface/bounds.hpp"
#include "relative_interface/chain.hpp"
#include "relative_interface/model.hpp"
#include "relative_interface/validation.hpp"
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
  DimensionCells() = default;
  // Copies are made out of line, by the library's own code: the sanitizer
  // tree links test code built without the containers' annotations, and a
  // container copied there would leave its new storage marked unused for
  // the library's checked code that reads it.
  DimensionCells(const DimensionCells& other);
  DimensionCells& operator=(const DimensionCells& other);
  DimensionCells(DimensionCells&&) noexcept = default;
  DimensionCells& operator=(DimensionCells&&) noexcept = default;
  ~DimensionCells() = default;

  std::uint64_t places() const { return grades_.size(); }
  std::uint64_t present_count() const { return present_count_; }
  // The boundary terms of the present cells now, and of every cell as made:
  // kept as cancellations change them, so that sizing the core's lists reads
  // no boundary.
  std::uint64_t present_terms() const {
    return boundaries_.term_count() + terms_added_ - terms_dropped_;
  }
  std::uint64_t terms_as_made() const { return boundaries_.term_count(); }
  bool present(std::uint64_t place) const { return present_[place]; }
  std::span<const std::uint64_t> key(std::uint64_t place) const { return keys_[place]; }
  double grade(std::uint64_t place) const { return grades_[place]; }
  std::span<const zp::Term> boundary(std::uint64_t place) const {
    const Held& held = held_[place];
    const zp::Term* base = held.rewritten ? rewritten_.data() : boundaries_.terms().data();
    return {base + held.begin, static_cast<std::size_t>(held.size)};
  }
  // The boundary the cell had when the maps were made: cancellations keep
  // what they rewrite apart.
  std::span<const zp::Term> boundary_as_made(std::uint64_t place) const {
    return boundaries_[place];
  }
  // Every place, present or not, in canonical cell order: read off the
  // positions of the cells in their list when it was in that order, sorted
  // otherwise.
  std::vector<std::uint64_t> places_in_cell_order() const;

  // Asks for what reading the cell at place takes (its key, grade and
  // where its boundary is held) to be brought near, without waiting for it:
  // a list read in cell order reads places all over the maps, and loads
  // asked for a few cells ahead overlap instead of following one another.
  void prefetch(std::uint64_t place) const {
    __builtin_prefetch(keys_[place].data());
    __builtin_prefetch(grades_.data() + place);
    __builtin_prefetch(held_.data() + place);
  }
  void prefetch_key(std::uint64_t place) const { __builtin_prefetch(keys_[place].data()); }
  void prefetch_grade(std::uint64_t place) const { __builtin_prefetch(grades_.data() + place); }
  // The second step, once the first has arrived: the boundary's terms.
  void prefetch_terms(std::uint64_t place) const { __builtin_prefetch(boundary(place).data()); }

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
    if (place < added_cofaces_.size()) {
      for (std::uint64_t coface : added_cofaces_[place]) {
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
  // Per place the range its boundary is read from now: of the terms as
  // made, or of rewritten_ once a cancellation rewrote it. One record, so
  // that a cancellation reading the boundaries of cofaces all over the maps
  // waits for one load before their terms.
  struct Held {
    std::uint64_t begin = 0;
    std::uint64_t size : 63 = 0;
    std::uint64_t rewritten : 1 = 0;
  };
  std::vector<Held> held_;
  // The boundaries cancellations rewrote, end to end: a rewrite is written
  // over the cell's last one when it fits and appended otherwise, so that
  // hundreds of thousands of small boundaries are neither allocated nor
  // freed one by one. What they leave behind is stale and is dropped when
  // it outweighs the rest, before the array would grow.
  std::vector<zp::Term> rewritten_;
  std::uint64_t stale_ = 0;
  // Points held_ at the boundaries as made, once boundaries_ is complete.
  void hold_as_made();
  void store_rewritten(std::uint64_t place, std::span<const zp::Term> terms);
  // The live rewritten boundaries copied end to end with room for extra
  // more terms.
  void drop_stale(std::uint64_t extra);
  std::vector<bool> present_;
  std::uint64_t present_count_ = 0;
  // What rewrites and removals added to and took from the terms as made.
  std::uint64_t terms_added_ = 0;
  std::uint64_t terms_dropped_ = 0;
  std::vector<std::uint64_t> cofaces_;
  std::vector<std::uint64_t> coface_ends_;
  // Per place the cofaces rewrites made name it since, made with the first:
  // read by place, where a map by face would hash and probe for every face
  // a rewrite adds.
  std::vector<std::vector<std::uint64_t>> added_cofaces_;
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
  // Lets go of what cancellations work in (rewritten boundaries, the coface
  // index): what is left reads the cells as the maps were made.
  void keep_as_made();
};

// Cell lists read off the maps without being made: per dimension the places
// of the listed cells in canonical cell order, each cell read as its key,
// grade and boundary (terms naming places of the dimension below, ascending,
// so by key). The core lists the present cells with their boundaries now,
// the input every cell with its boundary as made.
class ListedCells {
 public:
  enum class Boundaries { now, as_made };

  ListedCells(const CellMaps& maps, std::vector<std::vector<std::uint64_t>> places,
              Boundaries boundaries)
      : maps_(&maps), places_(std::move(places)), boundaries_(boundaries) {}

  std::uint64_t lists() const { return places_.size(); }
  std::uint64_t size(std::uint64_t d) const { return places_[d].size(); }
  std::span<const std::uint64_t> key(std::uint64_t d, std::uint64_t i) const {
    return maps_->dimensions[d].key(places_[d][i]);
  }
  double grade(std::uint64_t d, std::uint64_t i) const {
    return maps_->dimensions[d].grade(places_[d][i]);
  }
  std::span<const zp::Term> boundary(std::uint64_t d, std::uint64_t i) const {
    const DimensionCells& cells = maps_->dimensions[d];
    return boundaries_ == Boundaries::now ? cells.boundary(places_[d][i])
                                          : cells.boundary_as_made(places_[d][i]);
  }
  // The cell i of list d asked for ahead in steps, each once the one before
  // has arrived: the cell (DimensionCells::prefetch), the boundary's terms,
  // and the keys of the faces the terms name
  // (which reads the terms).
  void prefetch(std::uint64_t d, std::uint64_t i) const {
    maps_->dimensions[d].prefetch(places_[d][i]);
  }
  void prefetch_terms(std::uint64_t d, std::uint64_t i) const {
    __builtin_prefetch(boundary(d, i).data());
  }
  void prefetch_faces(std::uint64_t d, std::uint64_t i) const {
    if (d > 0) {
      for (const zp::Term& term : boundary(d, i)) {
        maps_->dimensions[d - 1].prefetch_key(term.index);
      }
    }
  }
  // The key of the face a term of a cell of dimension d names.
  std::span<const std::uint64_t> face(std::uint64_t d, const zp::Term& term) const {
    return maps_->dimensions[d - 1].key(term.index);
  }
  // The boundary terms of the cells of list d: of the present cells now, or
  // of every cell as made, which are what a list read off the maps holds.
  std::uint64_t terms(std::uint64_t d) const {
    const DimensionCells& cells = maps_->dimensions[d];
    return boundaries_ == Boundaries::now ? cells.present_terms() : cells.terms_as_made();
  }

 private:
  const CellMaps* maps_;
  std::vector<std::vector<std::uint64_t>> places_;
  Boundaries boundaries_;
};

// The lists made, each cell written once in place; list_name names them in
// an allocation refused, cell_name a cell the memory ran short at.
CertificateResult<CellLists> make_lists(const ListedCells& listed, std::string_view list_name,
                                        std::string_view cell_name);

// Every cell of the maps in canonical cell order with its boundary as made:
// the input the maps were made from.
ListedCells input_listed(const CellMaps& maps);

// Every cell spanned by protected vertices is present with its boundary as
// made: "relative interface does not fix its protected subcomplex" otherwise.
CertificateResult<void> check_protected_places(const CellMaps& maps,
                                               const validation::ProtectedSet& protected_set);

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

// Whether maps_to_cells of the maps would equal cells (grades compared as
// numbers, keys and boundaries term by term), read off the maps in place.
bool holds_cells(const CellMaps& maps, const CellLists& cells);

// The maps of a filtered simplicial complex taken whole, each simplex with
// its faces as boundary (coefficient 1 leaving out an even position, p - 1
// an odd one), each boundary found by place once; its cells in canonical
// cell order are input_listed. The complex's own invariants (faces present
// and not graded above, keys canonical and distinct) are what the chain
// check of the lists would establish; its boundaries square to zero is
// checked here on the places.
CertificateResult<CellMaps> complex_to_maps(
    const std::vector<std::vector<filtration::FilteredSimplex>>& simplices, std::uint32_t p,
    const CertificateLimits& limits);

// The core the cancellations left, with what the chain check of it builds:
// the present cells of each dimension in canonical cell order, made as the
// record lists them in the one walk that reads them off the maps, and their
// boundary matrices (those of chain::boundary_matrices). Each term is
// checked on the place it names (a present cell of a grade not above its
// cell's, a unit coefficient, places ascending) rather than looked up by its
// key again; the boundaries squaring to zero are left to
// chain::check_square_zero.
struct CoreCells {
  CellLists cells;
  std::vector<chain::BoundaryMatrix> matrices;
};
CertificateResult<CoreCells> maps_to_core(const CellMaps& maps, std::uint32_t p);

}  // namespace kyven::relative_interface::composition
