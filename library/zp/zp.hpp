#pragma once

// Exact linear algebra over Z/p, below every module that computes with
// coefficients (cohomology, classes, circular coordinates, the certificate
// families, zigzag and bipersistence modules, the engine's field table).
// Nothing here words a message: a function that can refuse returns nothing
// or a fault code, and each caller says what went wrong in its own terms.
//   zp/field.hpp       the supported-modulus rule, power and the single
//                      inverse, and Field: one inverse table built once, with
//                      the elimination factor of a pivot
//   zp/vector.hpp      Term (the stored sparse term, bytes::SparseTerm),
//                      SparseVector with add_scaled and scale, and monic,
//                      which makes a first coefficient 1
//   zp/basis.hpp       the reduced basis builder, rref, nullspace,
//                      coordinates in a reduced basis, the canonical check of
//                      a coordinate vector, the forward-only independent
//                      image with its combinations, and the image intersection
//   zp/linear_map.hpp  LinearMap (columns over Z/p), compose and rank
//   zp/columns.hpp     ColumnList: sparse columns stored end to end
//   zp/reduction.hpp   the recorded left-to-right column reduction R = D·V:
//                      the bit-tree working column, the accumulator, the
//                      reduction resumed after a checked prefix under a term
//                      limit, the faults it stops on, and the reduced
//                      echelon solve of a system's last column by its others
// No error type and no limits of its own: a reduction's term and work limits
// are its caller's.

#include "zp/basis.hpp"
#include "zp/columns.hpp"
#include "zp/field.hpp"
#include "zp/linear_map.hpp"
#include "zp/reduction.hpp"
#include "zp/vector.hpp"
