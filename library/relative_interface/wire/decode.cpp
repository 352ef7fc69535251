/*
 * Reads a relative interface certificate from its bytes and checks it before handing it out. One
 * Sections reader passes through the helpers in wire order, and each must leave it exactly behind
 * its own field, so their calls cannot be reordered. A failed check ends the reading, so the code
 * after it may rely on what was tested. The certificate's decode then reduces the core for the
 * column additions, which the wire does not carry, counts the cells and cancellations from the
 * lists, and runs verify last.
 */
#include "certificate/error.hpp"
#include "core/stop.hpp"
#include "relative_interface/wire/decode.hpp"

#include <algorithm>
#include <bit>

#include "certificate/term_total.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "relative_interface/bounds.hpp"
#include "relative_interface/reduction.hpp"
#include "relative_interface/validation.hpp"
#include "relative_interface/wire/model.hpp"
#include "zp/field.hpp"

namespace kyven::relative_interface {

namespace wire::decode {

namespace {

// The running total of the terms of one block: "{kind} term count overflows"
// past 64 bits, "relative {kind} terms exceed the limit" past max_terms.
CertificateResult<void> add_block_terms(std::uint64_t& total, std::uint64_t count,
                                        std::uint64_t max_terms, std::string_view kind) {
  // The callback drops both numbers it is given, so the limit message names no amounts.
  return certificate::add_to_term_total(
      total, count, max_terms, fmt::format("{} term count overflows", kind),
      [&](std::uint64_t, std::uint64_t) {
        return fmt::format("relative {} terms exceed the limit", kind);
      });
}

// A key's least bytes on the wire: its length and length vertices.
constexpr std::uint64_t key_bytes(std::uint64_t length) { return 8 * (length + 1); }

// List d holds cells of exactly d + 1 vertices with faces of d vertices. total_terms comes from
// the caller and runs on across lists, so max_terms bounds the whole block and not just one cell.
std::vector<InterfaceCell> decode_cell_list(Sections& in, std::uint64_t d, std::uint32_t p,
                                            const CertificateLimits& limits,
                                            std::uint64_t& total_terms) {
  const std::uint64_t count = in.count("cell count", validation::cell_limit(d, limits));
  // In list 1 a cell takes at least 8 * 3 + 16 = 40 bytes: the key length, two vertices, the grade
  // and the term count. With 400 bytes left, storage for no more than 10 cells is justified,
  // whatever the count says.
  std::vector<InterfaceCell> cells;
  // Key, grade and term count.
  in.reserve(cells, count, key_bytes(d + 1) + 16, "relative interface cells");
  for (std::uint64_t c = 0; c < count; ++c) {
    core::cancel::poll();
    InterfaceCell cell;
    cell.key = decode_key(in, d + 1, limits.max_vertices);
    // decode_key only caps the length, so a key that is too short gets this far and has to be
    // refused here.
    if (cell.key.size() != d + 1) {
      in.fail("relative interface cell has the wrong dimension");
    }
    cell.grade = std::bit_cast<double>(in.u64());
    const std::uint64_t terms = in.count("boundary term count", limits.max_terms);
    // The total is checked before storage is reserved or a term is read.
    in.expect(add_block_terms(total_terms, terms, limits.max_terms, "boundary"));
    // Face key and coefficient.
    in.reserve(cell.boundary, terms, key_bytes(0) + 4, "relative boundary terms");
    // A wrong face size or coefficient is only noted, and reported once the cell's terms are read,
    // so a truncation or a key out of order further on is reported first. With p = 5 the
    // coefficients 1 to 4 pass, while 0 and 5 are faults.
    bool faulty = false;
    for (std::uint64_t t = 0; t < terms; ++t) {
      CellKey face = decode_key(in, d, limits.max_vertices);
      const std::uint32_t coefficient = in.u32();
      faulty = faulty || face.size() != d || coefficient == 0 || coefficient >= p;
      cell.boundary.push_back({std::move(face), coefficient});
    }
    if (faulty) {
      in.fail("relative boundary term has the wrong dimension or coefficient");
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

std::vector<std::uint64_t> decode_protected_vertices(Sections& in,
                                                     const CertificateLimits& limits) {
  const std::uint64_t count = in.count("protected vertex count", limits.max_vertices);
  std::vector<std::uint64_t> vertices;
  in.reserve(vertices, count, 8, "relative protected vertices");
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t vertex = in.u64();
    // Equal neighbours fail as well as descending ones: 3, 7, 7 stops at the second 7. The
    // emptiness test must come first, since back() needs an element.
    if (!vertices.empty() && vertex <= vertices.back()) {
      in.fail("relative interface protected vertices are not canonical");
    }
    vertices.push_back(vertex);
  }
  return vertices;
}

std::vector<InterfaceCancellation> decode_cancellations(Sections& in, std::uint64_t dimension,
                                                        std::uint64_t input_cells,
                                                        const CertificateLimits& limits) {
  // A cancellation names two cells, so n input cells leave room for n / 2 entries without using a
  // cell twice: 7 cells allow 3.
  const std::uint64_t count = in.count("cancellation count", input_cells / 2);
  std::vector<InterfaceCancellation> cancellations;
  // The smallest record is 20 bytes: two key lengths and the coefficient. The keys' vertices are
  // not counted because their exact lengths are not fixed here.
  in.reserve(cancellations, count, 2 * key_bytes(0) + 4, "relative cancellation log");
  for (std::uint64_t k = 0; k < count; ++k) {
    core::cancel::poll();
    // The two keys are read in separate statements to keep the wire order, upper before lower,
    // with the coefficient after both.
    CellKey upper = decode_key(in, dimension + 2, limits.max_vertices);
    CellKey lower = decode_key(in, dimension + 1, limits.max_vertices);
    cancellations.push_back({std::move(upper), std::move(lower), in.u32()});
  }
  return cancellations;
}

std::vector<ChangeColumns> decode_reduction(Sections& in, std::uint64_t dimension,
                                            std::uint32_t p, const CertificateLimits& limits) {
  check_decoded_dimension_count(in, "reduction", dimension + 1);
  std::vector<ChangeColumns> reduction(dimension + 1);
  std::uint64_t total = 0;
  // Matrix k - 1 is limited in its columns as list k is in its cells, so k starts at 1 and list 0
  // has no matrix.
  for (std::uint64_t k = 1; k <= dimension + 1; ++k) {
    const std::uint64_t columns =
        in.count("reduction column count", validation::cell_limit(k, limits));
    ChangeColumns& matrix = reduction[k - 1];
    // Each column brings at least its 8-byte term count, so 80 remaining bytes justify room for 10
    // columns even if a million are announced. The loop still runs to the announced count and
    // fails where the bytes end.
    const std::uint64_t room = std::min(columns, in.remaining() / 8);
    in.admit(room, sizeof(std::uint64_t), "relative change columns");
    matrix.reserve(room, 0);
    for (std::uint64_t j = 0; j < columns; ++j) {
      core::cancel::poll();
      const std::uint64_t terms = in.count("change term count", limits.max_terms);
      in.expect(add_block_terms(total, terms, limits.max_terms, "change"));
      // Twelve bytes a term: the index, then the coefficient.
      const auto width = core::checked::mul(terms, 12);
      // The count has already passed max_terms, so this is reached only when that limit itself
      // exceeds UINT64_MAX / 12.
      if (!width) {
        in.fail("relative byte position overflows");
      }
      // Taking the whole column first makes a truncated one fail before memory for its terms is
      // requested.
      const std::span<const std::uint8_t> records = in.take(*width);
      in.admit(terms, sizeof(zp::Term), "relative change terms");
      // The callback only records the fault; the failure is raised after append_column has
      // returned, not from inside the append.
      bool outside = false;
      matrix.append_column([&](std::vector<zp::Term>& out) {
        // The scan starts where this column's terms begin, so anything already in the vector is
        // not checked again. Only coefficients are judged, not the term indices.
        const std::size_t begin = out.size();
        bytes::append_terms(records, out);
        outside = std::any_of(out.begin() + static_cast<std::ptrdiff_t>(begin), out.end(),
                              [&](const zp::Term& term) {
                                return term.coefficient == 0 || term.coefficient >= p;
                              });
      });
      if (outside) {
        in.fail("relative change coefficient is outside the field");
      }
    }
  }
  return reduction;
}

std::vector<Bar> decode_bars(Sections& in, std::uint64_t dimension,
                             const CertificateLimits& limits) {
  const std::uint64_t count = in.count("bar count", limits.max_bars);
  std::vector<Bar> bars;
  in.reserve(bars, count, 24, "relative interface bars");
  for (std::uint64_t k = 0; k < count; ++k) {
    core::cancel::poll();
    // The count reader serves here to bound a value: a bar's dimension may be 0 up to and
    // including the certificate's.
    const std::uint64_t dim = in.count("bar dimension", dimension);
    const std::uint64_t birth = in.u64();
    const std::uint64_t death = in.u64();
    // Birth and death keep their exact bits, which the bit-for-bit comparison of the bars during
    // verification depends on.
    bars.push_back({dim, std::bit_cast<double>(birth), std::bit_cast<double>(death)});
  }
  return bars;
}

}  // namespace

CellKey decode_key(Sections& in, std::uint64_t largest_length, std::uint64_t largest_vertex) {
  const std::uint64_t length = in.count("cell key length", largest_length);
  CellKey key;
  // The length has passed its cap, so this reserve is bounded by largest_length. A length of 0
  // gives an empty key, which is accepted.
  key.reserve(length);
  for (std::uint64_t k = 0; k < length; ++k) {
    const std::uint64_t vertex = in.count("cell vertex", largest_vertex);
    // Strict increase leaves one spelling for each vertex set: 2, 5, 9 passes, while 2, 5, 5 and
    // 5, 2 fail.
    if (!key.empty() && vertex <= key.back()) {
      in.fail("relative interface cell key is not canonical");
    }
    key.push_back(vertex);
  }
  return key;
}

void check_decoded_dimension_count(Sections& in, std::string_view name, std::uint64_t expected) {
  const std::uint64_t count = in.u64();
  // Too many and too few are worded differently. For "cell" with 4 expected, 5 gives "relative
  // cell dimension count 5 exceeds the limit 4", and 3 gives the wrong-count message.
  if (count > expected) {
    in.fail("relative {} {} exceeds the limit {}", fmt::format("{} dimension count", name), count,
            expected);
  }
  if (count < expected) {
    in.fail("relative interface has the wrong {} dimension count", name);
  }
}

CellLists decode_cells(Sections& in, std::uint64_t dimension, std::uint32_t modulus,
                       const CertificateLimits& limits) {
  // The stored count must match before the lists are sized. Dimension 1 means three lists, for
  // cells of one, two and three vertices.
  check_decoded_dimension_count(in, "cell", dimension + 2);
  CellLists cells(dimension + 2);
  // Each call starts its own total, so the input cells and the core cells are held to max_terms
  // separately.
  std::uint64_t total_terms = 0;
  for (std::uint64_t d = 0; d < cells.size(); ++d) {
    cells[d] = decode_cell_list(in, d, modulus, limits, total_terms);
  }
  return cells;
}

CertificateResult<DecodedInterfaceBody> decode_body(std::span<const std::uint8_t> bytes,
                                                    const CertificateLimits& limits) {
  return bytes::read_sections<CertificateError>([&] {
    Sections in(bytes, wording);
    in.check_size(limits.max_bytes);
    in.envelope(RelativeInterfaceCertificate::envelope);
    DecodedInterfaceBody body;
    // Dimension and modulus come first because the later steps take their list counts, key lengths
    // and coefficient range from them.
    body.dimension = in.count("dimension", limits.max_dimension);
    body.modulus = in.u32();
    if (!zp::is_supported_modulus(body.modulus)) {
      in.fail("relative interface modulus is not a supported prime");
    }
    body.protected_vertices = decode_protected_vertices(in, limits);
    body.input_cells = decode_cells(in, body.dimension, body.modulus, limits);
    // The log's limit depends on the number of input cells, so those must be decoded before it.
    body.cancellations = decode_cancellations(
        in, body.dimension, validation::total_cells(body.input_cells), limits);
    body.core_cells = decode_cells(in, body.dimension, body.modulus, limits);
    body.core_reduction = decode_reduction(in, body.dimension, body.modulus, limits);
    body.bars = decode_bars(in, body.dimension, limits);
    // The digest is only read here; it is compared during verification.
    body.digest = in.digest();
    in.finish();
    return body;
  });
}

}  // namespace wire::decode

CertificateResult<RelativeInterfaceCertificate> RelativeInterfaceCertificate::decode(
    std::span<const std::uint8_t> bytes, const CertificateLimits& limits) {
  // The counts are read against the caller's limits; what the core's cells
  // and the log make the reader keep and do afterwards is bounded by the
  // input's size as well.
  const CertificateLimits bounded = bounds::decoding_limits(limits, bytes.size());
  auto decoded = core::stop::guard(
      [&]() -> CertificateResult<RelativeInterfaceCertificate> {
        auto body = wire::decode::decode_body(bytes, limits);
        if (!body) {
          return std::unexpected(std::move(body.error()));
        }
        // The stored reduction is checked by verification; the reader's own
        // reduction gives only the column additions.
        auto reduced =
            reduction::reduce_core(body->core_cells, body->modulus, bounded.max_terms,
                                   bounded.max_bars);
        if (!reduced) {
          return std::unexpected(std::move(reduced.error()));
        }
        RelativeInterfaceCertificate certificate;
        certificate.dimension = body->dimension;
        certificate.modulus = body->modulus;
        certificate.protected_vertices = std::move(body->protected_vertices);
        certificate.input_cells = std::move(body->input_cells);
        certificate.cancellations = std::move(body->cancellations);
        certificate.core_cells = std::move(body->core_cells);
        certificate.core_reduction = std::move(body->core_reduction);
        certificate.bars = std::move(body->bars);
        certificate.digest = body->digest;
        // The counts are taken from the certificate's lists because those in body have been moved
        // from by now.
        certificate.input_cell_count = validation::total_cells(certificate.input_cells);
        certificate.cancellation_count = certificate.cancellations.size();
        certificate.retained_cell_count = validation::total_cells(certificate.core_cells);
        certificate.column_additions = reduced->column_additions;
        return certificate;
      });
  if (!decoded) {
    return decoded;
  }
  // No certificate leaves this function unless verify accepts it under the tightened limits.
  if (auto verified = decoded->verify(bounded); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  return decoded;
}

}  // namespace kyven::relative_interface
