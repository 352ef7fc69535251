// Atlases stopped on request and running out of memory.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

#include "atlas/fixtures.hpp"
#include "atlas/persistence.hpp"
#include "atlas/point.hpp"
#include "core/cancel.hpp"
#include "support/failing_allocation.hpp"

namespace {

using namespace kyven::atlas;
using namespace kyven::atlas::fixtures;
using kyven::distances::Point;
namespace cancel = kyven::core::cancel;

// The seed is fixed, so each call with the same n gives the same points of the unit square.
std::vector<Point> atlas_cloud(std::size_t n) {
  std::mt19937_64 random(11);
  std::vector<Point> cloud(n, Point(2));
  for (Point& point : cloud)
    for (double& x : point) x = std::uniform_real_distribution<double>(0.0, 1.0)(random);
  return cloud;
}

// How often work polls with a token that never stops it, then work stopped at
// its first, middle and last poll: each ends with the interruption.
template <class Work>
void expect_stops_at_every_poll(Work&& work) {
  std::uint64_t calls = 0;
  // The count is raised before the comparison, so it starts at 1 and the callback stays false
  // short of a 64-bit wrap; the run finishes and leaves its poll total in calls.
  cancel::Token never([&] { return ++calls == 0; }, std::chrono::nanoseconds(0));
  {
    cancel::Scope scope(&never);
    ASSERT_TRUE(work().has_value());
  }
  const std::uint64_t polls = calls;
  // With 4 polls the stops below fall at 1, 2 and 4; with 3, polls / 2 would be 1 again and the
  // middle stop would test nothing new.
  ASSERT_GT(polls, 3u);
  for (std::uint64_t stop_at : {std::uint64_t{1}, polls / 2, polls}) {
    // Counting starts over for each run. The work must poll as often as it did uninterrupted: with
    // fewer polls the stop at the last one would not fire.
    calls = 0;
    cancel::Token token([&] { return ++calls == stop_at; }, std::chrono::nanoseconds(0));
    cancel::Scope scope(&token);
    const auto stopped = work();
    ASSERT_FALSE(stopped.has_value()) << "stop at poll " << stop_at << " of " << polls;
    EXPECT_EQ(stopped.error().display(), "io error: operation interrupted");
  }
}

TEST(AtlasInterrupt, BuildStopsWithAndWithoutCollapse) {
  const std::vector<Point> cloud = atlas_cloud(60);
  auto graph = kyven::distances::PointCloudGraph::build(
      kyven::distances::Points::from_rows(cloud), {0.3, 1, kyven::distances::PointCloudStrategy::Auto});
  ASSERT_TRUE(graph.has_value());
  for (bool collapse : {false, true}) {
    RipsParameters parameters = atlas_parameters(0.3);
    parameters.collapse_edges = collapse;
    expect_stops_at_every_poll([&] { return PersistenceAtlas::build(graph->matrix, parameters); });
  }
}

TEST(AtlasInterrupt, PointUpdatesStopWhetherTheyReuseOrRecompile) {
  const std::vector<Point> cloud = atlas_cloud(60);
  auto atlas = PointPersistenceAtlas::build(cloud, atlas_parameters(0.3));
  ASSERT_TRUE(atlas.has_value());
  std::vector<Point> near = cloud;
  near[0][0] += 0.5 * atlas->coordinate_radius;
  std::vector<Point> far = cloud;
  far[0][0] += 0.05;
  // One atlas serves the measuring run and the three stopped ones, so an update must poll alike
  // each time it gets the same cloud.
  expect_stops_at_every_poll([&] { return atlas->update(near); });
  expect_stops_at_every_poll([&] { return atlas->update(far); });
}

TEST(AtlasMemory, EveryAllocationFailureLeavesBuildAsBadAlloc) {
  const auto graph = kyven::testing_support::graph_of(
      5, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.5}, {0, 2, 2.0}, {3, 4, 0.5}});
  // A run that throws out of build skips the assignment, so last holds the result of the last
  // build that returned.
  std::optional<kyven::Result<PersistenceAtlas>> last;
  const std::uint64_t allocations = kyven::testing_support::fail_each_allocation(
      [&] { last = PersistenceAtlas::build(graph, atlas_parameters(std::nullopt)); });
  EXPECT_GT(allocations, 10u);
  ASSERT_TRUE(last && last->has_value());
  // The square 0-1-2-3 closes at 1.5 and its diagonal fills it at 2, which gives one H1 space; the
  // pendant edge (3, 4) adds no cycle.
  EXPECT_EQ((*last)->explained.spaces.size(), 1u);
}

}  // namespace
