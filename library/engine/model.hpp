#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"
#include "engine/adjacency.hpp"
#include "engine/column.hpp"
#include "engine/combinadic.hpp"
#include "engine/field.hpp"
#include "engine/index_map.hpp"
#include "engine/representation.hpp"
#include "engine/simplex.hpp"
#include "engine/watch.hpp"

namespace kyven::engine {

namespace parallel {
struct Dimension;
struct Scratch;
}  // namespace parallel

using combinadic::BinomialTable;
using core::model::Bar;
using core::model::Diagram;
using core::model::RipsParameters;
using simplex::Entry;
using simplex::Simplex;
using simplex::SimplexList;

// What the memory gate says is growing when it stops a run: the reduction
// of a dimension (its pivot map, reduction terms and working columns), or the
// simplices of a dimension being assembled (the kept list and the columns).
inline constexpr std::string_view reduction_step = "reduction of dimension";
inline constexpr std::string_view assembly_step = "simplices of dimension";

// The first check of a run on n vertices up to max_dim (cut to n - 1): the
// indices of simplices with up to max_dim + 2 vertices must fit, and over
// Z/p they must also fit above the coefficient bits. The largest index that
// can occur is bounded by the largest binomial C(n, j), j <= max_dim + 2,
// which is not always C(n, max_dim + 2).
template <field::Coeffs Field>
Result<void> check_index_space(std::uint64_t n, std::uint64_t max_dim, const Field& field) {
  const std::uint64_t maxdim = n == 0 ? 0 : std::min(max_dim, n - 1);
  auto largest = combinadic::largest_binomial(n, maxdim + 2);
  if (!largest || !field.holds_index(*largest)) {
    return fail(Error::index_overflow(n, maxdim));
  }
  return {};
}

// Terms walked between two polls of the call's cancellation inside one step
// that may hold millions of them (a reducer's terms, a column's reduction).
inline constexpr std::uint64_t long_loop_stride = std::uint64_t{1} << 12;

// A pivot's coefficient in its reduced column and the column's position.
struct PivotValue {
  std::uint64_t coefficient;
  std::uint64_t position;

  friend bool operator==(const PivotValue&, const PivotValue&) = default;
};

// Pivot index -> (coefficient, column position) of one dimension.
using PivotMap = IndexMap<PivotValue>;

// The representative cocycle of one dimension-1 bar, recorded by the serial
// reduction when the persistent-classes subsystem asks for it.
struct RawH1Class {
  struct Term {
    double diameter;
    std::uint64_t index;
    std::uint64_t coefficient;
  };
  std::optional<Simplex> death_simplex;
  std::vector<Term> terms;
  Bar bar;
  double scale;
  Simplex birth_simplex;
};

// Pairwise distances of one simplex's vertices, as lower-triangular rows in
// vertex-list order, filled lazily and keyed by (index, vertex count).
struct PairTable {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> key;
  std::vector<double> distances;
  std::uint64_t filled = 0;

  // Empties the table unless it already holds this simplex; an edge's table
  // is primed with the edge's own diameter.
  void bring_to(std::uint64_t index, std::uint64_t count, double diameter) {
    if (key && key->first == index && key->second == count) {
      return;
    }
    key = std::pair{index, count};
    distances.clear();
    filled = 0;
    if (count == 2) {
      distances.push_back(diameter);
      filled = 2;
    }
  }

  double at(std::uint64_t b, std::uint64_t c) const { return distances[b * (b - 1) / 2 + c]; }

  template <class Distance>
  void fill(const Distance& distance, const std::vector<std::uint64_t>& vertices,
            std::uint64_t upto) {
    for (std::uint64_t b = filled; b < upto; ++b) {
      for (std::uint64_t c = 0; c < b; ++c) {
        distances.push_back(distance(vertices[b], vertices[c]));
      }
    }
    if (upto > filled) {
      filled = upto;
    }
  }

  // Makes this the complete table of tau = sigma plus a vertex above all of
  // sigma's, from sigma's complete table and the new vertex's distances.
  void extend_upward(std::uint64_t tau_index, const PairTable& sigma, const double* new_row) {
    const std::uint64_t count = sigma.filled;
    key = std::pair{tau_index, count + 1};
    distances.assign(sigma.distances.begin(), sigma.distances.end());
    distances.insert(distances.end(), new_row, new_row + count);
    filled = count + 1;
  }

  // Makes this the complete table of tau = sigma with w inserted at k, from
  // sigma's complete table and w's distances to sigma's vertices.
  void fill_cofacet(std::uint64_t tau_index, std::uint64_t count, const PairTable& sigma,
                    const std::vector<double>& new_row, std::uint64_t k) {
    key = std::pair{tau_index, count + 1};
    distances.clear();
    for (std::uint64_t j = 1; j <= count; ++j) {
      if (j == k) {
        distances.insert(distances.end(), new_row.begin(),
                         new_row.begin() + static_cast<std::ptrdiff_t>(k));
        continue;
      }
      for (std::uint64_t c = 0; c < j; ++c) {
        if (c == k) {
          distances.push_back(new_row[j - 1]);
        } else {
          distances.push_back(sigma.at(j > k ? j - 1 : j, c > k ? c - 1 : c));
        }
      }
    }
    filled = count + 1;
  }
};

// The scratch of the apparent-pair tests; one per thread of work.
struct PairScratch {
  PairTable simplex_table;
  PairTable cofacet_table;
  std::vector<std::uint64_t> facet_vertices;
  std::vector<std::uint64_t> cofacet_vertices;
  std::vector<double> new_row;
};

// A finished column as a reducer of later ones: its pivot's coefficient, its
// simplex, and the terms of its reduction. Its reduced coboundary is the
// coboundary of the simplex plus those of the terms.
struct Reducer {
  std::uint64_t coefficient;
  Simplex simplex;
  const Entry* terms;
  std::uint64_t term_count;
};

// The working state of a reduction worker, reused from column to column:
// emptied, and (in the parallel reduction, where every worker has one) freed
// where one long column left it large, so that a worker holds no more than
// the column it is working on needs.
struct ColumnScratch {
  PairScratch pairs;
  column::WorkingColumn coboundary;
  heap::Heap reduction;
  std::vector<Entry> cofacets;
  std::vector<Entry> merged;
  std::vector<std::uint64_t> vertices;
  std::vector<std::uint64_t> cofacet_vertices;

  // What the current column has cost, counted per addition, never per entry:
  // reduced columns and apparent facets added, and the coboundaries
  // enumerated for them.
  std::uint64_t additions = 0;
  std::uint64_t rebuilt = 0;
  // Set while a benchmark watches the reduction: columns are then timed and
  // the most expensive kept in top.
  bool watched = false;
  std::chrono::steady_clock::time_point started;
  watch::Top top;

  void begin_column() {
    additions = 0;
    rebuilt = 0;
    if (watched) {
      started = std::chrono::steady_clock::now();
    }
  }

  // After the column at position j was reduced, before trim().
  void end_column(std::uint64_t j) {
    if (!watched) {
      return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    top.offer(watch::ColumnFigures{j, seconds, additions, rebuilt,
                                   coboundary.taken() + coboundary.size(), coboundary.taken(),
                                   coboundary.size(), coboundary.narrowed(),
                                   coboundary.widened()});
  }

  // A reducer's coboundary while it is gathered (Engine::fold_reducer).
  column::Run gathered;
  // The column's terms, each once, while its window widens, and the vertices
  // of the term being enumerated.
  column::Run terms;
  std::vector<std::uint64_t> term_vertices;

  // Entries a working list keeps room for between columns.
  static constexpr std::size_t kept_entries = std::size_t{1} << 12;

  // After a column: frees what grew beyond kept_entries.
  void trim() {
    coboundary.trim(kept_entries);
    if (reduction.capacity() > kept_entries) {
      reduction.release();
    }
    if (cofacets.capacity() > kept_entries) {
      std::vector<Entry>().swap(cofacets);
    }
    if (merged.capacity() > kept_entries) {
      std::vector<Entry>().swap(merged);
    }
    if (gathered.capacity() > kept_entries) {
      column::Run().swap(gathered);
    }
    if (terms.capacity() > kept_entries) {
      column::Run().swap(terms);
    }
  }
};

// How a working form of the reduction is chosen: by the engine's own rule,
// or forced (the tests force each form on and off; the results never
// change, only the work).
enum class Form : std::uint8_t { Auto, On, Off };

struct WorkingForms {
  // Reducers' coboundaries gathered, merged, then pushed (fold_reducer);
  // Auto leaves it off.
  Form gather = Form::Auto;
  // Long working columns as sorted runs (column::WorkingColumn).
  Form runs = Form::Auto;
  // The last dimension's columns reduced by the workers that the one
  // before's last columns leave idle (Engine::reduce_beside): Auto when the
  // assembly is done before those columns are; On also waits with the one
  // before's clearing until every column of the last is reduced, so that
  // the columns it clears are all reduced first and then dropped; Off never.
  Form overlap = Form::Auto;
  // Long columns that receive far more than their pivot search reaches held
  // as a window (column::WorkingColumn::narrow); On cuts every column of
  // more than 16 entries to a window of its two nearest entries' diameters,
  // which empties and widens again and again.
  Form window = Form::Auto;
};

// The state of one Vietoris-Rips run over a coefficient field (field::Z2,
// field::Fp) and a distance representation (representation::Condensed,
// Square, Sparse). The matrix and the parameters are borrowed for the
// engine's whole life.
template <field::Coeffs Field, Distances Matrix>
class Engine {
 public:
  using Columns = simplex::Simplices;
  // The matrix type the representation reads.
  using Source = typename Matrix::Source;

  BinomialTable binomial;
  Field field;
  // Shared, so that the matrix view may keep pointing at it when the engine
  // is moved.
  std::shared_ptr<const adjacency::Adjacency> adjacency;
  Matrix matrix;
  const RipsParameters* parameters = nullptr;
  std::uint64_t n = 0;
  double threshold = 0.0;
  std::uint64_t maxdim = 0;
  // Borrowed from the call; none runs every step on the calling thread.
  core::pool::WorkerPool* pool = nullptr;
  // The memory left for the run's growing structures.
  core::memory::Headroom headroom;
  // The working forms of long columns; Auto outside the tests.
  WorkingForms forms;

  // A coarse step of the run (a column, a simplex to extend, a slice of
  // edges), on any of its threads: the run stops here when it was interrupted
  // or when memory for what it is building runs short.
  void step(std::string_view what, std::uint64_t dim) const {
    core::cancel::poll();
    headroom.check(what, dim);
  }

  // IndexOverflow when the indices of the run cannot be packed.
  static Result<Engine> new_in(const Source& matrix, const RipsParameters& parameters, Field field,
                               core::pool::WorkerPool* pool);
  // Borrows the call's pool when threads >= 2 (Io "thread pool: {}" when it
  // cannot be had).
  static Result<Engine> create(const Source& matrix, const RipsParameters& parameters, Field field,
                               core::pool::CallPool& pool);

  // Every edge within the threshold, in increasing index order; from
  // edge_rows_in_parallel vertices on, listed by blocks of rows over the
  // pool when it has one.
  Columns edges() const;
  static constexpr std::uint64_t edge_rows_in_parallel = 1024;
  // The edges as the list the assembly of dimension 2 reads, copied by
  // blocks over the pool when it has one.
  SimplexList edge_copy(const Columns& edges) const;

  // Dimension 0: appends its bars and returns the columns of dimension 1.
  Columns dim0_pairs(const Columns& edges, Diagram& bars);

  // (kept simplices, sorted columns) of dimension b from the simplices of
  // dimension b - 1 (a Columns or a SimplexList).
  template <class List>
  std::pair<SimplexList, Columns> assemble(const List& previous, std::uint64_t b,
                                           const PivotMap& pivots, bool keep);

  // Whether the assembly from `count` simplices is split over the pool.
  bool assembles_in_parallel(std::uint64_t count) const {
    return pool && parameters->threads >= 2 && count >= 256;
  }

  // The assembly of one chunk of previous: chunk(first, last, kept,
  // columns) assembles the simplices first .. last - 1 of dimension b - 1,
  // appending the cofacets to kept when keep is set, and the columns they
  // give, unsorted, to columns; a cofacet that is a pivot of `cleared` (if
  // given) is no column.
  template <class List>
  auto chunk_assembler(const List& previous, std::uint64_t b, const PivotMap* cleared,
                       bool keep) const;

  // Sorts dimension b's columns into column order.
  void sort_columns(Columns& columns, std::uint64_t b) const;

  // The serial reduction of dimension dim: appends its bars (and, when
  // classes is given, one RawH1Class per bar, in bar order) and returns its
  // pivot map.
  PivotMap reduce_dimension_impl(const Columns& columns, std::uint64_t dim,
                                 const PivotMap& previous, Diagram& bars,
                                 std::vector<RawH1Class>* classes);

  std::pair<PivotMap, Diagram> reduce_dimension_parallel(const Columns& columns, std::uint64_t dim,
                                                         const PivotMap& previous,
                                                         std::uint64_t workers);

  // The parallel reduction, whose workers call idle() whenever no column is
  // left for them to take while others are still being reduced, until it
  // returns false (a worker then waits for the others' columns); they end
  // once every column is settled.
  template <class Idle>
  std::pair<PivotMap, Diagram> reduce_parallel_with(const Columns& columns, std::uint64_t dim,
                                                    const PivotMap& previous,
                                                    std::uint64_t workers, Idle&& idle);

  // One worker's reduction of the column at position j of a parallel
  // dimension: whether it is settled (false: it went back on the queue).
  // A column for which dropped() turns true, checked before, during and
  // after its reduction, is settled with no claim.
  template <class IsDropped>
  bool reduce_owned(parallel::Dimension& state, parallel::Scratch& scratch, std::uint64_t j,
                    IsDropped&& dropped) const;

  // The pivot map and bars of a settled parallel dimension, whose owners and
  // term stores are freed; a column without a pivot for which skip(j) holds
  // gives no bar.
  template <class Skip>
  std::pair<PivotMap, Diagram> collect_owned(parallel::Dimension& state, const PivotMap& previous,
                                             Skip&& skip) const;

  // Dimension dim reduced in parallel while the pool's idle workers assemble
  // dimension dim + 1 from previous (the simplices of dimension dim): the
  // pivot map and bars of dim, then the kept simplices and sorted columns of
  // dim + 1, the same as a reduction followed by assemble().
  template <class List>
  std::tuple<PivotMap, Diagram, SimplexList, Columns> reduce_and_assemble(
      const Columns& columns, std::uint64_t dim, const PivotMap& previous_pivots, List& previous,
      bool keep);

  // What reduce_beside() leaves: dimension dim's pivot map and bars, and
  // either dimension dim + 1's kept simplices and sorted columns, or (when
  // its columns were reduced beside dim's, reduced set) its bars, appended
  // to bars, and no columns.
  struct Beside {
    PivotMap pivots;
    Diagram bars;
    SimplexList kept;
    Columns next;
    bool reduced = false;
  };

  // reduce_and_assemble(), where with `last` (dimension dim + 1 is the run's
  // last, reduced with no class records) the workers that dim's last long
  // columns leave idle, once the assembly is done, also reduce dim + 1's
  // columns: before dim's pivots are known those include the cofacets they
  // clear, which are dropped (their columns, claims and bars) as soon as
  // they are. Whether dim + 1 was reduced there depends on the timing;
  // what is recorded never does. When it was, previous is emptied once dim
  // + 1 is assembled.
  template <class List>
  Beside reduce_beside(const Columns& columns, std::uint64_t dim, const PivotMap& previous_pivots,
                       List& previous, bool keep, bool last);

  // The whole run sequence: the edges, dimension 0, then every dimension
  // reduced and the next one assembled from it.
  void run(Diagram& bars);

  // The same with a hook asked once per dimension, before it is reduced,
  // where the dimension's class records go (records(dim) ->
  // std::vector<RawH1Class>*): null leaves the dimension to the engine's
  // choice of a serial or a parallel reduction; a list makes the reduction
  // serial, with one RawH1Class per bar appended to the list. Defined in
  // engine/engine.hpp.
  template <class Records>
  void run(Diagram& bars, Records&& records);

  // The fewest columns a worker of the parallel reduction is started for: a
  // dimension of fewer columns takes milliseconds, less than the workers'
  // pivot map and claims cost.
  static constexpr std::uint64_t columns_per_worker = 64;

  // Whether dimension d's c columns are reduced in parallel, and by how many.
  std::uint64_t parallel_workers(std::uint64_t columns) const {
    if (!pool || parameters->threads < 2) {
      return 0;
    }
    const std::uint64_t workers = std::min(columns / columns_per_worker, parameters->threads);
    return workers >= 2 ? workers : 0;
  }

  // --- the local questions of the apparent-pair machinery ---

  // With row_out: the found cofacet's new distances, in vertex order.
  std::optional<Neighbor> zero_pivot_cofacet_with(const std::vector<std::uint64_t>& vertices,
                                                  std::uint64_t index, std::uint64_t dim,
                                                  double diameter,
                                                  double* row_out = nullptr) const;
  std::optional<Neighbor> zero_pivot_facet_with(const std::vector<std::uint64_t>& vertices,
                                                std::uint64_t index, PairTable& table,
                                                double diameter,
                                                std::vector<std::uint64_t>& facet_vertices) const;
  std::optional<std::pair<Simplex, std::uint64_t>> zero_apparent(
      const std::vector<std::uint64_t>& vertices, std::uint64_t index, std::uint64_t dim,
      double diameter, PairScratch& scratch) const;
  bool zero_apparent_facet(const std::vector<std::uint64_t>& vertices, std::uint64_t index,
                           std::uint64_t dim, double diameter, PairScratch& scratch) const;

  // --- reduction steps shared by the serial and the parallel reduction ---

  using Heap = heap::Heap;
  using HeapEntry = simplex::HeapEntry;
  using WorkingColumn = column::WorkingColumn;

  // Entries gathered before they are merged into the column, so that the
  // gathering holds little beside the column.
  static constexpr std::size_t gather_chunk = std::size_t{1} << 14;
  // The rule of Form::Auto for runs: a working coboundary of runs_from
  // entries turns into runs, once as many entries have left it as it holds.
  static constexpr std::uint64_t runs_from = std::uint64_t{1} << 13;

  // The rule of Form::Auto for windows: a heap of 2^15 entries of which at
  // most an eighth of what it received has left it keeps 4096 entries, or
  // twice as many as have left it.
  static constexpr column::Windows windows_auto{std::uint64_t{1} << 15, 8, std::size_t{1} << 12, 2};

  // When this engine's working columns turn into windows.
  column::Windows windows() const {
    switch (forms.window) {
      case Form::On:
        return column::Windows{16, 0, 2, 0};
      case Form::Off:
        return column::Windows{};
      case Form::Auto:
        break;
    }
    return windows_auto;
  }

  // The size at which this engine's working columns turn into runs.
  std::uint64_t runs_threshold() const {
    switch (forms.runs) {
      case Form::On:
        return 0;
      case Form::Off:
        return column::WorkingColumn::never;
      case Form::Auto:
        break;
    }
    return runs_from;
  }

  // Reduces the column of sigma to its pivot, none when it reduces to zero;
  // the column's additions are left in the working reduction. The serial and
  // the parallel reduction differ only in where a pivot's owner is found:
  // is_owned(index) says whether any column owns a pivot, and
  // with_reducer(index, fold) calls fold(reducer) with the earlier column
  // that owns it, if there is one, and says whether there was.
  template <class IsOwned, class WithReducer>
  std::optional<Entry> reduce_column(const Simplex& sigma, std::uint64_t dim, ColumnScratch& work,
                                     IsOwned&& is_owned, WithReducer&& with_reducer) const;

  // The one rule that turns a reduced column into a bar: a pivot of larger
  // diameter than sigma gives (dim, birth, death); no pivot gives an
  // essential bar, unless sigma already paired one dimension lower (only
  // possible with clearing off); anything else gives none.
  std::optional<Bar> column_bar(const Simplex& sigma, std::optional<double> death,
                                std::uint64_t dim, const PivotMap& previous) const {
    if (death) {
      if (*death > sigma.diameter) {
        return Bar{dim, sigma.diameter, *death};
      }
      return std::nullopt;
    }
    if (!parameters->clearing && !previous.empty() && previous.contains(sigma.index)) {
      return std::nullopt;
    }
    return Bar{dim, sigma.diameter, std::numeric_limits<double>::infinity()};
  }

  // Enumerates sigma's coboundary within the threshold into cofacets, unless
  // (with emergent on) its first cofacet of equal diameter pairs with it at
  // once: that cofacet is then returned and the enumeration stops.
  // is_owned(index) says whether a pivot already belongs to a column.
  template <class IsOwned>
  std::optional<Entry> cofacets_or_emergent(const Simplex& sigma,
                                            const std::vector<std::uint64_t>& vertices,
                                            std::uint64_t dim, bool emergent,
                                            std::vector<Entry>& cofacets,
                                            std::vector<std::uint64_t>& cofacet_vertices,
                                            PairScratch& scratch, IsOwned&& is_owned) const;

  // The pivot of the working coboundary of sigma's column, left on it
  // (occurrences that cancel before it are removed); none for a zero
  // column. A long column may turn into a window first, and a window that
  // sums to zero widens until it does not, or until it is whole.
  std::optional<Entry> pivot_of(const Simplex& sigma, std::uint64_t dim,
                                ColumnScratch& work) const;

  // Widens the window of sigma's working coboundary, which sums to zero:
  // the cofacets of sigma and of the column's terms just beyond the window
  // are enumerated once more, and the nearest of them enter the column
  // (column::WorkingColumn::start_widening).
  void widen(const Simplex& sigma, std::uint64_t dim, ColumnScratch& work) const;

  // Heapifies the cofacets (work.cofacets) into the working coboundary and
  // returns its pivot, left on the heap.
  std::optional<Entry> first_pivot(const Simplex& sigma, std::uint64_t dim,
                                   ColumnScratch& work) const;

  // Starts the column of sigma: empties the scratch and finds the column's
  // pivot, either an emergent pivot (emergent set, the working coboundary
  // left empty) or the pivot of its coboundary (left on the heap); none for
  // a zero column.
  template <class IsOwned>
  std::optional<Entry> start_column(const Simplex& sigma, std::uint64_t dim, ColumnScratch& work,
                                    bool& emergent, IsOwned&& is_owned) const;

  // Adds the simplex to the working reduction and its cofacets within the
  // column's window to the working coboundary.
  void add_coboundary_with(std::uint64_t packed, const std::vector<std::uint64_t>& vertices,
                           std::uint64_t dim, Heap& reduction, double diameter,
                           WorkingColumn& coboundary) const;

  enum class ApparentOutcome { NotApplicable, Zero, NewPivot };
  ApparentOutcome reduce_apparent_facet(Entry pivot, const Simplex& sigma, std::uint64_t dim,
                                        ColumnScratch& work, Entry& new_pivot) const;

  // Adds g times the reducer's reduced coboundary so that the working pivot
  // (coefficient w) cancels; g = 1 over Z/2. The reducer's simplex and terms
  // go to the working reduction, their coboundaries to the working
  // coboundary: entry by entry, or gathered and merged first (gathers()).
  void fold_reducer(std::uint64_t pivot_coefficient, const Reducer& reducer, std::uint64_t dim,
                    ColumnScratch& work) const;

  // Whether fold_reducer gathers the reducer's coboundary first. Only when
  // forced: a column in runs gathers each addition anyway, and in a heap the
  // sort cost more than the merge saved (measured on the benchmark inputs).
  bool gathers() const;

  // The cofacets of a packed simplex whose new distances lie within bound
  // (at most the threshold), as working entries with their signed
  // coefficients, to emit(entry).
  template <class Emit>
  void for_each_signed_cofacet(std::uint64_t packed, const std::vector<std::uint64_t>& vertices,
                               std::uint64_t dim, double diameter, double bound,
                               Emit&& emit) const;

  // Drains a working reduction, merging equal simplices, into out.
  void drain(Heap& reduction, std::vector<Entry>& out) const;

  // The class record of a dimension-1 bar: the column's simplex, the pivot
  // that ends the bar (none for an essential one) and the column's reduction.
  void record_h1_class(const Simplex& sigma, const Bar& bar, std::optional<Simplex> death,
                       const Entry* terms, std::uint64_t term_count,
                       std::vector<RawH1Class>& classes) const;
};

}  // namespace kyven::engine
