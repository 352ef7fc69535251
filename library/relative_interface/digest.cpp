/*
 * Turns a certificate (core cells, reduction columns, bars) or its input cells into a digest. Both
 * paths start a builder from their own tag, share one encoding of header and cells, and finish the
 * builder last. Nothing is sorted here, so the same cells listed in another order feed a different
 * sequence.
 */
#include "relative_interface/digest.hpp"

#include "bytes/digest.hpp"
#include "bytes/staging.hpp"

namespace kyven::relative_interface::digest {

namespace {

// The length goes first so that adjacent keys keep their borders: {3, 7} feeds 2, 3, 7, while {3}
// then {7} feeds 1, 3, 1, 7.
void feed_key(bytes::StagedDigest& out, std::span<const std::uint64_t> key) {
  out.u64(key.size());
  for (std::uint64_t vertex : key) {
    out.u64(vertex);
  }
}

// The header both digests share, then the cell lists.
void feed_header_and_cells(bytes::DigestBuilder& builder, std::uint64_t dimension,
                           std::uint32_t modulus, std::span<const std::uint64_t> protected_vertices,
                           const CellLists& cells) {
  bytes::StagedDigest out(builder);
  out.u64(dimension).u32(modulus).u64(protected_vertices.size());
  for (std::uint64_t vertex : protected_vertices) {
    out.u64(vertex);
  }
  for (const auto& list : cells) {
    out.u64(list.size());
    for (const InterfaceCell& cell : list) {
      feed_key(out, cell.key);
      // An empty boundary still feeds its count, 0, before the next cell begins.
      out.f64(cell.grade).u64(cell.boundary.size());
      for (const InterfaceChainTerm& term : cell.boundary) {
        feed_key(out, term.key);
        out.u32(term.coefficient);
      }
    }
  }
}

}  // namespace

bytes::Digest certificate_digest(std::uint64_t dimension, std::uint32_t modulus,
                                 std::span<const std::uint64_t> protected_vertices,
                                 const CellLists& core_cells,
                                 const std::vector<ChangeColumns>& reduction,
                                 std::span<const Bar> bars) {
  bytes::DigestBuilder builder(certificate_tag);
  feed_header_and_cells(builder, dimension, modulus, protected_vertices, core_cells);
  {
    // This scope destroys the staging object before finish() consumes the builder; the helper's
    // own one is already gone when it returns.
    bytes::StagedDigest out(builder);
    for (const ChangeColumns& matrix : reduction) {
      out.u64(matrix.size());
      for (auto column : matrix) {
        out.sparse_column(column);
      }
    }
    // With no bars, a 0 still closes the sequence.
    out.u64(bars.size());
    for (const Bar& bar : bars) {
      out.u64(bar.dim).f64(bar.birth).f64(bar.death);
    }
  }
  return std::move(builder).finish();
}

bytes::Digest source_digest(std::uint64_t dimension, std::uint32_t modulus,
                            std::span<const std::uint64_t> protected_vertices,
                            const CellLists& input_cells) {
  bytes::DigestBuilder builder(source_tag);
  feed_header_and_cells(builder, dimension, modulus, protected_vertices, input_cells);
  return std::move(builder).finish();
}

}  // namespace kyven::relative_interface::digest
