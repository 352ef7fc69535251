/*
 * Turns a whole trace into one byte string and back. The encoder serializes the nested programs
 * first, since their lengths stand ahead of their bytes, then writes the header, the starting
 * graph, the initial program and the steps. The decoder walks the same order and carries one set
 * of totals through the steps, so those limits hold for the trace as a whole. Writer and reader
 * must change together: the fields carry no names, and two swapped counts would be read as each
 * other.
 */
#include <utility>
#include <vector>

#include "bytes/writer.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "program/trace/codec.hpp"
#include "program/trace/model.hpp"
#include "program/trace/records.hpp"

namespace kyven::program::trace {

namespace {

using codec::Sections;

void write_work(bytes::ByteWriter& writer, const ProgramWork& work) {
  writer.u64(work.edges_checked).u64(work.h0_edges_scanned).u64(work.guards_checked);
  writer.u64(work.atoms_touched).u64(work.atoms_reused).u64(work.atoms_repaired);
  writer.u64(work.atoms_rebuilt).u64(work.reduction_columns_reused);
  writer.u64(work.reduction_columns_reduced).u64(work.reduction_column_additions);
}

// The pointer list must keep the order of write_work; all ten counters are plain 64-bit values, so
// a swap would go unnoticed here.
ProgramWork read_work(Sections& in) {
  ProgramWork work;
  for (std::uint64_t* counter :
       {&work.edges_checked, &work.h0_edges_scanned, &work.guards_checked, &work.atoms_touched,
        &work.atoms_reused, &work.atoms_repaired, &work.atoms_rebuilt,
        &work.reduction_columns_reused, &work.reduction_columns_reduced,
        &work.reduction_column_additions}) {
    *counter = in.u64();
  }
  return work;
}

// Puts the mode, the counters and five counts, 121 bytes in all, ahead of the variable parts, so
// read_step can charge the totals before it reads any record. A null checkpoint is written as
// length 0.
void write_step(bytes::ByteWriter& writer, const ProgramTraceStep& step,
                const std::vector<std::uint8_t>* checkpoint) {
  writer.u8(static_cast<std::uint8_t>(step.mode));
  write_work(writer, step.work);
  writer.u64(step.events.size()).u64(step.continuations.size());
  writer.u64(step.correspondences.size()).u64(step.bars.size());
  writer.u64(checkpoint ? checkpoint->size() : 0);
  codec::write_graph(writer, step.graph);
  for (const ProgramEvent& event : step.events) {
    records::write_event(writer, event);
  }
  for (const ClassContinuation& continuation : step.continuations) {
    records::write_continuation(writer, continuation);
  }
  for (const classes::ClassCorrespondence& correspondence : step.correspondences) {
    records::write_correspondence(writer, correspondence);
  }
  for (const Bar& bar : step.bars) {
    records::write_bar(writer, bar);
  }
  if (checkpoint) {
    writer.raw(*checkpoint);
  }
}

ProgramTraceStep read_step(Sections& in, std::uint32_t modulus, const TraceLimits& limits,
                           const certificate::CertificateLimits& certificate_limits,
                           codec::Totals& totals) {
  ProgramTraceStep step;
  const std::uint8_t mode = in.u8();
  // Tested before the cast; Recompiled has to stay the highest mode number for this check to hold.
  if (mode > static_cast<std::uint8_t>(ProgramUpdateKind::Recompiled)) {
    in.fail("unknown update-mode tag {}", mode);
  }
  step.mode = static_cast<ProgramUpdateKind>(mode);
  step.work = read_work(in);
  const std::uint64_t events = in.u64();
  const std::uint64_t continuations = in.u64();
  const std::uint64_t correspondences = in.u64();
  const std::uint64_t bars = in.u64();
  const std::uint64_t checkpoint_bytes = in.u64();
  totals.events.add(in, events);
  totals.continuations.add(in, continuations);
  totals.correspondences.add(in, correspondences);
  totals.bars.add(in, bars);
  totals.program_bytes.add(in, checkpoint_bytes);
  // The graph comes before the events because their edge endpoints are checked against its vertex
  // count.
  step.graph = codec::read_graph(in, limits, totals);
  step.events = records::read_events(in, events, step.graph.n);
  step.continuations = records::read_continuations(in, continuations, modulus, totals);
  step.correspondences = records::read_correspondences(in, correspondences, modulus, totals);
  step.bars = records::read_bars(in, bars);
  if (checkpoint_bytes > 0) {
    step.checkpoint = codec::read_program(in, checkpoint_bytes, limits, certificate_limits);
  }
  // Length 0 means no checkpoint, so mode and length must agree: a reused step with length 0
  // passes, a repaired one with length 0 is refused.
  const bool reused = step.mode == ProgramUpdateKind::Reused;
  if (!reused && !step.checkpoint) {
    in.fail("a repaired or recompiled step has no checkpoint");
  }
  if (reused && step.checkpoint) {
    in.fail("a reused step contains a redundant checkpoint");
  }
  return step;
}

}  // namespace

TraceResult<std::vector<std::uint8_t>> ProgramTraceArtifact::encode(bytes::NoLimits) const {
  return core::stop::guard([&]() -> TraceResult<std::vector<std::uint8_t>> {
    auto initial_bytes = initial.encode();
    if (!initial_bytes) {
      return trace_failure(initial_bytes.error());
    }
    // One slot a step keeps the index shared with steps; a step without a checkpoint leaves its
    // slot empty.
    std::vector<std::vector<std::uint8_t>> checkpoints(steps.size());
    for (std::size_t k = 0; k < steps.size(); ++k) {
      core::cancel::poll();
      if (steps[k].checkpoint) {
        auto encoded = steps[k].checkpoint->encode();
        if (!encoded) {
          return trace_failure(encoded.error());
        }
        checkpoints[k] = std::move(*encoded);
      }
    }
    bytes::ByteWriter writer;
    writer.envelope(envelope).u64(steps.size()).u64(initial_bytes->size());
    codec::write_graph(writer, graph);
    writer.raw(*initial_bytes);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      core::cancel::poll();
      write_step(writer, steps[k], steps[k].checkpoint ? &checkpoints[k] : nullptr);
      // Swapping with a temporary releases the buffer, which clear() would keep, so copies already
      // written do not pile up beside the output.
      std::vector<std::uint8_t>().swap(checkpoints[k]);
    }
    return std::move(writer).take();
  });
}

TraceResult<ProgramTraceArtifact> ProgramTraceArtifact::decode(
    std::span<const std::uint8_t> bytes, const TraceLimits& limits,
    const certificate::CertificateLimits& certificate_limits) {
  return core::stop::guard([&] {
    return bytes::read_sections<ProgramTraceError>([&] {
      Sections in(bytes, codec::wording);
      in.check_size(limits.max_bytes);
      in.envelope(envelope);
      const std::uint64_t step_count = in.count("step count", limits.max_steps);
      // Bounded here because Totals takes the value as its start without comparing it. Under a
      // limit of 1000, an initial program of 400 bytes leaves 600 for all checkpoints together.
      const std::uint64_t program_bytes =
          in.count("initial program byte count", limits.max_program_bytes);
      codec::Totals totals(limits, program_bytes);
      ProgramTraceArtifact trace;
      trace.graph = codec::read_graph(in, limits, totals);
      trace.initial = codec::read_program(in, program_bytes, limits, certificate_limits);
      codec::require_records(in, step_count, codec::min_step_bytes, "trace step records");
      for (std::uint64_t k = 0; k < step_count; ++k) {
        core::cancel::poll();
        core::memory::make_room(trace.steps, 1, "program trace steps");
        // Steps are read under the initial program's modulus, so that program has to be decoded
        // first.
        trace.steps.push_back(
            read_step(in, trace.initial.modulus, limits, certificate_limits, totals));
      }
      in.finish();
      return trace;
    });
  });
}

}  // namespace kyven::program::trace
