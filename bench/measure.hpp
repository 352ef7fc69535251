#pragma once

// What the benchmark programs measure besides wall time.

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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

struct Measure {
  double seconds;
  // The most the resident size grew during one run of the step.
  double peak;
};

// The median time of repeat runs of a step, each a step of its own.
inline Measure measure(int repeat, const std::function<void()>& step) {
  std::vector<double> times;
  double peak = 0.0;
  for (int k = 0; k < repeat; ++k) {
    const double before = start_step();
    const auto start = std::chrono::steady_clock::now();
    step();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peak = std::max(peak, step_peak_megabytes(before));
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], peak};
}

inline void show(const char* what, const Measure& m, const std::string& extra = {}) {
  std::printf("  %-16s %8.3f s  peak +%7.1f MB  %s\n", what, m.seconds, m.peak, extra.c_str());
  std::fflush(stdout);
}

// The value of a step that must succeed here.
template <class T, class E>
T value(std::expected<T, E> result, const char* what) {
  if (!result) {
    std::printf("%s: %s\n", what, result.error().display().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) {
    return std::move(*result);
  }
}

}  // namespace kyven::bench
