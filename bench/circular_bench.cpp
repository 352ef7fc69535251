// Wall time, conjugate-gradient steps and peak memory of circular
// coordinates with their "KYVENCC" artifacts, one thread:
//
//   o3_1024  the longest H1 class over Z/47 of o3_1024.pts from explained
//            persistence at 1.8 (the explained run timed apart);
//   torus    4000 points of a noisy flat torus in R^4 within a scale inside
//            its two long H1 bars, the class of the edges that cross one
//            meridian, and its continuation to a jittered copy;
//   circle   1000 points of a noisy unit circle in the plane (noise 0.1)
//            explained at 1.0 over Z/47, the coordinate of its longest class
//            as the class functions make it (provenance checked first), on a
//            pool of --threads threads.
//
//   bench_circular_bench [--only NAME] [--scale S] [--points N] [--threads T]
//
// Peak memory is the process's high-water mark, so run one workload per
// process (--only) for a figure that belongs to it alone.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "circular/api.hpp"
#include "circular/artifact/model.hpp"
#include "circular/workflow.hpp"
#include "classes/persistence.hpp"
#include "cohomology/api.hpp"
#include "distances/point_cloud.hpp"
#include "io/points.hpp"
#include "measure.hpp"
#include "point_clouds.hpp"

namespace {

using namespace kyven;

using bench::peak_megabytes;
using circular::artifact::CircularCoordinateArtifact;
using circular::model::CircularCoordinate;
using circular::model::CircularCoordinateOptions;
using distances::SparseDistanceMatrix;

class Clock {
 public:
  double lap() {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - start_).count();
    start_ = now;
    return seconds;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

void stage(const char* what, double seconds, const std::string& detail) {
  std::printf("  %-12s %8.3f s  peak %8.1f MB  %s\n", what, seconds, peak_megabytes(), detail.c_str());
  std::fflush(stdout);
}

std::string coordinate_detail(const CircularCoordinate& c) {
  char text[200];
  std::snprintf(text, sizeof text, "multiplier %u  period %lu  iterations %lu  relative residual %.3g  energy %.6g",
                c.multiplier, static_cast<unsigned long>(c.period), static_cast<unsigned long>(c.iterations),
                c.relative_residual, c.energy);
  return text;
}

std::string graph_detail(const SparseDistanceMatrix& graph, double scale) {
  std::uint64_t active = 0;
  graph.for_each_triplet([&](const distances::Triplet& t) {
    active += t.d <= scale;
    return true;
  });
  return std::to_string(graph.n) + " vertices, " + std::to_string(active) + " active edges";
}

// Builds and encodes the run's one-state or two-state artifact.
bool encoded_stage(const char* what, const circular::workflow::CircularRun& run) {
  Clock clock;
  auto encoded = run.encode();
  if (!encoded) {
    std::printf("  %s\n", encoded.error().display().c_str());
    return false;
  }
  stage(what, clock.lap(), std::to_string(encoded->bytes.size()) + " bytes");
  return true;
}

// The coordinate and its artifact as every front end makes them, through a
// circular run (which binds the artifact to the space the coordinate was
// computed in).
std::optional<circular::workflow::CircularRun> coordinate_and_artifact(
    const SparseDistanceMatrix& graph, const circular::model::Cocycle& cocycle,
    const CircularCoordinateOptions& options) {
  Clock clock;
  auto run = circular::workflow::CircularRun::of_cocycle(graph, cocycle, options);
  if (!run) {
    std::printf("  %s\n", run.error().display().c_str());
    return std::nullopt;
  }
  stage("coordinate", clock.lap(), coordinate_detail(run->coordinate()));
  if (!encoded_stage("artifact", *run)) return std::nullopt;
  return std::move(*run);
}

// The first class of the longest-lived H1 space of the graph explained at
// the threshold over Z/47; the explanation is a stage of its own.
std::optional<classes::PersistentClass> longest_class(const SparseDistanceMatrix& graph, double threshold) {
  Clock clock;
  core::model::RipsParameters parameters;
  parameters.threshold = threshold;
  parameters.modulus = 47;
  auto explained = classes::persistence::rips_persistence_with_classes_sparse(graph, parameters);
  if (!explained) return std::printf("  %s\n", explained.error().display().c_str()), std::nullopt;
  const auto longest = std::max_element(explained->spaces.begin(), explained->spaces.end(), [](const auto& a, const auto& b) {
    return a.bar.death - a.bar.birth < b.bar.death - b.bar.birth;
  });
  if (longest == explained->spaces.end()) return std::printf("  no H1 class\n"), std::nullopt;
  const auto& cocycle = longest->classes.front().cocycle;
  stage("explained", clock.lap(),
        "longest bar [" + std::to_string(longest->bar.birth) + ", " + std::to_string(longest->bar.death) +
            "), cocycle of " + std::to_string(cocycle.terms.size()) + " terms at " + std::to_string(cocycle.scale) +
            "; " + graph_detail(graph, cocycle.scale));
  return longest->classes.front();
}

int o3(const CircularCoordinateOptions& options) {
  const double scale = 1.8;
  std::printf("o3_1024 at %g over Z/47\n", scale);
  auto points = io::points::read_point_cloud(std::string(KYVEN_DATA_DIR) + "/o3_1024.pts", 1);
  if (!points) return std::printf("  %s\n", points.error().display().c_str()), 1;
  auto graph = distances::PointCloudGraph::build(*points, {scale, 1, distances::PointCloudStrategy::Auto});
  if (!graph) return std::printf("  %s\n", graph.error().display().c_str()), 1;
  const auto persistent = longest_class(graph->matrix, scale);
  if (!persistent) return 1;
  const auto& cocycle = persistent->cocycle;
  Clock clock;
  auto space = cohomology::api::cohomology_space(graph->matrix, 1, cocycle.scale, 47, options.limits);
  if (!space) return std::printf("  %s\n", space.error().display().c_str()), 1;
  stage("one space", clock.lap(), std::to_string(space->classes.size()) + " classes");
  return coordinate_and_artifact(graph->matrix, cocycle, options) ? 0 : 1;
}

// (cos a, sin a, cos b, sin b) plus noise, a and b uniform.
struct Torus {
  std::vector<double> first_angle;
  distances::Points points;
};

Torus noisy_torus(std::uint64_t n, double noise, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> angle(0.0, 2 * std::numbers::pi);
  std::normal_distribution<double> jitter(0.0, noise);
  Torus torus;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double a = angle(random);
    const double b = angle(random);
    torus.first_angle.push_back(a);
    torus.points.push_back({std::cos(a) + jitter(random), std::sin(a) + jitter(random), std::cos(b) + jitter(random),
                            std::sin(b) + jitter(random)});
  }
  return torus;
}

// The same points moved a little further.
distances::Points jittered(const distances::Points& points, double noise, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> jitter(0.0, noise);
  distances::Points moved;
  for (std::uint64_t i = 0; i < points.size(); ++i) {
    std::vector<double> point(points[i], points[i] + points.dimension());
    for (double& x : point) x += jitter(random);
    moved.push_back(point);
  }
  return moved;
}

int torus(double scale, const CircularCoordinateOptions& options) {
  std::printf("noisy torus, 4000 points in R^4, at %g over Z/47\n", scale);
  const Torus torus = noisy_torus(4000, 0.02, 18);
  auto graph = distances::PointCloudGraph::build(torus.points, {scale, 1, distances::PointCloudStrategy::Auto});
  if (!graph) return std::printf("  %s\n", graph.error().display().c_str()), 1;
  const SparseDistanceMatrix& matrix = graph->matrix;
  // The edges that cross the meridian a = 0, oriented towards growing a.
  std::vector<circular::model::CocycleRow> rows;
  matrix.for_each_triplet([&](const distances::Triplet& t) {
    const double a = torus.first_angle[t.i];
    const double b = torus.first_angle[t.j];
    if (std::fabs(a - b) > std::numbers::pi) rows.push_back(a > b ? circular::model::CocycleRow{t.i, t.j, 1}
                                                                  : circular::model::CocycleRow{t.j, t.i, 1});
    return true;
  });
  auto cocycle = circular::api::cocycle_from_ripser_terms(matrix, 47, rows, scale);
  if (!cocycle) return std::printf("  %s\n", cocycle.error().display().c_str()), 1;
  Clock clock;
  auto space = cohomology::api::cohomology_space(matrix, 1, scale, 47, options.limits);
  if (!space) return std::printf("  %s\n", space.error().display().c_str()), 1;
  stage("one space", clock.lap(),
        graph_detail(matrix, scale) + ", " + std::to_string(space->simplex_counts.back()) + " triangles, " +
            std::to_string(space->classes.size()) + " classes; cocycle of " + std::to_string(cocycle->terms.size()) +
            " terms");
  auto run = coordinate_and_artifact(matrix, *cocycle, options);
  if (!run) return 1;

  auto other = distances::PointCloudGraph::build(jittered(torus.points, 0.005, 19), {scale, 1, distances::PointCloudStrategy::Auto});
  if (!other) return std::printf("  %s\n", other.error().display().c_str()), 1;
  clock.lap();
  auto continued = run->continue_to(other->matrix);
  if (!continued) return std::printf("  %s\n", continued.error().display().c_str()), 1;
  stage("continue", clock.lap(),
        std::string(cohomology::model::debug_name((*continued)->continuation.kind)) + "; " +
            ((*continued)->coordinate ? coordinate_detail(*(*continued)->coordinate) : std::string("no coordinate")));
  return encoded_stage("artifact 2", *run) ? 0 : 1;
}

int circle(std::uint64_t n, std::uint64_t threads, const CircularCoordinateOptions& options) {
  const double threshold = 1.0;
  std::printf("noisy circle, %lu points, explained at %g over Z/47\n", static_cast<unsigned long>(n), threshold);
  auto graph = distances::PointCloudGraph::build(bench::noisy_circle(n, 0.1, 7), {threshold, 1, distances::PointCloudStrategy::Auto});
  if (!graph) return std::printf("  %s\n", graph.error().display().c_str()), 1;
  const auto persistent = longest_class(graph->matrix, threshold);
  if (!persistent) return 1;
  core::pool::CallPool pool(threads);
  auto workers = pool.get();
  if (!workers) return std::printf("  %s\n", workers.error().display().c_str()), 1;
  Clock clock;
  auto run = circular::workflow::CircularRun::of_class(graph->matrix, *persistent, options, *workers);
  if (!run) return std::printf("  %s\n", run.error().display().c_str()), 1;
  stage("coordinate", clock.lap(), coordinate_detail(run->coordinate()) + ", " + std::to_string(threads) + " threads");
  return encoded_stage("artifact", *run) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  double scale = 0.35;
  std::uint64_t points = 1000;
  std::uint64_t threads = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--scale") == 0) scale = std::stod(argv[i + 1]);
    if (std::strcmp(argv[i], "--points") == 0) points = std::stoull(argv[i + 1]);
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::stoull(argv[i + 1]);
  }
  const CircularCoordinateOptions options;
  int status = 0;
  if (only.empty() || only == "o3_1024") status |= o3(options);
  if (only.empty() || only == "torus") status |= torus(scale, options);
  if (only.empty() || only == "circle") status |= circle(points, threads, options);
  return status;
}
