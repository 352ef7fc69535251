#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/failure.hpp"
#include "core/model.hpp"
#include "core/pool.hpp"
#include "distances/sparse.hpp"
#include "pipeline/pipeline.hpp"

// Graphs given to the module as a vertex count and (i, j, d) triplets: one
// graph, and the batches of versions the program and index members and the
// trace and proof functions take. Nothing here touches a Python object.
namespace kyven::bindings::common::graphs {

using distances::SparseDistanceMatrix;

// A graph given to a call: n and its triplets.
struct GraphInput {
  std::uint64_t n = 0;
  std::vector<distances::Triplet> triplets;

  // The graph, built on the pool when there is one, when the call admits
  // n; else nothing is built by n (the triplets are checked all the same)
  // and the call gives its refusal or answer.
  Outcome<std::optional<SparseDistanceMatrix>> graph(bool admitted,
                                                     core::pool::WorkerPool* pool) const;
  // The same on a pool of its own, of the configuration's threads.
  Outcome<std::optional<SparseDistanceMatrix>> graph(
      bool admitted, const core::model::RipsParameters& configuration) const;
  // The same on the call's run, whose pool the compile then borrows.
  Outcome<std::optional<SparseDistanceMatrix>> graph(bool admitted, pipeline::Run& run) const;
  // The graph of a call that judges n no further than the builder does.
  Outcome<SparseDistanceMatrix> graph() const;
};

// Every triplet list of a batch, in order, as a graph on n vertices; the
// first refusal is the ValueError of its display text, and later lists are
// not read.
Outcome<std::vector<SparseDistanceMatrix>> update_graphs(
    std::uint64_t n, const std::vector<std::vector<distances::Triplet>>& batches);

}  // namespace kyven::bindings::common::graphs
