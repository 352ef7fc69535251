#include "graded_certificate/repair.hpp"

#include <algorithm>
#include <limits>

#include "certificate/verify.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "graded_certificate/reduction.hpp"
#include "graded_certificate/validation.hpp"
#include "zp/reduction.hpp"

namespace kyven::graded_certificate {

namespace {

using certificate::certificate_failure;
namespace columns = certificate::columns;

// The old change columns of dimension d carried to the new order, as long
// as each stays at or before its own new position; a column whose mapped
// terms collide is an error.
CertificateResult<ChangeColumns> mapped_candidates(const GradedComplex& before,
                                                   const GradedComplex& after, std::uint64_t d,
                                                   const ChangeColumns& old_changes) {
  const auto& simplices = after.simplices[d];
  // old position -> new position, through the keys.
  if (auto room = certificate::check_allocation(simplices.size(), sizeof(std::uint64_t),
                                                "graded repair position map");
      !room) {
    return std::unexpected(std::move(room.error()));
  }
  std::vector<std::uint64_t> moved(simplices.size());
  for (std::uint64_t j = 0; j < simplices.size(); ++j) {
    moved[*before.position(d, simplices[j].key)] = j;
  }
  ChangeColumns candidates;
  std::vector<CertificateTerm> terms;
  const core::memory::Headroom headroom;
  for (std::uint64_t j = 0; j < simplices.size(); ++j) {
    headroom.check("graded repair candidate column", j);
    const std::uint64_t old = *before.position(d, simplices[j].key);
    terms.clear();
    for (const CertificateTerm& term : old_changes[old]) {
      // An index beyond the old column count is left for the change-column
      // check to refuse.
      const std::uint64_t index = term.index < moved.size() ? moved[term.index] : term.index;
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
// D: the first whose reduced column repeats a pivot ends it.
CertificateResult<std::uint64_t> reusable_prefix(std::uint64_t d, const model::SparseMatrix& boundary,
                                                 const ChangeColumns& candidates, std::uint32_t p,
                                                 std::uint64_t max_terms) {
  std::vector<bool> seen(zp::row_bound(boundary), false);
  zp::Accumulator rows(seen.size(), p);
  std::vector<columns::Entry> reduced;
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
    reduced.clear();
    zp::multiply(boundary, terms, rows, reduced);
    if (!reduced.empty()) {
      if (seen[reduced.back().index]) {
        return k;
      }
      seen[reduced.back().index] = true;
    }
  }
  return candidates.size();
}

bool same_simplex_set(const GradedComplex& a, const GradedComplex& b, std::uint64_t d) {
  const auto& x = a.simplices[d];
  const auto& y = b.simplices[d];
  if (x.size() != y.size()) {
    return false;
  }
  for (std::uint64_t i = 0; i < x.size(); ++i) {
    if (x[a.rows[d][i]].key != y[b.rows[d][i]].key) {
      return false;
    }
  }
  return true;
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
    auto checked = reduction::check_all(*before, modulus, change_columns, limits);
    if (!checked) {
      return std::unexpected(std::move(checked.error()));
    }
    if (!certificate::verify::diagram_bits_equal(*checked, bars)) {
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
    auto after = GradedComplex::build(new_graph, max_dim, limits, *t);
    if (!after) {
      return std::unexpected(std::move(after.error()));
    }

    GradedReductionRepair result;
    std::vector<ChangeColumns> changes;
    changes.reserve(max_dim + 1);
    for (std::uint64_t d = 1; d <= max_dim + 1; ++d) {
      auto boundary = after->boundaries(d, modulus);
      if (!boundary) {
        return std::unexpected(std::move(boundary.error()));
      }
      const ChangeColumns& old_changes = change_columns[d - 1];
      if (before->simplices[d].size() != old_changes.size() ||
          !same_simplex_set(*before, *after, d)) {
        return certificate_failure("graded repair requires an unchanged simplex set");
      }
      auto candidates = mapped_candidates(*before, *after, d, old_changes);
      if (!candidates) {
        return std::unexpected(std::move(candidates.error()));
      }
      auto reusable = reusable_prefix(d, *boundary, *candidates, modulus, limits.max_terms);
      if (!reusable) {
        return std::unexpected(std::move(reusable.error()));
      }
      ChangeColumns prefix = std::move(*candidates);
      prefix.truncate(*reusable);
      auto reduced = reduction::reduce_with_prefix(*boundary, prefix, modulus, limits.max_terms);
      if (!reduced) {
        return std::unexpected(std::move(reduced.error()));
      }
      result.dimensions.push_back(
          {d, *reusable, boundary->size() - *reusable, reduced->additions});
      changes.push_back(std::move(reduced->changes));
    }
    auto new_bars = reduction::check_all(*after, modulus, changes, limits);
    if (!new_bars) {
      return std::unexpected(std::move(new_bars.error()));
    }
    result.certificate.threshold = threshold;
    result.certificate.change_columns = std::move(changes);
    result.certificate.bars = std::move(*new_bars);
    result.certificate.vertex_count = vertex_count;
    result.certificate.max_dim = max_dim;
    result.certificate.graph_digest = certificate::verify::graph_digest(new_graph, *t);
    result.certificate.modulus = modulus;
    result.mode = repair::graded_repair_mode(result.dimensions);
    return result;
  });
}

}  // namespace kyven::graded_certificate
