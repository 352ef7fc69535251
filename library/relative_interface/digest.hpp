#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bytes/model.hpp"
#include "relative_interface/model.hpp"

// The two SHA-256 digests of a certificate: the certificate digest binds the
// result (core, reduction, bars) and is the one stored; the source digest
// binds only the input.
namespace kyven::relative_interface::digest {

inline constexpr std::string_view certificate_tag = "kyven-relative-interface-v1";
inline constexpr std::string_view source_tag = "kyven-relative-interface-source-v1";

bytes::Digest certificate_digest(std::uint64_t dimension, std::uint32_t modulus,
                                 std::span<const std::uint64_t> protected_vertices,
                                 const CellLists& core_cells,
                                 const std::vector<ChangeColumns>& reduction,
                                 std::span<const Bar> bars);

bytes::Digest source_digest(std::uint64_t dimension, std::uint32_t modulus,
                            std::span<const std::uint64_t> protected_vertices,
                            const CellLists& input_cells);

}  // namespace kyven::relative_interface::digest
