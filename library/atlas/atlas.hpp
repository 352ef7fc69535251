#pragma once

// Persistence atlases: a graph compiled once, so that at new weights its H0/H1
// bars, class spaces and endpoint sensitivities are read off the atlas without
// a reduction, until a topology event ends it; and atlases of point clouds.
//   atlas/model.hpp        the model of the graph atlas and of its evaluation
//   atlas/persistence.hpp  building, assembling and evaluating an atlas
//   atlas/support.hpp      the steps they share: critical sources, the H0
//                          provenance, the graph digest, edge lookups
//   atlas/point.hpp        the atlas of a point cloud, with its radius
//   atlas/wire/            the "KYVENATL" atlas artifact (artifact.hpp with
//                          its envelope and limits, its checks in
//                          validation.hpp), the decoder's steps in codec.hpp,
//                          encode and decode in wire.cpp, and the atlas kept
//                          with its artifact between updates (compiled.hpp)
//   atlas/trajectory/      the "KYVENTRC" reader and replay (model.hpp with
//                          its envelope and limits, decode, primitives,
//                          verification)
// Refusals are InvalidInput of the library error, AtlasArtifactError behind
// "atlas artifact: " and TrajectoryError behind "trajectory artifact: "; no
// limits of its own besides the artifacts'.

#include "atlas/model.hpp"
#include "atlas/persistence.hpp"
#include "atlas/point.hpp"
#include "atlas/trajectory/model.hpp"
#include "atlas/wire/artifact.hpp"
#include "atlas/wire/compiled.hpp"
