#pragma once

#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "program/model.hpp"

// The copies updates, batches and forks make of graphs and whole programs,
// each passed through the memory gate first: a program holds its graph and
// every atom's certificate, region and classes, and a fork makes one copy
// per alternative.
namespace kyven::program::update::copies {

// The bytes a copy of the graph takes.
std::uint64_t graph_bytes(const distances::SparseDistanceMatrix& graph);

// The bytes a copy of the program takes, counted over its graph-sized and
// atom-sized lists (a close lower bound: small fixed parts are left out).
std::uint64_t program_bytes(const PersistenceProgram& program);

Result<distances::SparseDistanceMatrix> graph_copy(const distances::SparseDistanceMatrix& graph);

// `copies` more copies of the program, gated together.
Result<void> check_program_copies(const PersistenceProgram& program, std::uint64_t copies);

}  // namespace kyven::program::update::copies
