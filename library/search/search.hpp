#pragma once

// The monotone search: the cheapest selection of candidates that makes an
// unwanted property disappear, given an oracle that says whether the
// property survives a selection and never brings it back when candidates are
// added. Generic over the oracle; each user brings its own.
//   search/model.hpp     candidates, selections, the oracle, the status with
//                        the one display of every search status, the result
//   search/helpers.hpp   costs, blocker bounds, the branch choice and the
//                        sorted-list steps, shared with the proof trees
//   search/minimize.hpp  the branch-and-bound driver
//   search/memo.hpp      the oracle's answers by selection, on the guarded
//                        map
//   search/packing.hpp   the greedy packing of blockers below a node, shared
//                        by the driver and the proof builder
//   search/proof/        the proof trees that certify an optimal or
//                        infeasible answer, their builder, verifier and
//                        wire form (search/proof/proof.hpp)
// Every refusal is InvalidInput; the oracle's errors pass through unchanged.

#include "search/helpers.hpp"
#include "search/minimize.hpp"
#include "search/model.hpp"
