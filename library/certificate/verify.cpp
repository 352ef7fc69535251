/*
 * Checks a recorded reduction against a graph instead of searching for one. The thresholded graph
 * is bound by its digest, its filtered complex is rebuilt, and the boundary matrices are
 * multiplied by the certificate's change columns; the products pass only if no two nonzero columns
 * share a pivot. The barcode is then read off the edge and triangle products together and compared
 * bit for bit with the recorded one. A second path takes reduced columns already known in another
 * order of the simplices, renumbers them and runs them through the same column checks. The
 * envelope check needs no graph and looks at the certificate's own form and sizes.
 */
#include "certificate/verify.hpp"
#include "certificate/term_total.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "bytes/digest.hpp"
#include "certificate/wire.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/float_text.hpp"
#include "core/order.hpp"
#include "core/stop.hpp"
#include "zp/field.hpp"
#include "zp/reduction.hpp"

namespace kyven::certificate {

namespace {

using core::float_text::Shown;

// Marks a pivot row that no column has claimed, and in read_diagram an edge that no triangle
// kills. Column positions stay below a list's size, so none of them can equal this value.
constexpr std::uint64_t no_owner = std::numeric_limits<std::uint64_t>::max();

// Change columns checked between two polls of the call's cancellation.
constexpr std::uint64_t poll_columns = 1024;

// Compares doubles by representation: -0.0 and +0.0 differ here although == calls them equal.
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

bool by_row(const columns::Entry& a, const columns::Entry& b) { return a.index < b.index; }

CertificateResult<void> check_modulus(std::uint32_t modulus) {
  if (!zp::is_supported_modulus(modulus)) {
    return certificate_failure("modulus must be a prime below {}, got {}",
                               zp::modulus_bound, modulus);
  }
  return {};
}

// Dimension 0 or 1, a finite birth with its sign bit clear, a death above
// the birth (+infinity allowed, NaN not).
bool canonical_bar(const Bar& bar) {
  // The last test also refuses bars of no length, such as (0.5, 0.5), and a NaN death, since a
  // comparison with NaN is false. An infinite death passes because the birth is finite.
  return bar.dim <= 1 && std::isfinite(bar.birth) && !std::signbit(bar.birth) &&
         bar.death > bar.birth;
}

}  // namespace

namespace verify {

// Turns an absent threshold into +infinity, so callers can test every edge with a plain d <= t and
// need no separate case for "no threshold".
CertificateResult<double> working_threshold(const std::optional<double>& threshold) {
  const double t = threshold.value_or(std::numeric_limits<double>::infinity());
  // Written as a negated >= so that NaN is refused along with negative values; t < 0.0 would let
  // NaN through. A threshold of -0.0 passes, as it compares equal to 0.0.
  if (!(t >= 0.0)) {
    return certificate_failure("threshold must be non-negative, got {}", Shown{t});
  }
  return t;
}

CertificateResult<void> validate_header(std::uint64_t vertex_count, std::uint64_t max_dim,
                                        std::uint32_t modulus, const CertificateLimits& limits) {
  // The complex holds vertices, edges and triangles only, which settles H0 and H1 and nothing
  // higher.
  if (max_dim != 1) {
    return certificate_failure("an algebraic certificate requires max_dim equal to 1");
  }
  if (vertex_count > limits.max_vertices) {
    return certificate_failure("{} vertices exceed the limit {}", vertex_count,
                               limits.max_vertices);
  }
  return check_modulus(modulus);
}

namespace {

// The checks of one matrix's change columns in order, reduced_column(i, out)
// making R's column i: every change column canonical, the terms within
// max_terms, the pivots of R pairwise distinct. rows bounds R's rows;
// reduced_terms is about as many terms as R will hold.
template <class ReducedColumn>
CertificateResult<columns::SparseMatrix> check_columns(std::string_view label,
                                                       std::uint64_t rows,
                                                       std::uint64_t reduced_terms,
                                                       const ChangeColumns& changes,
                                                       std::uint32_t modulus,
                                                       std::uint64_t max_terms,
                                                       ReducedColumn&& reduced_column) {
  // Asked before the owner table is allocated, so a row count that is too large comes back as an
  // error. The owner table itself uses one of the three words counted per row.
  if (auto room = check_allocation(rows, 3 * sizeof(std::uint64_t), "certificate rows"); !room) {
    return std::unexpected(std::move(room.error()));
  }
  // The sum saturates because a wrapped one would be small and pass the check. Columns and terms
  // are added together and each charged a word plus an entry.
  if (auto room = check_allocation(core::checked::saturating_add(changes.size(), reduced_terms),
                                   sizeof(std::uint64_t) + sizeof(columns::Entry),
                                   "certificate reduced columns");
      !room) {
    return std::unexpected(std::move(room.error()));
  }
  // owner[r] is the column whose pivot is row r. It is indexed by pivot without a bounds test, so
  // rows must exceed every row that reduced_column produces.
  std::vector<std::uint64_t> owner(rows, no_owner);
  std::vector<columns::Entry> column;
  columns::SparseMatrix reduced;
  reduced.reserve(changes.size(), reduced_terms);
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < changes.size(); ++i) {
    // Column 0 polls too, so a call already cancelled stops before any column is made; 2500
    // columns poll at 0, 1024 and 2048.
    if (i % poll_columns == 0) {
      if (auto stopped = core::cancel::check(); !stopped) {
        return certificate_failure(stopped.error());
      }
    }
    const auto terms = changes[i];
    // Counted before the column is checked or multiplied, so an oversized list stops early: with a
    // limit of 10 and columns of 4 terms, the third is refused at 12. The total starts at zero for
    // each matrix, whereas check_envelope keeps one over both.
    if (auto counted = add_to_term_total(
            total, terms.size(), max_terms, "certificate term count overflows usize",
            [&](std::uint64_t sum, std::uint64_t limit) {
              return fmt::format("{} {} terms exceed the limit {}", sum, label, limit);
            });
        !counted) {
      return std::unexpected(std::move(counted.error()));
    }
    if (auto canonical = wire::check_change_column(label, i, terms, modulus); !canonical) {
      return std::unexpected(std::move(canonical.error()));
    }
    // The buffer is reused from column to column, and the moved path appends to it, so old entries
    // must go first.
    column.clear();
    reduced_column(i, terms, column);
    if (!column.empty()) {
      // Entries ascend by row, so the last one is the pivot. Two columns with rows {0, 3} and {1,
      // 3} both have pivot 3, which means one could still be reduced by the other, and the matrix
      // is refused.
      const std::uint64_t pivot = column.back().index;
      if (owner[pivot] != no_owner) {
        return certificate_failure("{} reduced columns {} and {} share pivot {}", label,
                                   owner[pivot], i, pivot);
      }
      owner[pivot] = i;
    }
    // The reservation above was only an estimate: a product can hold more terms than the
    // boundaries it came from.
    reduced.make_room(1, column.size(), "certificate reduced columns");
    // Vanishing columns are stored as well, so column i of the result stays the column of simplex
    // i; read_diagram depends on that.
    reduced.push_back(column);
  }
  return reduced;
}

// Must pass before check_columns runs, because that loop goes by the number of change columns and
// uses the same position to look up a boundary column or a moved source.
CertificateResult<void> check_column_count(std::string_view label, std::uint64_t columns,
                                           const ChangeColumns& changes) {
  if (columns != changes.size()) {
    return certificate_failure("{} matrix has {} columns, certificate records {}", label,
                               columns, changes.size());
  }
  return {};
}

// The checks of one matrix whose reduced columns are known in another order
// of the same simplices (see MovedReduction).
CertificateResult<columns::SparseMatrix> check_moved_matrix(std::string_view label,
                                                            const MovedReduction& moved,
                                                            std::uint64_t rows,
                                                            const ChangeColumns& changes,
                                                            std::uint32_t modulus,
                                                            std::uint64_t max_terms) {
  if (auto count = check_column_count(label, moved.sources.size(), changes); !count) {
    return std::unexpected(std::move(count.error()));
  }
  // The change columns are still counted and checked for form, but not multiplied. The reduced
  // columns come from moved, so the caller has to supply ones that belong to these changes.
  return check_columns(
      label, rows, moved.reduced.term_count(), changes, modulus, max_terms,
      [&](std::uint64_t i, std::span<const CertificateTerm>, std::vector<columns::Entry>& out) {
        // Column i is a copy of the known column sources[i]. An empty rows list means the row
        // numbers carry over unchanged; otherwise rows maps each old row to its new one.
        for (const columns::Entry& entry : moved.reduced[moved.sources[i]]) {
          out.push_back({moved.rows.empty() ? entry.index : moved.rows[entry.index],
                         entry.coefficient});
        }
        // The rows keep their order wherever the move keeps theirs.
        if (!std::is_sorted(out.begin(), out.end(), by_row)) {
          // Renumbering can break the ascending order that the pivot lookup relies on: rows 1 and
          // 3 mapped to 4 and 0 would show pivot 0 unsorted, but give the right pivot 4 once
          // sorted.
          std::sort(out.begin(), out.end(), by_row);
        }
      });
}

}  // namespace

// Computes each reduced column as the boundary matrix times its change column and holds the
// results to check_columns.
CertificateResult<columns::SparseMatrix> check_matrix(std::string_view label,
                                                      const columns::SparseMatrix& boundaries,
                                                      const ChangeColumns& changes,
                                                      std::uint32_t modulus,
                                                      std::uint64_t max_terms) {
  if (auto count = check_column_count(label, boundaries.size(), changes); !count) {
    return std::unexpected(std::move(count.error()));
  }
  const std::uint64_t row_count = zp::row_bound(boundaries);
  // Made before the first column, so the allocation checks come first.
  std::optional<zp::Accumulator> accumulator;
  return check_columns(label, row_count, boundaries.term_count(), changes, modulus, max_terms,
                       [&](std::uint64_t, std::span<const CertificateTerm> terms,
                           std::vector<columns::Entry>& out) {
                         // Made once and shared by all columns; a matrix without columns never
                         // makes one.
                         if (!accumulator) {
                           accumulator.emplace(row_count, modulus);
                         }
                         // The change terms say which boundary columns to combine. Modulo 2, the
                         // edges (0,1), (0,2) and (1,2) with coefficient 1 each give {0,1} + {0,2}
                         // + {1,2}, which cancels to an empty column: those edges form a cycle.
                         zp::multiply(boundaries, terms, *accumulator, out);
                       });
}

namespace {

// The diagram and the H1 critical pairs read off both checked matrices.
CertificateResult<CheckedReductions> read_diagram(const FilteredComplex& complex,
                                                  columns::SparseMatrix edge_reduced,
                                                  columns::SparseMatrix triangle_reduced) {
  CheckedReductions checked;
  checked.edge_reduced = std::move(edge_reduced);
  checked.triangle_reduced = std::move(triangle_reduced);
  const auto& edges = complex.edges;

  // H0: an edge whose column does not vanish ends the component of its pivot
  // vertex; one of value 0 leaves no bar.
  std::vector<bool> dead(complex.vertex_count, false);
  // Column k belongs to edge k, so the matrix must have been checked against this same edge list.
  for (std::uint64_t k = 0; k < edges.size(); ++k) {
    const auto column = checked.edge_reduced[k];
    if (column.empty()) {
      continue;
    }
    // Set even when the edge has value 0 and adds no bar; otherwise the vertex would be reported
    // below as a component that lives forever.
    dead[column.back().index] = true;
    if (edges[k].value > 0.0) {
      checked.bars.push_back({0, 0.0, edges[k].value});
    }
  }
  // Pivots are distinct, so each nonvanishing edge column removes exactly one vertex from this
  // list: 4 vertices and 3 such columns leave one infinite bar.
  for (std::uint64_t v = 0; v < complex.vertex_count; ++v) {
    if (!dead[v]) {
      checked.bars.push_back({0, 0.0, std::numeric_limits<double>::infinity()});
    }
  }

  // H1: an edge whose column vanishes creates a class, which the triangle
  // whose reduced column has that edge as pivot kills.
  if (auto room = check_allocation(edges.size(), sizeof(std::uint64_t), "certificate edge killers");
      !room) {
    return std::unexpected(std::move(room.error()));
  }
  std::vector<std::uint64_t> killer(edges.size(), no_owner);
  for (std::uint64_t k = 0; k < checked.triangle_reduced.size(); ++k) {
    const auto column = checked.triangle_reduced[k];
    if (!column.empty()) {
      // Rows of the triangle matrix are edge positions. Distinct pivots mean an entry is written
      // at most once, so no killer is overwritten.
      killer[column.back().index] = k;
    }
  }
  for (std::uint64_t k = 0; k < edges.size(); ++k) {
    // These edges joined components and were handled as H0 deaths above.
    if (!checked.edge_reduced[k].empty()) {
      continue;
    }
    const FilteredEdge& edge = edges[k];
    CriticalPair pair{{edge.u, edge.v}, edge.value, std::nullopt,
                      std::numeric_limits<double>::infinity()};
    // Without a killer the pair keeps its infinite death and no death vertices, which gives an
    // essential H1 class.
    if (killer[k] != no_owner) {
      const FilteredTriangle& triangle = complex.triangles[killer[k]];
      pair.death_vertices = std::vector<std::uint64_t>{triangle.a, triangle.b, triangle.c};
      pair.death_value = triangle.value;
    }
    const Bar bar{1, edge.value, pair.death_value};
    // A class killed at the value where it is born leaves neither a bar nor a critical pair, so
    // the two stay matched one to one for H1.
    if (bar.birth < bar.death) {
      checked.bars.push_back(bar);
      checked.critical_pairs.push_back({bar, std::move(pair)});
    }
  }
  // Bars were gathered H0 first and then by edge, so they are put into the canonical order that
  // check_envelope also demands of recorded bars.
  core::model::canonicalize(checked.bars);
  std::stable_sort(checked.critical_pairs.begin(), checked.critical_pairs.end(),
                   critical_pair_record_order);
  return checked;
}

}  // namespace

// The edge matrix is settled first, and a failure there returns before the triangle boundaries are
// built.
CertificateResult<CheckedReductions> check_reductions(const FilteredComplex& complex,
                                                      std::uint32_t modulus,
                                                      const ChangeColumns& edge_changes,
                                                      const ChangeColumns& triangle_changes,
                                                      std::uint64_t max_terms) {
  auto edge_reduced = check_matrix("edge", FilteredComplex::edge_boundaries(complex.edges, modulus),
                                   edge_changes, modulus, max_terms);
  if (!edge_reduced) {
    return std::unexpected(std::move(edge_reduced.error()));
  }
  auto triangle_reduced =
      check_matrix("triangle", FilteredComplex::triangle_boundaries(complex, modulus),
                   triangle_changes, modulus, max_terms);
  if (!triangle_reduced) {
    return std::unexpected(std::move(triangle_reduced.error()));
  }
  return read_diagram(complex, std::move(*edge_reduced), std::move(*triangle_reduced));
}

// Builds no boundary matrices. The row bounds come from the complex instead: edge columns have
// vertices as rows, triangle columns have edge positions. The diagram is then read exactly as in
// check_reductions.
CertificateResult<CheckedReductions> check_moved_reductions(const FilteredComplex& complex,
                                                            std::uint32_t modulus,
                                                            const ChangeColumns& edge_changes,
                                                            const ChangeColumns& triangle_changes,
                                                            std::uint64_t max_terms,
                                                            const MovedReduction& edges,
                                                            const MovedReduction& triangles) {
  auto edge_reduced =
      check_moved_matrix("edge", edges, complex.vertex_count, edge_changes, modulus, max_terms);
  if (!edge_reduced) {
    return std::unexpected(std::move(edge_reduced.error()));
  }
  auto triangle_reduced = check_moved_matrix("triangle", triangles, complex.edges.size(),
                                             triangle_changes, modulus, max_terms);
  if (!triangle_reduced) {
    return std::unexpected(std::move(triangle_reduced.error()));
  }
  return read_diagram(complex, std::move(*edge_reduced), std::move(*triangle_reduced));
}

// Edges beyond t leave no trace: at t = 2.0, adding an edge of length 3.0 keeps the digest. The
// vertex count is included, so an added isolated vertex changes it. The threshold itself is not
// digested.
bytes::Digest graph_digest(const distances::SparseDistanceMatrix& graph, double t) {
  // Counted first and digested on a second walk: the thresholded edges are
  // never held.
  std::uint64_t count = 0;
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    count += edge.d <= t ? 1 : 0;
    return true;
  });
  bytes::DigestBuilder digest("kyven-certified-graph-v1");
  digest.u64(graph.n).u64(count);
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    // Must be the same test as in the counting walk, or the count written ahead of the edges would
    // not match them.
    if (edge.d <= t) {
      digest.u64(edge.i).u64(edge.j).f64(edge.d);
    }
    return true;
  });
  return std::move(digest).finish();
}

// Orders by birth, death, birth edge and then death triangle, so that records with equal bars
// still have a fixed order.
bool critical_pair_record_order(const CriticalPairRecord& a, const CriticalPairRecord& b) {
  if (int birth = core::order::total_compare(a.bar.birth, b.bar.birth); birth != 0) {
    return birth < 0;
  }
  if (int death = core::order::total_compare(a.bar.death, b.bar.death); death != 0) {
    return death < 0;
  }
  if (a.pair.birth_vertices != b.pair.birth_vertices) {
    return a.pair.birth_vertices < b.pair.birth_vertices;
  }
  const auto& x = a.pair.death_vertices;
  const auto& y = b.pair.death_vertices;
  // A pair without a death triangle comes before one that has it. When both lack one, the final
  // line returns false for either order, as a strict ordering needs for ties.
  if (x.has_value() != y.has_value()) {
    return !x.has_value();
  }
  return x.has_value() && *x < *y;
}

}  // namespace verify

namespace {

// ReductionCertificate::verify_parts within its stop guard.
CertificateResult<VerifiedParts> verified_parts(const ReductionCertificate& certificate,
                                                const distances::SparseDistanceMatrix& graph,
                                                const CertificateLimits& limits) {
  if (auto header = verify::validate_header(graph.n, 1, certificate.modulus, limits); !header) {
    return std::unexpected(std::move(header.error()));
  }
  if (graph.n != certificate.vertex_count) {
    return certificate_failure("input has {} vertices, certificate records {}", graph.n,
                               certificate.vertex_count);
  }
  auto t = verify::working_threshold(certificate.threshold);
  if (!t) {
    return std::unexpected(std::move(t.error()));
  }
  // Tested before the complex is built, so a graph that does not match costs two walks over its
  // edges and no triangle enumeration.
  if (verify::graph_digest(graph, *t) != certificate.graph_digest) {
    return certificate_failure("thresholded graph binding does not match");
  }
  auto complex = FilteredComplex::build(graph, limits.max_edges, limits.max_triangles, *t);
  if (!complex) {
    return std::unexpected(std::move(complex.error()));
  }
  auto checked = verify::check_reductions(*complex, certificate.modulus,
                                          certificate.edge_columns,
                                          certificate.triangle_columns, limits.max_terms);
  if (!checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Equality with the computed diagram, already in canonical order, also settles the form of the
  // recorded bars, so they get no separate check here.
  if (!core::model::diagram_bits_equal(checked->bars, certificate.bars)) {
    return certificate_failure("recorded diagram differs from the checked reduction");
  }
  return VerifiedParts{std::move(*complex), std::move(*checked)};
}

}  // namespace

CertificateResult<VerifiedParts> ReductionCertificate::verify_parts(
    const distances::SparseDistanceMatrix& graph, const CertificateLimits& limits) const {
  // The memory gate ends the call with no Result to give.
  return core::stop::guard([&] { return verified_parts(*this, graph, limits); });
}

// Judges the certificate alone. List lengths are compared with their limits before the lists are
// walked, so an oversized one is refused without reading its contents.
CertificateResult<void> ReductionCertificate::check_envelope(
    const CertificateLimits& limits) const {
  if (vertex_count > limits.max_vertices) {
    return certificate_failure("{} vertices exceed the limit {}", vertex_count,
                               limits.max_vertices);
  }
  if (auto field = check_modulus(modulus); !field) {
    return field;
  }
  if (auto t = verify::working_threshold(threshold); !t) {
    return std::unexpected(std::move(t.error()));
  }
  if (edge_columns.size() > limits.max_edges) {
    return certificate_failure("{} edge columns exceed the limit {}", edge_columns.size(),
                               limits.max_edges);
  }
  if (triangle_columns.size() > limits.max_triangles) {
    return certificate_failure("{} triangle columns exceed the limit {}",
                               triangle_columns.size(), limits.max_triangles);
  }
  // One term total over both lists.
  std::uint64_t total = 0;
  // The running total carries over into the triangle call: with a limit of 10, 6 edge terms and 5
  // triangle terms are refused, though either list alone would fit.
  if (auto edges = wire::check_change_columns("edge", edge_columns, modulus, limits.max_terms,
                                              total);
      !edges) {
    return edges;
  }
  if (auto triangles = wire::check_change_columns("triangle", triangle_columns, modulus,
                                                  limits.max_terms, total);
      !triangles) {
    return triangles;
  }
  if (bars.size() > limits.max_bars) {
    return certificate_failure("{} bars exceed the limit {}", bars.size(), limits.max_bars);
  }
  for (std::uint64_t i = 0; i < bars.size(); ++i) {
    if (!canonical_bar(bars[i])) {
      return certificate_failure("bar {} is not canonical", i);
    }
  }
  // A stable sort leaves a list unchanged exactly when no bar comes before
  // its predecessor, since bars that tie are equal bit for bit.
  if (!std::is_sorted(bars.begin(), bars.end(), core::model::CanonicalBarOrder{})) {
    return certificate_failure("bars are not in canonical order");
  }
  return {};
}

bool operator==(const ReductionCertificate& a, const ReductionCertificate& b) {
  // Once both sides agree on having a threshold, an absent a means an absent b, so neither is
  // dereferenced empty. An absent threshold and a stored +infinity count as different here,
  // although working_threshold treats them alike.
  const bool same_threshold =
      a.threshold.has_value() == b.threshold.has_value() &&
      (!a.threshold || bits(*a.threshold) == bits(*b.threshold));
  return same_threshold && a.edge_columns == b.edge_columns &&
         a.triangle_columns == b.triangle_columns &&
         core::model::diagram_bits_equal(a.bars, b.bars) && a.vertex_count == b.vertex_count &&
         a.graph_digest == b.graph_digest && a.modulus == b.modulus;
}

}  // namespace kyven::certificate
