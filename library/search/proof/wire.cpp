/*
 * Writes a proof tree by recursion, each node before its children. Every list is preceded by its
 * length, so the bytes can be split again without separators.
 */
#include "search/proof/wire.hpp"

#include "core/overloaded.hpp"

namespace kyven::search::proof {

namespace {

void encode_selection(const Selection& selection, bytes::ByteWriter& out) {
  out.u64(selection.size());
  for (const Candidate candidate : selection) {
    out.u64(candidate);
  }
}

}  // namespace

void encode_root_blockers(std::span<const Selection> blockers, bytes::ByteWriter& out) {
  out.u64(blockers.size());
  for (const Selection& blocker : blockers) {
    encode_selection(blocker, out);
  }
}

void encode_proof(const ProofNode& node, bytes::ByteWriter& out) {
  // The tag comes from the position in the variant, so reordering the alternatives changes the
  // bytes of every tree. A Branch has index 4 and gets tag 5.
  out.u8(static_cast<std::uint8_t>(node.kind.index() + 1));
  std::visit(core::Overloaded{
                 [](const CostLeaf&) {},
                 [](const MaximalSurvivalLeaf&) {},
                 [](const SelectionLimitLeaf&) {},
                 [&](const BlockerLeaf& leaf) {
                   out.u8(static_cast<std::uint8_t>(leaf.kind + 1));
                   encode_root_blockers(leaf.blockers, out);
                 },
                 [&](const Branch& branch) {
                   encode_selection(branch.blocker, out);
                   // Written although a valid branch has as many children as blocker candidates;
                   // the encoder itself does not compare the two.
                   out.u64(branch.children.size());
                   for (const ProofNode& child : branch.children) {
                     encode_proof(child, out);
                   }
                 },
             },
             node.kind);
}

}  // namespace kyven::search::proof
