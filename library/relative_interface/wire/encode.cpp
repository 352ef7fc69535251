/*
 * Writes a relative interface certificate as bytes, in the field order the reader expects. Lists
 * go out behind their counts, so the reader can check a count before its records. The
 * certificate's encode verifies first, then fills one ByteWriter, and measures the finished bytes
 * against the limit last.
 */
#include "core/stop.hpp"
#include "relative_interface/wire/encode.hpp"

#include "certificate/wire.hpp"
#include "core/cancel.hpp"
#include "relative_interface/bounds.hpp"
#include "relative_interface/wire/model.hpp"

namespace kyven::relative_interface {

namespace wire::encode {

namespace {

// The length goes before the vertices, so a key of two vertices takes 24 bytes.
void write_cell_key(bytes::ByteWriter& out, std::span<const std::uint64_t> key) {
  out.u64(key.size());
  for (std::uint64_t vertex : key) {
    out.u64(vertex);
  }
}

}  // namespace

void encode_cells(bytes::ByteWriter& out, const CellLists& cells) {
  out.u64(cells.size());
  for (const auto& list : cells) {
    out.u64(list.size());
    for (const InterfaceCell& cell : list) {
      core::cancel::poll();
      write_cell_key(out, cell.key);
      out.f64(cell.grade).u64(cell.boundary.size());
      for (const InterfaceChainTerm& term : cell.boundary) {
        write_cell_key(out, term.key);
        out.u32(term.coefficient);
      }
    }
  }
}

// This order must stay in step with decode_body: moving a field here alone would make the reader
// take one field for another.
void write_certificate(bytes::ByteWriter& out, const RelativeInterfaceCertificate& held) {
  out.envelope(RelativeInterfaceCertificate::envelope)
      .u64(held.dimension)
      .u32(held.modulus)
      .u64(held.protected_vertices.size());
  for (std::uint64_t vertex : held.protected_vertices) {
    out.u64(vertex);
  }
  encode_cells(out, held.input_cells);
  out.u64(held.cancellations.size());
  for (const InterfaceCancellation& pair : held.cancellations) {
    write_cell_key(out, pair.upper);
    write_cell_key(out, pair.lower);
    out.u32(pair.coefficient);
  }
  encode_cells(out, held.core_cells);
  out.u64(held.core_reduction.size());
  for (const ChangeColumns& matrix : held.core_reduction) {
    // The inner u64 call writes the column count and hands on the writer, so the count precedes
    // the columns.
    certificate::wire::write_change_columns(out.u64(matrix.size()), matrix);
  }
  out.u64(held.bars.size());
  for (const Bar& bar : held.bars) {
    out.u64(bar.dim).f64(bar.birth).f64(bar.death);
  }
  // The digest is written as held, not computed again.
  out.digest(held.digest);
}

}  // namespace wire::encode

CertificateResult<std::vector<std::uint8_t>> RelativeInterfaceCertificate::encode(
    const CertificateLimits& limits) const {
  if (auto verified = verify(limits); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  auto written = core::stop::guard(
      [&]() -> CertificateResult<std::vector<std::uint8_t>> {
        bytes::ByteWriter out;
        wire::encode::write_certificate(out, *this);
        return std::move(out).take();
      });
  // The length is known only after writing. A failed write skips this test and is returned
  // unchanged below.
  if (written && written->size() > limits.max_bytes) {
    return certificate::certificate_failure("relative interface has {} bytes, above the limit {}",
                                            written->size(), limits.max_bytes);
  }
  return written;
}

}  // namespace kyven::relative_interface
