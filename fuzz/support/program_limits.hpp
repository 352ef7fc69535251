/*
 * Builds three nested limit records: the trace limits hold the program limits, whose atlas part
 * holds the certificate limits, so a change to an inner record reaches the ones around it. Nothing
 * is shared between calls; the decode targets keep the results in statics and also pass the
 * certificate limits as a separate argument.
 */
#pragma once

// Small limits for the program family's decoders (programs, their traces and
// the interventions that carry a trace), so that a fuzzed count meets a limit
// long before it meets the machine.
#include <cstdint>

#include "certificate/model.hpp"
#include "program/trace/model.hpp"
#include "program/wire/model.hpp"

namespace kyven::fuzz_support {

inline certificate::CertificateLimits small_certificate_limits() {
  certificate::CertificateLimits limits;
  limits.max_bytes = 1 << 20;
  limits.max_vertices = 64;
  // Binds before the vertex limit on dense graphs: 64 vertices allow 64 * 63 / 2 = 2016 edges, and
  // a complete graph fits only up to 45 vertices (990 edges).
  limits.max_edges = 1024;
  limits.max_triangles = 4096;
  limits.max_higher_cells = 4096;
  limits.max_terms = 1 << 16;
  limits.max_bars = 1024;
  return limits;
}

inline program::wire::ProgramLimits small_program_limits() {
  program::wire::ProgramLimits limits;
  limits.max_bytes = 1 << 20;
  limits.max_vertices = 64;
  limits.max_atoms = 64;
  limits.max_atom_vertices = 1024;
  limits.max_atom_edges = 1024;
  limits.max_bars = 1024;
  limits.max_nested_atlas_bytes = 1 << 20;
  limits.atlas.max_bytes = 1 << 20;
  limits.atlas.max_vertices = 64;
  limits.atlas.max_bars = 1024;
  limits.atlas.max_spaces = 256;
  limits.atlas.max_basis_classes = 1024;
  limits.atlas.max_critical_pairs = 1024;
  limits.atlas.max_cocycle_terms = 1 << 16;
  limits.atlas.max_certificate_bytes = 1 << 20;
  limits.atlas.certificate = small_certificate_limits();
  return limits;
}

// The step count is the caller's choice because replay repeats work per step: 64 for bare traces,
// 4 for traces inside interventions.
inline program::trace::TraceLimits small_trace_limits(std::uint64_t max_steps) {
  program::trace::TraceLimits limits;
  limits.max_bytes = 1 << 20;
  limits.max_steps = max_steps;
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
  limits.program = small_program_limits();
  return limits;
}

}  // namespace kyven::fuzz_support
