// Persistence atlases against the reductions they replace: o3_1024.pts as its
// graph at 1.8 up to dimension 1. Steps: the engine's plain barcode
// (compute_sparse), the atlas build, the event scan and the evaluation at
// every weight halved (inside the atlas's region), the point atlas build, and
// point updates moving every point by half the radius (reused) and by twice
// it (compiled again). Then the atlas artifact: compile, encode, decode,
// verify, rebind at every weight halved, repair after the weights of the
// earliest and the latest edge are swapped; and the replay of a trajectory of
// 1000 reused steps on the graph of the first 256 points (a reused step costs
// its graph's decoding, one event scan and one evaluation), and the explained
// classes and the H0/H1 certificate an atlas compile is measured against,
// with the compile. Last, random
// graphs G(n, p) with weights uniform in [0, 1) (seeded): the explained
// classes and the H0/H1 certificate an atlas compile is measured against, the
// compile, and the evaluation at every weight halved against the engine's
// barcode there. Wall time is the median of the repeats.
//
//   bench_atlas_bench [--repeat R] [--threads N] [--only o3|random]
//
// --only runs the o3_1024 steps or the random graphs alone.

#include <cstdio>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "atlas/persistence.hpp"
#include "atlas/point.hpp"
#include "atlas/trajectory/model.hpp"
#include "atlas/wire/artifact.hpp"
#include "bytes/writer.hpp"
#include "certificate/limits.hpp"
#include "certificate/model.hpp"
#include "classes/persistence.hpp"
#include "graph_edits.hpp"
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

// The explained diagram an evaluation gives, as rebind takes it.
classes::ExplainedDiagram evaluated_diagram(const atlas::AtlasEvaluation& evaluation) {
  classes::ExplainedDiagram explained;
  explained.bars = evaluation.bars;
  for (const auto& space : evaluation.spaces) explained.spaces.push_back(space.space);
  return explained;
}

// "KYVENTRC" bytes of a graph and its atlas followed by `steps` steps that
// each record the same graph again, reused.
std::vector<std::uint8_t> reused_trajectory(const distances::SparseDistanceMatrix& graph,
                                            const std::vector<std::uint8_t>& atlas,
                                            std::uint64_t steps) {
  bytes::ByteWriter writer;
  const auto edges = graph.edges();
  auto write_graph = [&] {
    writer.u64(graph.n).u64(edges.size());
    for (const auto& edge : edges) writer.u64(edge.i).u64(edge.j).f64(edge.d);
  };
  writer.raw(bytes::magic("KYVENTRC")).u16(1).u8(1).u64(steps).u64(atlas.size());
  write_graph();
  writer.raw(atlas);
  for (std::uint64_t k = 0; k < steps; ++k) {
    write_graph();
    writer.u8(0).u64(0).u64(0);
  }
  return std::move(writer).take();
}

void artifact_steps(int repeat, const distances::SparseDistanceMatrix& graph,
                    const distances::SparseDistanceMatrix& moved,
                    const core::model::RipsParameters& parameters) {
  const auto& limits = certificate::standard_limits;
  std::pair<atlas::wire::AtlasArtifact, atlas::PersistenceAtlas> compiled;
  const auto compile = bench::measure(repeat, [&] {
    compiled = bench::value(atlas::wire::AtlasArtifact::compile(graph, parameters, limits),
                            "compile");
  });
  bench::show("artifact compile", compile);
  std::vector<std::uint8_t> encoded;
  const auto encode = bench::measure(repeat, [&] {
    encoded = bench::value(compiled.first.encode(), "encode");
  });
  bench::show("artifact encode", encode, std::to_string(encoded.size()) + " bytes");
  const auto decode = bench::measure(repeat, [&] {
    bench::value(atlas::wire::AtlasArtifact::decode(encoded, atlas::wire::standard_atlas_limits),
                 "decode");
  });
  bench::show("artifact decode", decode);
  const auto verify = bench::measure(repeat, [&] {
    bench::value(compiled.first.verify(graph, limits), "verify");
  });
  bench::show("artifact verify", verify,
              std::to_string(verify.seconds / compile.seconds) + " of compile");
  const auto explained =
      evaluated_diagram(bench::value(compiled.second.evaluate(moved), "evaluate moved"));
  const auto rebind = bench::measure(repeat, [&] {
    bench::value(compiled.first.rebind(graph, moved, explained, limits), "rebind");
  });
  bench::show("artifact rebind", rebind,
              std::to_string(rebind.seconds / verify.seconds) + " times verify");
  const auto& order = compiled.second.order;
  const auto swapped = bench::swap_weights(graph, {order.front().u, order.front().v},
                                           {order.back().u, order.back().v});
  std::uint8_t mode = 0;
  const auto repair = bench::measure(repeat, [&] {
    mode = bench::value(compiled.first.repair(graph, swapped, limits), "repair").mode;
  });
  bench::show("artifact repair", repair, "mode " + std::to_string(mode));
}

void trajectory_steps(int repeat, const std::vector<distances::Point>& rows,
                      const core::model::RipsParameters& parameters) {
  const std::vector<distances::Point> first(rows.begin(),
                                            rows.begin() + std::min<std::size_t>(256, rows.size()));
  pipeline::Run run(parameters);
  const auto points = distances::Points::from_rows(first);
  auto graph = bench::value(pipeline::neighbourhood_graph(run, points), "small graph").matrix;
  auto compiled = bench::value(
      atlas::wire::AtlasArtifact::compile(graph, parameters, certificate::standard_limits),
      "small compile");
  const auto atlas_bytes = bench::value(compiled.first.encode(), "small encode");
  constexpr std::uint64_t steps = 1000;
  const auto bytes = reused_trajectory(graph, atlas_bytes, steps);
  atlas::trajectory::TrajectoryLimits limits;
  const auto replay = bench::measure(repeat, [&] {
    auto decoded = bench::value(atlas::trajectory::TrajectoryArtifact::decode(bytes, limits),
                                "trajectory decode");
    bench::value(decoded.verify(certificate::standard_limits), "trajectory verify");
  });
  const auto step_evaluation = bench::measure(repeat * 4, [&] {
    bench::value(compiled.second.evaluate(graph), "small evaluate");
  });
  const auto edges = graph.edges();
  const auto graph_decoding = bench::measure(repeat * 4, [&] {
    bench::value(distances::SparseDistanceMatrix::from_triplets(graph.n, edges), "small graph");
  });
  bench::show("trajectory replay", replay,
              fmt::format("{} edges, {} reused steps, {:.3g} ms a step = a graph's building and "
                          "{:.3g} evaluations",
                          graph.edge_count(), steps, 1000 * replay.seconds / steps,
                          (replay.seconds / steps - graph_decoding.seconds) /
                              step_evaluation.seconds));
}

// G(n, p) with weights uniform in [0, 1), the same for the same arguments.
distances::SparseDistanceMatrix random_graph(std::uint64_t n, double p, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<distances::Triplet> edges;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      if (unit(random) < p) edges.push_back({i, j, unit(random)});
    }
  }
  return bench::value(distances::SparseDistanceMatrix::from_triplets(n, edges), "random graph");
}

// An atlas compiled, and the seconds it took.
struct Compiled {
  std::pair<atlas::wire::AtlasArtifact, atlas::PersistenceAtlas> compiled;
  double seconds = 0.0;
};

// The explained classes and the H0/H1 certificate an atlas compile is
// measured against, and the compile.
Compiled compile_steps(
    int repeat, const distances::SparseDistanceMatrix& graph,
    const core::model::RipsParameters& parameters) {
  core::model::RipsParameters explain = parameters;
  explain.factorization = core::model::FactorizationMode::Off;
  std::uint64_t spaces = 0;
  const auto classes = bench::measure(repeat, [&] {
    pipeline::Run run(explain);
    spaces = bench::value(classes::persistence::rips_persistence_with_classes_sparse(
                              graph, explain, run.pool()),
                          "classes")
                 .spaces.size();
  });
  bench::show("  explained classes", classes, std::to_string(spaces) + " H1 spaces");
  const auto certificate = bench::measure(repeat, [&] {
    bench::value(certificate::ReductionCertificate::build(graph, parameters,
                                                          certificate::standard_limits),
                 "certificate");
  });
  bench::show("  H0/H1 certificate", certificate);
  std::pair<atlas::wire::AtlasArtifact, atlas::PersistenceAtlas> compiled;
  const auto compile = bench::measure(repeat, [&] {
    compiled = bench::value(
        atlas::wire::AtlasArtifact::compile(graph, parameters, certificate::standard_limits),
        "compile");
  });
  bench::show("  atlas compile", compile,
              fmt::format("{:.2f} times classes + certificate",
                          compile.seconds / (classes.seconds + certificate.seconds)));
  return {std::move(compiled), compile.seconds};
}

void random_graph_steps(int repeat, std::uint64_t n, double p, std::uint64_t threads) {
  const auto graph = random_graph(n, p, 67);
  std::vector<distances::Triplet> halved = graph.edges();
  for (auto& edge : halved) edge.d /= 2;
  const auto moved =
      bench::value(distances::SparseDistanceMatrix::from_triplets(n, halved), "halved graph");
  core::model::RipsParameters parameters;
  parameters.max_dim = 1;
  parameters.threads = threads;
  std::printf("G(%llu, %g): %llu edges\n", static_cast<unsigned long long>(n), p,
              static_cast<unsigned long long>(graph.edge_count()));
  const Compiled compiled = compile_steps(repeat, graph, parameters);
  const auto plain = bench::measure(repeat * 4, [&] {
    bench::value(factorization::compute_sparse(moved, parameters), "compute_sparse");
  });
  bench::show("  compute_sparse halved", plain);
  const auto evaluate = bench::measure(repeat * 4, [&] {
    bench::value(compiled.compiled.second.evaluate(moved), "evaluate");
  });
  bench::show("  evaluate halved", evaluate,
              fmt::format("{:.1f}x cheaper than compute_sparse, {:.0f}x than compile",
                          plain.seconds / evaluate.seconds, compiled.seconds / evaluate.seconds));
  const auto values = bench::measure(repeat * 4, [&] {
    bench::value(compiled.compiled.second.values_at(moved), "values_at");
  });
  bench::show("  values_at halved", values,
              fmt::format("{:.1f}x cheaper than compute_sparse", plain.seconds / values.seconds));
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  std::uint64_t threads = 1;
  std::string only;
  for (int k = 1; k + 1 < argc; k += 2) {
    if (std::strcmp(argv[k], "--repeat") == 0) repeat = std::stoi(argv[k + 1]);
    if (std::strcmp(argv[k], "--threads") == 0) threads = std::stoull(argv[k + 1]);
    if (std::strcmp(argv[k], "--only") == 0) only = argv[k + 1];
  }
  if (only == "random") {
    random_graph_steps(repeat, 1000, 0.02, threads);
    random_graph_steps(repeat, 3000, 0.005, threads);
    return 0;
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
    recomputed = bench::value(point_atlas.update(near), "near update").recomputed();
  });
  bench::show("update x0.5", reuse, recomputed ? "recomputed" : "reused");
  const auto recompile = bench::measure(repeat, [&] {
    recomputed = bench::value(point_atlas.update(far), "far update").recomputed();
  });
  bench::show("update x2", recompile,
              std::string(recomputed ? "recomputed" : "reused") + ", reuse " +
                  std::to_string(recompile.seconds / reuse.seconds) + "x cheaper");

  artifact_steps(repeat, graph.matrix, moved, parameters);
  compile_steps(repeat, graph.matrix, parameters);
  trajectory_steps(repeat, rows, parameters);
  if (only == "o3") return 0;
  random_graph_steps(repeat, 1000, 0.02, threads);
  random_graph_steps(repeat, 3000, 0.005, threads);
  return 0;
}
