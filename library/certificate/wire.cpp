#include "certificate/wire.hpp"
#include "certificate/term_total.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "bytes/writer.hpp"
#include "core/checked.hpp"

namespace kyven::certificate {

namespace {

// A change column record holds at least its count and one term; a bar is
// three 64-bit fields.
constexpr std::uint64_t min_column_bytes = 8 + 12;
constexpr std::uint64_t bar_bytes = 24;

template <class T>
std::unexpected<CertificateError> read_failure(bytes::ReadResult<T>&& failed) {
  return std::unexpected(bytes::family_error<CertificateTag>(std::move(failed.error())));
}

// How many of count change-column records the input holds whole, from the
// reader's position, and their terms together: enough to allocate a list
// once. Reading the list itself judges the records.
std::pair<std::uint64_t, std::uint64_t> walk_columns(bytes::ByteReader reader,
                                                     std::uint64_t count) {
  std::uint64_t terms = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    auto n = reader.u64();
    auto width = n ? core::checked::mul(*n, 12) : std::nullopt;
    if (!width || *width > reader.remaining()) {
      return {k, terms};
    }
    reader.take(*width);
    terms += *n;
  }
  return {count, terms};
}

}  // namespace

namespace wire {

CertificateResult<void> check_change_column(std::string_view label, std::uint64_t j,
                                            std::span<const CertificateTerm> terms,
                                            std::uint32_t modulus) {
  if (terms.empty()) {
    return certificate_failure("{} change column {} is empty", label, j);
  }
  for (std::uint64_t g = 0; g < terms.size(); ++g) {
    const CertificateTerm& term = terms[g];
    if (term.index > j) {
      return certificate_failure("{} change column {} term {} points forward", label, j, g);
    }
    if (g > 0 && term.index <= terms[g - 1].index) {
      return certificate_failure("{} change column {} terms are not strictly ordered", label, j);
    }
    if (term.coefficient == 0 || term.coefficient >= modulus) {
      return certificate_failure("{} change column {} has invalid coefficient {}", label, j,
                                 std::uint32_t{term.coefficient});
    }
  }
  if (terms.back() != CertificateTerm{j, 1}) {
    return certificate_failure("{} change column {} is not unit triangular", label, j);
  }
  return {};
}

CertificateResult<void> check_change_columns(std::string_view label, const ChangeColumns& columns,
                                             std::uint32_t modulus, std::uint64_t max_terms,
                                             std::uint64_t& total) {
  for (std::uint64_t j = 0; j < columns.size(); ++j) {
    const auto terms = columns[j];
    if (auto counted = add_to_term_total(total, terms.size(), max_terms,
                                         "certificate term count overflows usize",
                                         [](std::uint64_t sum, std::uint64_t limit) {
              return fmt::format("{} terms exceed the limit {}", sum, limit);
            });
        !counted) {
      return counted;
    }
    if (auto canonical = check_change_column(label, j, terms, modulus); !canonical) {
      return canonical;
    }
  }
  return {};
}

CertificateResult<RecordCounts> decode_record_counts(bytes::ByteReader& reader,
                                                     const CertificateLimits& limits) {
  auto edges = reader.count("edge column count", limits.max_edges);
  if (!edges) {
    return read_failure(std::move(edges));
  }
  auto triangles = reader.count("triangle column count", limits.max_triangles);
  if (!triangles) {
    return read_failure(std::move(triangles));
  }
  auto bars = reader.count("bar count", limits.max_bars);
  if (!bars) {
    return read_failure(std::move(bars));
  }
  return RecordCounts{*edges, *triangles, *bars};
}

CertificateResult<ChangeColumns> decode_columns(bytes::ByteReader& reader, std::uint64_t count,
                                                std::uint32_t modulus, std::uint64_t max_terms,
                                                std::uint64_t& total) {
  ChangeColumns columns;
  const auto [walked, terms] = walk_columns(reader, count);
  if (walked == count) {
    columns.reserve(count, terms);
  }
  for (std::uint64_t k = 0; k < count; ++k) {
    auto terms = reader.u64();
    if (!terms) {
      return read_failure(std::move(terms));
    }
    if (auto counted = add_to_term_total(total, *terms, max_terms,
                                         "certificate term count overflows usize",
                                         [](std::uint64_t sum, std::uint64_t limit) {
              return fmt::format("{} terms exceed the limit {}", sum, limit);
            });
        !counted) {
      return std::unexpected(std::move(counted.error()));
    }
    auto width = core::checked::mul(*terms, 12);
    if (!width) {
      return certificate_failure("term bytes overflow usize");
    }
    if (*width > reader.remaining()) {
      return certificate_failure("column {} terms exceed the remaining bytes", k);
    }
    const auto record = *reader.take(*width);
    columns.append_column(
        [&](std::vector<CertificateTerm>& out) { bytes::append_terms(record, out); });
  }
  std::uint64_t canonical_total = 0;
  if (auto canonical =
          check_change_columns("decoded", columns, modulus, max_terms, canonical_total);
      !canonical) {
    return std::unexpected(std::move(canonical.error()));
  }
  return columns;
}

CertificateResult<std::vector<Bar>> decode_bars(bytes::ByteReader& reader, std::uint64_t count) {
  std::vector<Bar> bars;
  // Long columns may have left fewer bars than counted: those run short.
  bars.reserve(std::min(count, reader.remaining() / bar_bytes));
  for (std::uint64_t k = 0; k < count; ++k) {
    auto dim = reader.u64();
    if (!dim) {
      return read_failure(std::move(dim));
    }
    auto birth = reader.f64();
    if (!birth) {
      return read_failure(std::move(birth));
    }
    auto death = reader.f64();
    if (!death) {
      return read_failure(std::move(death));
    }
    bars.push_back({*dim, *birth, *death});
  }
  return bars;
}

}  // namespace wire

CertificateResult<std::vector<std::uint8_t>> ReductionCertificate::encode() const {
  if (auto envelope = check_envelope(standard_limits); !envelope) {
    return std::unexpected(std::move(envelope.error()));
  }
  // The size follows from the counts: the header, 8 bytes a column and 12 a
  // term, 24 a bar.
  const std::uint64_t columns = edge_columns.size() + triangle_columns.size();
  const std::uint64_t terms = edge_columns.term_count() + triangle_columns.term_count();
  bytes::ByteWriter writer;
  writer.reserve((threshold ? 88 : 80) + 8 * columns + 12 * terms + bar_bytes * bars.size());
  writer.envelope(wire::envelope).u32(modulus).u64(vertex_count).optional_f64(threshold);
  writer.u64(edge_columns.size()).u64(triangle_columns.size()).u64(bars.size());
  writer.digest(graph_digest);
  wire::write_change_columns(writer, edge_columns);
  wire::write_change_columns(writer, triangle_columns);
  for (const Bar& bar : bars) {
    writer.u64(bar.dim).f64(bar.birth).f64(bar.death);
  }
  return std::move(writer).take();
}

CertificateResult<ReductionCertificate> ReductionCertificate::decode(
    std::span<const std::uint8_t> bytes, const CertificateLimits& limits) {
  bytes::ByteReader reader(bytes, wire::wording);
  if (auto size = reader.check_size(limits.max_bytes); !size) {
    return read_failure(std::move(size));
  }
  if (auto opened = reader.envelope(wire::envelope); !opened) {
    return read_failure(std::move(opened));
  }
  ReductionCertificate certificate;
  auto modulus = reader.u32();
  if (!modulus) {
    return read_failure(std::move(modulus));
  }
  certificate.modulus = *modulus;
  auto vertices = reader.count("vertex count", limits.max_vertices);
  if (!vertices) {
    return read_failure(std::move(vertices));
  }
  certificate.vertex_count = *vertices;
  auto threshold = reader.optional_f64();
  if (!threshold) {
    return read_failure(std::move(threshold));
  }
  certificate.threshold = *threshold;
  auto counts = wire::decode_record_counts(reader, limits);
  if (!counts) {
    return std::unexpected(std::move(counts.error()));
  }
  auto digest = reader.digest();
  if (!digest) {
    return read_failure(std::move(digest));
  }
  certificate.graph_digest = *digest;

  // Before any column is read: the counted records must fit what is left.
  std::optional<std::uint64_t> need;
  if (auto columns = core::checked::add(counts->edges, counts->triangles)) {
    auto column_bytes = core::checked::mul(*columns, min_column_bytes);
    auto bar_total = core::checked::mul(counts->bars, bar_bytes);
    if (column_bytes && bar_total) {
      need = core::checked::add(*column_bytes, *bar_total);
    }
  }
  if (auto room = reader.require(need); !room) {
    return read_failure(std::move(room));
  }

  std::uint64_t total = 0;
  auto edge_columns =
      wire::decode_columns(reader, counts->edges, certificate.modulus, limits.max_terms, total);
  if (!edge_columns) {
    return std::unexpected(std::move(edge_columns.error()));
  }
  certificate.edge_columns = std::move(*edge_columns);
  auto triangle_columns = wire::decode_columns(reader, counts->triangles, certificate.modulus,
                                               limits.max_terms, total);
  if (!triangle_columns) {
    return std::unexpected(std::move(triangle_columns.error()));
  }
  certificate.triangle_columns = std::move(*triangle_columns);
  auto bars = wire::decode_bars(reader, counts->bars);
  if (!bars) {
    return std::unexpected(std::move(bars.error()));
  }
  certificate.bars = std::move(*bars);
  if (auto end = reader.finish(); !end) {
    return read_failure(std::move(end));
  }
  if (auto envelope = certificate.check_envelope(limits); !envelope) {
    return std::unexpected(std::move(envelope.error()));
  }
  return certificate;
}

}  // namespace kyven::certificate
