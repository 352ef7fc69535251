// The "KYVENDLT" decoder on arbitrary bytes under small limits: never a
// crash, and a refusal always has a message. What it accepts is replayed; a
// replay that passes has one verified step per recorded step, each of the
// recorded mode and work.
#include <cstddef>
#include <cstdint>
#include <span>

#include "program/trace/model.hpp"
#include "support/memory_file.hpp"
#include "support/program_limits.hpp"

namespace {

using namespace kyven;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  static const auto limits = fuzz_support::small_trace_limits(64);
  static const auto certificates = fuzz_support::small_certificate_limits();
  auto decoded = program::trace::ProgramTraceArtifact::decode(bytes, limits, certificates);
  if (!decoded) {
    require(!decoded.error().message.empty(), "a refusal without a message");
    return 0;
  }
  auto verified = decoded->verify(certificates);
  if (!verified) {
    require(!verified.error().message.empty(), "a refusal without a message");
    return 0;
  }
  require(verified->steps.size() == decoded->steps.size(), "a replay that lost steps");
  for (std::size_t k = 0; k < decoded->steps.size(); ++k) {
    require(verified->steps[k].mode == decoded->steps[k].mode &&
                verified->steps[k].work == decoded->steps[k].work,
            "a step whose replay disagrees with its record");
  }
  return 0;
}
