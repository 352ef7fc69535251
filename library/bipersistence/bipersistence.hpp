#pragma once

// The H1 persistence module over Z/p of a degree-Rips bifiltration and the
// exact questions asked of it:
//   bipersistence/module.hpp    the module: one cohomology space per grade,
//                               one checked map per cover, the map between
//                               two comparable grades, rectangle ranks
//   bipersistence/queries.hpp   regions and the checks the queries share
//   bipersistence/linear.hpp    the Z/p terms and messages
//   bipersistence/atlas.hpp     class atlases and the affine solve
//   bipersistence/circular.hpp  circular coordinate families
//   bipersistence/report.hpp    the degree-Rips report, on the JSON writer
//   bipersistence/artifact/     the "KYVENBP" artifact of a module and its
//                               claims: model, build and record operations,
//                               replay verification, and in artifact/wire/
//                               its bytes and digest
// Refusals are InvalidInput; an interrupted call ends with
// core::cancel::interrupted().

#include "bipersistence/artifact/build.hpp"
#include "bipersistence/artifact/model.hpp"
#include "bipersistence/module.hpp"
#include "bipersistence/queries.hpp"
#include "bipersistence/report.hpp"
