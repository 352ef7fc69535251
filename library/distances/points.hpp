#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kyven::distances {

// The coordinates of one point.
using Point = std::vector<double>;

// Where the points of a cloud were read from: the file, as messages show it,
// and the line of each point, so that a message can name a point the way its
// user finds it. Points are noted in order; a point on the line after the
// previous point's costs nothing, so a file without gaps keeps one entry.
class PointSource {
 public:
  PointSource() = default;
  explicit PointSource(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // Point `point`, the next after those noted so far, is on `line`.
  void note(std::uint64_t point, std::uint64_t line);
  // Notes the lines of other's points, its point 0 being point `first` here.
  void append(const PointSource& other, std::uint64_t first);

  // The line of a noted point.
  std::uint64_t line(std::uint64_t point) const;

 private:
  std::string name_;
  // (point, line) where a point is not on the line after its predecessor's.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs_;
};

// A point cloud: n points of one dimension, their coordinates in one array,
// point after point. A cloud put together from points of different lengths
// keeps the first length that differs from the first point's instead of the
// coordinates; validate_points reports it where a cloud's checks belong.
class Points {
 public:
  Points() = default;
  // count copies of one point.
  Points(std::uint64_t count, std::span<const double> point);
  // Points written out: Points{{0, 1}, {2, 3}}.
  Points(std::initializer_list<std::initializer_list<double>> points);

  static Points from_rows(const std::vector<Point>& rows);
  // count points of the given dimension, coordinates point after point.
  static Points from_coordinates(std::vector<double> coordinates, std::uint64_t count,
                                 std::uint64_t dimension);

  // The first point fixes the dimension.
  void push_back(std::span<const double> point);
  void push_back(std::initializer_list<double> point) {
    push_back(std::span<const double>(point.begin(), point.size()));
  }
  void clear() { *this = Points(); }

  std::uint64_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::uint64_t dimension() const { return dimension_; }

  // The coordinates of point i.
  const double* operator[](std::uint64_t i) const { return coordinates_.data() + i * dimension_; }
  double* operator[](std::uint64_t i) { return coordinates_.data() + i * dimension_; }
  std::span<const double> point(std::uint64_t i) const { return {(*this)[i], dimension_}; }

  std::span<const double> coordinates() const { return coordinates_; }
  std::span<double> coordinates() { return coordinates_; }

  // (the first point's length, the first other length), when there is one.
  const std::optional<std::pair<std::uint64_t, std::uint64_t>>& mismatch() const {
    return mismatch_;
  }

  // Where the points came from, for messages; none for points made in
  // memory. Not part of the cloud's value: equal points are equal wherever
  // they came from.
  const PointSource* source() const { return source_.get(); }
  void set_source(std::shared_ptr<const PointSource> source) { source_ = std::move(source); }

  friend bool operator==(const Points& a, const Points& b) {
    return a.coordinates_ == b.coordinates_ && a.count_ == b.count_ &&
           a.dimension_ == b.dimension_ && a.mismatch_ == b.mismatch_;
  }

 private:
  std::vector<double> coordinates_;
  std::uint64_t count_ = 0;
  std::uint64_t dimension_ = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> mismatch_;
  std::shared_ptr<const PointSource> source_;
};

}  // namespace kyven::distances
