#include "relative_interface/digest.hpp"

#include "bytes/digest.hpp"
#include "bytes/staging.hpp"

namespace kyven::relative_interface::digest {

namespace {

void feed_key(bytes::StagedDigest& out, std::span<const std::uint64_t> key) {
  out.u64(key.size());
  for (std::uint64_t vertex : key) {
    out.u64(vertex);
  }
}

// The cell lists as the digest reads them: count, key, grade, boundary.
struct HeldLists {
  const CellLists& cells;

  std::uint64_t lists() const { return cells.size(); }
  std::uint64_t size(std::uint64_t d) const { return cells[d].size(); }
  template <class Cell>
  void read(std::uint64_t d, std::uint64_t i, Cell&& cell) const {
    const InterfaceCell& held = cells[d][i];
    cell(std::span<const std::uint64_t>(held.key), held.grade, held.boundary.size(),
         [&](auto&& term) {
           for (const InterfaceChainTerm& entry : held.boundary) {
             term(std::span<const std::uint64_t>(entry.key), entry.coefficient);
           }
         });
  }
};

struct ReadLists {
  const composition::ListedCells& cells;

  std::uint64_t lists() const { return cells.lists(); }
  std::uint64_t size(std::uint64_t d) const { return cells.size(d); }
  template <class Cell>
  void read(std::uint64_t d, std::uint64_t i, Cell&& cell) const {
    const auto boundary = cells.boundary(d, i);
    cell(cells.key(d, i), cells.grade(d, i), boundary.size(), [&](auto&& term) {
      for (const zp::Term& entry : boundary) {
        term(cells.face(d, entry), static_cast<std::uint32_t>(entry.coefficient));
      }
    });
  }
};

// The header both digests share, then the cell lists.
template <class Lists>
void feed_header_and_cells(bytes::DigestBuilder& builder, std::uint64_t dimension,
                           std::uint32_t modulus, std::span<const std::uint64_t> protected_vertices,
                           const Lists& cells) {
  bytes::StagedDigest out(builder);
  out.u64(dimension).u32(modulus).u64(protected_vertices.size());
  for (std::uint64_t vertex : protected_vertices) {
    out.u64(vertex);
  }
  for (std::uint64_t d = 0; d < cells.lists(); ++d) {
    out.u64(cells.size(d));
    for (std::uint64_t i = 0; i < cells.size(d); ++i) {
      cells.read(d, i, [&](std::span<const std::uint64_t> key, double grade, std::uint64_t terms,
                           auto&& boundary) {
        feed_key(out, key);
        out.f64(grade).u64(terms);
        boundary([&](std::span<const std::uint64_t> face, std::uint32_t coefficient) {
          feed_key(out, face);
          out.u32(coefficient);
        });
      });
    }
  }
}

template <class Lists>
bytes::Digest certificate_digest_of(std::uint64_t dimension, std::uint32_t modulus,
                                    std::span<const std::uint64_t> protected_vertices,
                                    const Lists& core_cells,
                                    const std::vector<ChangeColumns>& reduction,
                                    std::span<const Bar> bars) {
  bytes::DigestBuilder builder(certificate_tag);
  feed_header_and_cells(builder, dimension, modulus, protected_vertices, core_cells);
  {
    bytes::StagedDigest out(builder);
    for (const ChangeColumns& matrix : reduction) {
      out.u64(matrix.size());
      for (auto column : matrix) {
        out.sparse_column(column);
      }
    }
    out.u64(bars.size());
    for (const Bar& bar : bars) {
      out.u64(bar.dim).f64(bar.birth).f64(bar.death);
    }
  }
  return std::move(builder).finish();
}

}  // namespace

bytes::Digest certificate_digest(std::uint64_t dimension, std::uint32_t modulus,
                                 std::span<const std::uint64_t> protected_vertices,
                                 const CellLists& core_cells,
                                 const std::vector<ChangeColumns>& reduction,
                                 std::span<const Bar> bars) {
  return certificate_digest_of(dimension, modulus, protected_vertices, HeldLists{core_cells},
                               reduction, bars);
}

bytes::Digest certificate_digest(std::uint64_t dimension, std::uint32_t modulus,
                                 std::span<const std::uint64_t> protected_vertices,
                                 const composition::ListedCells& core_cells,
                                 const std::vector<ChangeColumns>& reduction,
                                 std::span<const Bar> bars) {
  return certificate_digest_of(dimension, modulus, protected_vertices, ReadLists{core_cells},
                               reduction, bars);
}

bytes::Digest source_digest(std::uint64_t dimension, std::uint32_t modulus,
                            std::span<const std::uint64_t> protected_vertices,
                            const CellLists& input_cells) {
  bytes::DigestBuilder builder(source_tag);
  feed_header_and_cells(builder, dimension, modulus, protected_vertices, HeldLists{input_cells});
  return std::move(builder).finish();
}

}  // namespace kyven::relative_interface::digest
