#pragma once

// Generated point clouds the benchmark programs share.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

#include "distances/point_cloud.hpp"

namespace kyven::bench {

// Points of the unit circle at uniform angles, each coordinate moved by
// normal noise.
inline distances::Points noisy_circle(std::uint64_t n, double noise, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> angle(0.0, 2 * std::numbers::pi);
  std::normal_distribution<double> jitter(0.0, noise);
  distances::Points points;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double a = angle(random);
    points.push_back({std::cos(a) + jitter(random), std::sin(a) + jitter(random)});
  }
  return points;
}

}  // namespace kyven::bench
