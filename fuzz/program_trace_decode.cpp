// The "KYVENDLT" decoder on arbitrary bytes under small limits: never a
// crash, and a refusal always has a message. What it accepts is replayed; a
// replay that passes has one verified step per recorded step, each of the
// recorded mode and work.
#include <cstddef>
#include <cstdint>
#include <span>

#include "program/trace/model.hpp"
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

program::trace::TraceLimits small_limits() {
  program::trace::TraceLimits limits;
  limits.max_bytes = 1 << 20;
  limits.max_steps = 64;
  limits.max_graph_vertices = 64;
  limits.max_graph_edges = 4096;
  limits.max_events = 1024;
  limits.max_continuations = 1024;
  limits.max_basis_transports = 4096;
  limits.max_correspondences = 1024;
  limits.max_correspondence_vectors = 4096;
  limits.max_correspondence_terms = 1 << 16;
  limits.max_bars = 4096;
  limits.max_program_bytes = 1 << 20;
  auto& program = limits.program;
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
  const std::span<const std::uint8_t> bytes(data, size);
  static const auto limits = small_limits();
  static const auto certificates = small_certificates();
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
