#include "proof_checks.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "certificate/limits.hpp"
#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/records.hpp"
#include "program/trace/model.hpp"

namespace kyven::bindings::proof_checks {

namespace {

using common::arguments::Bound;
using common::arguments::Signature;
using common::config::display_err;
using common::records::Tuple;
using common::records::Value;
using ::kyven::program::ProgramUpdateKind;
using ::kyven::program::trace::ProgramTraceArtifact;

const Signature trace_signature("verify_program_trace", {{"artifact"}});

Outcome<Value> verified_counts(const std::vector<std::uint8_t>& bytes) {
  auto trace = ProgramTraceArtifact::decode(bytes, ::kyven::program::trace::standard_trace_limits,
                                            certificate::standard_limits);
  if (!trace) {
    return std::unexpected(display_err(std::move(trace.error())));
  }
  auto verified = trace->verify(certificate::standard_limits);
  if (!verified) {
    return std::unexpected(display_err(std::move(verified.error())));
  }
  std::uint64_t reused = 0;
  std::uint64_t repaired = 0;
  for (const auto& step : verified->steps) {
    reused += step.mode == ProgramUpdateKind::Reused ? 1 : 0;
    repaired += step.mode == ProgramUpdateKind::Repaired ? 1 : 0;
  }
  const std::uint64_t steps = verified->steps.size();
  return Tuple{{steps, reused, repaired, steps - reused - repaired}};
}

PyObject* trace_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(trace_signature, args, nargs, kwnames);
  std::vector<std::uint8_t> bytes;
  if (!bound || !bound->convert(0, bytes)) {
    return nullptr;
  }
  return common::records::result_object(unlocked([&]() { return verified_counts(bytes); }));
}

}  // namespace

PyMethodDef verify_program_trace = common::arguments::method<trace_body>(trace_signature);

}  // namespace kyven::bindings::proof_checks
