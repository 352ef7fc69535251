#pragma once

// Fixed-scale cohomology over Z/p of the clique complex of a graph's active
// edges: the canonical space of one graph, and the restriction, the relation
// and the continuation between the spaces of two versions of a graph on the
// same vertices, each bound to its graphs by digests.
//   cohomology/api.hpp      the spaces and the maps between them, each map
//                           checking its spaces against their graphs first
//   cohomology/model.hpp    the values (spaces, subspaces, the maps between
//                           spaces) and CohomologyLimits
//   cohomology/complex.hpp  the clique complex of the active edges and the
//                           space computed from it
//   cohomology/graph.hpp    the active and the common active edges
//   cohomology/digest.hpp   the digests that bind a result to its graph
//   cohomology/maps.hpp     the steps the maps share
// Refusals are InvalidInput; there is no wire format (the circular artifact
// names spaces and classes by their identities).

#include "cohomology/api.hpp"
#include "cohomology/digest.hpp"
#include "cohomology/graph.hpp"
#include "cohomology/maps.hpp"
#include "cohomology/model.hpp"
