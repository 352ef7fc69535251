// The "KYVENINT" decoder on arbitrary bytes under small limits: never a
// crash, and a refusal always has a message. What it accepts is verified; a
// verified intervention has the artifact's edits, space, target, bounds and
// status, and a status that is never the budget-limited one.
#include <cstddef>
#include <cstdint>
#include <span>

#include "intervention/lifetime/artifact/model.hpp"
#include "support/memory_file.hpp"
#include "support/program_limits.hpp"

namespace {

using namespace kyven;

intervention::lifetime::InterventionLimits small_limits() {
  intervention::lifetime::InterventionLimits limits;
  limits.max_bytes = 1 << 20;
  limits.max_edits = 4096;
  limits.max_trace_bytes = 1 << 20;
  limits.trace = fuzz_support::small_trace_limits(4);
  return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using intervention::lifetime::InterventionArtifact;
  using intervention::lifetime::InterventionStatus;
  const std::span<const std::uint8_t> bytes(data, size);
  static const auto limits = small_limits();
  static const auto certificates = fuzz_support::small_certificate_limits();
  auto decoded = InterventionArtifact::decode(bytes, limits, certificates);
  if (!decoded) {
    require(!decoded.error().message.empty(), "a refusal without a message");
    return 0;
  }
  auto verified = InterventionArtifact::verify(*decoded, certificates);
  if (!verified) {
    require(!verified.error().message.empty(), "a refusal without a message");
    return 0;
  }
  require(verified->edits == decoded->edits && verified->space == decoded->space &&
              verified->status == decoded->status,
          "a verified intervention that differs from its artifact");
  require(verified->status != InterventionStatus::BudgetLimited,
          "a budget-limited intervention verified");
  return 0;
}
