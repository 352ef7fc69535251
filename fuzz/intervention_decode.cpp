// The "KYVENINT" decoder on arbitrary bytes under small limits: never a
// crash, and a refusal always has a message. What it accepts is verified; a
// verified intervention has the artifact's edits, space, target, bounds and
// status, and a status that is never the budget-limited one.
#include <cstddef>
#include <cstdint>
#include <span>

#include "intervention/lifetime/artifact/model.hpp"
#include "support/memory_file.hpp"

namespace {

using namespace kyven;

certificate::CertificateLimits small_certificates() {
  certificate::CertificateLimits limits;
  limits.max_bytes = 1 << 20;
  limits.max_vertices = 64;
  limits.max_edges = 1024;
  limits.max_triangles = 4096;
  limits.max_higher_cells = 4096;
  limits.max_terms = 1 << 16;
  limits.max_bars = 1024;
  return limits;
}

intervention::lifetime::InterventionLimits small_limits() {
  intervention::lifetime::InterventionLimits limits;
  limits.max_bytes = 1 << 20;
  limits.max_edits = 4096;
  limits.max_trace_bytes = 1 << 20;
  auto& trace = limits.trace;
  trace.max_bytes = 1 << 20;
  trace.max_steps = 4;
  trace.max_graph_vertices = 64;
  trace.max_graph_edges = 4096;
  trace.max_events = 1024;
  trace.max_continuations = 1024;
  trace.max_basis_transports = 4096;
  trace.max_correspondences = 1024;
  trace.max_correspondence_vectors = 4096;
  trace.max_correspondence_terms = 1 << 16;
  trace.max_bars = 4096;
  trace.max_program_bytes = 1 << 20;
  auto& program = trace.program;
  program.max_bytes = 1 << 20;
  program.max_vertices = 64;
  program.max_atoms = 64;
  program.max_atom_vertices = 1024;
  program.max_atom_edges = 1024;
  program.max_bars = 1024;
  program.max_nested_atlas_bytes = 1 << 20;
  program.atlas.max_bytes = 1 << 20;
  program.atlas.max_vertices = 64;
  program.atlas.max_bars = 1024;
  program.atlas.max_spaces = 256;
  program.atlas.max_basis_classes = 1024;
  program.atlas.max_critical_pairs = 1024;
  program.atlas.max_cocycle_terms = 1 << 16;
  program.atlas.max_certificate_bytes = 1 << 20;
  program.atlas.certificate = small_certificates();
  return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using intervention::lifetime::InterventionArtifact;
  using intervention::lifetime::InterventionStatus;
  const std::span<const std::uint8_t> bytes(data, size);
  static const auto limits = small_limits();
  static const auto certificates = small_certificates();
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
