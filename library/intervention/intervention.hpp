#pragma once

// Interventions: the cheapest edits of a graph that remove a chosen class.
//   intervention/cohomology/problem.hpp  the cohomology intervention: its
//                                        scenarios, candidates and limits,
//                                        the scenario of a graph at a scale
//                                        and the checks of a problem
//   intervention/cohomology/oracle.hpp   the survival oracle the monotone
//                                        search asks: one space per scenario,
//                                        the edited spaces and the
//                                        restriction back
//   intervention/cohomology/artifact/    the write-only "KYVENCI" artifact:
//                                        the search's answer with its
//                                        blockers, counters and ranks, built,
//                                        verified by searching again and
//                                        encoded
// Every refusal is InvalidInput; an interrupted call ends with
// core::cancel::interrupted().

#include "intervention/cohomology/artifact/model.hpp"
#include "intervention/cohomology/oracle.hpp"
#include "intervention/cohomology/problem.hpp"
