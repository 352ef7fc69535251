#pragma once

// The H0/H1 reduction certificate of a thresholded graph.
//   certificate/model.hpp        the model (ReductionCertificate) with its
//                                build (with the engine cross-check),
//                                verification, "KYVENRED" encode and decode,
//                                region and repair
//   certificate/build.hpp        the vertex triples of a complex's triangles
//   certificate/error.hpp        the family's error ("reduction certificate: "),
//                                shared by the graded and explicit families
//   certificate/limits.hpp       the family's limits, shared likewise
//   certificate/column_list.hpp  the change columns
//   certificate/term_total.hpp   the running count of change terms against
//                                its limit
//   certificate/reduction/       the filtered complex, the recorded reduction
//                                with the family's messages, and repair and
//                                reindexing
//   certificate/verify.hpp       the checks against a graph
//   certificate/wire.hpp         the "KYVENRED" layout and its checks
//   certificate/region.hpp       the certified region, with the guards in
//                                certificate/verify/guards.hpp
//   certificate/verify/          the guard collection and minimization

#include "certificate/column_list.hpp"
#include "certificate/error.hpp"
#include "certificate/limits.hpp"
#include "certificate/model.hpp"
#include "certificate/reduction/columns.hpp"
#include "certificate/reduction/repair.hpp"
#include "certificate/region.hpp"
#include "certificate/term_total.hpp"
#include "certificate/verify.hpp"
#include "certificate/wire.hpp"
