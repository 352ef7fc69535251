/*
 * Each column is reduced by adding earlier or apparent columns until its pivot has no owner or
 * nothing is left. start_column first looks for a pivot that needs no sum at all; after that,
 * reduce_column alternates between adding a column and asking pivot_of for the next pivot.
 * ColumnScratch carries the state: reduction lists the terms added, coboundary holds their summed
 * cofacets, possibly only up to a window. A term must enter reduction even when the window drops
 * its cofacets, because widen rebuilds the sum from that list and drain stores it. The column's
 * own simplex is not in the list; its coefficient 1 is implied.
 */
#pragma once

// Cohomology column reduction of one dimension: coboundaries are never
// stored, a finished column keeps only its pivot and its reduction terms, and
// a reducer's coboundary is recomputed from its simplex when needed.

#include <algorithm>
#include <bit>
#include <limits>

#include "engine/pairing.hpp"

namespace kyven::engine {

// Multiplies the simplex's coefficient by the sign that belongs to the added vertex's position.
// The diameter passed must be the simplex's own, since the enumeration starts each cofacet's
// diameter there and only raises it by the new distances.
template <field::Coeffs Field, Distances Matrix>
template <class Emit>
void Engine<Field, Matrix>::for_each_signed_cofacet(std::uint64_t packed,
                                                    const std::vector<std::uint64_t>& vertices,
                                                    std::uint64_t dim, double diameter,
                                                    double bound, Emit&& emit) const {
  const std::uint64_t c = field.coefficient(packed);
  matrix.for_each_cofacet_bounded(
      binomial, field.index(packed), vertices, diameter, bound, dim,
      [&](const Neighbor& cofacet) {
        emit(simplex::heap_entry(
            cofacet.simplex.diameter,
            field.pack(cofacet.simplex.index, field.signed_coefficient(c, cofacet.position))));
        // Returning true keeps the enumeration going to its end, so its result is empty and can be
        // dropped.
        return true;
      });
}

template <field::Coeffs Field, Distances Matrix>
void Engine<Field, Matrix>::add_coboundary_with(std::uint64_t packed,
                                                const std::vector<std::uint64_t>& vertices,
                                                std::uint64_t dim, Heap& reduction,
                                                double diameter,
                                                WorkingColumn& coboundary) const {
  reduction.push(simplex::heap_entry(diameter, packed));
  // Every cofacet of a simplex beyond the window lies beyond it too.
  if (diameter > coboundary.window()) {
    return;
  }
  // Cofacets past the threshold are not part of the run at all, while those past the window are
  // only put off until widen walks the terms again.
  for_each_signed_cofacet(packed, vertices, dim, diameter,
                          std::min(threshold, coboundary.window()),
                          [&](HeapEntry entry) { coboundary.push(entry, field); });
}

// Only an explicit On selects gathering; with another value fold_reducer pushes each cofacet
// straight into the working coboundary.
template <field::Coeffs Field, Distances Matrix>
bool Engine<Field, Matrix>::gathers() const {
  return forms.gather == Form::On;
}

// Adds g times the reducer's column to the working column. It overwrites work.vertices with the
// vertices of the terms it expands, so a caller that still needs those of sigma must use them
// before this call.
template <field::Coeffs Field, Distances Matrix>
void Engine<Field, Matrix>::fold_reducer(std::uint64_t pivot_coefficient, const Reducer& reducer,
                                         std::uint64_t dim, ColumnScratch& work) const {
  // The factor has to make the reducer's pivot cancel the column's. Modulo 3, with pivot
  // coefficient 1 and reducer coefficient 2, that is g = 1, since 1 + 1 * 2 = 0.
  const std::uint64_t g = field.elimination_factor(pivot_coefficient, reducer.coefficient);
  std::vector<std::uint64_t>& vertices = work.vertices;
  // The reducer's simplex and its terms, each packed with its coefficient
  // times g, to add(packed, diameter).
  auto for_each_term = [&](auto&& add) {
    // The reducer's simplex has coefficient 1 in its own column, so here it is packed with g
    // itself.
    add(field.pack(reducer.simplex.index, g), reducer.simplex.diameter);
    for (std::uint64_t t = 0; t < reducer.term_count; ++t) {
      // A reducer reduced in full may hold millions of terms.
      if ((t + 1) % long_loop_stride == 0) {
        core::cancel::poll();
      }
      const Entry& term = reducer.terms[t];
      add(field.pack(field.index(term.packed), field.multiply(field.coefficient(term.packed), g)),
          term.diameter);
    }
  };
  const double window = work.coboundary.window();
  if (!gathers()) {
    for_each_term([&](std::uint64_t packed, double diameter) {
      // No cofacet of this term can lie inside the window, so the term is only noted and the cost
      // of unranking it is saved.
      if (diameter > window) {
        work.reduction.push(simplex::heap_entry(diameter, packed));
        return;
      }
      binomial.unrank(field.index(packed), dim, n, vertices);
      add_coboundary_with(packed, vertices, dim, work.reduction, diameter, work.coboundary);
    });
    return;
  }
  // The reducer's reduced coboundary gathered in one run, sorted and merged:
  // much of what its terms' coboundaries hold cancels there, and only what
  // is left enters the working coboundary.
  column::Run& gathered = work.gathered;
  gathered.clear();
  auto merge_gathered = [&] {
    std::sort(gathered.begin(), gathered.end());
    HeapEntry* first = gathered.data();
    // merge_sorted works in place and returns the new end, so only the entries before it are
    // handed on. The sort has to come first, to bring equal simplices side by side.
    work.coboundary.add_merged(first, field.merge_sorted(first, first + gathered.size()), field);
    gathered.clear();
  };
  auto gather = [&](HeapEntry entry) {
    if (gathered.size() == gathered.capacity()) [[unlikely]] {
      core::memory::make_room(gathered, 1, "working column");
    }
    gathered.push_back(entry);
  };
  for_each_term([&](std::uint64_t packed, double diameter) {
    work.reduction.push(simplex::heap_entry(diameter, packed));
    if (diameter > window) {
      return;
    }
    binomial.unrank(field.index(packed), dim, n, vertices);
    for_each_signed_cofacet(packed, vertices, dim, diameter, std::min(threshold, window), gather);
    // Tested between terms and not between cofacets, so the run can pass gather_chunk by what one
    // term adds. Entries that would cancel across two chunks meet only in the working coboundary.
    if (gathered.size() >= gather_chunk) {
      merge_gathered();
    }
  });
  // Hands on what has gathered since the last full chunk; without this the column would lack those
  // cofacets.
  merge_gathered();
}

// Uses an apparent pair as a reducer that needs no entry in a pivot map: the facet's unreduced
// coboundary already has tau as its pivot, so one coboundary without further terms is enough.
// work.vertices is overwritten with tau's vertices, and new_pivot is written only when the outcome
// is NewPivot.
template <field::Coeffs Field, Distances Matrix>
typename Engine<Field, Matrix>::ApparentOutcome Engine<Field, Matrix>::reduce_apparent_facet(
    Entry pivot, const Simplex& sigma, std::uint64_t dim, ColumnScratch& work,
    Entry& new_pivot) const {
  std::vector<std::uint64_t>& vertices = work.vertices;
  PairScratch& scratch = work.pairs;
  if (!parameters->apparent_pairs) {
    return ApparentOutcome::NotApplicable;
  }
  const std::uint64_t tau_index = field.index(pivot.packed);
  binomial.unrank(tau_index, dim + 1, n, vertices);
  auto facet = zero_pivot_facet_with(vertices, tau_index, scratch.simplex_table, pivot.diameter,
                                     scratch.facet_vertices);
  if (!facet) {
    return ApparentOutcome::NotApplicable;
  }
  auto cofacet = zero_pivot_cofacet_with(scratch.facet_vertices, facet->simplex.index, dim,
                                         facet->simplex.diameter);
  // The pair must hold in both directions. If the facet's own search leads to a different cofacet,
  // tau is not the pivot of the facet's coboundary and adding it would not remove tau as intended.
  if (!cofacet || cofacet->simplex.index != tau_index) {
    return ApparentOutcome::NotApplicable;
  }
  // The facet enters with -h, so that its entry at tau is minus the pivot's coefficient. Modulo 3,
  // with coefficient 2 and a position of negative sign, h is -2 = 1 and the facet gets 2; at tau
  // it contributes -2 = 1, and 2 + 1 = 0.
  const std::uint64_t h =
      field.signed_coefficient(field.coefficient(pivot.packed), facet->position);
  add_coboundary_with(field.pack(facet->simplex.index, field.negate(h)), scratch.facet_vertices,
                      dim, work.reduction, facet->simplex.diameter, work.coboundary);
  auto next = pivot_of(sigma, dim, work);
  if (!next) {
    return ApparentOutcome::Zero;
  }
  new_pivot = *next;
  return ApparentOutcome::NewPivot;
}

// Empties the heap and appends to out without clearing it, which lets reduce_dimension_impl keep
// the terms of successive columns in one vector.
template <field::Coeffs Field, Distances Matrix>
void Engine<Field, Matrix>::drain(Heap& reduction, std::vector<Entry>& out) const {
  // A column reduced in full may hold millions of reduction terms.
  std::uint64_t popped = 0;
  while (auto term = field.pop_pivot(reduction)) {
    if (++popped % long_loop_stride == 0) {
      core::cancel::poll();
    }
    out.push_back(*term);
  }
}

// Writes sigma first with its implied coefficient 1, then the terms. For a finite class the scale
// is the double just below the death, reached by subtracting 1 from its bit pattern: a death at
// 1.0 gives 1 - 2^-53. This step needs a positive diameter.
template <field::Coeffs Field, Distances Matrix>
void Engine<Field, Matrix>::record_h1_class(const Simplex& sigma, const Bar& bar,
                                            std::optional<Simplex> death, const Entry* terms,
                                            std::uint64_t term_count,
                                            std::vector<RawH1Class>& classes) const {
  RawH1Class record;
  record.death_simplex = death;
  record.terms.reserve(term_count + 1);
  record.terms.push_back({sigma.diameter, sigma.index, 1});
  for (std::uint64_t t = 0; t < term_count; ++t) {
    record.terms.push_back({terms[t].diameter, field.index(terms[t].packed),
                            field.coefficient(terms[t].packed)});
  }
  record.bar = bar;
  // A finite class is read just below its death, an essential one at the
  // largest scale the run can see.
  record.scale = death ? std::bit_cast<double>(std::bit_cast<std::uint64_t>(death->diameter) - 1)
                       : std::min(threshold, matrix.distance_bound());
  record.birth_simplex = sigma;
  classes.push_back(std::move(record));
}

// A cofacet is never smaller in diameter than sigma, so the first one with sigma's own diameter
// has the least possible, and, as added vertices come in descending order, the highest index among
// its equals. If no earlier column owns it and it has no apparent facet, it is the final pivot and
// the walk stops there. Otherwise the result is empty and cofacets holds the whole coboundary
// within the threshold.
template <field::Coeffs Field, Distances Matrix>
template <class IsOwned>
std::optional<Entry> Engine<Field, Matrix>::cofacets_or_emergent(
    const Simplex& sigma, const std::vector<std::uint64_t>& vertices, std::uint64_t dim,
    bool emergent, std::vector<Entry>& cofacets, std::vector<std::uint64_t>& cofacet_vertices,
    PairScratch& scratch, IsOwned&& is_owned) const {
  std::optional<Entry> pivot;
  matrix.for_each_cofacet_bounded(
      binomial, sigma.index, vertices, sigma.diameter, threshold, dim,
      [&](const Neighbor& neighbor) {
        const Simplex& cofacet = neighbor.simplex;
        const std::uint64_t position = neighbor.position;
        const Entry entry{cofacet.diameter,
                          field.pack(cofacet.index, field.signed_coefficient(1, position))};
        // Stored before the tests below, so that a candidate which fails them is still part of the
        // full coboundary.
        cofacets.push_back(entry);
        if (!emergent || cofacet.diameter != sigma.diameter) {
          return true;
        }
        // Only the first cofacet of equal diameter can be the pivot, so the later ones skip the
        // tests.
        emergent = false;
        if (is_owned(cofacet.index)) {
          return true;
        }
        if (parameters->apparent_pairs) {
          pairing::insert_vertex(cofacet_vertices, vertices, neighbor.vertex, position);
          if (zero_apparent_facet(cofacet_vertices, cofacet.index, dim + 1, cofacet.diameter,
                                  scratch)) {
            return true;
          }
        }
        pivot = entry;
        // cofacets is left incomplete here and must be filled again before it can serve as a
        // coboundary.
        return false;
      });
  return pivot;
}

// Needs the complete list in work.cofacets, not the partial one that an emergent stop leaves
// behind.
template <field::Coeffs Field, Distances Matrix>
std::optional<Entry> Engine<Field, Matrix>::first_pivot(const Simplex& sigma, std::uint64_t dim,
                                                        ColumnScratch& work) const {
  work.coboundary.start(work.cofacets);
  return pivot_of(sigma, dim, work);
}

// An empty window does not mean an empty column: cofacets beyond it may have been dropped. The
// result is therefore nullopt only once the column has no window left; until then each miss widens
// the column and asks again.
template <field::Coeffs Field, Distances Matrix>
std::optional<Entry> Engine<Field, Matrix>::pivot_of(const Simplex& sigma, std::uint64_t dim,
                                                     ColumnScratch& work) const {
  WorkingColumn& column = work.coboundary;
  if (column.narrows()) {
    column.narrow();
  }
  while (true) {
    std::optional<Entry> pivot = column.pivot(field);
    if (pivot || !column.windowed()) {
      return pivot;
    }
    widen(sigma, dim, work);
  }
}

// Walks sigma and all terms added so far and offers their cofacets to the column afresh. Merging
// the terms first avoids expanding a simplex once for each time it was added.
template <field::Coeffs Field, Distances Matrix>
void Engine<Field, Matrix>::widen(const Simplex& sigma, std::uint64_t dim,
                                  ColumnScratch& work) const {
  WorkingColumn& column = work.coboundary;
  column.start_widening();
  // The column is the coboundary of sigma plus those of its terms: each
  // simplex once, its occurrences merged.
  column::Run& terms = work.terms;
  terms.clear();
  core::memory::make_room(terms, work.reduction.size() + 1, "working column");
  // Copies the heap's entries and leaves the heap itself intact, since later additions still push
  // to it and drain reads it at the end.
  terms.assign(work.reduction.data(), work.reduction.data() + work.reduction.size());
  terms.push_back(simplex::heap_entry(sigma.diameter, field.pack(sigma.index, 1)));
  std::sort(terms.begin(), terms.end());
  HeapEntry* const first = terms.data();
  HeapEntry* const last = field.merge_sorted(first, first + terms.size());
  std::uint64_t walked = 0;
  for (const HeapEntry* term = first; term != last; ++term) {
    // A column may hold millions of terms.
    if (++walked % long_loop_stride == 0) {
      core::cancel::poll();
    }
    const double diameter = simplex::heap_diameter(*term);
    // Asked again for each term, after the offers of the terms before it, instead of being fixed
    // at the start.
    const double bound = column.widening_bound();
    if (diameter > bound) {
      continue;
    }
    const std::uint64_t packed = simplex::heap_packed(*term);
    binomial.unrank(field.index(packed), dim, n, work.term_vertices);
    for_each_signed_cofacet(packed, work.term_vertices, dim, diameter, std::min(threshold, bound),
                            [&](HeapEntry entry) { column.offer(entry); });
  }
  column.end_widening();
}

// Resets the scratch of the previous column. When emergent comes back true, the working coboundary
// has not been started and the reduction is empty, so reduce_column must build the coboundary
// before it adds anything.
template <field::Coeffs Field, Distances Matrix>
template <class IsOwned>
std::optional<Entry> Engine<Field, Matrix>::start_column(const Simplex& sigma, std::uint64_t dim,
                                                         ColumnScratch& work, bool& emergent,
                                                         IsOwned&& is_owned) const {
  work.coboundary.clear();
  work.reduction.clear();
  work.cofacets.clear();
  binomial.unrank(sigma.index, dim, n, work.vertices);
  std::optional<Entry> pivot =
      cofacets_or_emergent(sigma, work.vertices, dim, parameters->emergent_pairs, work.cofacets,
                           work.cofacet_vertices, work.pairs, std::forward<IsOwned>(is_owned));
  emergent = pivot.has_value();
  if (!pivot) {
    pivot = first_pivot(sigma, dim, work);
  }
  return pivot;
}

// Returns the pivot that no reducer can remove, or nothing if the column reduces to zero. Owned
// pivots are tried before apparent ones, and work.reduction holds the column's terms on return.
template <field::Coeffs Field, Distances Matrix>
template <class IsOwned, class WithReducer>
std::optional<Entry> Engine<Field, Matrix>::reduce_column(const Simplex& sigma, std::uint64_t dim,
                                                          ColumnScratch& work, IsOwned&& is_owned,
                                                          WithReducer&& with_reducer) const {
  bool emergent = false;
  std::optional<Entry> pivot = start_column(sigma, dim, work, emergent, is_owned);
  while (pivot) {
    // One column can take seconds on its own.
    step(reduction_step, dim);
    const bool folded = with_reducer(field.index(pivot->packed), [&](const Reducer& reducer) {
      if (emergent) {
        // An emergent pivot that an earlier column owns after all (only in
        // the parallel reduction): the column needs its whole coboundary.
        work.cofacets.clear();
        // work.vertices still holds sigma's vertices, as no fold has happened yet. With emergent
        // false the walk runs to its end, so the ownership test passed in is not called.
        cofacets_or_emergent(sigma, work.vertices, dim, false, work.cofacets,
                             work.cofacet_vertices, work.pairs,
                             [](std::uint64_t) { return false; });
        // The result is dropped because the emergent pivot already in hand is the one being
        // eliminated.
        first_pivot(sigma, dim, work);
        emergent = false;
      }
      fold_reducer(field.coefficient(pivot->packed), reducer, dim, work);
      work.additions += 1;
      // Counts the reducer's simplex and each of its terms, so a reducer with 3 terms adds 4,
      // whether or not the window let them be expanded.
      work.rebuilt += 1 + reducer.term_count;
    });
    if (folded) {
      pivot = pivot_of(sigma, dim, work);
      continue;
    }
    if (emergent) {
      // The emergent check has already ruled out an apparent facet.
      break;
    }
    Entry next{};
    const auto outcome = reduce_apparent_facet(*pivot, sigma, dim, work, next);
    if (outcome == ApparentOutcome::NotApplicable) {
      break;
    }
    work.additions += 1;
    work.rebuilt += 1;
    if (outcome == ApparentOutcome::Zero) {
      pivot.reset();
    } else {
      pivot = next;
    }
  }
  return pivot;
}

// Columns are reduced one after another in the order of the input, and each can use only those
// before it. A column whose pivot yields no bar is still stored, since later columns may need it
// as a reducer.
template <field::Coeffs Field, Distances Matrix>
PivotMap Engine<Field, Matrix>::reduce_dimension_impl(const Columns& columns, std::uint64_t dim,
                                                      const PivotMap& previous, Diagram& bars,
                                                      std::vector<RawH1Class>* classes) {
  PivotMap pivots;
  core::memory::require(PivotMap::bytes_for(columns.size()), 1, "pivot map");
  pivots.reserve(columns.size());
  // Column k's reduction terms are terms[offsets[k] .. offsets[k + 1]).
  std::vector<std::uint64_t> offsets{0};
  std::vector<Entry> terms;
  ColumnScratch work;
  work.coboundary.set_runs_from(runs_threshold());
  work.coboundary.set_windows(windows());
  watch::Watch* const watching = watch::current();
  work.watched = watching != nullptr;
  auto is_owned = [&](std::uint64_t index) { return pivots.contains(index); };
  auto with_reducer = [&](std::uint64_t index, auto&& fold) {
    const PivotValue* owner = pivots.find(index);
    if (owner == nullptr) {
      return false;
    }
    const std::uint64_t k = owner->position;
    // Points straight into terms, which is sound because terms grows only after reduce_column has
    // returned.
    fold(Reducer{owner->coefficient, columns[k], terms.data() + offsets[k],
                 offsets[k + 1] - offsets[k]});
    return true;
  };

  for (std::uint64_t j = 0; j < columns.size(); ++j) {
    step(reduction_step, dim);
    const Simplex& sigma = columns[j];
    work.begin_column();
    const std::optional<Entry> pivot = reduce_column(sigma, dim, work, is_owned, with_reducer);
    work.end_column(j);
    const std::optional<Bar> bar =
        column_bar(sigma, pivot ? std::optional(pivot->diameter) : std::nullopt, dim, previous);
    if (bar) {
      bars.push_back(*bar);
    }
    if (pivot) {
      const std::uint64_t pivot_index = field.index(pivot->packed);
      // The index is new to the map, because reduce_column stops only at a pivot for which
      // with_reducer found no owner.
      pivots.try_emplace(pivot_index, PivotValue{field.coefficient(pivot->packed), j});
      const std::uint64_t first_term = terms.size();
      // The heap's size is an upper bound on what drain appends, as each term it yields uses up at
      // least one entry.
      core::memory::make_room(terms, work.reduction.size(), "reduction terms");
      drain(work.reduction, terms);
      if (bar && classes) {
        record_h1_class(sigma, *bar, Simplex{pivot->diameter, pivot_index},
                        terms.data() + first_term, terms.size() - first_term, *classes);
      }
    } else if (bar && classes) {
      // A column without a pivot can never serve as a reducer, so its terms go to a scratch vector
      // for the class record and not into terms.
      work.merged.clear();
      drain(work.reduction, work.merged);
      record_h1_class(sigma, *bar, std::nullopt, work.merged.data(), work.merged.size(),
                      *classes);
    }
    // Done for zero columns too, so that offsets[k + 1] exists for each finished column k. Columns
    // with 2, 0 and 3 stored terms give offsets 0, 2, 2, 5.
    offsets.push_back(terms.size());
  }
  if (watching != nullptr) {
    watching->merge(dim, work.top);
  }
  return pivots;
}

}  // namespace kyven::engine
