#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "bytes/model.hpp"
#include "distances/sparse.hpp"

namespace kyven::collapse::wire::primitives {

// (u, v, value) with u < v.
using Edge = distances::Triplet;

inline constexpr std::string_view graph_tag = "kyven-collapse-graph-v1";

// The tagged SHA-256 of a vertex count and an edge list in list order: the
// count, the number of edges, then u, v and the value's bit pattern of each.
bytes::Digest graph_digest(std::uint64_t vertex_count, std::span<const Edge> edges);

}  // namespace kyven::collapse::wire::primitives
