#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/model.hpp"

// The library runs inside the Python host, so no input may make it abort the
// process: an allocation whose size follows from the input is checked against
// the machine's memory before it is made.
namespace kyven::core::memory {

// Installed physical memory in bytes (read once).
std::uint64_t physical_bytes();

// What can be allocated now without swapping (the system's estimate), or the
// physical memory where the system gives none.
std::uint64_t available_bytes();

// InvalidInput "{what} needs {} bytes, more than the {} bytes of memory
// available" when count elements of element_bytes each cannot be had now.
Result<void> check_allocation(std::uint64_t count, std::uint64_t element_bytes,
                              std::string_view what);

}  // namespace kyven::core::memory
