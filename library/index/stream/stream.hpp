#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "index/model.hpp"
#include "index/proof/proof.hpp"

// One index carried through a sequence of graphs, with a proof per version:
// a delta while the vertex count and envelope hold, a fresh snapshot (the
// checkpoint) when they change.
namespace kyven::index::stream {

// A snapshot of the new version, or the delta from the previous one.
struct IndexStreamProof {
  std::variant<proof::IndexSnapshotProof, proof::IndexDeltaProof> value;

  // "KYVENIP" or "KYVENDP", version 4.
  proof::ProofResult<std::vector<std::uint8_t>> encode() const;
};

struct IndexStreamStep {
  IndexTransition transition;
  IndexStreamProof proof;
  // The stream's sequence after this step: 1 for the first.
  std::uint64_t sequence = 0;
};

// InvalidInput "index proof: {}"; a stopped call stays the interruption.
Error proof_error(const proof::IndexProofError& error);

class IndexStream {
 public:
  // A stream starts from a compiled index at sequence 0; one resumed
  // elsewhere may start further on.
  explicit IndexStream(PersistenceIndex index, std::uint64_t sequence = 0)
      : index_(std::move(index)), sequence_(sequence) {}

  const PersistenceIndex& index() const { return index_; }
  std::uint64_t sequence() const { return sequence_; }

  // The next version at graph and its proof; a failure leaves the stream's
  // version and sequence as they were. skip leaves the class
  // correspondences out.
  Result<IndexStreamStep> apply_graph(pipeline::Run& run,
                                      const distances::SparseDistanceMatrix& graph, bool skip);
  Result<IndexStreamStep> apply_graph(const distances::SparseDistanceMatrix& graph, bool skip);

 private:
  PersistenceIndex index_;
  std::uint64_t sequence_ = 0;
};

}  // namespace kyven::index::stream
