#pragma once

#include <algorithm>

#include "search/proof/proof.hpp"
#include "synthesis/instance.hpp"

// The proof trees of a synthesis answer: the monotone search's trees, with
// the five node kinds, the construction, the checks and the wire form, over
// the synthesis oracle, in this family's words and under its limits.
namespace kyven::synthesis {

using ProofNode = search::proof::ProofNode;
using ProofBuilder = search::proof::Builder;
using ProofVerifier = search::proof::Verifier;

inline constexpr search::proof::ProofTexts proof_texts{
    "synthesis proof node count overflows",
    "synthesis proof tree exceeds its node or depth limit",
    "synthesis proof topology count overflows",
    "synthesis proof topology checks exceed their limit",
    "synthesis proof term count overflows",
    "synthesis proof terms exceed their limit",
    "synthesis selected cost overflows",
    "synthesis blocker bound overflows",
    "synthesis proof cost bound overflows",
    "synthesis proof found a cheaper feasible action set",
    "synthesis proof found an unreported feasible action set",
    "synthesis cost leaf does not reach the incumbent",
    "synthesis maximal-survival leaf is feasible",
    "synthesis edit-limit leaf is invalid",
    "synthesis blocker leaf does not close its branch",
    "synthesis blocker family is not canonical and disjoint",
    "synthesis blocker complement does not survive",
    "synthesis branch child count differs from its blocker",
};

// The proof's limits from the record: its check limit is the search's oracle
// limit.
inline search::proof::ProofLimits proof_limits(const SynthesisLimits& limits) {
  return {std::min(limits.max_proof_nodes, proof_node_cap), limits.max_proof_depth,
          std::min(limits.max_terms, proof_term_cap), limits.max_oracle_calls};
}

}  // namespace kyven::synthesis
