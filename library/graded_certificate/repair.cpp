#include "graded_certificate/repair.hpp"

#include <algorithm>
#include <limits>

#include "certificate/verify.hpp"
#include "core/memory.hpp"
#include "core/order.hpp"
#include "core/stop.hpp"
#include "graded_certificate/complex.hpp"
#include "graded_certificate/reduction.hpp"
#include "graded_certificate/validation.hpp"
#include "zp/reduction.hpp"

namespace kyven::graded_certificate {

namespace {

using certificate::certificate_failure;
namespace columns = certificate::columns;

// How one dimension's simplices moved between the old and the new
// filtration order.
struct SimplexMoves {
  // new position -> old position, and old -> new.
  std::vector<std::uint64_t> old_of;
  std::vector<std::uint64_t> moved;
};

// The complex of the new weights made from the old one, whose clique complex
// holds the same simplices: each simplex's grade folded from the new weights exactly as
// GradedComplex::build folds it, the keys moved over and each dimension put
// in filtration order. Returns the moves of every dimension; before is left
// without keys.
CertificateResult<std::vector<SimplexMoves>> regrade_into(GradedComplex& before,
                                                         const distances::SparseDistanceMatrix& graph,
                                                         GradedComplex& after) {
  const std::uint64_t count = before.simplices.size();
  std::vector<SimplexMoves> all(count);
  after.simplices.resize(count);
  after.rows.resize(count);
  const core::memory::Headroom headroom;
  for (std::uint64_t d = 0; d < count; ++d) {
    auto& old_list = before.simplices[d];
    const std::uint64_t size = old_list.size();
    if (auto room = certificate::check_allocation(size, 2 * sizeof(std::uint64_t) + sizeof(double),
                                                  "graded repair position map");
        !room) {
      return std::unexpected(std::move(room.error()));
    }
    std::vector<double> grades(size, 0.0);
    for (std::uint64_t o = 0; o < size; ++o) {
      headroom.check("graded repair simplex", o);
      // A vertex has grade 0; a simplex takes the larger of its face's grade
      // and the weights from the face's vertices to its last, in key order.
      const auto& key = old_list[o].key;
      double grade = 0.0;
      for (std::size_t i = 1; i < key.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          grade = std::max(grade, graph.get(key[j], key[i]));
        }
      }
      grades[o] = grade;
    }
    SimplexMoves& moves = all[d];
    moves.old_of.resize(size);
    for (std::uint64_t o = 0; o < size; ++o) {
      moves.old_of[o] = o;
    }
    // Keys are distinct, so the order has no ties left to the sort.
    std::sort(moves.old_of.begin(), moves.old_of.end(), [&](std::uint64_t a, std::uint64_t b) {
      const int order = core::order::total_compare(grades[a], grades[b]);
      if (order != 0) {
        return order < 0;
      }
      return complex::tie_order(old_list[a].key, old_list[b].key);
    });
    moves.moved.resize(size);
    auto& list = after.simplices[d];
    core::memory::make_room(list, size, "graded complex simplices");
    for (std::uint64_t j = 0; j < size; ++j) {
      const std::uint64_t o = moves.old_of[j];
      moves.moved[o] = j;
      list.push_back({std::move(old_list[o].key), grades[o]});
    }
    auto& rows = after.rows[d];
    rows = std::move(before.rows[d]);
    for (std::uint64_t& row : rows) {
      row = moves.moved[row];
    }
  }
  return all;
}

// The new complex's boundary matrix of dimension d from the old one's: each
// column moved to its simplex's new position and its rows to their faces'.
CertificateResult<model::SparseMatrix> moved_boundary(const model::SparseMatrix& old_boundary,
                                                      const SimplexMoves& columns,
                                                      const SimplexMoves& rows) {
  if (auto room = certificate::check_allocation(old_boundary.term_count(),
                                                sizeof(certificate::columns::Entry),
                                                "graded boundary terms");
      !room) {
    return std::unexpected(std::move(room.error()));
  }
  model::SparseMatrix moved;
  moved.reserve(old_boundary.size(), old_boundary.term_count());
  std::vector<certificate::columns::Entry> column;
  for (const std::uint64_t old : columns.old_of) {
    column.clear();
    for (const certificate::columns::Entry& entry : old_boundary[old]) {
      column.push_back({rows.moved[entry.index], entry.coefficient});
    }
    std::sort(column.begin(), column.end(),
              [](const auto& a, const auto& b) { return a.index < b.index; });
    moved.push_back(column);
  }
  return moved;
}

// The old change columns of dimension d carried to the new order, as long
// as each stays at or before its own new position; a column whose mapped
// terms collide is an error.
CertificateResult<ChangeColumns> mapped_candidates(const SimplexMoves& moves,
                                                   const ChangeColumns& old_changes) {
  const auto& moved = moves.moved;
  ChangeColumns candidates;
  std::vector<CertificateTerm> terms;
  const core::memory::Headroom headroom;
  for (std::uint64_t j = 0; j < moves.old_of.size(); ++j) {
    headroom.check("graded repair candidate column", j);
    const std::uint64_t old = moves.old_of[j];
    terms.clear();
    for (const CertificateTerm& term : old_changes[old]) {
      // An index beyond the old column count is left for the change-column
      // check to refuse.
      const std::uint64_t old_index = term.index;
      const std::uint64_t index = old_index < moved.size() ? moved[old_index] : old_index;
      if (index > j) {
        return candidates;
      }
      terms.push_back({index, term.coefficient});
    }
    std::sort(terms.begin(), terms.end());
    for (std::size_t g = 1; g < terms.size(); ++g) {
      if (terms[g].index == terms[g - 1].index) {
        return certificate_failure("graded repair produced duplicate source positions");
      }
    }
    candidates.push_back(terms);
  }
  return candidates;
}

// How many candidates, from the first, form a valid start of a reduction of
// the new D, with the pivot of each (no_pivot for an empty reduced column):
// the first whose reduced column repeats a pivot ends it. A candidate is an
// old column carried over, so its reduced column is the old one's with its
// rows moved, and its pivot the largest moved row.
CertificateResult<std::vector<std::uint64_t>> reusable_prefix(
    std::uint64_t d, const model::SparseMatrix& old_reduced, const SimplexMoves& columns,
    const SimplexMoves& rows, const ChangeColumns& candidates, std::uint32_t p,
    std::uint64_t max_terms) {
  std::vector<bool> seen(rows.moved.size(), false);
  std::vector<std::uint64_t> pivots;
  std::uint64_t total = 0;
  for (std::uint64_t k = 0; k < candidates.size(); ++k) {
    const auto terms = candidates[k];
    if (auto valid = reduction::validate_change_column(d, k, terms, p); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    total += terms.size();
    if (total > max_terms) {
      return certificate_failure("graded repair candidates exceed the term limit");
    }
    const auto reduced = old_reduced[columns.old_of[k]];
    if (reduced.empty()) {
      pivots.push_back(reduction::no_pivot);
      continue;
    }
    std::uint64_t pivot = 0;
    for (const columns::Entry& entry : reduced) {
      pivot = std::max(pivot, rows.moved[entry.index]);
    }
    if (seen[pivot]) {
      return pivots;
    }
    seen[pivot] = true;
    pivots.push_back(pivot);
  }
  return pivots;
}

}  // namespace

namespace repair {

std::uint8_t graded_repair_mode(std::span<const GradedDimensionRepair> dimensions) {
  std::uint64_t reused = 0;
  std::uint64_t reduced = 0;
  for (const GradedDimensionRepair& record : dimensions) {
    reused += record.reused_columns;
    reduced += record.reduced_columns;
  }
  if (reduced == 0) {
    return 0;
  }
  return reused == 0 ? 2 : 1;
}

}  // namespace repair

CertificateResult<GradedReductionRepair> GradedReductionCertificate::repair(
    const distances::SparseDistanceMatrix& old_graph,
    const distances::SparseDistanceMatrix& new_graph, const CertificateLimits& limits) const {
  // Every step stops on request or on memory through the same guard.
  return core::stop::guard([&]() -> CertificateResult<GradedReductionRepair> {
    RipsParameters header;
    header.max_dim = max_dim;
    header.modulus = modulus;
    if (auto valid = validation::validate(old_graph.n, header, limits); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    if (old_graph.n != vertex_count) {
      return certificate_failure("input has {} vertices, graded certificate records {}",
                                 old_graph.n, vertex_count);
    }
    if (change_columns.size() != max_dim + 1) {
      return certificate_failure("graded certificate has the wrong boundary-dimension count");
    }
    const auto t = validation::resolve_threshold(threshold);
    if (!t) {
      return std::unexpected(std::move(t.error()));
    }
    if (certificate::verify::graph_digest(old_graph, *t) != graph_digest) {
      return certificate_failure("graded certificate graph binding does not match");
    }
    auto before = GradedComplex::build(old_graph, max_dim, limits, *t);
    if (!before) {
      return std::unexpected(std::move(before.error()));
    }
    // The old boundary matrices are kept: the new ones are the same columns
    // moved.
    reduction::CheckedMatrices old_matrices;
    auto checked = reduction::check_all(*before, modulus, change_columns, limits, &old_matrices);
    if (!checked) {
      return std::unexpected(std::move(checked.error()));
    }
    if (!core::model::diagram_bits_equal(*checked, bars)) {
      return certificate_failure("graded certificate diagram differs from the checked reductions");
    }
    if (new_graph.n != old_graph.n) {
      return certificate_failure("graded repair requires an unchanged vertex set");
    }
    const auto old_edges = old_graph.edges();
    const auto new_edges = new_graph.edges();
    if (old_edges.size() != new_edges.size() ||
        !std::equal(old_edges.begin(), old_edges.end(), new_edges.begin(),
                    [](const auto& a, const auto& b) { return a.i == b.i && a.j == b.j; })) {
      return certificate_failure("graded repair requires an unchanged listed edge set");
    }
    for (std::size_t k = 0; k < old_edges.size(); ++k) {
      if ((old_edges[k].d <= *t) != (new_edges[k].d <= *t)) {
        return certificate_failure("graded repair requires unchanged threshold membership");
      }
    }
    // Distances are finite, so an edge on the same side of the threshold is
    // admitted by both graphs or by neither: both hold the same clique
    // complex, and the new one is the old one regraded and reordered, within
    // the same limits.
    GradedComplex after;
    auto regraded = regrade_into(*before, new_graph, after);
    if (!regraded) {
      return std::unexpected(std::move(regraded.error()));
    }
    const std::vector<SimplexMoves> moves = std::move(*regraded);
    // Its keys went to the new complex.
    *before = GradedComplex{};

    GradedReductionRepair result;
    std::vector<ChangeColumns> changes;
    changes.reserve(max_dim + 1);
    // Per dimension, D (where columns were reduced again) and the pivots of
    // the reused prefix, for the check of the columns reduced again.
    std::vector<model::SparseMatrix> boundaries;
    std::vector<std::vector<std::uint64_t>> prefix_pivots;
    for (std::uint64_t d = 1; d <= max_dim + 1; ++d) {
      // The old check matched each dimension's change columns to its
      // simplices, which the new complex holds too.
      const ChangeColumns& old_changes = change_columns[d - 1];
      auto candidates = mapped_candidates(moves[d], old_changes);
      if (!candidates) {
        return std::unexpected(std::move(candidates.error()));
      }
      auto pivots = reusable_prefix(d, old_matrices.reduced[d - 1], moves[d], moves[d - 1],
                                    *candidates, modulus, limits.max_terms);
      old_matrices.reduced[d - 1] = {};
      if (!pivots) {
        return std::unexpected(std::move(pivots.error()));
      }
      const std::uint64_t reusable = pivots->size();
      const std::uint64_t size = old_changes.size();
      ChangeColumns prefix = std::move(*candidates);
      prefix.truncate(reusable);
      std::uint64_t additions = 0;
      // D itself is needed only to reduce columns again.
      model::SparseMatrix boundary;
      if (reusable < size) {
        auto moved = moved_boundary(old_matrices.boundaries[d - 1], moves[d], moves[d - 1]);
        if (!moved) {
          return std::unexpected(std::move(moved.error()));
        }
        boundary = std::move(*moved);
        // The prefix was checked as the reduction would check it.
        auto reduced =
            reduction::reduce_after_checked_prefix(boundary, prefix, modulus, limits.max_terms);
        if (!reduced) {
          return std::unexpected(std::move(reduced.error()));
        }
        prefix = std::move(reduced->changes);
        additions = reduced->additions;
      }
      old_matrices.boundaries[d - 1] = {};
      result.dimensions.push_back({d, reusable, size - reusable, additions});
      changes.push_back(std::move(prefix));
      boundaries.push_back(std::move(boundary));
      prefix_pivots.push_back(std::move(*pivots));
    }
    // The check of the new change columns: the reused prefixes were checked
    // above, so only their terms are counted; the columns reduced again are
    // checked in full.
    std::vector<std::vector<std::uint64_t>> all_pivots(max_dim + 2);
    std::uint64_t total = 0;
    for (std::uint64_t d = 1; d <= max_dim + 1; ++d) {
      const ChangeColumns& columns = changes[d - 1];
      if (prefix_pivots[d - 1].size() == columns.size()) {
        for (const auto column : columns) {
          if (auto counted = reduction::count_change_terms(total, column.size(), limits.max_terms);
              !counted) {
            return std::unexpected(std::move(counted.error()));
          }
        }
        all_pivots[d] = std::move(prefix_pivots[d - 1]);
        continue;
      }
      auto checked = reduction::check_matrix_after(d, boundaries[d - 1], columns,
                                                   std::move(prefix_pivots[d - 1]), modulus,
                                                   total, limits.max_terms, nullptr);
      if (!checked) {
        return std::unexpected(std::move(checked.error()));
      }
      all_pivots[d] = std::move(*checked);
      boundaries[d - 1] = {};
    }
    std::vector<Bar> new_bars = reduction::bars_of_pivots(after, all_pivots);
    result.certificate.threshold = threshold;
    result.certificate.change_columns = std::move(changes);
    result.certificate.bars = std::move(new_bars);
    result.certificate.vertex_count = vertex_count;
    result.certificate.max_dim = max_dim;
    result.certificate.graph_digest = certificate::verify::graph_digest(new_graph, *t);
    result.certificate.modulus = modulus;
    result.mode = repair::graded_repair_mode(result.dimensions);
    return result;
  });
}

}  // namespace kyven::graded_certificate
