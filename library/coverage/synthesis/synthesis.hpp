#pragma once

// Fault-tolerant coverage synthesis.
//   coverage/synthesis/model.hpp  the status, the evaluation summaries and
//                                 the checked record with its build,
//                                 verification and byte form
// build.cpp searches and proves, verify.cpp checks a record again, wire.cpp
// writes "DURIZERI" (a separate checker reads it; there is no reader here).

#include "coverage/synthesis/model.hpp"
