#pragma once

#include <cstdint>

#include "atlas/trajectory/model.hpp"
#include "bytes/reader.hpp"

// The records of "KYVENTRC" that decode reads in turn.
namespace kyven::atlas::trajectory::decode {

// A graph record: n, m and m canonical edges; edge_total runs over every
// graph of the trajectory.
TrajectoryResult<distances::SparseDistanceMatrix> decode_graph(bytes::ByteReader& reader,
                                                               std::uint64_t max_vertices,
                                                               std::uint64_t max_edges,
                                                               std::uint64_t& edge_total);

// byte_count bytes decoded as a "KYVENATL" atlas under limits lowered to them.
TrajectoryResult<wire::AtlasArtifact> decode_nested_atlas(
    bytes::ByteReader& reader, std::uint64_t byte_count, std::uint64_t max_atlas_bytes,
    const wire::AtlasLimits& atlas_limits,
    const certificate::CertificateLimits& certificate_limits);

}  // namespace kyven::atlas::trajectory::decode
