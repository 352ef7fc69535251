#pragma once

// What the benchmark programs measure besides wall time.

#include <malloc.h>
#include <sys/resource.h>

#include <fstream>
#include <string>

namespace kyven::bench {

// The process's peak resident memory so far, in MB.
inline double peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A field of /proc/self/status ("VmRSS:", "VmHWM:") in MB.
inline double status_megabytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) {
      return std::stod(line.substr(field.size())) / 1024.0;
    }
  }
  return 0.0;
}

// Starts a step of its own within a process: memory freed by earlier steps
// goes back to the system and the resident peak is reset to the present
// size, which is returned (MB).
inline double start_step() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_megabytes("VmRSS:");
}

// How far the resident size rose above a step's start (MB).
inline double step_peak_megabytes(double start) { return status_megabytes("VmHWM:") - start; }

}  // namespace kyven::bench
