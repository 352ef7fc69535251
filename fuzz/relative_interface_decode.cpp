// The "KYVENRI" reader on arbitrary bytes under small limits: never a crash
// or a hang (the reader's re-reduction and the verification it runs are
// bounded on any bytes), and what it accepts verifies again and encodes back
// to exactly the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "relative_interface/model.hpp"
#include "support/memory_file.hpp"

namespace {

// Small enough that any accepted input is checked quickly.
constexpr kyven::certificate::CertificateLimits fuzz_limits{
    .max_bytes = 1 << 16,
    .max_vertices = 4096,
    .max_edges = 4096,
    .max_triangles = 4096,
    .max_higher_cells = 4096,
    .max_dimension = 3,
    .max_terms = 20000,
    .max_bars = 4096,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kyven::relative_interface::RelativeInterfaceCertificate;
  const std::span<const std::uint8_t> bytes(data, size);
  auto decoded = RelativeInterfaceCertificate::decode(bytes, fuzz_limits);
  if (!decoded) {
    require(!decoded.error().message.empty(), "a refusal without a message");
    return 0;
  }
  auto bars = decoded->verify(fuzz_limits);
  require(bars.has_value(), "a decoded certificate that does not verify");
  auto again = decoded->encode(fuzz_limits);
  require(again.has_value(), "a decoded certificate that encode refuses");
  require(std::equal(again->begin(), again->end(), bytes.begin(), bytes.end()),
          "a decoded certificate that encodes to other bytes");
  return 0;
}
