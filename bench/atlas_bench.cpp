// Persistence atlases against the reductions they replace: o3_1024.pts as its
// graph at 1.8 up to dimension 1. Steps: the engine's plain barcode
// (compute_sparse), the atlas build, the event scan and the evaluation at
// every weight halved (inside the atlas's region), the point atlas build, and
// point updates moving every point by half the radius (reused) and by twice
// it (compiled again). Wall time is the median of the repeats.
//
//   bench_atlas_bench [--repeat R] [--threads N]

#include <cstdio>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "atlas/persistence.hpp"
#include "atlas/point.hpp"
#include "factorization/compute.hpp"
#include "io/points.hpp"
#include "measure.hpp"
#include "pipeline/pipeline.hpp"

namespace {

using namespace kyven;

// Every coordinate of every point moved by length / sqrt(dimension), so each
// point moves by length.
std::vector<distances::Point> moved_points(const std::vector<distances::Point>& points,
                                           double length) {
  std::vector<distances::Point> moved = points;
  for (auto& point : moved) {
    const double step = length / std::sqrt(static_cast<double>(point.size()));
    for (double& x : point) x += step;
  }
  return moved;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  std::uint64_t threads = 1;
  for (int k = 1; k + 1 < argc; k += 2) {
    if (std::strcmp(argv[k], "--repeat") == 0) repeat = std::stoi(argv[k + 1]);
    if (std::strcmp(argv[k], "--threads") == 0) threads = std::stoull(argv[k + 1]);
  }
  const std::string data = KYVEN_DATA_DIR;
  core::model::RipsParameters parameters;
  parameters.threshold = 1.8;
  parameters.max_dim = 1;
  parameters.threads = threads;
  pipeline::Run reading(parameters);
  auto points = bench::value(io::points::read_point_cloud(data + "/o3_1024.pts", reading.pool()),
                             "points");
  auto graph = bench::value(pipeline::neighbourhood_graph(reading, points), "graph");
  std::vector<distances::Point> rows;
  for (std::uint64_t i = 0; i < points.size(); ++i) {
    rows.emplace_back(points.point(i).begin(), points.point(i).end());
  }
  std::vector<distances::Triplet> halved = graph.matrix.edges();
  for (auto& edge : halved) edge.d /= 2;
  auto moved = bench::value(distances::SparseDistanceMatrix::from_triplets(graph.matrix.n, halved),
                            "halved graph");
  std::printf("o3_1024 at 1.8: %llu edges, threads %llu\n",
              static_cast<unsigned long long>(graph.matrix.edge_count()),
              static_cast<unsigned long long>(threads));

  const auto plain = bench::measure(repeat, [&] {
    bench::value(factorization::compute_sparse(graph.matrix, parameters), "compute_sparse");
  });
  bench::show("compute_sparse", plain);
  atlas::PersistenceAtlas built;
  const auto build = bench::measure(repeat, [&] {
    built = bench::value(atlas::PersistenceAtlas::build(graph.matrix, parameters), "build");
  });
  std::uint64_t h1 = 0;
  for (const auto& bar : built.explained.bars) h1 += bar.dim == 1;
  bench::show("build", build, std::to_string(h1) + " H1 bars");
  std::size_t events = 0;
  const auto scan = bench::measure(repeat * 4, [&] {
    events = built.updated_values_and_events(moved).second.size();
  });
  bench::show("event scan", scan,
              std::to_string(events) + " events, 1/" + std::to_string(plain.seconds / scan.seconds) +
                  " of compute_sparse");
  const auto evaluate = bench::measure(repeat * 4, [&] {
    bench::value(built.evaluate(moved), "evaluate");
  });
  bench::show("evaluate", evaluate,
              std::to_string(plain.seconds / evaluate.seconds) + "x cheaper than compute_sparse, " +
                  std::to_string(build.seconds / evaluate.seconds) + "x than build");

  atlas::PointPersistenceAtlas point_atlas;
  const auto point_build = bench::measure(repeat, [&] {
    point_atlas = bench::value(atlas::PointPersistenceAtlas::build(rows, parameters), "point build");
  });
  bench::show("point build", point_build,
              "radius " + fmt::format("{}", point_atlas.coordinate_radius));
  const auto near = moved_points(rows, 0.5 * point_atlas.coordinate_radius);
  const auto far = moved_points(rows, 2.0 * point_atlas.coordinate_radius);
  bool recomputed = true;
  const auto reuse = bench::measure(repeat, [&] {
    recomputed = bench::value(point_atlas.update(near), "near update").recomputed;
  });
  bench::show("update x0.5", reuse, recomputed ? "recomputed" : "reused");
  const auto recompile = bench::measure(repeat, [&] {
    recomputed = bench::value(point_atlas.update(far), "far update").recomputed;
  });
  bench::show("update x2", recompile,
              std::string(recomputed ? "recomputed" : "reused") + ", reuse " +
                  std::to_string(recompile.seconds / reuse.seconds) + "x cheaper");
  return 0;
}
