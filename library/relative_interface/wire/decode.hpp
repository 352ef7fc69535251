#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bytes/reader.hpp"
#include "relative_interface/model.hpp"

// The "KYVENRI" reader. Every count is checked against its limit before its
// records are read; storage for a counted list is reserved only as far as
// the remaining bytes can hold its records.
namespace kyven::relative_interface::wire::decode {

// The bounded big-endian reader in this family's wording, its failures as
// certificate errors.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes);

  CertificateResult<void> check_size(std::uint64_t max_bytes) const;
  CertificateResult<void> envelope();
  CertificateResult<std::span<const std::uint8_t>> take(std::uint64_t width);
  CertificateResult<std::uint32_t> u32();
  CertificateResult<std::uint64_t> u64();
  CertificateResult<bytes::Digest> array32();
  // A u64 no larger than limit: "relative {label} {value} exceeds the limit
  // {limit}".
  CertificateResult<std::uint64_t> count(std::string_view label, std::uint64_t limit);
  CertificateResult<void> finish() const;

  std::uint64_t remaining() const { return reader_.remaining(); }

 private:
  bytes::ByteReader reader_;
};

// The fields as read, before the core is reduced again.
struct DecodedInterfaceBody {
  std::uint64_t dimension = 0;
  std::uint32_t modulus = 0;
  std::vector<std::uint64_t> protected_vertices;
  CellLists input_cells;
  std::vector<InterfaceCancellation> cancellations;
  CellLists core_cells;
  std::vector<ChangeColumns> core_reduction;
  std::vector<Bar> bars;
  bytes::Digest digest;
};

// A key of at most largest_length vertices, each at most largest_vertex,
// strictly increasing.
CertificateResult<CellKey> decode_key(Reader& reader, std::uint64_t largest_length,
                                      std::uint64_t largest_vertex);

// A list count that must be exactly expected; name is "cell" or
// "reduction".
CertificateResult<void> check_decoded_dimension_count(Reader& reader, std::string_view name,
                                                      std::uint64_t expected);

// A cell block of dimension + 2 lists.
CertificateResult<CellLists> decode_cells(Reader& reader, std::uint64_t dimension,
                                          std::uint32_t modulus, const CertificateLimits& limits);

// Steps up to the trailing-bytes check: the fields, each count bounded.
CertificateResult<DecodedInterfaceBody> decode_body(std::span<const std::uint8_t> bytes,
                                                    const CertificateLimits& limits);

}  // namespace kyven::relative_interface::wire::decode
