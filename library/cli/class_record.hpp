#pragma once

#include <span>
#include <string>

#include "classes/model.hpp"
#include "cli/output.hpp"
#include "core/model.hpp"

// The publication of the class record document (classes/record.hpp) by the
// main command's --representatives.
namespace kyven::cli::class_record {

// Publishes the document of the spaces at path and says so on standard
// error ("H1 representatives: wrote {} classes to {}"); a failed publish
// leaves path as it was and prints nothing.
Result<void> write_representatives(const std::string& path,
                                   std::span<const classes::PersistentClassSpace> spaces,
                                   output::Sink& sink);

}  // namespace kyven::cli::class_record
