/*
 * Turns a reduction certificate into bytes and back, with both directions handling the fields in
 * the same order: header, edge columns, triangle columns, bars. Decoding limits each record count
 * as it is read and holds the counts together against the remaining bytes before any column is
 * read. One running term total then passes through both column lists, so the term limit binds
 * their sum. Each list must also be in canonical form before decoding goes on, and the finished
 * certificate faces the envelope check that encoding makes before it writes.
 */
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

// How many of count change-column records the input holds whole, from the
// reader's position, and their terms together: enough to allocate a list
// once. Reading the list itself judges the records.
std::pair<std::uint64_t, std::uint64_t> walk_columns(bytes::ByteReader reader,
                                                     std::uint64_t count) {
  // The reader is taken by value, so the walk leaves the caller at the first record, ready for the
  // real read.
  std::uint64_t terms = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    auto n = reader.u64();
    auto width = n ? core::checked::mul(*n, 12) : std::nullopt;
    // A count of 3 needs 36 bytes; with 30 left the walk stops and reports only the records before
    // this one. A count whose width overflows stops it too.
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

// Canonical means indices strictly ascending and at most j, coefficients from 1 to modulus - 1,
// and a last term of exactly (j, 1). For j = 5 and modulus 3, (2, 2), (5, 1) passes, while (2, 2),
// (4, 1) fails at the last test.
CertificateResult<void> check_change_column(std::string_view label, std::uint64_t j,
                                            std::span<const CertificateTerm> terms,
                                            std::uint32_t modulus) {
  // Must come first: back() below is undefined on an empty span.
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
  // With the strict order above, this puts every other term before j, so the columns together form
  // a triangular matrix with ones on its diagonal, which is invertible.
  if (terms.back() != CertificateTerm{j, 1}) {
    return certificate_failure("{} change column {} is not unit triangular", label, j);
  }
  return {};
}

CertificateResult<void> check_change_columns(std::string_view label, const ChangeColumns& columns,
                                             std::uint32_t modulus, std::uint64_t max_terms,
                                             std::uint64_t& total) {
  // A column's size is added to total before its terms are examined, so one that breaks the limit
  // is refused without being walked. The first offending column decides the message.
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

RecordCounts decode_record_counts(Sections& in, const CertificateLimits& limits) {
  const std::uint64_t edges = in.count("edge column count", limits.max_edges);
  const std::uint64_t triangles = in.count("triangle column count", limits.max_triangles);
  return RecordCounts{edges, triangles, in.count("bar count", limits.max_bars)};
}

ChangeColumns decode_columns(Sections& in, std::uint64_t count, std::uint32_t modulus,
                             std::uint64_t max_terms, std::uint64_t& total) {
  ChangeColumns columns;
  const auto [walked, terms] = walk_columns(in.reader(), count);
  // Reserves only when every counted record is present whole; otherwise the loop below fails at
  // the short one, and a false count has cost no allocation.
  if (walked == count) {
    columns.reserve(count, terms);
  }
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t terms = in.u64();
    // total carries over from the caller's earlier list: under a limit of 10, 7 edge terms leave
    // room for 3 triangle terms, and a fourth is refused.
    in.expect(add_to_term_total(total, terms, max_terms, "certificate term count overflows usize",
                                [](std::uint64_t sum, std::uint64_t limit) {
                                  return fmt::format("{} terms exceed the limit {}", sum, limit);
                                }));
    auto width = core::checked::mul(terms, 12);
    // The next test dereferences width, so this relies on fail not returning.
    if (!width) {
      in.fail("term bytes overflow usize");
    }
    if (*width > in.remaining()) {
      in.fail("column {} terms exceed the remaining bytes", k);
    }
    const auto record = in.take(*width);
    columns.append_column(
        [&](std::vector<CertificateTerm>& out) { bytes::append_terms(record, out); });
  }
  // Starts from zero because total already includes these terms; passing it again would count 7
  // terms as 14.
  std::uint64_t canonical_total = 0;
  in.expect(check_change_columns("decoded", columns, modulus, max_terms, canonical_total));
  return columns;
}

std::vector<Bar> decode_bars(Sections& in, std::uint64_t count) {
  std::vector<Bar> bars;
  // Long columns may have left fewer bars than counted: those run short.
  bars.reserve(std::min(count, in.remaining() / bar_bytes));
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t dim = in.u64();
    const double birth = in.f64();
    bars.push_back({dim, birth, in.f64()});
  }
  return bars;
}

}  // namespace wire

CertificateResult<std::vector<std::uint8_t>> ReductionCertificate::encode(
    const CertificateLimits& limits) const {
  if (auto checked = check_envelope(limits); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // The size follows from the counts: the header, 8 bytes a column and 12 a
  // term, 24 a bar.
  const std::uint64_t columns = edge_columns.size() + triangle_columns.size();
  const std::uint64_t terms = edge_columns.term_count() + triangle_columns.term_count();
  bytes::ByteWriter writer;
  // A recorded threshold adds 8 bytes. Without one, 2 columns of 3 terms in all and 1 bar give 80
  // + 16 + 36 + 24 = 156.
  writer.reserve((threshold ? 88 : 80) + 8 * columns + 12 * terms + bar_bytes * bars.size());
  writer.envelope(envelope).u32(modulus).u64(vertex_count).optional_f64(threshold);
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
  return bytes::read_sections<CertificateError>([&] {
    wire::Sections in(bytes, wire::wording);
    in.check_size(limits.max_bytes);
    in.envelope(envelope);
    ReductionCertificate certificate;
    // Read ahead of the columns, whose coefficients are checked against it.
    certificate.modulus = in.u32();
    certificate.vertex_count = in.count("vertex count", limits.max_vertices);
    certificate.threshold = in.optional_f64();
    const wire::RecordCounts counts = wire::decode_record_counts(in, limits);
    certificate.graph_digest = in.digest();

    // Before any column is read: the counted records must fit what is left.
    std::optional<std::uint64_t> need;
    // A lower bound, taking one term per column: 3 edges, 2 triangles and 4 bars need at least 5 *
    // 20 + 4 * 24 = 196 bytes. Longer columns need more, so each is still measured when read. If a
    // step overflows, need stays empty rather than holding a small wrapped number.
    if (auto columns = core::checked::add(counts.edges, counts.triangles)) {
      auto column_bytes = core::checked::mul(*columns, min_column_bytes);
      auto bar_total = core::checked::mul(counts.bars, bar_bytes);
      if (column_bytes && bar_total) {
        need = core::checked::add(*column_bytes, *bar_total);
      }
    }
    in.require(need);

    std::uint64_t total = 0;
    certificate.edge_columns =
        wire::decode_columns(in, counts.edges, certificate.modulus, limits.max_terms, total);
    certificate.triangle_columns =
        wire::decode_columns(in, counts.triangles, certificate.modulus, limits.max_terms, total);
    certificate.bars = wire::decode_bars(in, counts.bars);
    in.finish();
    // Runs last because it judges the whole certificate, which is complete only once the bars are
    // in.
    in.expect(certificate.check_envelope(limits));
    return certificate;
  });
}

}  // namespace kyven::certificate
