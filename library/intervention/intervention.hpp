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
//   intervention/lifetime/plan.hpp       the finite H1 lifetime intervention
//                                        of a program: the destroyer plan,
//                                        the edited graph, the continued
//                                        space's death and kill_h1_before
//   intervention/lifetime/artifact/      "KYVENINT": the plan with its one-step
//                                        program trace, encoded, decoded and
//                                        verified from the trace alone
//                                        ("intervention artifact: ")
// Every refusal is InvalidInput; an interrupted call ends with
// core::cancel::interrupted().

#include "intervention/cohomology/artifact/model.hpp"
#include "intervention/cohomology/oracle.hpp"
#include "intervention/cohomology/problem.hpp"
#include "intervention/lifetime/artifact/model.hpp"
#include "intervention/lifetime/model.hpp"
#include "intervention/lifetime/plan.hpp"
