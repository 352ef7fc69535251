#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bipersistence/artifact/model.hpp"
#include "bytes/model.hpp"

// "KYVENBP" version 1: big-endian fields in the order of the model (header,
// graph, threshold, modulus, grid, nodes, maps, then the four claim lists),
// and last the SHA-256 of the tag followed by every byte before it. The
// reader words its checks its own way.
namespace kyven::bipersistence::artifact::wire {

inline constexpr std::string_view digest_tag = "kyven-bipersistence-v1";

// Kinds on the wire: the kind's number plus one.
std::uint8_t kind_code(ExtensionKind kind);

// Every byte but the digest; the lists as the artifact holds them.
std::vector<std::uint8_t> encode_payload(const BipersistenceArtifact& artifact);

bytes::Digest compute_digest(const BipersistenceArtifact& artifact);
// "bipersistence artifact digest differs from its content" unless the
// stored digest is compute_digest.
Result<void> verify_digest(const BipersistenceArtifact& artifact);

// The structural reading of bytes: the layout and its counts against the
// limits, nothing replayed; the stored digest is kept, not checked.
Result<BipersistenceArtifact> read_structure(std::span<const std::uint8_t> bytes,
                                             const BipersistenceArtifactLimits& limits);

}  // namespace kyven::bipersistence::artifact::wire
