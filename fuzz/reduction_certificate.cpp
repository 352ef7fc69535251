// The "KYVENRED" decoder on arbitrary bytes under the standard limits: never
// a crash, and what it accepts is canonical (it re-encodes to exactly the
// input). A decoded certificate is then verified against the target's graph
// of its vertex count; whatever passes must carry the compute engine's
// diagram for that graph, threshold and field.
#include <cstddef>
#include <cstdint>
#include <span>

#include "certificate/model.hpp"
#include "core/model.hpp"
#include "factorization/compute.hpp"
#include "support/certificate_graphs.hpp"
#include "support/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyven::certificate;
  const std::span<const std::uint8_t> bytes(data, size);
  auto decoded = ReductionCertificate::decode(bytes, standard_limits);
  if (!decoded) {
    require(!decoded.error().message.empty(), "a refusal without a message");
    return 0;
  }
  auto again = decoded->encode();
  require(again.has_value(), "a decoded certificate that encode refuses");
  require(std::equal(again->begin(), again->end(), bytes.begin(), bytes.end()),
          "a decoded certificate that encodes to other bytes");
  if (decoded->vertex_count > 8) {
    return 0;
  }
  const auto graph = certificate_graph(decoded->vertex_count);
  auto verified = decoded->verify_parts(graph, standard_limits);
  if (!verified) {
    return 0;
  }
  kyven::core::model::RipsParameters parameters;
  parameters.threshold = decoded->threshold;
  parameters.modulus = decoded->modulus;
  auto engine = kyven::factorization::compute_sparse(graph, parameters);
  require(engine.has_value(), "the engine refuses what a certificate verified");
  require(kyven::core::model::diagram_bits_equal(*engine, decoded->bars),
          "a verified certificate whose diagram is not the engine's");
  return 0;
}
