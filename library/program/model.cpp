/*
 * Maps a change reason to its fixed text through one switch, without state.
 */
#include "program/model.hpp"

namespace kyven::program {

std::string_view reason_text(AtomChangeReason reason) {
  switch (reason) {
    case AtomChangeReason::VertexSetChanged:
      return "vertex_set_changed";
    case AtomChangeReason::EdgeSetChanged:
      return "edge_set_changed";
    case AtomChangeReason::ThresholdCrossing:
      return "threshold_crossing";
    case AtomChangeReason::GuardFailed:
      return "guard_failed";
    case AtomChangeReason::AtomRebuilt:
      return "atom_rebuilt";
    case AtomChangeReason::ReductionSuffixRepaired:
      return "reduction_suffix_repaired";
    // Leaves the switch for the final return, which thereby also answers for values outside the
    // enumerators, and no path ends without a text.
    case AtomChangeReason::SeparatorContractChanged:
      break;
  }
  return "separator_contract_changed";
}

}  // namespace kyven::program
