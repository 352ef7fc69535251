#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "certificate/model.hpp"

// Carrying a certificate over to new weights of the same complex: a simplex
// is known across the old and the new filtration order by its vertices.
namespace kyven::certificate {

// The new change columns of one matrix and what the repair cost.
struct DimensionRepair {
  ChangeColumns columns;
  // The length of the prefix taken over from the old certificate.
  std::uint64_t reused_columns = 0;
  // The additions of the reduction of the other columns.
  std::uint64_t column_additions = 0;
};

// How much a repair reduced again.
enum class RepairMode : std::uint8_t {
  // No column: the old reduction holds as reindexed (an empty complex too).
  NothingReduced = 0,
  // Some columns reused, some reduced again.
  PartlyReused = 1,
  // Some column reduced again and none reused.
  NothingReused = 2,
};

struct ReductionRepair {
  ReductionCertificate certificate;
  std::uint64_t edge_reused_columns = 0;
  std::uint64_t edge_reduced_columns = 0;
  std::uint64_t triangle_reused_columns = 0;
  std::uint64_t triangle_reduced_columns = 0;
  // Both matrices together.
  std::uint64_t column_additions = 0;
  RepairMode mode = RepairMode::NothingReduced;
};

namespace build {

// The same vertex count and the same stored (u, v) pairs, weights aside;
// label ("repair" or "reindexing") names the operation in the messages.
CertificateResult<void> check_update_topology(const distances::SparseDistanceMatrix& old_graph,
                                              const distances::SparseDistanceMatrix& new_graph,
                                              std::string_view label);

}  // namespace build

namespace repair {

// A simplex by its ascending vertices: an edge (N = 2) or a triangle (N = 3).
template <std::size_t N>
using SimplexKey = std::array<std::uint64_t, N>;

// Key to position in a list of keys; a key listed twice keeps its first
// position, so the map is shorter than its list exactly when the list
// repeats a key. Sorted by key.
template <std::size_t N>
class PositionMap {
 public:
  std::uint64_t size() const { return entries_.size(); }
  std::optional<std::uint64_t> find(const SimplexKey<N>& key) const;
  std::span<const std::pair<SimplexKey<N>, std::uint64_t>> entries() const { return entries_; }

 private:
  template <std::size_t M>
  friend PositionMap<M> simplex_positions(std::span<const SimplexKey<M>> keys);

  std::vector<std::pair<SimplexKey<N>, std::uint64_t>> entries_;
};

template <std::size_t N>
PositionMap<N> simplex_positions(std::span<const SimplexKey<N>> keys);

// The old change columns of the simplices in their new order, every term
// moved to its simplex's new position; fails when the simplex sets differ
// or a term would point forward.
template <std::size_t N>
CertificateResult<ChangeColumns> reindex_change_columns(std::span<const SimplexKey<N>> old_keys,
                                                        std::span<const SimplexKey<N>> new_keys,
                                                        const ChangeColumns& old_columns);

// A reindexed certificate with what verify_parts gives it against the new
// graph: the new graph's complex and the check of the reindexed columns on
// it, both made by the reindexing itself to certify the columns, so a caller
// that verifies the certificate next need not make them again.
struct ReindexedCertificate {
  ReductionCertificate certificate;
  VerifiedParts parts;
};

// ReductionCertificate::reindex, with the new certificate's verified parts.
CertificateResult<ReindexedCertificate> reindex_with_parts(
    const ReductionCertificate& old, const distances::SparseDistanceMatrix& old_graph,
    const distances::SparseDistanceMatrix& new_graph, const CertificateLimits& limits);

}  // namespace repair

}  // namespace kyven::certificate
