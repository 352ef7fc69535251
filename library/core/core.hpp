#pragma once

// The bottom of the library, which every module uses:
//   core/model.hpp       the library-wide error (Error, Result) and the family
//                        errors with their prefixes, bars, the diagram in
//                        canonical order and its bit comparison, critical
//                        pairs, the run configuration with the names users
//                        type for its values, and the threshold and collapse
//                        combination rules
//   core/float_text.hpp  the float text of messages, diagrams and reports
//   core/order.hpp       the total order of floats and bit equality
//   core/checked.hpp     count arithmetic that reports overflow
//   core/budget.hpp      the work a computation may do, against its limit
//   core/memory.hpp      the memory gate of input-sized allocations
//   core/guarded_map.hpp the hash map of maps that grow with the work
//   core/pool.hpp        the worker pool of one call
//   core/cancel.hpp      stopping a call on request; core/stop.hpp ends it
//                        from deep loops and turns it back into a Result
//   core/phase.hpp       where a run's time goes, for the benchmarks
//   core/tally.hpp       the pools, solves and collapses a call set going,
//                        for the tests
//   core/revision.hpp    the release and the source revision
//   core/overloaded.hpp  the cases of a visit over a variant
// No format and no limits of its own: each family brings its error tag and
// its limits.

#include "core/budget.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/float_text.hpp"
#include "core/guarded_map.hpp"
#include "core/memory.hpp"
#include "core/model.hpp"
#include "core/order.hpp"
#include "core/overloaded.hpp"
#include "core/phase.hpp"
#include "core/pool.hpp"
#include "core/revision.hpp"
#include "core/stop.hpp"
#include "core/tally.hpp"
