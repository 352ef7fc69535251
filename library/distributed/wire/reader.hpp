#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bytes/reader.hpp"
#include "bytes/sections.hpp"
#include "distributed/model.hpp"

// "KYVENDM" manifests and "KYVENDW" fold progress records share one reader,
// whose checks speak of the manifest in both.
namespace kyven::distributed::wire {

inline constexpr char unsupported_manifest[] = "unsupported distributed manifest";

inline constexpr bytes::ReaderWording wording{
    .byte_limit = "manifest exceeds the byte limit",
    .wrong_magic = unsupported_manifest,
    .version = unsupported_manifest,
    .truncated = "manifest is truncated",
    .position_overflow = "manifest position overflows",
};

// The shared reader in the store's wording; a failed check ends the reading
// (bytes::read_sections) with the store's error.
class Reader : public bytes::Sections<DistributedInterfaceError> {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes)
      : bytes::Sections<DistributedInterfaceError>(bytes, wording) {}

  std::uint64_t usize() { return u64(); }
  ArtifactId array32() { return ArtifactId{digest()}; }
};

// A counted list of u64 values; the count is checked against the bytes that
// remain before anything is allocated.
std::vector<std::uint64_t> decode_usizes(Reader& in);
// A counted list of identifiers, likewise.
std::vector<ArtifactId> decode_ids(Reader& in);

}  // namespace kyven::distributed::wire
