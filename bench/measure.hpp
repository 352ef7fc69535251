#pragma once

// What the benchmark programs measure besides wall time.

#include <sys/resource.h>

namespace kyven::bench {

// The process's peak resident memory so far, in MB.
inline double peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace kyven::bench
