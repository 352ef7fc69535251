// The "KYVENATL" decoder on arbitrary bytes under the standard limits: never
// a crash, and what it accepts is canonical (it re-encodes to exactly the
// input). A decoded artifact is then verified against the target's graph of
// its vertex count; whatever passes must rebuild an atlas whose explained
// diagram is the artifact's.
#include <cstddef>
#include <cstdint>
#include <span>

#include "atlas/wire/artifact.hpp"
#include "support/certificate_graphs.hpp"
#include "support/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyven::atlas::wire;
  const std::span<const std::uint8_t> bytes(data, size);
  auto decoded = AtlasArtifact::decode(bytes, standard_atlas_limits);
  if (!decoded) {
    require(!decoded.error().message.empty(), "a refusal without a message");
    return 0;
  }
  auto again = decoded->encode();
  require(again.has_value(), "a decoded artifact that encode refuses");
  require(std::equal(again->begin(), again->end(), bytes.begin(), bytes.end()),
          "a decoded artifact that encodes to other bytes");
  if (decoded->vertex_count > 8) {
    return 0;
  }
  const auto graph = certificate_graph(decoded->vertex_count);
  auto atlas = decoded->verify(graph, kyven::certificate::standard_limits);
  if (!atlas) {
    return 0;
  }
  require(atlas->explained == decoded->explained,
          "a verified artifact whose atlas explains another diagram");
  return 0;
}
