// The "KYVENTRC" decoder on arbitrary bytes under the standard limits: never
// a crash, and a refusal always has a message. What it accepts is replayed;
// a replay that passes has one verified step per recorded step, each marked
// recomputed exactly when it recorded events.
#include <cstddef>
#include <cstdint>
#include <span>

#include "atlas/trajectory/model.hpp"
#include "support/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyven::atlas::trajectory;
  const std::span<const std::uint8_t> bytes(data, size);
  auto decoded = TrajectoryArtifact::decode(bytes, standard_trajectory_limits);
  if (!decoded) {
    require(!decoded.error().message.empty(), "a refusal without a message");
    return 0;
  }
  auto verified = decoded->verify(kyven::certificate::standard_limits);
  if (!verified) {
    require(!verified.error().message.empty(), "a refusal without a message");
    return 0;
  }
  require(verified->steps.size() == decoded->steps.size(), "a replay that lost steps");
  for (std::size_t k = 0; k < decoded->steps.size(); ++k) {
    require(verified->steps[k].recomputed == !decoded->steps[k].events.empty(),
            "a step whose replay disagrees with its events");
  }
  return 0;
}
