#include "coverage.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/records.hpp"
#include "coverage/algebra.hpp"

namespace kyven::bindings::coverage {

namespace {

using common::arguments::Bound;
using common::arguments::Signature;
using common::records::List;
using common::records::Tuple;
using common::records::Value;

const Signature check_signature("check_relative_coverage", {{"n"},
                                                            {"triplets"},
                                                            {"active"},
                                                            {"fence"},
                                                            {"broadcast_radius"},
                                                            {"sensing_radius"},
                                                            {"modulus", "2"}});

// The fixed limits of every coverage call.
const ::kyven::coverage::CoverageLimits coverage_call_limits{};

struct CheckRequest {
  std::uint64_t n = 0;
  std::vector<distances::Triplet> triplets;
  std::vector<std::uint64_t> active;
  std::vector<std::uint64_t> fence;
  double broadcast_radius = 0.0;
  double sensing_radius = 0.0;
  std::uint32_t modulus = 2;
};

// (covered, witness, active edges, active triangles).
Value check_record(const ::kyven::coverage::PlanarCoverageResult& result) {
  List witness;
  witness.reserve(result.witness.size());
  for (const auto& term : result.witness) {
    witness.emplace_back(Tuple{{term.a, term.b, term.c, std::uint64_t{term.coefficient}}});
  }
  return Tuple{{result.covered, std::move(witness), result.active_edge_count,
                result.triangle_count}};
}

PyObject* check_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(check_signature, args, nargs, kwnames);
  CheckRequest request;
  if (!bound || !bound->convert(0, request.n, request.triplets, request.active, request.fence,
                                request.broadcast_radius, request.sensing_radius,
                                request.modulus)) {
    return nullptr;
  }
  return common::records::result_object(unlocked([&]() -> Outcome<Value> {
    auto checked = ::kyven::coverage::algebra::check_relative_coverage(
        request.n, request.triplets, request.active, std::move(request.fence),
        request.broadcast_radius, request.sensing_radius, request.modulus, coverage_call_limits);
    if (!checked) {
      return std::unexpected(common::config::to_err(std::move(checked.error())));
    }
    return check_record(*checked);
  }));
}

}  // namespace

PyMethodDef check_relative_coverage = common::arguments::method<check_body>(check_signature);

}  // namespace kyven::bindings::coverage
