#pragma once

#include <vector>

#include "zp/columns.hpp"

namespace kyven::certificate {

// One term of a change column: a column position of the same boundary matrix
// and its coefficient in 1 .. p-1. The stored form of every reduction of the
// certificate families, and the wire's sparse-column term.
using CertificateTerm = zp::Term;

// Column j of a change of basis V as its terms. In canonical form it has at
// least one term, strictly increasing indices none beyond j, coefficients in
// 1 .. p-1 and the last term (j, 1), so V is unit upper triangular.
using ChangeColumn = std::vector<CertificateTerm>;

using zp::ColumnList;

// The change columns of one boundary matrix, one per column in filtration
// order.
using ChangeColumns = ColumnList;

}  // namespace kyven::certificate
