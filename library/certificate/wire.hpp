#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bytes/reader.hpp"
#include "bytes/sections.hpp"
#include "certificate/model.hpp"

// "KYVENRED", the one binary form of a reduction certificate, and the
// canonical-form checks of change columns that its reader and every
// certificate check share.
namespace kyven::certificate::wire {

// The certificate family words its limit checks its own way.
inline constexpr bytes::ReaderWording wording{
    .byte_limit = "{} bytes exceed the limit {}",
    .count_limit = "{} {} exceeds the limit {}",
};

// Change column j of the matrix named by label ("edge", "triangle", or
// "decoded" in the reader) in canonical form: not empty, indices strictly
// increasing and none beyond j, coefficients in 1 .. p-1, the last term
// (j, 1).
CertificateResult<void> check_change_column(std::string_view label, std::uint64_t j,
                                            std::span<const CertificateTerm> terms,
                                            std::uint32_t modulus);

// Every column of a list in canonical form, its terms added to total, which
// must stay within max_terms.
CertificateResult<void> check_change_columns(std::string_view label, const ChangeColumns& columns,
                                             std::uint32_t modulus, std::uint64_t max_terms,
                                             std::uint64_t& total);

// The change-column records of a list, without a column count: per column
// its term count, then each term's index and coefficient. Every artifact
// that carries change columns writes (or digests) them this way.
template <class Sink>
Sink& write_change_columns(Sink& sink, const ChangeColumns& columns) {
  for (auto column : columns) {
    sink.sparse_column(column);
  }
  return sink;
}

struct RecordCounts {
  std::uint64_t edges = 0;
  std::uint64_t triangles = 0;
  std::uint64_t bars = 0;
};

// The certificate family's section reader: a failed check ends the reading
// with a certificate error.
using Sections = bytes::Sections<CertificateError>;

// The three record counts, each against its limit as soon as it is read.
RecordCounts decode_record_counts(Sections& in, const CertificateLimits& limits);

// count change-column records, their terms added to one running total over
// both lists; each column's terms are checked against the remaining bytes
// before they are stored, and the whole list against the canonical form.
ChangeColumns decode_columns(Sections& in, std::uint64_t count, std::uint32_t modulus,
                             std::uint64_t max_terms, std::uint64_t& total);

// count bar records (dimension, birth bits, death bits).
std::vector<Bar> decode_bars(Sections& in, std::uint64_t count);

}  // namespace kyven::certificate::wire
