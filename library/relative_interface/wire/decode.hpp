#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bytes/sections.hpp"
#include "relative_interface/model.hpp"

// The "KYVENRI" reader. Every count is checked against its limit before its
// records are read; storage for a counted list is reserved only as far as
// the remaining bytes can hold its records.
namespace kyven::relative_interface::wire::decode {

// The section reader in this family's wording: a failed check ends the
// reading with a certificate error.
using Sections = bytes::Sections<CertificateError>;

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
CellKey decode_key(Sections& in, std::uint64_t largest_length, std::uint64_t largest_vertex);

// A list count that must be exactly expected; name is "cell" or
// "reduction".
void check_decoded_dimension_count(Sections& in, std::string_view name, std::uint64_t expected);

// A cell block of dimension + 2 lists.
CellLists decode_cells(Sections& in, std::uint64_t dimension, std::uint32_t modulus,
                       const CertificateLimits& limits);

// Steps up to the trailing-bytes check: the fields, each count bounded.
CertificateResult<DecodedInterfaceBody> decode_body(std::span<const std::uint8_t> bytes,
                                                    const CertificateLimits& limits);

}  // namespace kyven::relative_interface::wire::decode
