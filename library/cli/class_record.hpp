#pragma once

#include <span>
#include <string>

#include "classes/model.hpp"
#include "cli/output.hpp"
#include "core/model.hpp"

// The publication of the class record document (classes/record.hpp) by the
// main command's --representatives.
namespace kyven::cli::class_record {

// Stages the document of the spaces at path with the run's files (the
// sink's publish), to be said on standard error once published ("H1
// representatives: wrote {} classes to {}"); a failed publish leaves path as
// it was and prints nothing.
Result<void> write_representatives(const std::string& path,
                                   std::span<const classes::PersistentClassSpace> spaces,
                                   output::Sink& sink);

}  // namespace kyven::cli::class_record
