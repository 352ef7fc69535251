/*
 * Moves an index from graph to graph and pairs each new version with a proof. The overload without
 * a run builds one from the index's own parameters and forwards to the other. That one computes
 * the transition, picks a delta or a snapshot proof, and commits the version and sequence last.
 */
#include "index/stream/stream.hpp"

#include <limits>

#include "core/cancel.hpp"
#include "core/overloaded.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::index::stream {

Error proof_error(const proof::IndexProofError& error) {
  if (core::cancel::requested()) {
    return core::cancel::interrupted();
  }
  return error.to_error();
}

proof::ProofResult<std::vector<std::uint8_t>> IndexStreamProof::encode() const {
  return std::visit([](const auto& held) { return held.encode(); }, value);
}

Result<IndexStreamStep> IndexStream::apply_graph(pipeline::Run& run,
                                                 const distances::SparseDistanceMatrix& graph,
                                                 bool skip) {
  const PersistenceIndex current = index_;
  auto transition = current.transition_with(run, graph, skip);
  if (!transition) {
    return fail(std::move(transition.error()));
  }
  const PersistenceIndex& next = transition->index;
  IndexStreamProof proof;
  if (next.graph->n == current.graph->n && *next.envelope == *current.envelope) {
    auto delta = proof::IndexDeltaProof::between(current, next);
    if (!delta) {
      return fail(proof_error(delta.error()));
    }
    proof.value = std::move(*delta);
  } else {
    auto snapshot = proof::IndexSnapshotProof::from_index(next);
    if (!snapshot) {
      return fail(proof_error(snapshot.error()));
    }
    proof.value = std::move(*snapshot);
  }
  // Tested before index_ is assigned, so a stream at the largest 64-bit sequence fails with its
  // version intact instead of wrapping to 0.
  if (sequence_ == std::numeric_limits<std::uint64_t>::max()) {
    return fail(Error::invalid_input("index stream sequence overflow"));
  }
  // next refers into transition, so this copy has to come before the transition is moved into the
  // step.
  index_ = next;
  ++sequence_;
  return IndexStreamStep{std::move(*transition), std::move(proof), sequence_};
}

Result<IndexStreamStep> IndexStream::apply_graph(const distances::SparseDistanceMatrix& graph,
                                                 bool skip) {
  pipeline::Run run(index_.params);
  return apply_graph(run, graph, skip);
}

}  // namespace kyven::index::stream
