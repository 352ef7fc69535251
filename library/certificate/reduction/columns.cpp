/*
 * Runs the shared Z/p column reduction for the certificate families and puts its faults into their
 * words. Both entry points forward to a zp routine, return its value on success and send a fault
 * through one common table of messages. They differ in the text for a bad coefficient, and only
 * the reduction lets its caller choose the text for the term limit.
 */
#include "certificate/reduction/columns.hpp"

#include <utility>

namespace kyven::certificate::columns {

namespace {

using Kind = zp::ReductionFault::Kind;

// Calls term_limit_text for the TermLimit fault alone, the one case that reads the fault's total
// and limit.
CertificateError worded(const zp::ReductionFault& fault, TermLimitText term_limit_text,
                        std::string_view invalid_coefficient) {
  switch (fault.kind) {
    case Kind::PrefixTooLong:
      return CertificateError{"reduction prefix is longer than the boundary matrix"};
    case Kind::PrefixCoefficient:
      return CertificateError{std::string(invalid_coefficient)};
    case Kind::PrefixNotUnitTriangular:
      return CertificateError{"retained reduction prefix is not unit triangular"};
    case Kind::PrefixDuplicatePivot:
      return CertificateError{"retained reduction prefix has duplicate pivots"};
    case Kind::TermCountOverflow:
      return CertificateError{"change-of-basis term count overflows usize"};
    case Kind::TermLimit:
      return CertificateError{term_limit_text(fault.total, fault.limit)};
    case Kind::AdditionCountOverflow:
      return CertificateError{"column addition count overflows usize"};
    case Kind::ReducedEntryLimit:
    case Kind::WorkLimit:
      // Bounds these certificates never set.
      break;
  }
  // Reaching this is undefined behaviour, so a bound on reduced entries or work may be set below
  // only once its case above returns a message.
  std::unreachable();
}

}  // namespace

// A total of 201 against a limit of 200 gives "201 change-of-basis terms exceed the limit 200".
// The signature has to match TermLimitText, as this is the default argument of reduce_with_prefix.
std::string change_term_limit_text(std::uint64_t total, std::uint64_t limit) {
  return fmt::format("{} change-of-basis terms exceed the limit {}", total, limit);
}

CertificateResult<Reduction> reduce_with_prefix(const SparseMatrix& columns,
                                                const ChangeColumns& prefix, std::uint32_t p,
                                                std::uint64_t max_terms,
                                                TermLimitText term_limit_text) {
  // Every certificate entry that reduces guards its stops (core/stop.hpp).
  zp::ReductionBounds bounds;
  bounds.poll = true;
  auto reduction = zp::recorded_reduction(columns, prefix, p, max_terms, bounds);
  if (!reduction) {
    return std::unexpected(worded(reduction.error(), term_limit_text,
                                  "retained reduction prefix has an invalid coefficient"));
  }
  // Moves the reduction out of the local result, which spares a copy of its column lists.
  return std::move(*reduction);
}

// The length counts leading candidates: 3 out of 5 means that columns 0 to 2 can be kept. A short
// length is still a success; only a fault becomes an error.
CertificateResult<std::uint64_t> valid_reduction_prefix_len(const SparseMatrix& columns,
                                                            const ChangeColumns& candidates,
                                                            std::uint32_t p,
                                                            const CertificateLimits& limits) {
  auto length = zp::valid_prefix_length(columns, candidates, p, limits.max_terms);
  if (!length) {
    return std::unexpected(worded(length.error(), change_term_limit_text,
                                  "reduction repair found an invalid coefficient"));
  }
  return *length;
}

}  // namespace kyven::certificate::columns
