#include <utility>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "program/update/copies.hpp"
#include "program/wire/model.hpp"

namespace kyven::program::wire {

namespace {

std::expected<CapturedAdvance, CapturedAdvanceError> advanced_copy(
    const PersistenceProgram& program, std::span<const distances::SparseDistanceMatrix> graphs,
    bool skip_correspondences) {
  // The move works on a copy, so that a capture refused (or stopped) after
  // a successful move still leaves the caller's program beside the artifact
  // that describes it.
  if (auto room = update::copies::check_program_copies(program, 1); !room) {
    return std::unexpected(CapturedAdvanceError(std::move(room.error())));
  }
  CapturedAdvance advanced{program, {}, {}};
  core::memory::make_room(advanced.updates, graphs.size(), "program update list");
  for (const distances::SparseDistanceMatrix& graph : graphs) {
    core::cancel::poll();
    auto update = advanced.program.advance_with(graph, skip_correspondences);
    if (!update) {
      return std::unexpected(CapturedAdvanceError(std::move(update.error())));
    }
    advanced.updates.push_back(std::move(*update));
  }
  auto artifact = ProgramArtifact::capture(advanced.program.graph, advanced.program);
  if (!artifact) {
    return std::unexpected(CapturedAdvanceError(std::move(artifact.error())));
  }
  advanced.artifact = std::move(*artifact);
  return advanced;
}

}  // namespace

std::expected<CapturedAdvance, CapturedAdvanceError> advance_captured(
    const PersistenceProgram& program, std::span<const distances::SparseDistanceMatrix> graphs,
    bool skip_correspondences) {
  // The steps between the move and the capture stop through the gate or a
  // poll; their stop is a library error like the move's own.
  try {
    return advanced_copy(program, graphs, skip_correspondences);
  } catch (core::stop::Stopped& stopped) {
    return std::unexpected(CapturedAdvanceError(std::move(stopped.error)));
  }
}

}  // namespace kyven::program::wire
