/*
 * Keeps a cloud as one flat coordinate array that grows point by point, beside a compressed record
 * of the source line of each point. The first point added fixes the dimension; a later one of
 * another length drops the coordinates and leaves the count and the mismatch. Line lookups binary
 * search the recorded runs, so points have to be noted in ascending order.
 */
#include "distances/points.hpp"

#include <algorithm>
#include <functional>

namespace kyven::distances {

void PointSource::note(std::uint64_t point, std::uint64_t line) {
  if (!runs_.empty() && line - runs_.back().second == point - runs_.back().first) {
    return;
  }
  runs_.emplace_back(point, line);
}

void PointSource::append(const PointSource& other, std::uint64_t first) {
  for (const auto& [point, line] : other.runs_) {
    // Run starts are enough: the lines between them follow by counting.
    note(first + point, line);
  }
}

std::uint64_t PointSource::line(std::uint64_t point) const {
  // The last run that starts at or before the point.
  auto after = std::upper_bound(
      runs_.begin(), runs_.end(), point,
      [](std::uint64_t value, const auto& run) { return value < run.first; });
  if (after == runs_.begin()) {
    // No run starts at or before the point, so it has no line.
    return 0;
  }
  const auto& [start, line] = *(after - 1);
  return line + (point - start);
}

Points::Points(std::uint64_t count, std::span<const double> point) {
  coordinates_.reserve(count * point.size());
  for (std::uint64_t i = 0; i < count; ++i) {
    push_back(point);
  }
}

Points::Points(std::initializer_list<std::initializer_list<double>> points) {
  for (const auto& point : points) {
    push_back(point);
  }
}

Points Points::from_rows(const std::vector<Point>& rows) {
  Points points;
  for (const Point& row : rows) {
    points.push_back(row);
  }
  return points;
}

Points Points::from_coordinates(std::vector<double> coordinates, std::uint64_t count,
                                std::uint64_t dimension) {
  Points points;
  // Taken unchecked: operator[] relies on count * dimension values being there.
  points.coordinates_ = std::move(coordinates);
  points.count_ = count;
  points.dimension_ = dimension;
  return points;
}

void Points::push_back(std::span<const double> point) {
  if (count_ == 0) {
    dimension_ = point.size();
  }
  ++count_;
  // The count has already grown, so size() still includes points added after a mismatch.
  if (mismatch_) {
    return;
  }
  if (point.size() != dimension_) {
    // The cloud can no longer be read point by point: its coordinates go,
    // the mismatch stays.
    mismatch_ = std::pair{dimension_, static_cast<std::uint64_t>(point.size())};
    std::vector<double>().swap(coordinates_);
    return;
  }
  // The point may be one of this cloud's own, which growing would move.
  const std::size_t end = coordinates_.size();
  const double* stored = coordinates_.data();
  // std::less gives pointers into unrelated arrays a defined order, which the built-in < does not.
  if (std::less_equal<const double*>()(stored, point.data()) &&
      std::less<const double*>()(point.data(), stored + end)) {
    const std::size_t offset = static_cast<std::size_t>(point.data() - stored);
    coordinates_.resize(end + point.size());
    std::copy_n(coordinates_.data() + offset, point.size(), coordinates_.data() + end);
    return;
  }
  coordinates_.insert(coordinates_.end(), point.begin(), point.end());
}

}  // namespace kyven::distances
