#include "certificate/reduction/repair.hpp"

#include <algorithm>
#include <limits>

#include "certificate/build.hpp"
#include "certificate/verify.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"

namespace kyven::certificate {

namespace build {

CertificateResult<void> check_update_topology(const distances::SparseDistanceMatrix& old_graph,
                                              const distances::SparseDistanceMatrix& new_graph,
                                              std::string_view label) {
  if (old_graph.n != new_graph.n) {
    return certificate_failure("reduction {} requires an unchanged vertex set", label);
  }
  // Every edge is stored in both of its rows, each row ascending, so the
  // rows are equal exactly when the (u, v) lists are.
  if (old_graph.offsets != new_graph.offsets || old_graph.neighbors != new_graph.neighbors) {
    return certificate_failure("reduction {} requires an unchanged listed edge set", label);
  }
  return {};
}

}  // namespace build

namespace repair {

namespace {

constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

// Simplices walked between two polls of the call's cancellation.
constexpr std::uint64_t poll_simplices = 1024;

// One simplex set in two orders: the new position of every old position and
// the old position of every new one (none where the other order lacks the
// key).
struct Correspondence {
  std::vector<std::uint64_t> old_to_new;
  std::vector<std::uint64_t> new_to_old;
  // Either list repeats a key.
  bool repeated = false;
  // Both lists hold the same keys.
  bool same_keys = true;
};

template <std::size_t N>
Correspondence correspond(std::span<const SimplexKey<N>> old_keys,
                          std::span<const SimplexKey<N>> new_keys) {
  const PositionMap<N> old_map = simplex_positions<N>(old_keys);
  const PositionMap<N> new_map = simplex_positions<N>(new_keys);
  Correspondence found;
  found.repeated = old_map.size() < old_keys.size() || new_map.size() < new_keys.size();
  core::memory::require(core::checked::saturating_add(old_keys.size(), new_keys.size()),
                        sizeof(std::uint64_t), "repair simplex correspondence");
  found.old_to_new.assign(old_keys.size(), none);
  found.new_to_old.assign(new_keys.size(), none);
  const auto olds = old_map.entries();
  const auto news = new_map.entries();
  std::size_t a = 0;
  std::size_t b = 0;
  while (a < olds.size() && b < news.size()) {
    if ((a + b) % poll_simplices == 0) {
      core::cancel::poll();
    }
    if (olds[a].first < news[b].first) {
      found.same_keys = false;
      ++a;
    } else if (news[b].first < olds[a].first) {
      found.same_keys = false;
      ++b;
    } else {
      found.old_to_new[olds[a].second] = news[b].second;
      found.new_to_old[news[b].second] = olds[a].second;
      ++a;
      ++b;
    }
  }
  found.same_keys = found.same_keys && a == olds.size() && b == news.size();
  return found;
}

enum class Move { Moved, InvalidSource, Missing, Forward, Duplicate };

// An old change column with its terms moved to their simplices' new
// positions for new column j, sorted by index (then coefficient).
Move move_column(std::span<const CertificateTerm> terms,
                 const std::vector<std::uint64_t>& old_to_new, std::uint64_t j,
                 std::vector<CertificateTerm>& out) {
  out.clear();
  for (const CertificateTerm& term : terms) {
    if (term.index >= old_to_new.size()) {
      return Move::InvalidSource;
    }
    const std::uint64_t moved = old_to_new[term.index];
    if (moved == none) {
      return Move::Missing;
    }
    if (moved > j) {
      return Move::Forward;
    }
    out.push_back({moved, term.coefficient});
  }
  // Most moves keep a column's terms in order (by index, then coefficient).
  if (!std::is_sorted(out.begin(), out.end())) {
    std::sort(out.begin(), out.end());
  }
  const auto repeated = std::adjacent_find(
      out.begin(), out.end(),
      [](const CertificateTerm& x, const CertificateTerm& y) { return x.index == y.index; });
  return repeated == out.end() ? Move::Moved : Move::Duplicate;
}

// Room in out for columns like those of the given list, through the memory
// gate.
void reserve_like(ChangeColumns& out, const ChangeColumns& like, std::string_view what) {
  core::memory::require(like.size(), sizeof(std::uint64_t), what);
  core::memory::require(like.term_count(), sizeof(CertificateTerm), what);
  out.reserve(like.size(), like.term_count());
}

CertificateResult<void> check_counts(std::string_view label, std::uint64_t columns,
                                     std::uint64_t old_count, std::uint64_t new_count) {
  if (columns != old_count || old_count != new_count) {
    return certificate_failure("reduction {} has inconsistent simplex counts", label);
  }
  return {};
}

// The longest prefix of the old columns, moved to the new order, that still
// reduces D1, and D1 reduced after it.
template <std::size_t N>
CertificateResult<DimensionRepair> repair_dimension(std::span<const SimplexKey<N>> old_keys,
                                                    std::span<const SimplexKey<N>> new_keys,
                                                    const ChangeColumns& old_columns,
                                                    const columns::SparseMatrix& boundaries,
                                                    std::uint32_t p,
                                                    const CertificateLimits& limits) {
  if (auto counts = check_counts("repair", old_columns.size(), old_keys.size(), new_keys.size());
      !counts) {
    return std::unexpected(std::move(counts.error()));
  }
  const Correspondence orders = correspond<N>(old_keys, new_keys);
  if (orders.repeated || !orders.same_keys) {
    return certificate_failure("reduction repair found a changed simplex set");
  }
  // A term that points forward in the new order ends the candidates: no
  // later column can be reused as it is.
  ChangeColumns candidates;
  reserve_like(candidates, old_columns, "repair candidate columns");
  std::vector<CertificateTerm> column;
  for (std::uint64_t j = 0; j < new_keys.size(); ++j) {
    if (j % poll_simplices == 0) {
      core::cancel::poll();
    }
    const Move move = move_column(old_columns[orders.new_to_old[j]], orders.old_to_new, j, column);
    if (move == Move::Forward) {
      break;
    }
    if (move == Move::InvalidSource) {
      return certificate_failure("reduction repair found an invalid source position");
    }
    if (move == Move::Duplicate) {
      return certificate_failure("reduction {} produced duplicate source positions",
                                 "reduction repair");
    }
    candidates.push_back(column);
  }
  auto valid = columns::valid_reduction_prefix_len(boundaries, candidates, p, limits);
  if (!valid) {
    return std::unexpected(std::move(valid.error()));
  }
  // A prefix that covers the matrix is the reduction as it stands: taking it
  // over leaves every column as it is and adds nothing.
  if (*valid == boundaries.size()) {
    return DimensionRepair{std::move(candidates), *valid, 0};
  }
  ChangeColumns prefix = std::move(candidates);
  prefix.truncate(*valid);
  auto reduction = columns::reduce_with_prefix(boundaries, prefix, p, limits.max_terms);
  if (!reduction) {
    return std::unexpected(std::move(reduction.error()));
  }
  return DimensionRepair{std::move(reduction->changes), *valid, reduction->additions};
}

std::vector<SimplexKey<2>> edge_keys(const FilteredComplex& complex) {
  std::vector<SimplexKey<2>> keys;
  core::memory::require(complex.edges.size(), sizeof(SimplexKey<2>), "repair edge keys");
  keys.reserve(complex.edges.size());
  for (const FilteredEdge& edge : complex.edges) {
    keys.push_back({edge.u, edge.v});
  }
  return keys;
}

// The checks before the new graph's complex is built, common to repair and
// reindex: the old certificate on its graph, the threshold and the new
// graph's shape. Yields the old complex with its check, and the threshold.
CertificateResult<std::pair<VerifiedParts, double>> verified_update(
    const ReductionCertificate& certificate, const distances::SparseDistanceMatrix& old_graph,
    const distances::SparseDistanceMatrix& new_graph, const CertificateLimits& limits,
    std::string_view label) {
  auto parts = certificate.verify_parts(old_graph, limits);
  if (!parts) {
    return std::unexpected(std::move(parts.error()));
  }
  auto t = verify::working_threshold(certificate.threshold);
  if (!t) {
    return std::unexpected(std::move(t.error()));
  }
  if (auto shape = build::check_update_topology(old_graph, new_graph, label); !shape) {
    return std::unexpected(std::move(shape.error()));
  }
  return std::pair(std::move(*parts), *t);
}

// The new certificate of the checked columns on the new graph.
ReductionCertificate certified(const ReductionCertificate& old,
                               const distances::SparseDistanceMatrix& graph, double t,
                               ChangeColumns edge_columns, ChangeColumns triangle_columns,
                               const CheckedReductions& checked) {
  ReductionCertificate certificate;
  certificate.threshold = old.threshold;
  certificate.edge_columns = std::move(edge_columns);
  certificate.triangle_columns = std::move(triangle_columns);
  certificate.bars = checked.bars;
  certificate.vertex_count = graph.n;
  certificate.graph_digest = verify::graph_digest(graph, t);
  certificate.modulus = old.modulus;
  return certificate;
}

// Old change columns moved to the new order, with the correspondence of the
// two orders that moved them.
struct Reindexed {
  ChangeColumns columns;
  Correspondence orders;
};

template <std::size_t N>
CertificateResult<Reindexed> reindex_columns(std::span<const SimplexKey<N>> old_keys,
                                             std::span<const SimplexKey<N>> new_keys,
                                             const ChangeColumns& old_columns) {
  if (auto counts =
          check_counts("reindexing", old_columns.size(), old_keys.size(), new_keys.size());
      !counts) {
    return std::unexpected(std::move(counts.error()));
  }
  Reindexed moved{{}, correspond<N>(old_keys, new_keys)};
  if (moved.orders.repeated) {
    return certificate_failure("reduction reindexing found duplicate simplex identities");
  }
  ChangeColumns& reindexed = moved.columns;
  reserve_like(reindexed, old_columns, "reindexed columns");
  std::vector<CertificateTerm> column;
  for (std::uint64_t j = 0; j < new_keys.size(); ++j) {
    if (j % poll_simplices == 0) {
      core::cancel::poll();
    }
    const std::uint64_t i = moved.orders.new_to_old[j];
    if (i == none) {
      return certificate_failure("reduction reindexing found a changed simplex set");
    }
    switch (move_column(old_columns[i], moved.orders.old_to_new, j, column)) {
      case Move::Moved:
        break;
      case Move::InvalidSource:
        return certificate_failure("reduction reindexing found an invalid source position");
      case Move::Missing:
        return certificate_failure("reduction reindexing found a changed simplex set");
      case Move::Forward:
        return certificate_failure(
            "accepted reduction is not filtration-compatible after reindexing");
      case Move::Duplicate:
        return certificate_failure("reduction {} produced duplicate source positions",
                                   "reduction reindexing");
    }
    reindexed.push_back(column);
  }
  return moved;
}

}  // namespace

template <std::size_t N>
std::optional<std::uint64_t> PositionMap<N>::find(const SimplexKey<N>& key) const {
  const auto found = std::lower_bound(
      entries_.begin(), entries_.end(), key,
      [](const std::pair<SimplexKey<N>, std::uint64_t>& entry, const SimplexKey<N>& wanted) {
        return entry.first < wanted;
      });
  if (found == entries_.end() || found->first != key) {
    return std::nullopt;
  }
  return found->second;
}

template <std::size_t N>
PositionMap<N> simplex_positions(std::span<const SimplexKey<N>> keys) {
  PositionMap<N> map;
  core::memory::require(keys.size(), sizeof(std::pair<SimplexKey<N>, std::uint64_t>),
                        "repair simplex positions");
  map.entries_.reserve(keys.size());
  for (std::uint64_t k = 0; k < keys.size(); ++k) {
    map.entries_.emplace_back(keys[k], k);
  }
  // Equal keys sort by position, so a repeated key keeps its first one.
  std::sort(map.entries_.begin(), map.entries_.end());
  map.entries_.erase(std::unique(map.entries_.begin(), map.entries_.end(),
                                 [](const auto& x, const auto& y) { return x.first == y.first; }),
                     map.entries_.end());
  return map;
}

template <std::size_t N>
CertificateResult<ChangeColumns> reindex_change_columns(std::span<const SimplexKey<N>> old_keys,
                                                        std::span<const SimplexKey<N>> new_keys,
                                                        const ChangeColumns& old_columns) {
  auto moved = reindex_columns<N>(old_keys, new_keys, old_columns);
  if (!moved) {
    return std::unexpected(std::move(moved.error()));
  }
  return std::move(moved->columns);
}

template class PositionMap<2>;
template class PositionMap<3>;
template PositionMap<2> simplex_positions<2>(std::span<const SimplexKey<2>>);
template PositionMap<3> simplex_positions<3>(std::span<const SimplexKey<3>>);
template CertificateResult<ChangeColumns> reindex_change_columns<2>(
    std::span<const SimplexKey<2>>, std::span<const SimplexKey<2>>, const ChangeColumns&);
template CertificateResult<ChangeColumns> reindex_change_columns<3>(
    std::span<const SimplexKey<3>>, std::span<const SimplexKey<3>>, const ChangeColumns&);

namespace {

// ReductionCertificate::repair within its stop guard.
CertificateResult<ReductionRepair> repaired_within(const ReductionCertificate& old,
                                                   const distances::SparseDistanceMatrix& old_graph,
                                                   const distances::SparseDistanceMatrix& new_graph,
                                                   const CertificateLimits& limits) {
  auto update = verified_update(old, old_graph, new_graph, limits, "repair");
  if (!update) {
    return std::unexpected(std::move(update.error()));
  }
  // A repair reduces the new columns itself: the old check's reduced
  // columns are not kept beside that work.
  update->first.checked = CheckedReductions{};
  const FilteredComplex& old_complex = update->first.complex;
  const double t = update->second;
  // Same rows, so the two weight arrays run over the same edges.
  for (std::size_t k = 0; k < old_graph.distances.size(); ++k) {
    if ((old_graph.distances[k] <= t) != (new_graph.distances[k] <= t)) {
      return certificate_failure("reduction {} requires unchanged threshold membership", "repair");
    }
  }
  auto new_complex = FilteredComplex::build(new_graph, limits.max_edges, limits.max_triangles, t);
  if (!new_complex) {
    return std::unexpected(std::move(new_complex.error()));
  }
  const std::uint32_t p = old.modulus;
  const auto old_edges = edge_keys(old_complex);
  const auto new_edges = edge_keys(*new_complex);
  auto edges = repair_dimension<2>(old_edges, new_edges, old.edge_columns,
                                   FilteredComplex::edge_boundaries(new_complex->edges, p), p,
                                   limits);
  if (!edges) {
    return std::unexpected(std::move(edges.error()));
  }
  const auto old_triangles = build::complex_triangles(old_complex.triangles);
  const auto new_triangles = build::complex_triangles(new_complex->triangles);
  auto triangles = repair_dimension<3>(
      old_triangles, new_triangles, old.triangle_columns,
      FilteredComplex::triangle_boundaries(*new_complex, p), p, limits);
  if (!triangles) {
    return std::unexpected(std::move(triangles.error()));
  }
  ReductionRepair repaired;
  repaired.edge_reused_columns = edges->reused_columns;
  repaired.edge_reduced_columns = new_edges.size() - edges->reused_columns;
  repaired.triangle_reused_columns = triangles->reused_columns;
  repaired.triangle_reduced_columns = new_triangles.size() - triangles->reused_columns;
  repaired.column_additions = edges->column_additions + triangles->column_additions;
  const std::uint64_t reduced = repaired.edge_reduced_columns + repaired.triangle_reduced_columns;
  const std::uint64_t reused = repaired.edge_reused_columns + repaired.triangle_reused_columns;
  repaired.mode = reduced == 0  ? RepairMode::NothingReduced
                  : reused == 0 ? RepairMode::NothingReused
                                : RepairMode::PartlyReused;
  auto checked = verify::check_reductions(*new_complex, p, edges->columns, triangles->columns,
                                          limits.max_terms);
  if (!checked) {
    return std::unexpected(std::move(checked.error()));
  }
  repaired.certificate = certified(old, new_graph, t, std::move(edges->columns),
                                   std::move(triangles->columns), *checked);
  return repaired;
}

// reindex_with_parts within its stop guard. The new columns are the old ones
// moved to the new order, so their reduced columns are the old check's moved
// the same way: the check on the new complex moves them instead of
// multiplying the columns out again.
CertificateResult<ReindexedCertificate> reindexed_within(
    const ReductionCertificate& old, const distances::SparseDistanceMatrix& old_graph,
    const distances::SparseDistanceMatrix& new_graph, const CertificateLimits& limits) {
  auto update = verified_update(old, old_graph, new_graph, limits, "reindexing");
  if (!update) {
    return std::unexpected(std::move(update.error()));
  }
  auto& [old_parts, t] = *update;
  auto new_complex = FilteredComplex::build(new_graph, limits.max_edges, limits.max_triangles, t);
  if (!new_complex) {
    return std::unexpected(std::move(new_complex.error()));
  }
  const FilteredComplex& old_complex = old_parts.complex;
  if (old_complex.edges.size() != new_complex->edges.size() ||
      old_complex.triangles.size() != new_complex->triangles.size()) {
    return certificate_failure("reduction reindexing requires unchanged threshold membership");
  }
  auto edges = reindex_columns<2>(edge_keys(old_complex), edge_keys(*new_complex),
                                  old.edge_columns);
  if (!edges) {
    return std::unexpected(std::move(edges.error()));
  }
  auto triangles = reindex_columns<3>(build::complex_triangles(old_complex.triangles),
                                      build::complex_triangles(new_complex->triangles),
                                      old.triangle_columns);
  if (!triangles) {
    return std::unexpected(std::move(triangles.error()));
  }
  // The old complex served for its keys only.
  old_parts.complex = FilteredComplex{};
  // Every new key was found among the old ones and the counts agree, so each
  // correspondence is a bijection. An edge's rows are vertices, which keep
  // their numbers; a triangle's rows are edges, which move.
  const verify::MovedReduction moved_edges{old_parts.checked.edge_reduced,
                                           edges->orders.new_to_old, {}};
  const verify::MovedReduction moved_triangles{old_parts.checked.triangle_reduced,
                                               triangles->orders.new_to_old,
                                               edges->orders.old_to_new};
  auto checked = verify::check_moved_reductions(*new_complex, old.modulus, edges->columns,
                                                triangles->columns, limits.max_terms,
                                                moved_edges, moved_triangles);
  if (!checked) {
    return std::unexpected(std::move(checked.error()));
  }
  ReductionCertificate certificate = certified(old, new_graph, t, std::move(edges->columns),
                                               std::move(triangles->columns), *checked);
  // What verify_parts would find for the new certificate on new_graph: the
  // same header, vertex count, threshold and binding as checked here, this
  // complex and this check.
  return ReindexedCertificate{std::move(certificate),
                              VerifiedParts{std::move(*new_complex), std::move(*checked)}};
}

}  // namespace

CertificateResult<ReindexedCertificate> reindex_with_parts(
    const ReductionCertificate& old, const distances::SparseDistanceMatrix& old_graph,
    const distances::SparseDistanceMatrix& new_graph, const CertificateLimits& limits) {
  return core::stop::guard([&] { return reindexed_within(old, old_graph, new_graph, limits); });
}

}  // namespace repair

// The reductions poll the call's cancellation, and the memory gate ends the
// call, with no Result to give.
CertificateResult<ReductionRepair> ReductionCertificate::repair(
    const distances::SparseDistanceMatrix& old_graph,
    const distances::SparseDistanceMatrix& new_graph, const CertificateLimits& limits) const {
  return core::stop::guard(
      [&] { return repair::repaired_within(*this, old_graph, new_graph, limits); });
}

CertificateResult<ReductionCertificate> ReductionCertificate::reindex(
    const distances::SparseDistanceMatrix& old_graph,
    const distances::SparseDistanceMatrix& new_graph, const CertificateLimits& limits) const {
  auto reindexed = repair::reindex_with_parts(*this, old_graph, new_graph, limits);
  if (!reindexed) {
    return std::unexpected(std::move(reindexed.error()));
  }
  return std::move(reindexed->certificate);
}

}  // namespace kyven::certificate
