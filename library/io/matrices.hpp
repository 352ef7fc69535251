#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "distances/dense.hpp"
#include "distances/sparse.hpp"
#include "io/scanner.hpp"
#include "core/model.hpp"

namespace kyven::io::matrices {

// Every number of a lower-triangular distance matrix file, in file order.
// Large windows are parsed on the call's pool, as for points.
Result<distances::DistanceMatrix> read_lower_distance_matrix(const std::string& path,
                                                             core::pool::CallPool& pool);
Result<distances::DistanceMatrix> read_lower_distance_matrix(const std::string& path,
                                                             std::uint64_t threads);

// A caller's refusal of a graph's vertex count, asked before anything is
// allocated per vertex: a few bytes of triplets can name a vertex count
// whose rows alone would take gigabytes.
using VertexCheck = std::function<Result<void>(std::uint64_t vertex_count)>;

// One "i j d" triplet per line; n is the largest vertex index + 1, which
// admit, when given, judges before the graph is built: a count it refuses
// gets the builder's refusals of the triplets, else admit's, and nothing
// allocated by n.
Result<distances::SparseDistanceMatrix> read_sparse_matrix(const std::string& path,
                                                           core::pool::CallPool& pool,
                                                           const VertexCheck& admit = {});
Result<distances::SparseDistanceMatrix> read_sparse_matrix(const std::string& path,
                                                           std::uint64_t threads,
                                                           const VertexCheck& admit = {});

// The numbers of one chunk of a lower-triangular file in order.
Result<std::vector<double>> parse_condensed_chunk(std::string_view name, std::string_view text,
                                                  std::uint64_t first_line);

struct CondensedSink {
  explicit CondensedSink(core::pool::CallPool& pool) : chunks(pool) {}

  Result<std::uint64_t> window(std::string_view name, std::uint64_t first_line,
                               std::string_view text);

  scanner::ChunkedList<double> values;
  scanner::ChunkPool chunks;
};

struct TripletChunk {
  std::uint64_t vertex_count = 0;  // largest index + 1
  std::vector<distances::Triplet> triplets;
};

// The triplets of one chunk of a triplet file in order.
Result<TripletChunk> parse_triplet_chunk(std::string_view name, std::string_view text,
                                         std::uint64_t first_line);

struct TripletSink {
  explicit TripletSink(core::pool::CallPool& pool) : chunks(pool) {}

  Result<std::uint64_t> window(std::string_view name, std::uint64_t first_line,
                               std::string_view text);

  scanner::ChunkedList<distances::Triplet> triplets;
  std::uint64_t vertex_count = 0;
  scanner::ChunkPool chunks;
};

}  // namespace kyven::io::matrices
