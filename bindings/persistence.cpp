/*
 * Turns Python calls on point clouds, condensed distance vectors and weighted graphs into
 * Vietoris-Rips runs, with one body template per kind of input. A body binds and converts its
 * arguments under the interpreter lock, then does the native work in a lambda passed to unlocked,
 * which reads the options, prepares the input and makes the pipeline run. The lambda gives back a
 * native value or a failure, from which object_or_raise makes the Python object or the exception.
 * Each body is filled in with a road and with a signature whose parameter positions must match the
 * ones the body converts.
 */
#include "persistence.hpp"

#include <optional>
#include <utility>

#include "classes/model.hpp"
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

// Shared by both condensed signatures. The two layouts agree up to three points and part at four:
// the third value is then d03 in `pdist` order but d21 in the lower triangle.
constexpr std::string_view condensed_documentation =
    "Reorder SciPy `pdist` data into the core lower-triangle layout.\n"
    "\n"
    "`pdist` emits the upper triangle row by row (d01, d02, ..., d12, ...).\n"
    "The constructor stores the lower triangle (d10, d20, d21, ...).\n"
    "The Python contract is the pdist layout.";

// The signatures are template arguments by reference, so they must be objects at namespace scope.
// They stand above the method definitions that read them because dynamic initialization within one
// source file follows the order of definition.
const Signature points_signature("rips_points", common::config::with_run_options({{"points"}}));
const Signature condensed_signature("rips_condensed",
                                    common::config::with_run_options({{"data"}}),
                                    condensed_documentation);
// Two parameters come before the run options here, so sparse_body converts its options from
// position 2, while the other bodies start at 1.
const Signature sparse_signature("rips_sparse",
                                 common::config::with_run_options({{"n"}, {"triplets"}}));

const Signature points_classes_signature("rips_points_classes",
                                         common::config::with_run_options({{"points"}}));
const Signature condensed_classes_signature("rips_condensed_classes",
                                            common::config::with_run_options({{"data"}}),
                                            condensed_documentation);
const Signature sparse_classes_signature(
    "rips_sparse_classes", common::config::with_run_options({{"n"}, {"triplets"}}));

// The two functions of each input kind share their parameters, conversions,
// order of checks and unlocked run; a road gives what differs: the library
// operation per kind of input and the shape of the result.

// The barcode alone, as a list of (dimension, birth, death).
struct Barcode {
  using Native = Diagram;

  static Result<Diagram> points(pipeline::Run& run, const distances::Points& points) {
    return pipeline::rips_persistence(run, points);
  }
  static Result<Diagram> dense(pipeline::Run& run, const distances::DistanceMatrix& matrix) {
    return pipeline::rips_persistence(run, matrix);
  }
  static Result<Diagram> graph(pipeline::Run& run, const distances::SparseDistanceMatrix& graph) {
    // A graph goes to solve_graph, while points and matrices go through the overloads of
    // rips_persistence.
    return pipeline::solve_graph(run, graph);
  }
  // The pipeline gives its bars in the canonical order.
  static Result<Diagram> shaped(Diagram bars) { return bars; }
  // Needs the interpreter lock, unlike shaped, which runs inside the unlocked part.
  static PyObject* to_python(Diagram bars) { return common::records::bar_list(bars); }
};

// The barcode with its H1 classes, as (bars, explained class records).
struct Explained {
  using Native = common::records::Value;

  static Result<classes::ExplainedDiagram> points(pipeline::Run& run,
                                                  const distances::Points& points) {
    return pipeline::rips_persistence_with_classes(run, points);
  }
  static Result<classes::ExplainedDiagram> dense(pipeline::Run& run,
                                                 const distances::DistanceMatrix& matrix) {
    return pipeline::rips_persistence_with_classes(run, matrix);
  }
  static Result<classes::ExplainedDiagram> graph(pipeline::Run& run,
                                                 const distances::SparseDistanceMatrix& graph) {
    return pipeline::rips_persistence_with_classes(run, graph);
  }
  // Making the records can fail, which is why shaped returns a Result in both roads even though
  // the barcode's version has no failure of its own.
  static Result<Native> shaped(classes::ExplainedDiagram explained) {
    return common::records::to_explained(std::move(explained));
  }
  static PyObject* to_python(Native record) {
    return common::records::to_python(std::move(record));
  }
};

// A library result in its Python-bound shape as the outcome of the unlocked
// part, or the error as a ValueError.
template <class Road, class T>
Outcome<typename Road::Native> reported(Result<T> result) {
  // Two failures are possible, that of the computation and that of the shaping, and both become
  // the same kind of outcome. This is called with the lock released, so nothing here may touch a
  // Python object.
  if (!result) {
    return std::unexpected(common::config::to_err(std::move(result.error())));
  }
  auto shaped = Road::shaped(std::move(*result));
  if (!shaped) {
    return std::unexpected(common::config::to_err(std::move(shaped.error())));
  }
  return std::move(*shaped);
}

// The result as its Python object; raises the failure otherwise. Runs with
// the interpreter lock held again.
template <class Road>
PyObject* object_or_raise(Outcome<typename Road::Native> outcome) {
  if (!outcome) {
    raise(outcome.error());
    return nullptr;
  }
  return Road::to_python(std::move(*outcome));
}

// Binds the cloud at position 0 and the run options from position 1. The options are checked
// before the pipeline sees the points, so refused options are reported ahead of anything the
// computation finds wrong with the cloud.
template <class Road, const Signature& signature>
PyObject* points_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Native = typename Road::Native;
  auto bound = Bound::bind(signature, args, nargs, kwnames);
  distances::Points points;
  RunOptions options;
  // The tests run left to right and stop at the first failure, so bound is dereferenced only when
  // binding succeeded. Returning null tells Python that an exception is already set.
  if (!bound || !bound->convert(0, points) || !bound->convert_fields(1, options)) {
    return nullptr;
  }
  return object_or_raise<Road>(unlocked([&]() -> Outcome<Native> {
    auto parameters = common::config::params(options);
    if (!parameters) {
      return std::unexpected(std::move(parameters.error()));
    }
    // The run lives inside the lambda, so it is also torn down before the lock is taken back.
    pipeline::Run run(*parameters);
    return reported<Road>(Road::points(run, points));
  }));
}

// Takes the vector at position 0 and judges it before the options: with both a malformed vector
// and a bad option, the caller sees the error about the vector.
template <class Road, const Signature& signature>
PyObject* condensed_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Native = typename Road::Native;
  auto bound = Bound::bind(signature, args, nargs, kwnames);
  std::vector<double> data;
  RunOptions options;
  if (!bound || !bound->convert(0, data) || !bound->convert_fields(1, options)) {
    return nullptr;
  }
  return object_or_raise<Road>(unlocked([&]() -> Outcome<Native> {
    // The vector is moved into the conversion, so data must not be read after this step.
    auto matrix = common::distance::condensed_matrix(std::move(data));
    if (!matrix) {
      return std::unexpected(common::config::to_err(std::move(matrix.error())));
    }
    auto parameters = common::config::params(options);
    if (!parameters) {
      return std::unexpected(std::move(parameters.error()));
    }
    pipeline::Run run(*parameters);
    return reported<Road>(Road::dense(run, *matrix));
  }));
}

// Takes the vertex count, the triplets and then the options, all converted before the lock is
// released.
template <class Road, const Signature& signature>
PyObject* sparse_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Native = typename Road::Native;
  auto bound = Bound::bind(signature, args, nargs, kwnames);
  std::uint64_t n = 0;
  std::vector<distances::Triplet> triplets;
  RunOptions options;
  if (!bound || !bound->convert(0, n, triplets) || !bound->convert_fields(2, options)) {
    return nullptr;
  }
  return object_or_raise<Road>(unlocked([&]() -> Outcome<Native> {
    // A large graph is built on the call's pool, so the options are read
    // first; a refused graph is still reported before refused options.
    auto parameters = common::config::params(options);
    // Holds a run exactly when the options were accepted. It is optional because the graph must be
    // built, and perhaps refused, even when there are no parameters to make a run from.
    std::optional<pipeline::Run> run;
    if (parameters) {
      run.emplace(*parameters);
    }
    // Without a run there is no pool to offer, and the builder gets a null pointer instead.
    auto graph = distances::SparseDistanceMatrix::from_triplets(
        n, triplets, run ? run->pool().try_get() : nullptr);
    if (!graph) {
      return std::unexpected(common::config::to_err(std::move(graph.error())));
    }
    // Past this check the run is known to exist, which makes the dereference in the final call
    // valid.
    if (!parameters) {
      return std::unexpected(std::move(parameters.error()));
    }
    return reported<Road>(Road::graph(*run, *graph));
  }));
}

}  // namespace

// Each definition names its signature twice, once for the body that binds with it and once for the
// method entry, and the two must be the same object.
PyMethodDef rips_points =
    common::arguments::method<points_body<Barcode, points_signature>>(points_signature);
PyMethodDef rips_condensed =
    common::arguments::method<condensed_body<Barcode, condensed_signature>>(condensed_signature);
PyMethodDef rips_sparse =
    common::arguments::method<sparse_body<Barcode, sparse_signature>>(sparse_signature);

PyMethodDef rips_points_classes =
    common::arguments::method<points_body<Explained, points_classes_signature>>(
        points_classes_signature);
PyMethodDef rips_condensed_classes =
    common::arguments::method<condensed_body<Explained, condensed_classes_signature>>(
        condensed_classes_signature);
PyMethodDef rips_sparse_classes =
    common::arguments::method<sparse_body<Explained, sparse_classes_signature>>(
        sparse_classes_signature);

}  // namespace kyven::bindings::persistence
