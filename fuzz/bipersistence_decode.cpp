// The "KYVENBP" decoder on arbitrary bytes, under limits small enough that
// the replay of what it reads stays cheap: never a crash, and what it
// accepts is canonical (it re-encodes to exactly the input).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bipersistence/artifact/model.hpp"
#include "support/memory_file.hpp"

namespace {

kyven::bipersistence::artifact::BipersistenceArtifactLimits small_limits() {
  kyven::bipersistence::artifact::BipersistenceArtifactLimits limits;
  limits.module.cohomology = {64, 4096, 65536, 8};
  limits.module.nodes = 64;
  limits.module.covers = 128;
  limits.module.total_rank = 256;
  limits.module.map_terms = 4096;
  limits.module.region_rank = 256;
  limits.module.coefficients = 65536;
  limits.bytes = 1 << 20;
  limits.source_edges = 64;
  limits.rectangles = 64;
  limits.regions = 64;
  limits.class_atlases = 16;
  limits.circular_families = 4;
  limits.nested_circular_bytes = 1 << 16;
  limits.bifiltration = {16, 64, 1024, 4096, 8, 16, 65536};
  return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kyven::bipersistence::artifact::BipersistenceArtifact;
  static const auto limits = small_limits();
  const std::span<const std::uint8_t> bytes(data, size);
  auto decoded = BipersistenceArtifact::decode(bytes, limits);
  if (!decoded) {
    require(!decoded.error().message().empty(), "a refusal without a message");
    return 0;
  }
  auto again = decoded->encode(limits);
  require(again.has_value(), "a decoded artifact that encode refuses");
  require(std::equal(again->begin(), again->end(), bytes.begin(), bytes.end()),
          "a decoded artifact that encodes to other bytes");
  return 0;
}
