/*
 * Keeps the cells of each dimension in flat arrays indexed by place, with places in key order, and
 * converts between that form and lists of cells named by key. MapsBuilder fills a CellMaps from
 * lists or from a complex, going up from dimension 0 because boundaries are resolved against the
 * dimension below. rewrite and remove then edit it, and the listing functions read it back in
 * canonical cell order. A removed cell is only marked, so a place keeps its number and the terms
 * and coface entries that name it stay readable. Composition at the end glues the cores of several
 * parts by key and hands the result to from_cells.
 */
#include "certificate/error.hpp"
#include "core/stop.hpp"
#include "relative_interface/composition.hpp"

#include <algorithm>
#include <map>
#include <numeric>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/order.hpp"
#include "relative_interface/validation.hpp"

namespace kyven::relative_interface::composition {

namespace {

// How many cells ahead of the one read a walk over the cells in list order
// asks for the next cells' memory.
constexpr std::uint64_t prefetch_ahead = 8;

// A key written into an empty one label by label: keys are a few labels
// held in place, which the general assignment copies through a call per key.
void copy_key(std::span<const std::uint64_t> labels, CellKey& key) {
  for (const std::uint64_t label : labels) {
    key.push_back(label);
  }
}

}  // namespace

// Gives the places in canonical cell order, removed ones included, so a caller that wants only
// current cells must test present itself.
std::vector<std::uint64_t> DimensionCells::places_in_cell_order() const {
  std::vector<std::uint64_t> places(this->places());
  // When the list was in order, listed_at_ already holds each place's rank, and inverting it takes
  // one pass instead of a sort. With listed_at_ {2, 0, 1} the result is {1, 2, 0}.
  if (listed_in_order_) {
    for (std::uint64_t place = 0; place < places.size(); ++place) {
      places[listed_at_[place]] = place;
    }
    return places;
  }
  std::iota(places.begin(), places.end(), std::uint64_t{0});
  std::sort(places.begin(), places.end(), [&](std::uint64_t a, std::uint64_t b) {
    return validation::cell_order(grade(a), key(a), grade(b), key(b));
  });
  return places;
}

// Replaces the boundary of a place and keeps the term counts and coface lists in step. inserted
// names the faces to record as new. Faces that drop out keep their old coface entries, so an entry
// alone does not prove that the cell still has that face.
void CellMaps::rewrite(std::uint64_t d, std::uint64_t place, std::span<const zp::Term> terms,
                       std::span<const std::uint64_t> inserted) {
  DimensionCells& cells = dimensions[d];
  // Read before store_rewritten changes the held size. held_terms includes these terms, so the
  // unsigned subtraction cannot wrap: 10 held, 3 old and 5 new give 12.
  const std::uint64_t old_terms = cells.boundary(place).size();
  held_terms = held_terms - old_terms + terms.size();
  cells.terms_added_ += terms.size();
  cells.terms_dropped_ += old_terms;
  cells.store_rewritten(place, terms);
  if (d > 0 && !inserted.empty()) {
    DimensionCells& below = dimensions[d - 1];
    // The extra lists are made on the first insertion into the dimension below, one per place.
    // They stay apart from cofaces_, whose stretches are packed end to end and leave no room to
    // grow.
    if (below.added_cofaces_.empty()) {
      core::memory::require(below.places(), sizeof(std::vector<std::uint64_t>),
                            "relative coface index");
      below.added_cofaces_.resize(below.places());
    }
    for (std::uint64_t face : inserted) {
      auto& more = below.added_cofaces_[face];
      core::memory::make_room(more, 1, "relative coface index");
      more.push_back(place);
    }
  }
}

// Marks the place as gone while its key and grade stay where they are. The place must be present,
// since the counts drop on each call.
void CellMaps::remove(std::uint64_t d, std::uint64_t place) {
  DimensionCells& cells = dimensions[d];
  held_terms -= cells.boundary(place).size();
  cells.terms_dropped_ += cells.boundary(place).size();
  // A rewritten boundary goes with its cell; one as made stays readable.
  if (DimensionCells::Held& held = cells.held_[place]; held.rewritten) {
    // stale_ counts the terms in rewritten_ that no cell holds any more. store_rewritten weighs it
    // when deciding whether to compact.
    cells.stale_ += held.size;
    held.size = 0;
  }
  cells.present_[place] = false;
  --cells.present_count_;
}

// Makes the maps from the cells, given per dimension the positions of the
// cells in key order and the boundary of each cell as terms naming places.
struct MapsBuilder {
  // For each dimension, checks sizes and widths, then lays out keys, grades and boundaries in
  // place order. key_order runs once per dimension, ascending, before the columns of that
  // dimension are asked for. A callback may keep state between dimensions on the strength of that
  // order, as the one for checked cells does.
  template <class KeyOrder, class Column>
  static CertificateResult<CellMaps> build(const CellLists& cells, const CertificateLimits& limits,
                                           KeyOrder&& key_order, Column&& column_of) {
    CellMaps maps;
    maps.max_terms = limits.max_terms;
    maps.work = bounds::WorkBudget(bounds::work_limit(limits));
    // Sized once before the loop, so references to one dimension stay valid while the next is
    // built.
    maps.dimensions.resize(cells.size());
    std::vector<zp::Term> column;
    for (std::uint64_t d = 0; d < cells.size(); ++d) {
      const auto& list = cells[d];
      DimensionCells& out = maps.dimensions[d];
      out.keys_ = cohomology::model::LabelSimplexList(d + 1);
      std::uint64_t terms = 0;
      for (const InterfaceCell& cell : list) {
        // keys_ has a fixed width per dimension, so a key of another length is refused before
        // anything is laid out.
        if (cell.key.size() != d + 1) {
          return certificate::certificate_failure(
              "relative interface cell order or value is invalid");
        }
        terms += cell.boundary.size();
      }
      if (auto room = certificate::check_allocation(list.size(), (d + 6) * sizeof(std::uint64_t),
                                               "relative cell map");
          !room) {
        return std::unexpected(std::move(room.error()));
      }
      if (auto room = certificate::check_allocation(terms, sizeof(zp::Term), "relative cell map");
          !room) {
        return std::unexpected(std::move(room.error()));
      }
      auto order = key_order(d, list);
      if (!order) {
        return std::unexpected(std::move(order.error()));
      }
      // Looks for a neighbouring pair that is not strictly in order, and finding none means the
      // list is in order. An empty list or a single cell passes. The answer decides whether
      // places_in_cell_order may invert listed_at_ or has to sort.
      out.listed_in_order_ = std::adjacent_find(list.begin(), list.end(),
                                                [](const InterfaceCell& a, const InterfaceCell& b) {
                                                  return !validation::cell_order(a, b);
                                                }) == list.end();
      // From here listed_at_[place] is the cell's position in the given list. The two loops below
      // read the list through it, so keys, grades and boundaries share one numbering.
      out.listed_at_ = std::move(*order);
      out.grades_.reserve(list.size());
      for (std::uint64_t at : out.listed_at_) {
        out.keys_.push_back(list[at].key);
        out.grades_.push_back(list[at].grade);
      }
      out.present_.assign(list.size(), true);
      out.present_count_ = list.size();
      out.boundaries_.reserve(list.size(), terms);
      for (std::uint64_t at : out.listed_at_) {
        column.clear();
        // Dimension 0 skips the lookup, having no dimension below, but still gets one empty column
        // per cell so that boundaries_ can be indexed by place.
        if (d > 0) {
          if (auto made = column_of(d, at, maps.dimensions[d - 1], column); !made) {
            return std::unexpected(std::move(made.error()));
          }
        }
        out.boundaries_.push_back(column);
      }
      // Must follow the last column, because it records where each stretch lies in the finished
      // term array.
      out.hold_as_made();
      maps.held_terms += terms;
      if (d > 0) {
        // The coface lists of the dimension below are complete only once this dimension's columns
        // are, so each dimension indexes the one beneath it.
        index_cofaces(maps.dimensions[d - 1], out, terms);
      }
    }
    maps.input_terms = maps.held_terms;
    return maps;
  }

  // The maps of a complex's simplices, places in the complex's order (by
  // vertex list, which is key order), each place's position in canonical
  // cell order noted.
  static CertificateResult<CellMaps> from_complex(
      const std::vector<std::vector<filtration::FilteredSimplex>>& simplices, std::uint32_t p,
      const CertificateLimits& limits) {
    CellMaps maps;
    maps.max_terms = limits.max_terms;
    maps.work = bounds::WorkBudget(bounds::work_limit(limits));
    maps.dimensions.resize(simplices.size());
    // The grade as an integer next to its place, so that most comparisons of the sort need not
    // look up a key or a grade elsewhere.
    struct Ranked {
      std::int64_t grade;
      std::uint64_t place;
    };
    std::vector<Ranked> ranked;
    // The boundaries are reserved whole but filled cell by cell: what they
    // take is watched as it is touched.
    const core::memory::Headroom headroom;
    std::vector<std::uint64_t> order;
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> face;
    std::vector<zp::Term> column;
    for (std::uint64_t d = 0; d < simplices.size(); ++d) {
      const auto& list = simplices[d];
      const std::uint64_t count = list.size();
      const std::uint64_t width = d + 1;
      // A simplex of dimension d has d + 1 faces, so 5 triangles give 15 terms. Points have none.
      const std::uint64_t terms = d == 0 ? 0 : count * width;
      // Bounds the cells in their listed form, which is not made here, before the two checks that
      // bound the arrays of the maps.
      if (auto room = certificate::check_allocation(
              count, sizeof(InterfaceCell) + (d + 1) * (d + 2) * sizeof(std::uint64_t),
              "relative interface cells");
          !room) {
        return std::unexpected(std::move(room.error()));
      }
      if (auto room = certificate::check_allocation(count, (d + 9) * sizeof(std::uint64_t),
                                                    "relative cell map");
          !room) {
        return std::unexpected(std::move(room.error()));
      }
      if (auto room = certificate::check_allocation(terms, sizeof(zp::Term), "relative cell map");
          !room) {
        return std::unexpected(std::move(room.error()));
      }
      DimensionCells& cells = maps.dimensions[d];
      cells.keys_ = cohomology::model::LabelSimplexList(width);
      cells.keys_.reserve(count);
      cells.grades_.reserve(count);
      for (std::uint64_t place = 0; place < count; ++place) {
        const filtration::FilteredSimplex& simplex = list[place];
        if (simplex.vertices.size() != width) {
          return certificate::certificate_failure(
              "relative interface cell order or value is invalid");
        }
        cells.keys_.push_back(std::span<const std::uint64_t>(simplex.vertices));
        cells.grades_.push_back(simplex.grade.value());
        // Testing neighbours finds a repeat because the simplices come in key order, where equal
        // keys stand side by side.
        if (place > 0 && std::ranges::equal(cells.keys_[place - 1], cells.keys_[place])) {
          return certificate::certificate_failure("relative interface repeats a cell");
        }
      }
      // Canonical cell order, equal cells in the complex's order: grades by
      // their total-order integers side by side with the places, keys read
      // only between cells of one grade.
      ranked.resize(count);
      for (std::uint64_t place = 0; place < count; ++place) {
        ranked[place] = {core::order::total_key(cells.grades_[place]), place};
      }
      std::stable_sort(ranked.begin(), ranked.end(), [&](const Ranked& a, const Ranked& b) {
        if (a.grade != b.grade) {
          return a.grade < b.grade;
        }
        // Both grades are given as 0.0, so the shared cell order is decided by the keys alone.
        return validation::cell_order(0.0, cells.keys_[a.place], 0.0, cells.keys_[b.place]);
      });
      order.resize(count);
      for (std::uint64_t position = 0; position < count; ++position) {
        order[position] = ranked[position].place;
      }
      cells.listed_at_.resize(count);
      for (std::uint64_t position = 0; position < count; ++position) {
        // Inverts the order: order gives the place at each position, listed_at_ the position of
        // each place. Grades 0.5, 0.0, 0.2 at places 0, 1, 2 give order {1, 2, 0} and listed_at_
        // {2, 0, 1}.
        cells.listed_at_[order[position]] = position;
      }
      // True by construction, since listed_at_ was just derived from the canonical order.
      // places_in_cell_order can then invert it without sorting.
      cells.listed_in_order_ = true;
      cells.present_.assign(count, true);
      cells.present_count_ = count;
      cells.boundaries_.reserve(count, terms);
      if (d > 0) {
        // Leaving out the last vertex first gives the smallest face, so the
        // faces come in key order, which is place order.
        const DimensionCells& below = maps.dimensions[d - 1];
        // The places below by their first vertex: those of the vertex at
        // place v begin at starts[v], so a face is searched for among the
        // faces of its first vertex alone.
        const std::vector<std::uint64_t>& labels = maps.dimensions[0].keys_.vertices();
        // The extra last entry closes the range of the last vertex. Points 2, 5, 9 and edges {2,
        // 5}, {2, 9}, {5, 9} give starts {0, 2, 3, 3}: vertex 5 owns place 2 alone and vertex 9
        // owns none. Both lists ascend, so at only moves forward.
        starts.assign(labels.size() + 1, below.places());
        for (std::uint64_t v = 0, at = 0; v < labels.size(); ++v) {
          while (at < below.places() && below.key(at)[0] < labels[v]) {
            ++at;
          }
          starts[v] = at;
        }
        auto find_face = [&](std::span<const std::uint64_t> wanted) -> std::optional<std::uint64_t> {
          // The label has to be turned into its place among the points before starts can be read.
          // A label that is no point cannot begin a face, and the search ends there.
          const auto vertex = std::lower_bound(labels.begin(), labels.end(), wanted[0]);
          if (vertex == labels.end() || *vertex != wanted[0]) {
            return std::nullopt;
          }
          const auto v = static_cast<std::uint64_t>(vertex - labels.begin());
          std::uint64_t low = starts[v];
          std::uint64_t high = starts[v + 1];
          // Narrows to the first key in the vertex's range that is not less than the wanted one.
          // That may be a different key or the end of the range, hence the equality test after the
          // loop.
          while (low < high) {
            const std::uint64_t middle = low + (high - low) / 2;
            if (cohomology::model::simplex_less(below.key(middle), wanted)) {
              low = middle + 1;
            } else {
              high = middle;
            }
          }
          if (low < starts[v + 1] && std::ranges::equal(below.key(low), wanted)) {
            return low;
          }
          return std::nullopt;
        };
        face.resize(d);
        for (std::uint64_t place = 0; place < count; ++place) {
          // Polling and measuring once per 4096 cells keeps their cost small against the face
          // searches, while a long dimension can still be stopped midway.
          if (place % 4096 == 0) {
            core::cancel::poll();
            headroom.check("relative cell map", place);
          }
          const auto key = cells.keys_[place];
          column.clear();
          // The condition tests j before lowering it, so the body sees d down to 0 and the
          // unsigned counter ends the loop properly. For key {2, 5, 9} the faces come as {2, 5},
          // {2, 9}, {5, 9}, which is ascending key order, so the column needs no sort.
          for (std::uint64_t j = d + 1; j-- > 0;) {
            std::copy(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(j), face.begin());
            std::copy(key.begin() + static_cast<std::ptrdiff_t>(j) + 1, key.end(),
                      face.begin() + static_cast<std::ptrdiff_t>(j));
            const auto found = find_face(face);
            if (!found) {
              return certificate::certificate_failure(
                  "relative boundary of {} references absent cell {}", validation::key_text(key),
                  validation::key_text(face));
            }
            // A face must be there no later than the cell it bounds; equal grades are allowed.
            if (below.grade(*found) > cells.grades_[place]) {
              return certificate::certificate_failure(
                  "relative boundary term is not canonical or filtered");
            }
            // The alternating sign written in 1 .. p - 1, with p - 1 standing for -1. A triangle
            // gets 1, p - 1, 1, which is 1, 4, 1 for p = 5. For p = 2 both signs are 1.
            column.push_back({*found, j % 2 == 0 ? 1 : p - 1});
          }
          cells.boundaries_.push_back(column);
        }
        maps.held_terms += terms;
        index_cofaces(maps.dimensions[d - 1], cells, terms);
      } else {
        // Points get empty columns, so that column and place numbers agree here as in the other
        // dimensions.
        for (std::uint64_t place = 0; place < count; ++place) {
          cells.boundaries_.push_back({});
        }
      }
      cells.hold_as_made();
    }
    maps.input_terms = maps.held_terms;
    // The boundaries square to zero, on the places.
    std::vector<const chain::BoundaryMatrix*> matrices;
    std::vector<std::uint64_t> counts;
    for (std::uint64_t d = 0; d < maps.dimensions.size(); ++d) {
      counts.push_back(maps.dimensions[d].places());
      if (d > 0) {
        matrices.push_back(&maps.dimensions[d].boundaries_);
      }
    }
    if (auto zero = chain::check_square_zero(matrices, counts, p, limits); !zero) {
      return std::unexpected(std::move(zero.error()));
    }
    return maps;
  }

  // The cofaces of the dimension below, by face, in place order.
  static void index_cofaces(DimensionCells& below, const DimensionCells& cells,
                            std::uint64_t terms) {
    // A counting sort by face. Edges with faces {0, 1}, {0, 2}, {1, 2} give counts {2, 2, 2}, ends
    // {2, 4, 6} and cofaces_ {0, 1, 0, 2, 1, 2}, so face 1 has edges 0 and 2. A face without
    // cofaces has the same end as the one before it.
    below.coface_ends_.assign(below.places(), 0);
    for (const zp::Term& term : cells.boundaries_.terms()) {
      ++below.coface_ends_[term.index];
    }
    std::partial_sum(below.coface_ends_.begin(), below.coface_ends_.end(),
                     below.coface_ends_.begin());
    below.cofaces_.resize(terms);
    // The write cursor of each face, starting where the previous face's stretch ends. It is kept
    // apart because coface_ends_ has to survive the filling.
    std::vector<std::uint64_t> next(below.places(), 0);
    for (std::uint64_t f = 1; f < below.places(); ++f) {
      next[f] = below.coface_ends_[f - 1];
    }
    // Visiting places in ascending order leaves each face's cofaces ascending too.
    for (std::uint64_t place = 0; place < cells.places(); ++place) {
      for (const zp::Term& term : cells.boundaries_[place]) {
        below.cofaces_[next[term.index]++] = place;
      }
    }
  }
};

// Builds the maps from lists without a prior chain check. It rejects keys of the wrong length,
// repeated keys and absent faces, but does not test coefficients, grades or the square. Terms keep
// the order of the cell's own boundary.
CertificateResult<CellMaps> cells_to_maps(const CellLists& cells, const CertificateLimits& limits) {
  auto key_order = [](std::uint64_t,
                      const std::vector<InterfaceCell>& list)
      -> CertificateResult<std::vector<std::uint64_t>> {
    std::vector<std::uint64_t> order(list.size());
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
      return cohomology::model::simplex_less(list[a].key, list[b].key);
    });
    for (std::uint64_t k = 1; k < order.size(); ++k) {
      // After the sort equal keys are neighbours, so one pass finds a repeat. Since repeats are
      // refused, the sort need not be stable.
      if (list[order[k - 1]].key == list[order[k]].key) {
        return certificate::certificate_failure("relative interface repeats a cell");
      }
    }
    return order;
  };
  auto column_of = [&](std::uint64_t d, std::uint64_t at, const DimensionCells& below,
                       std::vector<zp::Term>& column) -> CertificateResult<void> {
    const InterfaceCell& cell = cells[d][at];
    for (const InterfaceChainTerm& term : cell.boundary) {
      // find gives the place in the dimension below, which build has already completed when it
      // asks for this column.
      const auto face = below.find(term.key);
      if (!face) {
        return certificate::certificate_failure(
            "relative boundary of {} references absent cell {}", validation::key_text(cell.key),
            validation::key_text(term.key));
      }
      column.push_back({*face, term.coefficient});
    }
    return {};
  };
  return MapsBuilder::build(cells, limits, key_order, column_of);
}

// Reuses the key order and the matrices of an earlier check, so no key is sorted or searched for
// again. checked must come from these same cells, because its positions and rows are indices into
// their lists.
CertificateResult<CellMaps> cells_to_maps(const CellLists& cells,
                                          const chain::CheckedComplex& checked,
                                          const CertificateLimits& limits) {
  // The place of each listed cell of the dimension last ordered.
  std::vector<std::uint64_t> place_of;
  std::vector<std::uint64_t> place_of_below;
  auto key_order = [&](std::uint64_t d, const std::vector<InterfaceCell>& list)
      -> CertificateResult<std::vector<std::uint64_t>> {
    const auto& order = checked.keys[d].positions();
    // Moves the table of the dimension just finished down one step before the new one is filled.
    // This is right only because build asks for the order once per dimension, ascending.
    place_of_below.swap(place_of);
    place_of.assign(list.size(), 0);
    for (std::uint64_t k = 0; k < order.size(); ++k) {
      // Inverts the key order: positions {2, 0, 1} give place_of {1, 2, 0}, so the cell listed
      // first has place 1.
      place_of[order[k]] = k;
    }
    return order;
  };
  auto column_of = [&](std::uint64_t d, std::uint64_t at, const DimensionCells&,
                       std::vector<zp::Term>& column) -> CertificateResult<void> {
    for (const zp::Term& entry : checked.matrices[d - 1][at]) {
      column.push_back({place_of_below[entry.index], entry.coefficient});
    }
    // Rows ascended as list positions, but their places need not: rows 0, 1 with place_of_below
    // {1, 0} become 1, 0. The later checks expect terms ascending by place.
    std::sort(column.begin(), column.end(),
              [](const zp::Term& a, const zp::Term& b) { return a.index < b.index; });
    return {};
  };
  return MapsBuilder::build(cells, limits, key_order, column_of);
}

// Lists the cells still present, with their current boundaries. Removed places are filtered out
// here, and filtering keeps the cell order of the rest.
CertificateResult<CellLists> maps_to_cells(CellMaps maps) {
  std::vector<std::vector<std::uint64_t>> places;
  places.reserve(maps.dimensions.size());
  for (const DimensionCells& dimension : maps.dimensions) {
    auto& present = places.emplace_back();
    present.reserve(dimension.present_count());
    for (std::uint64_t place : dimension.places_in_cell_order()) {
      if (dimension.present(place)) {
        present.push_back(place);
      }
    }
  }
  return make_lists(ListedCells(maps, std::move(places), ListedCells::Boundaries::now),
                    "relative core cells", "relative core cell");
}

// Tells whether the present cells are those of the lists, compared one by one in cell order. A
// list holding the same cells in another order therefore gives false.
bool holds_cells(const CellMaps& maps, const CellLists& cells) {
  if (maps.dimensions.size() != cells.size()) {
    return false;
  }
  for (std::uint64_t d = 0; d < cells.size(); ++d) {
    const DimensionCells& dimension = maps.dimensions[d];
    const std::vector<InterfaceCell>& list = cells[d];
    // With equal counts established here, list[i++] below cannot run past the end of the list.
    if (dimension.present_count() != list.size()) {
      return false;
    }
    std::uint64_t i = 0;
    for (std::uint64_t place : dimension.places_in_cell_order()) {
      if (!dimension.present(place)) {
        continue;
      }
      if (i % 4096 == 0) {
        core::cancel::poll();
      }
      const InterfaceCell& cell = list[i++];
      const auto boundary = dimension.boundary(place);
      if (!std::ranges::equal(dimension.key(place), cell.key) ||
          !(dimension.grade(place) == cell.grade) || boundary.size() != cell.boundary.size()) {
        return false;
      }
      for (std::size_t t = 0; t < boundary.size(); ++t) {
        // Coefficients are cheap to compare and go first; the face's key is looked up only when
        // they agree. Reading dimensions[d - 1] relies on the boundaries of dimension 0 being
        // empty.
        if (boundary[t].coefficient != cell.boundary[t].coefficient ||
            !std::ranges::equal(maps.dimensions[d - 1].key(boundary[t].index),
                                cell.boundary[t].key)) {
          return false;
        }
      }
    }
  }
  return true;
}

CertificateResult<CellMaps> complex_to_maps(
    const std::vector<std::vector<filtration::FilteredSimplex>>& simplices, std::uint32_t p,
    const CertificateLimits& limits) {
  return MapsBuilder::from_complex(simplices, p, limits);
}

DimensionCells::DimensionCells(const DimensionCells& other) = default;
DimensionCells& DimensionCells::operator=(const DimensionCells& other) = default;

// Points each held_ entry at its stretch of boundaries_. The start is an offset and not an
// address, so it still holds after the arrays are copied or moved. An empty boundary gets 0, and
// its data pointer is not used.
void DimensionCells::hold_as_made() {
  held_.resize(places());
  const zp::Term* base = boundaries_.terms().data();
  for (std::uint64_t place = 0; place < places(); ++place) {
    const auto terms = boundaries_[place];
    held_[place].begin = terms.empty() ? 0 : static_cast<std::uint64_t>(terms.data() - base);
    held_[place].size = terms.size();
  }
}

// Stores a new boundary in rewritten_ and leaves the one in boundaries_ as it was made. terms must
// not view rewritten_ itself, since compacting or growing may move that storage before they are
// copied.
void DimensionCells::store_rewritten(std::uint64_t place, std::span<const zp::Term> terms) {
  Held& held = held_[place];
  // A boundary that fits is written over the old one. Going from 4 terms to 3 leaves 1 stale;
  // going to 6 makes all 4 stale and appends the 6 at the end.
  if (held.rewritten && terms.size() <= held.size) {
    std::copy(terms.begin(), terms.end(),
              rewritten_.begin() + static_cast<std::ptrdiff_t>(held.begin));
    stale_ += held.size - terms.size();
    held.size = terms.size();
    return;
  }
  if (held.rewritten) {
    stale_ += held.size;
  }
  held.rewritten = 1;
  // The old stretch is already counted as stale, so its size must be 0 before drop_stale runs.
  // Otherwise these terms would be copied as live ones and exceed the live count.
  held.size = 0;
  // Compacts only when the terms would not fit and more than half of the array is stale. With 100
  // terms in a full array, 60 stale ones lead to compaction, while 50 lead to growth.
  if (rewritten_.size() + terms.size() > rewritten_.capacity() &&
      stale_ > rewritten_.size() - stale_) {
    drop_stale(terms.size());
  }
  core::memory::make_room(rewritten_, terms.size(), "relative boundaries");
  held.begin = rewritten_.size();
  held.size = terms.size();
  rewritten_.insert(rewritten_.end(), terms.begin(), terms.end());
}

// Copies the live stretches together in place order and resets the stale count. extra is the room
// the caller needs next.
void DimensionCells::drop_stale(std::uint64_t extra) {
  const std::uint64_t live = rewritten_.size() - stale_;
  // Twice the live terms leaves space before the array fills again, and the second bound makes
  // sure that the pending terms fit. 40 live and 6 extra give 80; 3 live and 10 extra give 13.
  const std::uint64_t room = std::max(2 * live, live + extra);
  core::memory::require(room, sizeof(zp::Term), "relative boundaries");
  std::vector<zp::Term> kept;
  kept.reserve(room);
  for (std::uint64_t place = 0; place < held_.size(); ++place) {
    if (place % 4096 == 0) {
      core::cancel::poll();
    }
    Held& held = held_[place];
    // An entry that was never rewritten has its offset in boundaries_, not in this array, and must
    // be left alone.
    if (held.rewritten) {
      // Taken from the old offset before the next line replaces it.
      const auto from = rewritten_.begin() + static_cast<std::ptrdiff_t>(held.begin);
      held.begin = kept.size();
      kept.insert(kept.end(), from, from + static_cast<std::ptrdiff_t>(held.size));
    }
  }
  rewritten_ = std::move(kept);
  stale_ = 0;
}

// Drops the rewritten boundaries and the coface lists and leaves the cells as they were made.
// held_ is emptied as well, and rewrite and remove both index it, so neither may be called
// afterwards.
void CellMaps::keep_as_made() {
  for (DimensionCells& cells : dimensions) {
    cells.rewritten_ = {};
    cells.stale_ = 0;
    cells.held_ = {};
    cells.cofaces_ = {};
    cells.coface_ends_ = {};
    // Tens of thousands of small lists, grown in no order of their place in
    // memory: freed in that order, the allocator merges neighbouring blocks
    // one after another rather than all over the heap. Sorting moves the
    // vectors, never their storage.
    std::sort(cells.added_cofaces_.begin(), cells.added_cofaces_.end(),
              [](const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
                return std::less<>()(a.data(), b.data());
              });
    cells.added_cofaces_ = {};
  }
}

// Lists the cells as they were given: removed places are not filtered out and the boundaries are
// those first made, so earlier edits do not show.
ListedCells input_listed(const CellMaps& maps) {
  std::vector<std::vector<std::uint64_t>> places;
  places.reserve(maps.dimensions.size());
  for (const DimensionCells& cells : maps.dimensions) {
    places.push_back(cells.places_in_cell_order());
  }
  return ListedCells(maps, std::move(places), ListedCells::Boundaries::as_made);
}

// Writes the listed cells out as lists that name faces by key. For each dimension the sizes of the
// cells and of their terms are checked before anything is reserved. The two names serve the
// messages only.
CertificateResult<CellLists> make_lists(const ListedCells& listed, std::string_view list_name,
                                       std::string_view cell_name) {
  CellLists lists(listed.lists());
  // The lists are reserved whole but filled cell by cell: what they take is
  // watched as it is touched.
  const core::memory::Headroom headroom;
  for (std::uint64_t d = 0; d < listed.lists(); ++d) {
    const std::uint64_t count = listed.size(d);
    if (auto room = certificate::check_allocation(count, sizeof(InterfaceCell), list_name);
        !room) {
      return std::unexpected(std::move(room.error()));
    }
    if (auto room =
            certificate::check_allocation(listed.terms(d), sizeof(InterfaceChainTerm), list_name);
        !room) {
      return std::unexpected(std::move(room.error()));
    }
    auto& list = lists[d];
    list.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      if (i % 4096 == 0) {
        core::cancel::poll();
        headroom.check(cell_name, i);
      }
      // A boundary's terms are two dependent loads away from its cell: each
      // step is asked for a stretch after the one it depends on.
      if (i + 3 * prefetch_ahead < count) {
        listed.prefetch(d, i + 3 * prefetch_ahead);
      }
      if (i + 2 * prefetch_ahead < count) {
        listed.prefetch_terms(d, i + 2 * prefetch_ahead);
      }
      if (i + prefetch_ahead < count) {
        listed.prefetch_faces(d, i + prefetch_ahead);
      }
      // Made in place: the lists are the bulk of the memory the build
      // touches, so each cell is written once.
      InterfaceCell& cell = list.emplace_back();
      copy_key(listed.key(d, i), cell.key);
      cell.grade = listed.grade(d, i);
      const auto boundary = listed.boundary(d, i);
      // Resizing creates terms with empty keys, which copy_key needs because it appends.
      cell.boundary.resize(boundary.size());
      for (std::size_t t = 0; t < boundary.size(); ++t) {
        copy_key(listed.face(d, boundary[t]), cell.boundary[t].key);
        cell.boundary[t].coefficient = boundary[t].coefficient;
      }
    }
  }
  return lists;
}

// Requires each cell whose vertices are all protected to be present with the boundary it was made
// with. Cells with at least one other vertex may have changed freely.
CertificateResult<void> check_protected_places(const CellMaps& maps,
                                               const validation::ProtectedSet& protected_set) {
  // A key has at least one label, so an empty set protects no cell and the walk can be skipped.
  if (protected_set.empty()) {
    return {};
  }
  for (const DimensionCells& cells : maps.dimensions) {
    for (std::uint64_t place = 0; place < cells.places(); ++place) {
      if (place % 4096 == 0) {
        core::cancel::poll();
      }
      const auto key = cells.key(place);
      if (!std::all_of(key.begin(), key.end(),
                       [&](std::uint64_t v) { return protected_set.contains(v); })) {
        continue;
      }
      // Places name one key each in both boundaries, so equal terms are
      // equal keys.
      if (!cells.present(place) ||
          !std::ranges::equal(cells.boundary(place), cells.boundary_as_made(place))) {
        return certificate::certificate_failure(
            "relative interface does not fix its protected subcomplex");
      }
    }
  }
  return {};
}

// Writes the present cells as core lists and, in the same walk, their boundary matrices with rows
// as positions in the list below. Order, coefficients, grades and faces are tested on the way, so
// an edit that broke one of them is reported here. The square of the boundary is not tested.
CertificateResult<CoreCells> maps_to_core(const CellMaps& maps, std::uint32_t p) {
  // Marks places without a core cell. The presence of a face is tested before its position is
  // read, so the mark does not reach a matrix.
  constexpr std::uint64_t absent = ~std::uint64_t{0};
  CellLists lists(maps.dimensions.size());
  std::vector<chain::BoundaryMatrix> matrices;
  // Each place's position in the core list of its dimension, for the
  // dimension below and this one.
  std::vector<std::uint64_t> position_below;
  std::vector<std::uint64_t> position;
  std::vector<zp::Term> column;
  // The list is reserved whole but filled cell by cell: what it takes is
  // watched as it is touched.
  const core::memory::Headroom headroom;
  for (std::uint64_t d = 0; d < maps.dimensions.size(); ++d) {
    const DimensionCells& dimension = maps.dimensions[d];
    if (auto room = certificate::check_allocation(dimension.places(), sizeof(std::uint64_t),
                                                  "relative core cells");
        !room) {
      return std::unexpected(std::move(room.error()));
    }
    const std::uint64_t terms = dimension.present_terms();
    if (auto room = certificate::check_allocation(terms, sizeof(zp::Term), "relative core cells");
        !room) {
      return std::unexpected(std::move(room.error()));
    }
    if (auto room = certificate::check_allocation(dimension.present_count(),
                                                  sizeof(InterfaceCell), "relative core cells");
        !room) {
      return std::unexpected(std::move(room.error()));
    }
    if (auto room =
            certificate::check_allocation(terms, sizeof(InterfaceChainTerm), "relative core cells");
        !room) {
      return std::unexpected(std::move(room.error()));
    }
    auto& list = lists[d];
    list.reserve(dimension.present_count());
    chain::BoundaryMatrix matrix;
    if (d > 0) {
      matrix.reserve(dimension.present_count(), terms);
    }
    position.assign(dimension.places(), absent);
    const std::vector<std::uint64_t> in_order = dimension.places_in_cell_order();
    for (std::uint64_t k = 0; k < in_order.size(); ++k) {
      const std::uint64_t place = in_order[k];
      // The cell with where its boundary is held, then the boundary's
      // terms, then what the terms name, each a stretch after the step it
      // depends on.
      if (k + 3 * prefetch_ahead < in_order.size()) {
        dimension.prefetch(in_order[k + 3 * prefetch_ahead]);
      }
      if (k + 2 * prefetch_ahead < in_order.size()) {
        dimension.prefetch_terms(in_order[k + 2 * prefetch_ahead]);
      }
      // Removed cells are still in in_order, so the distances count places and not cells kept.
      // Dimension 0 has nothing below to ask for.
      if (d > 0 && k + prefetch_ahead < in_order.size()) {
        const DimensionCells& below = maps.dimensions[d - 1];
        for (const zp::Term& term : dimension.boundary(in_order[k + prefetch_ahead])) {
          below.prefetch_key(term.index);
          below.prefetch_grade(term.index);
        }
      }
      if (!dimension.present(place)) {
        continue;
      }
      if (list.size() % 4096 == 0) {
        core::cancel::poll();
        headroom.check("relative core cell", list.size());
      }
      const auto key = dimension.key(place);
      const double grade = dimension.grade(place);
      if (!list.empty()) {
        const InterfaceCell& previous = list.back();
        // Compares with the last cell kept, not with the last place visited. Equal cells pass, as
        // only a cell that sorts earlier breaks the order.
        if (validation::cell_order(grade, key, previous.grade, previous.key)) {
          return certificate::certificate_failure(
              "relative interface cell order or value is invalid");
        }
      }
      // Taken before the cell is appended, when the size equals the index the cell is about to
      // get.
      position[place] = list.size();
      // Made in place: the lists are the bulk of the memory the build
      // touches, so each cell is written once.
      InterfaceCell& cell = list.emplace_back();
      copy_key(key, cell.key);
      cell.grade = grade;
      const auto boundary = dimension.boundary(place);
      cell.boundary.resize(boundary.size());
      column.clear();
      for (std::size_t t = 0; t < boundary.size(); ++t) {
        const zp::Term& term = boundary[t];
        const DimensionCells& below = maps.dimensions[d - 1];
        // An edit may remove a cell that others still name. The key of a removed place stays
        // readable, so the message can name it.
        if (!below.present(term.index)) {
          return certificate::certificate_failure(
              "relative boundary of {} references absent cell {}", validation::key_text(key),
              validation::key_text(below.key(term.index)));
        }
        // Places follow key order, so strictly ascending indices mean ascending keys and no face
        // named twice.
        if (term.coefficient == 0 || term.coefficient >= p || below.grade(term.index) > grade ||
            (t > 0 && boundary[t - 1].index >= term.index)) {
          return certificate::certificate_failure(
              "relative boundary term is not canonical or filtered");
        }
        // Translates the place to its index among the kept cells: if place 7 below is the third
        // cell kept, the row is 2.
        column.push_back({position_below[term.index], term.coefficient});
        copy_key(below.key(term.index), cell.boundary[t].key);
        cell.boundary[t].coefficient = term.coefficient;
      }
      if (d > 0) {
        // Terms ascend by place, but the positions follow cell order, where the grade counts as
        // well, so the rows have to be sorted again.
        std::sort(column.begin(), column.end(),
                  [](const zp::Term& a, const zp::Term& b) { return a.index < b.index; });
        matrix.push_back(column);
      }
    }
    if (d > 0) {
      matrices.push_back(std::move(matrix));
    }
    // The next dimension reads these positions as those of the cells below. The other vector is
    // refilled by assign, so its old content does no harm.
    position_below.swap(position);
  }
  return CoreCells{std::move(lists), std::move(matrices)};
}

}  // namespace kyven::relative_interface::composition

namespace kyven::relative_interface {

namespace {

// What gluing reads of a part besides its cells, checked without reading a
// cell: the content of a part is trusted, its shape is not, so that a part
// built by hand cannot make the gluing read past the end of a list. Its core
// holds one list per dimension 0 .. D + 1 and as many cells as it counts.
CertificateResult<void> check_part_shape(const RelativeInterfaceCertificate& part,
                                         std::uint64_t k) {
  const std::uint64_t lists = part.core_cells.size();
  // The size is tested first because the subtraction is unsigned. A part of dimension 1 must hold
  // exactly 3 lists.
  if (lists < 2 || lists - 2 != part.dimension) {
    return certificate::certificate_failure(
        "relative composition part {} has {} core cell lists for dimension {}", k, lists,
        part.dimension);
  }
  const std::uint64_t held = validation::total_cells(part.core_cells);
  // glued_cores sizes its allocation check by this count without looking at the lists, so the
  // count has to match them.
  if (held != part.retained_cell_count) {
    return certificate::certificate_failure(
        "relative composition part {} counts {} core cells but holds {}", k,
        part.retained_cell_count, held);
  }
  return {};
}

// The parts' cores glued by key: a key met again must carry the same grade
// (as a number) and boundary, and is kept once. Each list in cell order.
CertificateResult<CellLists> glued_cores(
    std::span<const RelativeInterfaceCertificate* const> parts) {
  // One part's list count serves for the rest. This needs the checks of compose_trusted_held,
  // which give the parts one dimension and dimension + 2 lists each.
  const std::uint64_t lists = parts.front()->core_cells.size();
  std::uint64_t total = 0;
  for (const RelativeInterfaceCertificate* part : parts) {
    // An upper bound, since a shared cell counts once per part: parts of 10 and 8 cells that share
    // 3 are checked for 18 but glued into 15.
    total += part->retained_cell_count;
  }
  if (auto room = certificate::check_allocation(total, sizeof(InterfaceCell), "relative glued cells");
      !room) {
    return std::unexpected(std::move(room.error()));
  }
  CellLists glued(lists);
  for (std::uint64_t d = 0; d < lists; ++d) {
    // Maps a key to its index in list. The indices hold while cells are only appended, which is
    // why the list is sorted after the last part has been read.
    std::map<CellKey, std::uint64_t> by_key;
    std::vector<InterfaceCell>& list = glued[d];
    for (const RelativeInterfaceCertificate* part : parts) {
      for (const InterfaceCell& cell : part->core_cells[d]) {
        core::cancel::poll();
        const auto [at, inserted] = by_key.try_emplace(cell.key, list.size());
        if (inserted) {
          core::memory::make_room(list, 1, "relative glued cells");
          list.push_back(cell);
        } else if (!(list[at->second].grade == cell.grade) ||
                   list[at->second].boundary != cell.boundary) {
          return certificate::certificate_failure(
              "identified interface cells have different filtered boundaries");
        }
      }
    }
    std::stable_sort(list.begin(), list.end(), [](const InterfaceCell& a, const InterfaceCell& b) {
      return validation::cell_order(a, b);
    });
  }
  return glued;
}

}  // namespace

CertificateResult<RelativeInterfaceCertificate> RelativeInterfaceCertificate::compose_trusted(
    std::span<const RelativeInterfaceCertificate> parts,
    std::span<const std::uint64_t> protected_vertices, const CertificateLimits& limits) {
  std::vector<const RelativeInterfaceCertificate*> held;
  // sizeof does not evaluate its operand, so front is not called on the empty vector.
  if (auto room = certificate::check_allocation(parts.size(), sizeof(held.front()),
                                                "relative composition parts");
      !room) {
    return std::unexpected(std::move(room.error()));
  }
  held.reserve(parts.size());
  for (const RelativeInterfaceCertificate& part : parts) {
    held.push_back(&part);
  }
  return compose_trusted_held(held, protected_vertices, limits);
}

CertificateResult<RelativeInterfaceCertificate> RelativeInterfaceCertificate::compose_trusted_held(
    std::span<const RelativeInterfaceCertificate* const> parts,
    std::span<const std::uint64_t> protected_vertices, const CertificateLimits& limits) {
  // Comes first because the checks below read parts.front().
  if (parts.empty()) {
    return certificate::certificate_failure("relative composition requires a child");
  }
  for (const RelativeInterfaceCertificate* part : parts) {
    if (part->dimension != parts.front()->dimension || part->modulus != parts.front()->modulus) {
      return certificate::certificate_failure(
          "relative composition requires one dimension and coefficient field");
    }
  }
  // The shapes are checked for each part before the gluing starts, since gluing indexes the lists
  // of the parts without testing their sizes.
  for (std::uint64_t k = 0; k < parts.size(); ++k) {
    if (auto shaped = check_part_shape(*parts[k], k); !shaped) {
      return std::unexpected(std::move(shaped.error()));
    }
  }
  // Gluing polls for cancellation and asks for memory, so it runs inside the guard, and its
  // outcome is read as a result like the other steps.
  auto glued = core::stop::guard([&] { return glued_cores(parts); });
  if (!glued) {
    return std::unexpected(std::move(glued.error()));
  }
  // Gluing compared only the cells that parts share. The glued lists as a whole go to from_cells
  // together with the dimension and modulus common to the parts.
  return from_cells(std::move(*glued), parts.front()->dimension, parts.front()->modulus,
                    protected_vertices, limits);
}

}  // namespace kyven::relative_interface
