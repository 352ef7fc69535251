#pragma once

// Block factorization of sparse graphs:
//   factorization/compute.hpp        the barcode computed block by block
//   factorization/cuts.hpp           what removing each vertex leaves, for
//                                    every vertex in one pass
//   factorization/decomposition.hpp  the biconnected blocks at a threshold
//   factorization/program.hpp        the atoms of a persistence program
// Errors are those of the threshold rule and of the engine; no format or
// limits of its own.

#include "factorization/compute.hpp"
#include "factorization/cuts.hpp"
#include "factorization/decomposition.hpp"
