#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "relative_interface/composition.hpp"
#include "relative_interface/model.hpp"
#include "relative_interface/validation.hpp"

// Elementary cancellations: a cell and a face of exactly the same grade,
// incident with a unit, leave together and the boundaries around them are
// rewritten over Z/p. Pairs are chosen in one fixed order, since the log is
// stored and replayed.
namespace kyven::relative_interface::cancellation {

using CancellationPair = InterfaceCancellation;

struct CancellationScratch;

// The next pair by the fixed rule, found by a full scan: the lowest dimension
// d >= 1 holding a candidate; there the first unprotected cell in canonical
// cell order with a boundary term, first by key, naming an unprotected cell of
// the same grade bits.
std::optional<CancellationPair> next_cancellation(const composition::CellMaps& maps,
                                                  const validation::ProtectedSet& protected_set);

// Applies one pair after checking it; on failure nothing is changed. The maps
// carry the bounds on the terms held and the entries merged.
CertificateResult<void> apply_cancellation(composition::CellMaps& maps,
                                           const CancellationPair& pair,
                                           const validation::ProtectedSet& protected_set,
                                           std::uint32_t p);

// The same rule as next_cancellation, kept up to date as pairs are applied
// instead of rescanned: per dimension the cells holding a qualifying term in
// canonical cell order. A cancellation changes only the boundaries of the
// cofaces of its two cells, so only those are looked at again.
class CancellationSearch {
 public:
  static CertificateResult<CancellationSearch> over(const composition::CellMaps& maps,
                                                    const validation::ProtectedSet& protected_set);

  std::optional<CancellationPair> next(const composition::CellMaps& maps);
  // Applies pair (apply_cancellation) and takes its changes in.
  CertificateResult<void> apply(composition::CellMaps& maps, const CancellationPair& pair,
                                const validation::ProtectedSet& protected_set, std::uint32_t p);

 private:
  struct Dimension {
    std::vector<bool> spanned;
    // Place of each rank in canonical cell order, and rank of each place.
    std::vector<std::uint64_t> by_rank;
    std::vector<std::uint64_t> rank;
    // Min-heap of ranks; a rank is in it at most once.
    std::vector<std::uint64_t> heap;
    std::vector<bool> queued;
  };

  std::optional<std::uint64_t> qualifying_term(const composition::CellMaps& maps,
                                               std::uint64_t d, std::uint64_t place) const;
  void consider(const composition::CellMaps& maps, std::uint64_t d, std::uint64_t place);

  std::vector<Dimension> dimensions_;
  // The places of the pair next gave last, so that applying it finds its
  // cells without a search.
  struct Found {
    std::uint64_t d;
    std::uint64_t upper;
    std::uint64_t lower;
  };
  std::optional<Found> found_;
  // What each cancellation works in, kept between them.
  std::shared_ptr<CancellationScratch> scratch_;
};

}  // namespace kyven::relative_interface::cancellation
