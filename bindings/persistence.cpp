#include "persistence.hpp"

#include <utility>

#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/distance.hpp"
#include "common/failure.hpp"
#include "common/records.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::bindings::persistence {

namespace {

using common::arguments::Bound;
using common::arguments::Signature;
using common::config::RunOptions;
using core::model::Diagram;

const Signature points_signature("rips_points", common::config::with_run_options({{"points"}}));

const Signature condensed_signature(
    "rips_condensed", common::config::with_run_options({{"data"}}),
    "Reorder SciPy `pdist` data into the core lower-triangle layout.\n"
    "\n"
    "`pdist` emits the upper triangle row by row (d01, d02, ..., d12, ...).\n"
    "The constructor stores the lower triangle (d10, d20, d21, ...).\n"
    "The Python contract is the pdist layout.");

const Signature sparse_signature("rips_sparse",
                                 common::config::with_run_options({{"n"}, {"triplets"}}));

// A library result as the outcome of the unlocked part: the bars, which the
// pipeline gives in the canonical order, or the error as a ValueError.
Outcome<Diagram> reported(Result<Diagram> diagram) {
  if (!diagram) {
    return std::unexpected(common::config::to_err(std::move(diagram.error())));
  }
  return std::move(*diagram);
}

// The bars in the canonical order, as the Python list; raises the failure
// otherwise. Runs with the interpreter lock held again.
PyObject* bars_or_raise(Outcome<Diagram> bars) {
  if (!bars) {
    raise(bars.error());
    return nullptr;
  }
  return common::records::bar_list(*bars);
}

PyObject* points_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(points_signature, args, nargs, kwnames);
  distances::Points points;
  RunOptions options;
  if (!bound || !bound->convert(0, points) || !bound->convert_fields(1, options)) {
    return nullptr;
  }
  return bars_or_raise(unlocked([&]() -> Outcome<Diagram> {
    auto parameters = common::config::params(options);
    if (!parameters) {
      return std::unexpected(std::move(parameters.error()));
    }
    return reported(pipeline::rips_persistence(points, *parameters));
  }));
}

PyObject* condensed_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(condensed_signature, args, nargs, kwnames);
  std::vector<double> data;
  RunOptions options;
  if (!bound || !bound->convert(0, data) || !bound->convert_fields(1, options)) {
    return nullptr;
  }
  return bars_or_raise(unlocked([&]() -> Outcome<Diagram> {
    auto lower = common::distance::pdist_to_lower(std::move(data));
    if (!lower) {
      return std::unexpected(common::config::to_err(std::move(lower.error())));
    }
    auto matrix = distances::DistanceMatrix::from_condensed(std::move(*lower));
    if (!matrix) {
      return std::unexpected(common::config::to_err(std::move(matrix.error())));
    }
    auto parameters = common::config::params(options);
    if (!parameters) {
      return std::unexpected(std::move(parameters.error()));
    }
    return reported(pipeline::rips_persistence(*matrix, *parameters));
  }));
}

PyObject* sparse_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(sparse_signature, args, nargs, kwnames);
  std::uint64_t n = 0;
  std::vector<distances::Triplet> triplets;
  RunOptions options;
  if (!bound || !bound->convert(0, n, triplets) || !bound->convert_fields(2, options)) {
    return nullptr;
  }
  return bars_or_raise(unlocked([&]() -> Outcome<Diagram> {
    auto graph = distances::SparseDistanceMatrix::from_triplets(n, triplets);
    if (!graph) {
      return std::unexpected(common::config::to_err(std::move(graph.error())));
    }
    auto parameters = common::config::params(options);
    if (!parameters) {
      return std::unexpected(std::move(parameters.error()));
    }
    return reported(pipeline::solve_graph(*graph, *parameters));
  }));
}

}  // namespace

PyMethodDef rips_points = common::arguments::method<points_body>(points_signature);
PyMethodDef rips_condensed = common::arguments::method<condensed_body>(condensed_signature);
PyMethodDef rips_sparse = common::arguments::method<sparse_body>(sparse_signature);

}  // namespace kyven::bindings::persistence
