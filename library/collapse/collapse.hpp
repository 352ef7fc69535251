#pragma once

// The edge collapse: a graph shrunk by removing dominated edges, with the
// record that proves the diagram unchanged.
//   collapse/model.hpp        the result of one collapse: the reduced graph,
//                             the removal record and counters for progress
//   collapse/schedule.hpp     the one choice of a schedule from a run
//   collapse/preparation.hpp  the prepared edges, adjacency and the result's
//                             assembly every schedule shares
//   collapse/domination.hpp   the removal test with its proof, dirty marking
//   collapse/execution.hpp    the serial schedule
//   collapse/ordered.hpp      the ordered schedule
//   collapse/parallel.hpp     the rounds schedule
//   collapse/adaptive.hpp     the adaptive schedule with its work limit
//   collapse/batch.hpp        the parallel tests of the ordered and rounds
//                             schedules
//   collapse/wire/            the "KYVENCOL" artifact: model, ArtifactError
//                             and CollapseArtifactLimits in wire/model.hpp,
//                             encoder and decoder in wire/codec.cpp
//   collapse/verify/          the certificate verifier, sharing no code with
//                             the schedules; VerifyError in verify/model.hpp
//   collapse/portfolio/       several schedules compared as "KYVENPOR": model
//                             and limits in portfolio/model.hpp
// A schedule's refusals are InvalidInput.

#include "collapse/model.hpp"
#include "collapse/portfolio/model.hpp"
#include "collapse/portfolio/selection.hpp"
#include "collapse/preparation.hpp"
#include "collapse/schedule.hpp"
#include "collapse/verify/input.hpp"
#include "collapse/verify/model.hpp"
#include "collapse/wire/model.hpp"
