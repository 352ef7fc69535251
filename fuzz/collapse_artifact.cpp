// The "KYVENCOL" reader and the certificate verifier. Every input either
// decodes or fails with a message; what decodes encodes back to the same
// bytes, and its certificate is then replayed against the input graph its
// own edges reconstruct, which must end in a verdict, never a crash or a
// hang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "collapse/verify/input.hpp"
#include "collapse/wire/model.hpp"
#include "collapse/wire/validation.hpp"
#include "support/memory_file.hpp"

namespace {

using kyven::collapse::wire::model::CollapseArtifact;
using kyven::collapse::wire::model::CollapseArtifactLimits;

// Small enough that a replay of any accepted input stays quick.
constexpr CollapseArtifactLimits limits{1 << 20, 4096, 20000, 20000, 100000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto artifact = CollapseArtifact::decode(bytes, limits);
  if (!artifact) {
    require(!artifact.error().message.empty(), "a decode failure without a message");
    return 0;
  }
  auto encoded = artifact->encode();
  require(encoded.has_value(), "a decoded artifact does not encode");
  require(std::equal(encoded->begin(), encoded->end(), bytes.begin(), bytes.end()),
          "decode then encode changed the bytes");

  namespace validation = kyven::collapse::wire::validation;
  auto output = validation::canonical_output(artifact->reduced);
  require(output.has_value(), "a decoded output graph is not canonical");
  auto input = validation::reconstruct_input(*output, artifact->certificate);
  require(input.has_value(), "a decoded certificate does not reconstruct its input");
  auto graph = kyven::distances::SparseDistanceMatrix::from_triplets(
      artifact->certificate.vertex_count, *input);
  require(graph.has_value(), "a reconstructed input is not a graph");
  auto verified = kyven::collapse::verify::input::verify_sparse_artifact(
      *graph, artifact->certificate.requested_threshold, *artifact);
  require(verified || !verified.error().message.empty(), "a verifier failure without a message");
  return 0;
}
