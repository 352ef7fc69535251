#pragma once

#include <cstdint>
#include <string>

#include "certificate/column_list.hpp"
#include "certificate/error.hpp"
#include "certificate/limits.hpp"
#include "zp/reduction.hpp"

// The certificate families' view of the recorded column reduction over Z/p
// (zp::recorded_reduction): the same reduction with the families' messages.
namespace kyven::certificate::columns {

// (row, coefficient in 1 .. p-1).
using Entry = CertificateTerm;

// A list of boundary or reduced columns: D or R.
using SparseMatrix = ColumnList;

using zp::Reduction;

// The message of a reduction whose change terms pass their limit, from the
// running total and the limit: each certificate family words its own.
using TermLimitText = std::string (*)(std::uint64_t total, std::uint64_t limit);

std::string change_term_limit_text(std::uint64_t total, std::uint64_t limit);

// zp::recorded_reduction, its refusals worded for a retained prefix, the term
// limit by term_limit_text. Polls the call's cancellation per column; its
// stops, and those of the memory gate, are raised (core/stop.hpp) for the
// caller's guard, as are those of valid_reduction_prefix_len.
CertificateResult<Reduction> reduce_with_prefix(const SparseMatrix& columns,
                                                const ChangeColumns& prefix, std::uint32_t p,
                                                std::uint64_t max_terms,
                                                TermLimitText term_limit_text =
                                                    change_term_limit_text);

// zp::valid_prefix_length against the limits' term limit, its refusals
// worded for a repair.
CertificateResult<std::uint64_t> valid_reduction_prefix_len(const SparseMatrix& columns,
                                                            const ChangeColumns& candidates,
                                                            std::uint32_t p,
                                                            const CertificateLimits& limits);

}  // namespace kyven::certificate::columns
