/*
 * Replays artifact bytes handed over from Python and turns what the replay proves into Python
 * tuples. Each entry point binds and converts its single argument while holding the interpreter
 * lock, decodes and verifies inside unlocked, and gives the resulting Value or failure to
 * result_object. A failed decode or a failed verification leaves through display_err, so a record
 * exists only for bytes that passed both steps. intervention_record stands outside the anonymous
 * namespace because the header declares it; it also takes optional artifact bytes, which the check
 * here leaves out.
 */
#include "proof_checks.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "certificate/limits.hpp"
#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/records.hpp"
#include "bytes/model.hpp"
#include "intervention/lifetime/artifact/model.hpp"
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
const Signature intervention_signature("verify_intervention", {{"artifact"}});

// The counts are read from what verify returns, not from the decoded trace, so they describe steps
// that the replay has confirmed. The fourth item is what remains after the two counted kinds: five
// steps with two reused and one repaired give (5, 2, 1, 2). A step has one mode and raises at most
// one counter, so the unsigned subtraction cannot wrap.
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
  // The order of the test matters: convert may be called only on a binding that succeeded. A null
  // return tells Python that an exception is set.
  if (!bound || !bound->convert(0, bytes)) {
    return nullptr;
  }
  // The lambda runs without the interpreter lock, so it may touch only C++ data such as bytes;
  // result_object is entered after unlocked has returned.
  return common::records::result_object(unlocked([&]() { return verified_counts(bytes); }));
}

Outcome<Value> verified_intervention(const std::vector<std::uint8_t>& bytes) {
  namespace lifetime = ::kyven::intervention::lifetime;
  auto artifact = lifetime::InterventionArtifact::decode(
      bytes, lifetime::standard_intervention_limits, certificate::standard_limits);
  if (!artifact) {
    return std::unexpected(display_err(std::move(artifact.error())));
  }
  auto verified = lifetime::InterventionArtifact::verify(*artifact, certificate::standard_limits);
  if (!verified) {
    return std::unexpected(display_err(std::move(verified.error())));
  }
  // Every field comes from the verified result rather than from the decoded artifact. The artifact
  // slot stays empty, and so None, because the caller already holds those bytes.
  return intervention_record(verified->status, verified->space, verified->lower_bound,
                             verified->upper_bound, verified->edits, std::move(verified->diagram),
                             std::nullopt);
}

PyObject* intervention_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(intervention_signature, args, nargs, kwnames);
  std::vector<std::uint8_t> bytes;
  if (!bound || !bound->convert(0, bytes)) {
    return nullptr;
  }
  return common::records::result_object(unlocked([&]() { return verified_intervention(bytes); }));
}

}  // namespace

Value intervention_record(::kyven::intervention::lifetime::InterventionStatus status,
                          const classes::IntervalGroupId& space, double lower_bound,
                          std::optional<double> upper_bound,
                          const std::vector<::kyven::intervention::lifetime::EdgeWeightEdit>& edits,
                          std::optional<classes::ExplainedDiagram> diagram,
                          std::optional<std::vector<std::uint8_t>> artifact) {
  using ::kyven::intervention::lifetime::InterventionStatus;
  // The last branch takes every status other than the two named, so a new enumerator needs its own
  // branch here or it would be reported as budget_limited.
  const char* text = status == InterventionStatus::Optimal      ? "optimal"
                     : status == InterventionStatus::BoundedGap ? "bounded_gap"
                                                                : "budget_limited";
  common::records::List edit_values;
  for (const auto& edit : edits) {
    edit_values.push_back(Tuple{{Tuple{{edit.u, edit.v}}, edit.old_weight, edit.new_weight}});
  }
  // A missing optional becomes a default Value, which is None in Python; an upper bound of 0.0
  // therefore stays distinct from no bound.
  return Tuple{{std::string(text), bytes::to_hex(space), lower_bound,
                upper_bound ? Value(*upper_bound) : Value(), Value(std::move(edit_values)),
                diagram ? common::records::to_program_result(std::move(*diagram)) : Value(),
                artifact ? Value(common::records::Bytes{std::move(*artifact)}) : Value()}};
}

PyMethodDef verify_program_trace = common::arguments::method<trace_body>(trace_signature);

PyMethodDef verify_intervention =
    common::arguments::method<intervention_body>(intervention_signature);

}  // namespace kyven::bindings::proof_checks
