#include "support/failing_allocation.hpp"

#include <cstdlib>

namespace {

// Allocations the calling thread still makes before one fails; negative when
// none is to fail.
thread_local std::int64_t passes_left = -1;
thread_local bool failed_here = false;

void* allocate(std::size_t bytes) {
  if (passes_left == 0) {
    passes_left = -1;
    failed_here = true;
    throw std::bad_alloc();
  }
  if (passes_left > 0) {
    --passes_left;
  }
  if (void* storage = std::malloc(bytes == 0 ? 1 : bytes)) {
    return storage;
  }
  throw std::bad_alloc();
}

// The nothrow forms are asked by code that has a way on without the storage
// (a sort that works in place instead), so they never fail on demand.
void* allocate_or_null(std::size_t bytes) noexcept { return std::malloc(bytes == 0 ? 1 : bytes); }

}  // namespace

namespace kyven::testing_support {

FailingAllocation::FailingAllocation(std::uint64_t passed) {
  failed_here = false;
  passes_left = static_cast<std::int64_t>(passed);
}

FailingAllocation::~FailingAllocation() { passes_left = -1; }

bool FailingAllocation::failed() const { return failed_here; }

}  // namespace kyven::testing_support

// Every form that takes storage from, or gives it back to, the allocator
// above; the aligned forms keep the runtime's own pair.
void* operator new(std::size_t bytes) { return allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocate_or_null(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocate_or_null(bytes);
}
void operator delete(void* storage) noexcept { std::free(storage); }
void operator delete[](void* storage) noexcept { std::free(storage); }
void operator delete(void* storage, std::size_t) noexcept { std::free(storage); }
void operator delete[](void* storage, std::size_t) noexcept { std::free(storage); }
void operator delete(void* storage, const std::nothrow_t&) noexcept { std::free(storage); }
void operator delete[](void* storage, const std::nothrow_t&) noexcept { std::free(storage); }
