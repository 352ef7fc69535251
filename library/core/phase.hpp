#pragma once

#include <cstdint>
#include <string_view>

// Where a run's time goes, for the benchmarks: the steps of a run mark their
// phases, and a recorder installed on the calling thread hears of each one
// with its wall time and the CPU time of the whole process (all threads)
// spent meanwhile. Without a recorder a phase costs one thread-local read.
namespace kyven::core::phase {

class Recorder {
 public:
  virtual ~Recorder() = default;
  // A phase ended: its name, its dimension (0 where it has none), its wall
  // time and the process's CPU time over it, in seconds.
  virtual void record(std::string_view what, std::uint64_t dim, double wall, double cpu) = 0;
};

// Makes recorder the calling thread's recorder until the scope ends.
class Scope {
 public:
  explicit Scope(Recorder* recorder) noexcept;
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Recorder* previous_;
};

// One phase, from its construction to its destruction (or to stop()).
class Timer {
 public:
  Timer(std::string_view what, std::uint64_t dim = 0) noexcept;
  ~Timer() { stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void stop() noexcept;

 private:
  Recorder* recorder_;
  std::string_view what_;
  std::uint64_t dim_;
  double wall_ = 0.0;
  double cpu_ = 0.0;
};

}  // namespace kyven::core::phase
