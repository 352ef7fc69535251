#pragma once

#include <optional>

#include "collapse/model.hpp"
#include "collapse/preparation.hpp"
#include "distances/dense.hpp"
#include "distances/sparse.hpp"

// The serial schedule, the reference of every other: it walks the edges in
// edge order, removes each edge the domination test accepts when it is
// reached, and repeats passes until one removes nothing. A pass after the
// first tests only the edges a removal marked dirty, unless a marking gave up.
// It runs on the calling thread.
namespace kyven::collapse::execution {

Result<model::CollapsedRips> collapse_impl(const distances::SparseDistanceMatrix& graph,
                                           std::optional<double> threshold);
Result<model::CollapsedRips> collapse_impl(const distances::DistanceMatrix& matrix,
                                           std::optional<double> threshold);

// The serial schedule on an input already prepared.
Result<model::CollapsedRips> collapse_prepared(preparation::PreparedCollapse prepared);

}  // namespace kyven::collapse::execution
