// The "KYVENPRG" decoder on arbitrary bytes under small limits: never a
// crash, and a refusal always has a message. What it accepts is verified
// against one fixed graph (the seeds' graph); an artifact that verifies is
// canonical, so it encodes back to the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "program/wire/model.hpp"
#include "support/memory_file.hpp"
#include "support/program_limits.hpp"

namespace {

using namespace kyven;

// Three cycles of 3, 4 and 5 edges hung on the vertices 2 and 5, with a
// pendant edge.
const distances::SparseDistanceMatrix& fixed_graph() {
  static const distances::SparseDistanceMatrix graph = *distances::SparseDistanceMatrix::from_triplets(
      11, std::vector<distances::Triplet>{{0, 1, 1.0}, {1, 2, 2.0}, {0, 2, 3.0}, {2, 3, 1.0},
                                          {3, 4, 2.0}, {4, 5, 3.0}, {2, 5, 4.0}, {5, 6, 1.0},
                                          {6, 7, 2.0}, {7, 8, 3.0}, {8, 9, 4.0}, {5, 9, 5.0},
                                          {9, 10, 1.5}});
  return graph;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  static const auto limits = fuzz_support::small_program_limits();
  static const auto certificates = fuzz_support::small_certificate_limits();
  auto decoded = program::wire::ProgramArtifact::decode(bytes, limits, certificates);
  if (!decoded) {
    require(!decoded.error().message.empty(), "a refusal without a message");
    return 0;
  }
  auto verified = decoded->verify(fixed_graph(), certificates);
  if (!verified) {
    require(!verified.error().message.empty(), "a refusal without a message");
    return 0;
  }
  auto encoded = decoded->encode();
  require(encoded.has_value() && std::vector<std::uint8_t>(bytes.begin(), bytes.end()) == *encoded,
          "a verified artifact that does not encode to its input");
  return 0;
}
