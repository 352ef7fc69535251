#include "proof.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "certificate/limits.hpp"
#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/records.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "pipeline/pipeline.hpp"
#include "relative_interface/model.hpp"

namespace kyven::bindings::proof {

namespace {

using common::arguments::Bound;
using common::arguments::Signature;
using common::config::display_err;
using common::config::to_err;
using common::records::Tuple;
using common::records::Value;
using relative_interface::RelativeInterfaceCertificate;

const Signature relative_signature("compile_relative_interface", {{"n"},
                                                                  {"triplets"},
                                                                  {"protected", "..."},
                                                                  {"max_dim", "1"},
                                                                  {"threshold", "None"},
                                                                  {"modulus", "2"}});

struct RelativeRequest {
  std::uint64_t n = 0;
  std::vector<distances::Triplet> triplets;
  std::vector<std::uint64_t> protected_vertices;
  std::uint64_t max_dim = 1;
  std::optional<double> threshold;
  std::uint32_t modulus = 2;
};

Outcome<Value> compile_relative(const RelativeRequest& request) {
  const core::model::RipsParameters parameters = relative_interface::graph_build_parameters(
      request.threshold, request.max_dim, request.modulus);
  const certificate::CertificateLimits limits = certificate::standard_limits;
  // A request the build refuses before reading edges builds no graph: n
  // alone could ask for gigabytes of rows.
  auto judged = RelativeInterfaceCertificate::check_build_request(
      request.n, parameters, request.protected_vertices, limits);
  auto graph = distances::SparseDistanceMatrix::from_admitted_triplets(
      judged.has_value(), request.n, request.triplets);
  if (!graph) {
    return std::unexpected(to_err(std::move(graph.error())));
  }
  if (!judged) {
    return std::unexpected(display_err(std::move(judged.error())));
  }
  pipeline::Run run(parameters);
  auto built =
      RelativeInterfaceCertificate::build(run, **graph, request.protected_vertices, limits);
  if (!built) {
    return std::unexpected(display_err(std::move(built.error())));
  }
  auto bytes = built->encode(limits);
  if (!bytes) {
    return std::unexpected(display_err(std::move(bytes.error())));
  }
  core::model::Diagram bars = std::move(built->bars);
  core::model::canonicalize(bars);
  return Tuple{{common::records::Bytes{std::move(*bytes)}, std::move(bars),
                Tuple{{built->input_cell_count, built->cancellation_count,
                       built->retained_cell_count}}}};
}

PyObject* relative_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(relative_signature, args, nargs, kwnames);
  RelativeRequest request;
  if (!bound || !bound->convert(0, request.n, request.triplets, request.protected_vertices,
                                request.max_dim, request.threshold, request.modulus)) {
    return nullptr;
  }
  return common::records::result_object(
      unlocked([&]() { return compile_relative(request); }));
}

}  // namespace

PyMethodDef compile_relative_interface = common::arguments::method<relative_body>(relative_signature);

}  // namespace kyven::bindings::proof
