/*
 * Advances copies of a program over a list of graphs in two ways. The batch form sends a single
 * copy through the graphs in order and replaces the program only once all have succeeded. The
 * branching form gives each graph its own copy of the same unchanged program, in a plain loop or
 * on a worker pool, and returns the results in graph order. Both check the room for their copies
 * first, and neither returns partial results on failure.
 */
#include <algorithm>
#include <optional>
#include <utility>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/pool.hpp"
#include "core/stop.hpp"
#include "program/update/copies.hpp"
#include "program/update/update.hpp"

namespace kyven::program {

namespace {

Result<std::vector<ProgramUpdate>> batch(PersistenceProgram& program,
                                         std::span<const distances::SparseDistanceMatrix> graphs,
                                         bool skip) {
  std::vector<ProgramUpdate> updates;
  if (graphs.empty()) {
    return updates;
  }
  if (auto room = update::copies::check_program_copies(program, 1); !room) {
    return fail(std::move(room.error()));
  }
  // All steps act on this copy. If the second of three graphs fails, the copy has moved one step,
  // the first update is dropped and program is still where it began.
  PersistenceProgram copy = program;
  for (const distances::SparseDistanceMatrix& graph : graphs) {
    core::cancel::poll();
    auto update = copy.advance_with(graph, skip);
    if (!update) {
      return fail(std::move(update.error()));
    }
    core::memory::make_room(updates, 1, "program update list");
    updates.push_back(std::move(*update));
  }
  // The only write to program, reached after every graph has succeeded.
  program = std::move(copy);
  return updates;
}

// One alternative: a copy of the program advanced to its graph.
Result<ProgramBranch> branch(const PersistenceProgram& program, std::uint64_t index,
                             const distances::SparseDistanceMatrix& graph, bool skip) {
  core::cancel::poll();
  ProgramBranch result;
  result.index = index;
  result.program = program;
  auto update = result.program.advance_with(graph, skip);
  if (!update) {
    return fail(std::move(update.error()));
  }
  result.update = std::move(*update);
  return result;
}

Result<std::vector<ProgramBranch>> branches(const PersistenceProgram& program,
                                            std::span<const distances::SparseDistanceMatrix> graphs,
                                            bool skip) {
  std::vector<ProgramBranch> results;
  if (graphs.empty()) {
    return results;
  }
  // Every branch is kept until the last one is done.
  if (auto room = update::copies::check_program_copies(program, graphs.size()); !room) {
    return fail(std::move(room.error()));
  }
  results.reserve(graphs.size());
  const std::uint64_t threads = program.params.threads;
  // One graph or one thread gains nothing from a pool. The loop stops at the first failure, which
  // is also the smallest failing index, so both paths report the same one.
  if (graphs.size() < 2 || threads < 2) {
    for (std::uint64_t i = 0; i < graphs.size(); ++i) {
      auto result = branch(program, i, graphs[i], skip);
      if (!result) {
        return fail(std::move(result.error()));
      }
      results.push_back(std::move(*result));
    }
    return results;
  }

  // The optional gives each slot an empty state before its task runs. The vector has its full size
  // from the start and each task writes only its own index, so the workers need no lock.
  std::vector<std::optional<Result<ProgramBranch>>> slots(graphs.size());
  {
    // No more workers than graphs: 3 graphs with 8 threads give 3. The enclosing braces end the
    // pool before the slots are read.
    auto pool = core::pool::WorkerPool::build(std::min<std::uint64_t>(graphs.size(), threads));
    if (!pool) {
      return fail(Error::invalid_input("cannot create branch workers: {}", pool.error().message()));
    }
    // Each alternative runs inside its own update's guard, so a slot holds
    // its outcome, a stop on request included; what escapes (no memory for a
    // copy) ends the whole call once the pool has stopped.
    pool->for_each_task(graphs.size(), [&](std::uint64_t i) {
      slots[i] = branch(program, i, graphs[i], skip);
    });
  }
  // The smallest failing index reports, whatever finished first.
  for (std::optional<Result<ProgramBranch>>& slot : slots) {
    // Dereferencing without a check relies on for_each_task having run every index.
    if (!*slot) {
      return fail(std::move(slot->error()));
    }
  }
  // A separate pass, so results are moved out only once every slot is known to hold a branch.
  for (std::optional<Result<ProgramBranch>>& slot : slots) {
    results.push_back(std::move(**slot));
  }
  return results;
}

}  // namespace

Result<std::vector<ProgramUpdate>> PersistenceProgram::advance_batch_with(
    std::span<const distances::SparseDistanceMatrix> graphs, bool skip_correspondences) {
  return core::stop::guard([&] { return batch(*this, graphs, skip_correspondences); });
}

Result<std::vector<ProgramBranch>> PersistenceProgram::branch_with(
    std::span<const distances::SparseDistanceMatrix> graphs, bool skip_correspondences) const {
  return core::stop::guard([&] { return branches(*this, graphs, skip_correspondences); });
}

}  // namespace kyven::program
