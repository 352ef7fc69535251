#pragma once

#include <cstdint>

#include "cli/args/enums.hpp"
#include "cli/output.hpp"
#include "core/model.hpp"

// The printed forms of a diagram on standard output.
namespace kyven::cli::diagram {

// Prints bars that are already in the canonical order. The interval form
// ("ripser") shows the dimensions 0 to min(n - 1, max_dim), each with its
// header even when it has no bars; the CSV form shows every bar. The text
// goes through one 65536-byte buffer; a failed write is Io with the system's
// text, and the lines before it stay written.
Result<void> print(output::Sink& sink, const core::model::Diagram& bars,
                   std::uint64_t vertex_count, std::uint64_t max_dim, args::DiagramFormat format);

}  // namespace kyven::cli::diagram
