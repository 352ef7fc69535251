#include "certificate/error.hpp"
#include "core/stop.hpp"
#include "relative_interface/wire/decode.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>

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

using certificate::certificate_failure;

template <class T>
CertificateResult<T> as_certificate(bytes::ReadResult<T> read) {
  if (!read) {
    return std::unexpected(
        bytes::family_error<certificate::CertificateTag>(std::move(read.error())));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*read);
  }
}

// Room for count records of at least record_bytes each, but never for more
// than the remaining bytes can hold, through the memory gate.
template <class List>
CertificateResult<void> reserve_records(List& list, std::uint64_t count,
                                        std::uint64_t record_bytes, const Reader& reader,
                                        std::string_view what) {
  const std::uint64_t room = std::min(count, reader.remaining() / record_bytes);
  if (auto gate = certificate::check_allocation(room, sizeof(typename List::value_type), what); !gate) {
    return gate;
  }
  list.reserve(room);
  return {};
}

// The running total of the terms of one block: "{kind} term count overflows"
// past 64 bits, "relative {kind} terms exceed the limit" past max_terms.
CertificateResult<void> add_block_terms(std::uint64_t& total, std::uint64_t count,
                                        std::uint64_t max_terms, std::string_view kind) {
  return certificate::add_to_term_total(
      total, count, max_terms, fmt::format("{} term count overflows", kind),
      [&](std::uint64_t, std::uint64_t) {
        return fmt::format("relative {} terms exceed the limit", kind);
      });
}

// A key's least bytes on the wire: its length and length vertices.
constexpr std::uint64_t key_bytes(std::uint64_t length) { return 8 * (length + 1); }

CertificateResult<std::vector<InterfaceCell>> decode_cell_list(Reader& reader, std::uint64_t d,
                                                               std::uint32_t p,
                                                               const CertificateLimits& limits,
                                                               std::uint64_t& total_terms) {
  auto count = reader.count("cell count", validation::cell_limit(d, limits));
  if (!count) {
    return std::unexpected(std::move(count.error()));
  }
  std::vector<InterfaceCell> cells;
  // Key, grade and term count.
  if (auto room = reserve_records(cells, *count, key_bytes(d + 1) + 16, reader,
                                  "relative interface cells");
      !room) {
    return std::unexpected(std::move(room.error()));
  }
  for (std::uint64_t c = 0; c < *count; ++c) {
    core::cancel::poll();
    InterfaceCell cell;
    auto key = decode_key(reader, d + 1, limits.max_vertices);
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    if (key->size() != d + 1) {
      return certificate_failure("relative interface cell has the wrong dimension");
    }
    cell.key = std::move(*key);
    auto grade = reader.u64();
    if (!grade) {
      return std::unexpected(std::move(grade.error()));
    }
    cell.grade = std::bit_cast<double>(*grade);
    auto terms = reader.count("boundary term count", limits.max_terms);
    if (!terms) {
      return std::unexpected(std::move(terms.error()));
    }
    if (auto counted = add_block_terms(total_terms, *terms, limits.max_terms, "boundary");
        !counted) {
      return std::unexpected(std::move(counted.error()));
    }
    // Face key and coefficient.
    if (auto room = reserve_records(cell.boundary, *terms, key_bytes(0) + 4, reader,
                                    "relative boundary terms");
        !room) {
      return std::unexpected(std::move(room.error()));
    }
    bool faulty = false;
    for (std::uint64_t t = 0; t < *terms; ++t) {
      auto face = decode_key(reader, d, limits.max_vertices);
      if (!face) {
        return std::unexpected(std::move(face.error()));
      }
      auto coefficient = reader.u32();
      if (!coefficient) {
        return std::unexpected(std::move(coefficient.error()));
      }
      faulty = faulty || face->size() != d || *coefficient == 0 || *coefficient >= p;
      cell.boundary.push_back({std::move(*face), *coefficient});
    }
    if (faulty) {
      return certificate_failure("relative boundary term has the wrong dimension or coefficient");
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

CertificateResult<std::vector<std::uint64_t>> decode_protected_vertices(
    Reader& reader, const CertificateLimits& limits) {
  auto count = reader.count("protected vertex count", limits.max_vertices);
  if (!count) {
    return std::unexpected(std::move(count.error()));
  }
  std::vector<std::uint64_t> vertices;
  if (auto room = reserve_records(vertices, *count, 8, reader, "relative protected vertices");
      !room) {
    return std::unexpected(std::move(room.error()));
  }
  for (std::uint64_t k = 0; k < *count; ++k) {
    auto vertex = reader.u64();
    if (!vertex) {
      return std::unexpected(std::move(vertex.error()));
    }
    if (!vertices.empty() && *vertex <= vertices.back()) {
      return certificate_failure("relative interface protected vertices are not canonical");
    }
    vertices.push_back(*vertex);
  }
  return vertices;
}

CertificateResult<std::vector<InterfaceCancellation>> decode_cancellations(
    Reader& reader, std::uint64_t dimension, std::uint64_t input_cells,
    const CertificateLimits& limits) {
  auto count = reader.count("cancellation count", input_cells / 2);
  if (!count) {
    return std::unexpected(std::move(count.error()));
  }
  std::vector<InterfaceCancellation> cancellations;
  if (auto room = reserve_records(cancellations, *count, 2 * key_bytes(0) + 4, reader,
                                  "relative cancellation log");
      !room) {
    return std::unexpected(std::move(room.error()));
  }
  for (std::uint64_t k = 0; k < *count; ++k) {
    core::cancel::poll();
    auto upper = decode_key(reader, dimension + 2, limits.max_vertices);
    if (!upper) {
      return std::unexpected(std::move(upper.error()));
    }
    auto lower = decode_key(reader, dimension + 1, limits.max_vertices);
    if (!lower) {
      return std::unexpected(std::move(lower.error()));
    }
    auto coefficient = reader.u32();
    if (!coefficient) {
      return std::unexpected(std::move(coefficient.error()));
    }
    cancellations.push_back({std::move(*upper), std::move(*lower), *coefficient});
  }
  return cancellations;
}

CertificateResult<std::vector<ChangeColumns>> decode_reduction(Reader& reader,
                                                               std::uint64_t dimension,
                                                               std::uint32_t p,
                                                               const CertificateLimits& limits) {
  if (auto lists = check_decoded_dimension_count(reader, "reduction", dimension + 1); !lists) {
    return std::unexpected(std::move(lists.error()));
  }
  std::vector<ChangeColumns> reduction(dimension + 1);
  std::uint64_t total = 0;
  for (std::uint64_t k = 1; k <= dimension + 1; ++k) {
    auto columns = reader.count("reduction column count", validation::cell_limit(k, limits));
    if (!columns) {
      return std::unexpected(std::move(columns.error()));
    }
    ChangeColumns& matrix = reduction[k - 1];
    const std::uint64_t room = std::min(*columns, reader.remaining() / 8);
    if (auto gate =
            certificate::check_allocation(room, sizeof(std::uint64_t), "relative change columns");
        !gate) {
      return std::unexpected(std::move(gate.error()));
    }
    matrix.reserve(room, 0);
    for (std::uint64_t j = 0; j < *columns; ++j) {
      core::cancel::poll();
      auto terms = reader.count("change term count", limits.max_terms);
      if (!terms) {
        return std::unexpected(std::move(terms.error()));
      }
      if (auto counted = add_block_terms(total, *terms, limits.max_terms, "change"); !counted) {
        return std::unexpected(std::move(counted.error()));
      }
      // Twelve bytes a term: the index, then the coefficient.
      const auto width = core::checked::mul(*terms, 12);
      if (!width) {
        return certificate_failure("relative byte position overflows");
      }
      auto records = reader.take(*width);
      if (!records) {
        return std::unexpected(std::move(records.error()));
      }
      if (auto gate = certificate::check_allocation(*terms, sizeof(zp::Term), "relative change terms");
          !gate) {
        return std::unexpected(std::move(gate.error()));
      }
      bool outside = false;
      matrix.append_column([&](std::vector<zp::Term>& out) {
        const std::size_t begin = out.size();
        bytes::append_terms(*records, out);
        outside = std::any_of(out.begin() + static_cast<std::ptrdiff_t>(begin), out.end(),
                              [&](const zp::Term& term) {
                                return term.coefficient == 0 || term.coefficient >= p;
                              });
      });
      if (outside) {
        return certificate_failure("relative change coefficient is outside the field");
      }
    }
  }
  return reduction;
}

CertificateResult<std::vector<Bar>> decode_bars(Reader& reader, std::uint64_t dimension,
                                                const CertificateLimits& limits) {
  auto count = reader.count("bar count", limits.max_bars);
  if (!count) {
    return std::unexpected(std::move(count.error()));
  }
  std::vector<Bar> bars;
  if (auto room = reserve_records(bars, *count, 24, reader, "relative interface bars"); !room) {
    return std::unexpected(std::move(room.error()));
  }
  for (std::uint64_t k = 0; k < *count; ++k) {
    core::cancel::poll();
    auto dim = reader.count("bar dimension", dimension);
    if (!dim) {
      return std::unexpected(std::move(dim.error()));
    }
    auto birth = reader.u64();
    if (!birth) {
      return std::unexpected(std::move(birth.error()));
    }
    auto death = reader.u64();
    if (!death) {
      return std::unexpected(std::move(death.error()));
    }
    bars.push_back({*dim, std::bit_cast<double>(*birth), std::bit_cast<double>(*death)});
  }
  return bars;
}

}  // namespace

Reader::Reader(std::span<const std::uint8_t> bytes) : reader_(bytes, wording) {}

CertificateResult<void> Reader::check_size(std::uint64_t max_bytes) const {
  return as_certificate(reader_.check_size(max_bytes));
}

CertificateResult<void> Reader::envelope() {
  return as_certificate(reader_.envelope(wire::envelope));
}

CertificateResult<std::span<const std::uint8_t>> Reader::take(std::uint64_t width) {
  return as_certificate(reader_.take(width));
}

CertificateResult<std::uint32_t> Reader::u32() { return as_certificate(reader_.u32()); }

CertificateResult<std::uint64_t> Reader::u64() { return as_certificate(reader_.u64()); }

CertificateResult<bytes::Digest> Reader::array32() { return as_certificate(reader_.digest()); }

CertificateResult<std::uint64_t> Reader::count(std::string_view label, std::uint64_t limit) {
  return as_certificate(reader_.count(label, limit));
}

CertificateResult<void> Reader::finish() const { return as_certificate(reader_.finish()); }

CertificateResult<CellKey> decode_key(Reader& reader, std::uint64_t largest_length,
                                      std::uint64_t largest_vertex) {
  auto length = reader.count("cell key length", largest_length);
  if (!length) {
    return std::unexpected(std::move(length.error()));
  }
  CellKey key;
  key.reserve(*length);
  for (std::uint64_t k = 0; k < *length; ++k) {
    auto vertex = reader.count("cell vertex", largest_vertex);
    if (!vertex) {
      return std::unexpected(std::move(vertex.error()));
    }
    if (!key.empty() && *vertex <= key.back()) {
      return certificate_failure("relative interface cell key is not canonical");
    }
    key.push_back(*vertex);
  }
  return key;
}

CertificateResult<void> check_decoded_dimension_count(Reader& reader, std::string_view name,
                                                      std::uint64_t expected) {
  auto count = reader.u64();
  if (!count) {
    return std::unexpected(std::move(count.error()));
  }
  if (*count > expected) {
    return certificate_failure("relative {} {} exceeds the limit {}",
                               fmt::format("{} dimension count", name), *count, expected);
  }
  if (*count < expected) {
    return certificate_failure("relative interface has the wrong {} dimension count", name);
  }
  return {};
}

CertificateResult<CellLists> decode_cells(Reader& reader, std::uint64_t dimension,
                                          std::uint32_t modulus, const CertificateLimits& limits) {
  if (auto lists = check_decoded_dimension_count(reader, "cell", dimension + 2); !lists) {
    return std::unexpected(std::move(lists.error()));
  }
  CellLists cells(dimension + 2);
  std::uint64_t total_terms = 0;
  for (std::uint64_t d = 0; d < cells.size(); ++d) {
    auto list = decode_cell_list(reader, d, modulus, limits, total_terms);
    if (!list) {
      return std::unexpected(std::move(list.error()));
    }
    cells[d] = std::move(*list);
  }
  return cells;
}

CertificateResult<DecodedInterfaceBody> decode_body(std::span<const std::uint8_t> bytes,
                                                    const CertificateLimits& limits) {
  Reader reader(bytes);
  if (auto size = reader.check_size(limits.max_bytes); !size) {
    return std::unexpected(std::move(size.error()));
  }
  if (auto opened = reader.envelope(); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  DecodedInterfaceBody body;
  auto dimension = reader.count("dimension", limits.max_dimension);
  if (!dimension) {
    return std::unexpected(std::move(dimension.error()));
  }
  body.dimension = *dimension;
  auto modulus = reader.u32();
  if (!modulus) {
    return std::unexpected(std::move(modulus.error()));
  }
  if (!zp::is_supported_modulus(*modulus)) {
    return certificate_failure("relative interface modulus is not a supported prime");
  }
  body.modulus = *modulus;
  auto protected_vertices = decode_protected_vertices(reader, limits);
  if (!protected_vertices) {
    return std::unexpected(std::move(protected_vertices.error()));
  }
  body.protected_vertices = std::move(*protected_vertices);
  auto input = decode_cells(reader, body.dimension, body.modulus, limits);
  if (!input) {
    return std::unexpected(std::move(input.error()));
  }
  body.input_cells = std::move(*input);
  auto cancellations =
      decode_cancellations(reader, body.dimension, validation::total_cells(body.input_cells),
                           limits);
  if (!cancellations) {
    return std::unexpected(std::move(cancellations.error()));
  }
  body.cancellations = std::move(*cancellations);
  auto core = decode_cells(reader, body.dimension, body.modulus, limits);
  if (!core) {
    return std::unexpected(std::move(core.error()));
  }
  body.core_cells = std::move(*core);
  auto reduction = decode_reduction(reader, body.dimension, body.modulus, limits);
  if (!reduction) {
    return std::unexpected(std::move(reduction.error()));
  }
  body.core_reduction = std::move(*reduction);
  auto bars = decode_bars(reader, body.dimension, limits);
  if (!bars) {
    return std::unexpected(std::move(bars.error()));
  }
  body.bars = std::move(*bars);
  auto digest = reader.array32();
  if (!digest) {
    return std::unexpected(std::move(digest.error()));
  }
  body.digest = *digest;
  if (auto finished = reader.finish(); !finished) {
    return std::unexpected(std::move(finished.error()));
  }
  return body;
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
        certificate.input_cell_count = validation::total_cells(certificate.input_cells);
        certificate.cancellation_count = certificate.cancellations.size();
        certificate.retained_cell_count = validation::total_cells(certificate.core_cells);
        certificate.column_additions = reduced->column_additions;
        return certificate;
      });
  if (!decoded) {
    return decoded;
  }
  if (auto verified = decoded->verify(bounded); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  return decoded;
}

}  // namespace kyven::relative_interface
