#pragma once

#include <cstdint>

#include "atlas/trajectory/model.hpp"
#include "atlas/trajectory/primitives.hpp"

// The records of "KYVENTRC" that decode reads in turn.
namespace kyven::atlas::trajectory::decode {

// A graph record: n, m and m canonical edges; edge_total runs over every
// graph of the trajectory.
distances::SparseDistanceMatrix decode_graph(primitives::Sections& in, std::uint64_t max_vertices,
                                             std::uint64_t max_edges, std::uint64_t& edge_total);

// byte_count bytes decoded as a "KYVENATL" atlas under limits lowered to them.
wire::AtlasArtifact decode_nested_atlas(primitives::Sections& in, std::uint64_t byte_count,
                                        const TrajectoryLimits& limits);

}  // namespace kyven::atlas::trajectory::decode
