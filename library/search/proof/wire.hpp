#pragma once

#include <span>

#include "bytes/writer.hpp"
#include "search/proof/model.hpp"

// The wire form of proof trees, which the artifacts that carry them write:
// big-endian, counts and candidate indices as 8 bytes. There is no reader:
// trees leave the library only inside those artifacts.
namespace kyven::search::proof {

// The tree in preorder: a leaf is its tag (1 cost, 2 maximal survival, 3
// selection limit); a blocker leaf is tag 4, its kind + 1 and its family; a
// branch is tag 5, its blocker's size and candidates, its child count and
// its children.
void encode_proof(const ProofNode& node, bytes::ByteWriter& out);

// The blocker count, then per blocker its size and its candidates.
void encode_root_blockers(std::span<const Selection> blockers, bytes::ByteWriter& out);

}  // namespace kyven::search::proof
