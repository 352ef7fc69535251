/*
 * Removes pairs of incident cells of equal grade from a set of cell maps and rewrites the
 * boundaries that named them. next_cancellation finds a pair by rescanning everything, while
 * CancellationSearch finds it from one heap of ranks per dimension. Both ways of applying a pair
 * go through apply_checked, which validates it, builds every new boundary in Rewrites, and only
 * then changes the maps. A search is built once by over, after which next and apply alternate:
 * apply reports each rewritten cell to consider, which queues it if it now qualifies. Stale heap
 * entries are left in place until next meets them at the front.
 */
#include "relative_interface/cancellation.hpp"

#include <algorithm>
#include <functional>

#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/order.hpp"
#include "zp/field.hpp"

namespace kyven::relative_interface::cancellation {

// The rewrites of one cancellation before they are made: per cell its new
// boundary and the faces it gains, as ranges of two shared arrays.
struct Rewrites {
  // Only the ends are stored; an entry's ranges begin where the previous entry's end. With
  // terms_end 3 and then 5, the second entry owns terms 3 and 4. Entries must therefore be read
  // back in the order they were closed.
  struct Entry {
    std::uint64_t d;
    std::uint64_t place;
    std::uint64_t terms_end;
    std::uint64_t inserted_end;
  };
  std::vector<Entry> entries;
  std::vector<zp::Term> terms;
  std::vector<std::uint64_t> inserted;
  // The boundary being rewritten and the scratch of its additions.
  zp::SparseVector work;
  std::vector<zp::Term> scratch;

  // Leaves work alone, since each rewrite assigns it afresh before using it.
  void clear() {
    entries.clear();
    terms.clear();
    inserted.clear();
  }

  // Seals the boundary now in work as the new one for this cell. Faces gained must already be in
  // inserted, because its current size becomes the end of this entry's range.
  void close(std::uint64_t d, std::uint64_t place) {
    terms.insert(terms.end(), work.begin(), work.end());
    entries.push_back({d, place, terms.size(), inserted.size()});
  }
};


// What one cancellation works in; a search keeps it from one pair to the
// next, so that its arrays are allocated once.
struct CancellationScratch {
  // Places of the cells whose boundaries name the lower cell (rhos) and the upper cell (omegas) of
  // the current pair, refilled on each cancellation.
  std::vector<std::uint64_t> rhos;
  std::vector<std::uint64_t> omegas;
  Rewrites rewrites;
  zp::SparseVector upper;
};

namespace {

using composition::CellMaps;
using composition::DimensionCells;

// A cell counts as protected only when all its vertices are in the set: with {2, 5, 7} protected,
// key {2, 7} is spanned but {2, 3} is not. The emptiness test matters because all_of is true for
// an empty key.
bool spanned_by(std::span<const std::uint64_t> key, const validation::ProtectedSet& protected_set) {
  return !protected_set.empty() && std::all_of(key.begin(), key.end(), [&](std::uint64_t v) {
    return protected_set.contains(v);
  });
}

// Binary search, so the boundary must be sorted by ascending face index. The result points into
// the span passed in and lasts no longer than that storage; null means the face is not named.
const zp::Term* term_naming(std::span<const zp::Term> boundary, std::uint64_t face) {
  auto at = std::lower_bound(boundary.begin(), boundary.end(), face,
                             [](const zp::Term& term, std::uint64_t wanted) {
                               return term.index < wanted;
                             });
  return at != boundary.end() && at->index == face ? &*at : nullptr;
}

// The present cells of one dimension, collected in key order and sorted
// into canonical cell order: the scan as written.
std::vector<std::uint64_t> present_places_sorted(const DimensionCells& cells) {
  std::vector<std::uint64_t> places;
  places.reserve(cells.present_count());
  for (std::uint64_t place = 0; place < cells.places(); ++place) {
    if (cells.present(place)) {
      places.push_back(place);
    }
  }
  std::stable_sort(places.begin(), places.end(), [&](std::uint64_t a, std::uint64_t b) {
    return validation::cell_order(cells.grade(a), cells.key(a), cells.grade(b), cells.key(b));
  });
  return places;
}

using Touched = std::function<void(std::uint64_t d, std::uint64_t place)>;

// ρ := ρ + factor × σ's boundary over Z/p into rewrites.work, the faces ρ
// gains noted.
void add_boundary_scaled(Rewrites& rewrites, std::span<const zp::Term> rho,
                         const zp::SparseVector& upper, std::uint64_t factor, std::uint32_t p) {
  // The old boundary is copied first, so the addition works on the copy and the cell itself stays
  // unchanged until the maps are rewritten.
  rewrites.work.raw_entries().assign(rho.begin(), rho.end());
  rewrites.work.add_scaled(upper, factor, p, rewrites.scratch,
                           [&](std::uint64_t face) { rewrites.inserted.push_back(face); });
}

// Where a pair's cells are already known: the places of its upper cell (in
// dimension d) and its lower cell.
struct Places {
  std::uint64_t d;
  std::uint64_t upper;
  std::uint64_t lower;
};

// The place of a cell of cells with key, taken from known when that place
// holds the key.
std::optional<std::uint64_t> place_of(const DimensionCells& cells,
                                      std::span<const std::uint64_t> key,
                                      std::optional<std::uint64_t> known) {
  // The known place is only a hint: it is range-checked and its key compared, so a stale or
  // unrelated place costs one comparison and falls back to the lookup.
  if (known && *known < cells.places() && std::ranges::equal(cells.key(*known), key)) {
    return known;
  }
  return cells.find(key);
}

// Runs in three stages: check the pair, compute all rewrites aside, then write them. Each failure
// return comes before the first change to maps, which is what keeps a refused pair without effect.
// An empty touched means nobody is told of rewritten cells, and a null scratch means local arrays
// are used.
CertificateResult<void> apply_checked(CellMaps& maps, const CancellationPair& pair,
                                      const validation::ProtectedSet& protected_set,
                                      std::uint32_t p, const Touched& touched,
                                      std::optional<Places> known = std::nullopt,
                                      CancellationScratch* scratch = nullptr) {
  // Must come before the subtraction below, which would wrap around for an empty key.
  if (pair.upper.empty()) {
    return certificate::certificate_failure("relative cancellation has an empty upper cell");
  }
  // A key of n vertices is a cell of dimension n - 1, so an upper key of 3 vertices gives k = 2
  // and needs a lower key of 2. Dimension 0 is refused because it has no faces to cancel with.
  const std::uint64_t k = pair.upper.size() - 1;
  if (k == 0 || pair.lower.size() != k || k >= maps.dimensions.size()) {
    return certificate::certificate_failure(
        "relative cancellation cells have incompatible dimensions");
  }
  if (spanned_by(pair.upper, protected_set) || spanned_by(pair.lower, protected_set)) {
    return certificate::certificate_failure(
        "relative cancellation removes a protected separator cell");
  }
  DimensionCells& uppers = maps.dimensions[k];
  DimensionCells& lowers = maps.dimensions[k - 1];
  // Places are numbered per dimension, so a hint from another dimension says nothing about this
  // one.
  if (known && known->d != k) {
    known.reset();
  }
  const auto sigma =
      place_of(uppers, pair.upper, known ? std::optional(known->upper) : std::nullopt);
  if (!sigma || !uppers.present(*sigma)) {
    return certificate::certificate_failure("relative cancellation upper cell is absent");
  }
  const auto tau =
      place_of(lowers, pair.lower, known ? std::optional(known->lower) : std::nullopt);
  if (!tau || !lowers.present(*tau)) {
    return certificate::certificate_failure("relative cancellation lower cell is absent");
  }
  if (!core::order::same_bits(uppers.grade(*sigma), lowers.grade(*tau))) {
    return certificate::certificate_failure("relative cancellation crosses a filtration value");
  }
  const std::span<const zp::Term> upper_boundary = uppers.boundary(*sigma);
  const zp::Term* incidence = term_naming(upper_boundary, *tau);
  if (incidence == nullptr) {
    return certificate::certificate_failure("relative cancellation cells are not incident");
  }
  // The coefficient stated in the pair has to match the one in the maps exactly, and it must lie
  // in 1 to p - 1 to have an inverse modulo p.
  const std::uint32_t c = incidence->coefficient;
  if (c != pair.coefficient || c == 0 || c >= p) {
    return certificate::certificate_failure(
        "relative cancellation has the wrong incidence coefficient");
  }

  CancellationScratch local;
  CancellationScratch& work = scratch != nullptr ? *scratch : local;
  // The cofaces of τ that still name it, and those of σ above.
  std::vector<std::uint64_t>& rhos = work.rhos;
  rhos.clear();
  lowers.for_each_coface(*tau, [&](std::uint64_t rho) {
    if (rho != *sigma) {
      rhos.push_back(rho);
    }
  });
  // Each coface's boundary lies anywhere in the maps: its memory is asked
  // for step by step over all of them before any is read, so that the loads
  // overlap.
  for (std::uint64_t rho : rhos) {
    uppers.prefetch(rho);
  }
  for (std::uint64_t rho : rhos) {
    uppers.prefetch_terms(rho);
  }
  // Presence is tested first, so the boundary of a removed cell is not searched. The remaining
  // test drops listed cofaces whose boundary no longer names τ.
  std::erase_if(rhos, [&](std::uint64_t rho) {
    return !uppers.present(rho) || term_naming(uppers.boundary(rho), *tau) == nullptr;
  });
  // Sorting brings repeats together for unique. A place left in twice would be charged, counted in
  // held and rewritten twice.
  std::sort(rhos.begin(), rhos.end());
  rhos.erase(std::unique(rhos.begin(), rhos.end()), rhos.end());
  std::vector<std::uint64_t>& omegas = work.omegas;
  omegas.clear();
  // Cells of the top dimension have nothing above them, so omegas stays empty there.
  if (k + 1 < maps.dimensions.size()) {
    const DimensionCells& above = maps.dimensions[k + 1];
    uppers.for_each_coface(*sigma, [&](std::uint64_t omega) {
      if (above.present(omega) && term_naming(above.boundary(omega), *sigma)) {
        omegas.push_back(omega);
      }
    });
    std::sort(omegas.begin(), omegas.end());
    omegas.erase(std::unique(omegas.begin(), omegas.end()), omegas.end());
  }

  // Every entry merged is charged before any is.
  std::uint64_t merged = 0;
  for (std::uint64_t rho : rhos) {
    // With an upper boundary of 3 terms and cofaces of 4 and 6 terms, merged is 7 + 9 = 16.
    // Saturation keeps an overflowing sum huge instead of letting it wrap to a small charge.
    merged = core::checked::saturating_add(
        merged, uppers.boundary(rho).size() + upper_boundary.size());
  }
  // Charged on a copy, which is stored back only once the term limit has also passed, so a refused
  // pair uses up no budget.
  bounds::WorkBudget trial = maps.work;
  if (auto charged = bounds::charge(trial, merged); !charged) {
    return charged;
  }
  // The rewrites are held whole before they are made: at most the entries
  // merged.
  core::memory::require(merged, sizeof(zp::Term), "relative cancellation rewrites");

  const std::uint64_t inverse = zp::inverse(c, p);
  Rewrites& rewrites = work.rewrites;
  rewrites.clear();
  rewrites.entries.reserve(rhos.size() + omegas.size());
  zp::SparseVector& upper_vector = work.upper;
  upper_vector.raw_entries().assign(upper_boundary.begin(), upper_boundary.end());
  // Running count of the terms the maps would hold afterwards: the boundaries of σ and τ go, each
  // ρ swaps its old size for its new one, and each ω loses its one term for σ.
  std::uint64_t held = maps.held_terms - upper_boundary.size() - lowers.boundary(*tau).size();
  for (std::uint64_t rho : rhos) {
    const std::span<const zp::Term> old = uppers.boundary(rho);
    const std::uint64_t a = term_naming(old, *tau)->coefficient;
    // Chosen so that a + factor × c is 0 modulo p, which makes τ vanish from ρ's boundary. For p =
    // 7, c = 3 and a = 2 the inverse is 5, the product 10 reduces to 3, and factor is 4: 2 + 4 × 3
    // = 14, which is 0 modulo 7.
    const std::uint64_t factor = (p - (a * inverse) % p) % p;
    add_boundary_scaled(rewrites, old, upper_vector, factor, p);
    held = held - old.size() + rewrites.work.size();
    rewrites.close(k, rho);
  }
  for (std::uint64_t omega : omegas) {
    const auto old = maps.dimensions[k + 1].boundary(omega);
    rewrites.work.raw_entries().assign(old.begin(), old.end());
    // Above σ nothing has to be added: dropping its term is the whole rewrite, so these entries
    // have an empty range of inserted faces.
    rewrites.work.set(*sigma, 0);
    --held;
    rewrites.close(k + 1, omega);
  }
  // The limit is on growth over the input, not on the total. With 100 input terms and a limit of
  // 20, 120 passes and 121 fails. The first comparison keeps the unsigned subtraction from
  // wrapping when the maps have shrunk.
  if (held > maps.input_terms && held - maps.input_terms > maps.max_terms) {
    return certificate::certificate_failure("relative boundary terms exceed the limit");
  }

  // From here on the pair is accepted and no failure is returned.
  maps.work = trial;
  // What taking each rewritten cell in reads: the grades of the faces its
  // new boundary names.
  if (touched) {
    for (const zp::Term& term : rewrites.terms) {
      lowers.prefetch_grade(term.index);
    }
  }
  std::uint64_t terms_begin = 0;
  std::uint64_t inserted_begin = 0;
  // Reads the new boundaries from the arrays in rewrites, not from spans into the maps, so one
  // rewrite cannot disturb the input of the next.
  for (const Rewrites::Entry& entry : rewrites.entries) {
    maps.rewrite(entry.d, entry.place,
                 std::span(rewrites.terms).subspan(terms_begin, entry.terms_end - terms_begin),
                 std::span(rewrites.inserted)
                     .subspan(inserted_begin, entry.inserted_end - inserted_begin));
    terms_begin = entry.terms_end;
    inserted_begin = entry.inserted_end;
    // Called after the cell's own rewrite, so the callback sees its new boundary, which names
    // neither σ nor τ any more.
    if (touched) {
      touched(entry.d, entry.place);
    }
  }
  maps.remove(k, *sigma);
  maps.remove(k - 1, *tau);
  return {};
}

}  // namespace

// Keeps no state between calls: each one sorts the cells of every dimension it visits again. The
// keys are copied into the pair, so it does not depend on the maps staying unchanged.
std::optional<CancellationPair> next_cancellation(const CellMaps& maps,
                                                  const validation::ProtectedSet& protected_set) {
  for (std::uint64_t d = 1; d < maps.dimensions.size(); ++d) {
    const DimensionCells& cells = maps.dimensions[d];
    const DimensionCells& faces = maps.dimensions[d - 1];
    for (std::uint64_t sigma : present_places_sorted(cells)) {
      if (spanned_by(cells.key(sigma), protected_set)) {
        continue;
      }
      for (const zp::Term& term : cells.boundary(sigma)) {
        if (core::order::same_bits(faces.grade(term.index), cells.grade(sigma)) &&
            !spanned_by(faces.key(term.index), protected_set)) {
          const auto upper = cells.key(sigma);
          const auto lower = faces.key(term.index);
          return CancellationPair{CellKey(upper.begin(), upper.end()),
                                  CellKey(lower.begin(), lower.end()), term.coefficient};
        }
      }
    }
  }
  return std::nullopt;
}

CertificateResult<void> apply_cancellation(CellMaps& maps, const CancellationPair& pair,
                                           const validation::ProtectedSet& protected_set,
                                           std::uint32_t p) {
  // The empty callback also skips the prefetching of grades, which only serves the callback.
  return apply_checked(maps, pair, protected_set, p, {});
}

// Ranks and protection flags are computed here once and not refreshed later, so the search must be
// used with these same maps and the same protected set, and the maps must gain no places.
CertificateResult<CancellationSearch> CancellationSearch::over(
    const CellMaps& maps, const validation::ProtectedSet& protected_set) {
  CancellationSearch search;
  search.scratch_ = std::make_shared<CancellationScratch>();
  search.dimensions_.resize(maps.dimensions.size());
  for (std::uint64_t d = 0; d < maps.dimensions.size(); ++d) {
    const DimensionCells& cells = maps.dimensions[d];
    Dimension& dimension = search.dimensions_[d];
    // Three words per place cover by_rank, rank and a heap that holds each rank at most once.
    if (auto room = certificate::check_allocation(cells.places(), 3 * sizeof(std::uint64_t),
                                             "relative cancellation search");
        !room) {
      return std::unexpected(std::move(room.error()));
    }
    dimension.spanned.resize(cells.places());
    for (std::uint64_t place = 0; place < cells.places(); ++place) {
      dimension.spanned[place] = spanned_by(cells.key(place), protected_set);
    }
    // Dimension 0 needs only its protection flags, read when cells of dimension 1 look at their
    // faces; its cells are never the upper cell of a pair.
    if (d == 0) {
      continue;
    }
    dimension.by_rank = cells.places_in_cell_order();
    dimension.rank.resize(cells.places());
    for (std::uint64_t r = 0; r < dimension.by_rank.size(); ++r) {
      // Inverts the permutation: by_rank {2, 0, 1} gives rank[2] = 0, rank[0] = 1 and rank[1] = 2.
      dimension.rank[dimension.by_rank[r]] = r;
    }
    dimension.queued.assign(cells.places(), false);
  }
  for (std::uint64_t d = 1; d < maps.dimensions.size(); ++d) {
    Dimension& dimension = search.dimensions_[d];
    // The cells are read in place order, where they lie in memory; their
    // ranks sorted ascending form a heap.
    for (std::uint64_t place = 0; place < maps.dimensions[d].places(); ++place) {
      if (maps.dimensions[d].present(place) && search.qualifying_term(maps, d, place)) {
        dimension.heap.push_back(dimension.rank[place]);
        dimension.queued[place] = true;
      }
    }
    std::sort(dimension.heap.begin(), dimension.heap.end());
  }
  return search;
}

// Returns the place of the first face in boundary order with the same grade bits and no
// protection, the same test as in next_cancellation but using the stored flags. Needs d of at
// least 1, and does not check that the cell is present; callers see to that.
std::optional<std::uint64_t> CancellationSearch::qualifying_term(const CellMaps& maps,
                                                                 std::uint64_t d,
                                                                 std::uint64_t place) const {
  const DimensionCells& cells = maps.dimensions[d];
  const DimensionCells& faces = maps.dimensions[d - 1];
  if (dimensions_[d].spanned[place]) {
    return std::nullopt;
  }
  const double grade = cells.grade(place);
  for (const zp::Term& term : cells.boundary(place)) {
    if (core::order::same_bits(faces.grade(term.index), grade) &&
        !dimensions_[d - 1].spanned[term.index]) {
      return std::uint64_t{term.index};
    }
  }
  return std::nullopt;
}

// Only adds. A queued cell that has stopped qualifying stays in the heap and is dropped by next,
// so the heap may hold more than the candidates but must not miss one.
void CancellationSearch::consider(const CellMaps& maps, std::uint64_t d, std::uint64_t place) {
  Dimension& dimension = dimensions_[d];
  if (dimension.queued[place] || !qualifying_term(maps, d, place)) {
    return;
  }
  core::memory::make_room(dimension.heap, 1, "relative cancellation search");
  dimension.heap.push_back(dimension.rank[place]);
  // std::greater turns the standard max-heap into a min-heap; next must pop with the same
  // comparison.
  std::push_heap(dimension.heap.begin(), dimension.heap.end(), std::greater<>());
  dimension.queued[place] = true;
}

// Starts again from dimension 1 on each call, passing quickly over empty heaps, so the lowest
// dimension with a candidate wins. The pair found is not popped: until it is applied, another call
// gives the same pair, and afterwards its upper cell is absent and falls out here.
std::optional<CancellationPair> CancellationSearch::next(const CellMaps& maps) {
  for (std::uint64_t d = 1; d < maps.dimensions.size(); ++d) {
    Dimension& dimension = dimensions_[d];
    const DimensionCells& cells = maps.dimensions[d];
    while (!dimension.heap.empty()) {
      const std::uint64_t place = dimension.by_rank[dimension.heap.front()];
      if (cells.present(place)) {
        if (const auto face = qualifying_term(maps, d, place)) {
          const auto upper = cells.key(place);
          const auto lower = maps.dimensions[d - 1].key(*face);
          found_ = Found{d, place, *face};
          // The pointer is not null, because qualifying_term took this face from the same
          // boundary.
          return CancellationPair{CellKey(upper.begin(), upper.end()),
                                  CellKey(lower.begin(), lower.end()),
                                  term_naming(cells.boundary(place), *face)->coefficient};
        }
      }
      // Reached when the front cell has been removed or no longer qualifies. Clearing queued lets
      // consider put it back if a later rewrite makes it qualify again.
      std::pop_heap(dimension.heap.begin(), dimension.heap.end(), std::greater<>());
      dimension.heap.pop_back();
      dimension.queued[place] = false;
    }
  }
  return std::nullopt;
}

CertificateResult<void> CancellationSearch::apply(CellMaps& maps, const CancellationPair& pair,
                                                  const validation::ProtectedSet& protected_set,
                                                  std::uint32_t p) {
  std::optional<Places> known;
  // The places are used for one application only, whether or not it succeeds. If the caller passes
  // a different pair, apply_checked notices that the keys differ and looks the cells up.
  if (found_) {
    known = Places{found_->d, found_->upper, found_->lower};
    found_.reset();
  }
  return apply_checked(
      maps, pair, protected_set, p,
      [&](std::uint64_t d, std::uint64_t place) { consider(maps, d, place); }, known,
      scratch_.get());
}

}  // namespace kyven::relative_interface::cancellation
