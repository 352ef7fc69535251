#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

// Which columns of a reduction cost the most, for the benchmarks: a watch
// installed on the calling thread hears, per dimension, of the most
// expensive columns of every reduction run under it. Without a watch a
// reduction reads one thread-local pointer per dimension and times nothing.
namespace kyven::engine::watch {

// What one column cost. A column that the parallel reduction takes up again
// (its pivot was taken by an earlier column) is one record per time.
struct ColumnFigures {
  std::uint64_t position = 0;
  double seconds = 0.0;
  // Reduced columns and apparent facets added to the column.
  std::uint64_t additions = 0;
  // Coboundaries enumerated for those additions.
  std::uint64_t rebuilt = 0;
  // Entries that entered the working coboundary, and those taken off it.
  std::uint64_t pushed = 0;
  std::uint64_t popped = 0;
  // Entries left on the working coboundary when the column ended.
  std::uint64_t final_size = 0;
  // Times the column turned into a window, and times its window widened.
  std::uint64_t narrowed = 0;
  std::uint64_t widened = 0;
};

// The `kept` most expensive columns offered, most expensive first.
class Top {
 public:
  static constexpr std::size_t kept = 5;

  void offer(const ColumnFigures& figures);
  const std::vector<ColumnFigures>& columns() const { return columns_; }
  bool empty() const { return columns_.empty(); }
  void clear() {
    columns_.clear();
    windows_ = 0;
    widenings_ = 0;
  }
  // Over every column offered, kept or not: the columns that turned into a
  // window, and their windows' widenings.
  std::uint64_t windows() const { return windows_; }
  std::uint64_t widenings() const { return widenings_; }
  // Adds other's columns and counts.
  void merge(const Top& other);

 private:
  void place(const ColumnFigures& figures);

  std::vector<ColumnFigures> columns_;
  std::uint64_t windows_ = 0;
  std::uint64_t widenings_ = 0;
};

class Watch {
 public:
  // Adds one worker's columns of dimension dim; any thread may call it.
  void merge(std::uint64_t dim, const Top& top);
  // Dimension -> its most expensive columns, over every reduction watched
  // (only dimensions that had columns).
  std::map<std::uint64_t, Top> columns() const;

 private:
  mutable std::mutex lock_;
  std::map<std::uint64_t, Top> columns_;
};

// Makes watch the calling thread's watch until the scope ends.
class Scope {
 public:
  explicit Scope(Watch* watch) noexcept;
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Watch* previous_;
};

// The calling thread's watch; none when no benchmark asked.
Watch* current() noexcept;

}  // namespace kyven::engine::watch
