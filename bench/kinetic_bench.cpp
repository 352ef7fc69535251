// Wall time and peak memory of kinetic persistence: exact event schedules
// with few and with many meeting pairs, the degree-1 cohomology zigzag of a
// moving noisy circle against the cohomology calls it is made of, a planted
// zigzag module charged near the rank-work limit, the "KYVENZZ"
// encoding against the build, `kyven kinetic --zigzag` against the
// library calls it makes, one node's cohomology space against the engine's
// barcode of the same flag complex, and the zigzag of a moving cloud against
// the sum of its node spaces.
//
//   bench_kinetic_bench [--only NAME] [--write PATH]
//
// NAME is one of events-few, events-many, circle, planted, encode, command,
// node, cloud.
// --write keeps the command's trajectory file at PATH (for
// bench/kinetic_python.py).

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/dispatch.hpp"
#include "cohomology/api.hpp"
#include "discard.hpp"
#include "engine/solver.hpp"
#include "kinetic/artifact/model.hpp"
#include "kinetic/model.hpp"
#include "measure.hpp"
#include "zigzag/model.hpp"

namespace {

using namespace kyven;
using kinetic::KineticEdge;
using kinetic::KineticFiltration;

// Meetings mostly outside [0, 1]: far-apart intercepts, gentle slopes.
std::vector<KineticEdge> few_meetings(std::uint64_t m, std::mt19937_64& random) {
  std::vector<KineticEdge> edges;
  for (std::uint64_t k = 0; k < m; ++k) {
    const double velocity = static_cast<double>(random() % 1000) / 4096.0;
    edges.push_back({0, k + 1, 10.0 * static_cast<double>(k), velocity});
  }
  return edges;
}

// Most pairs meet inside [0, 10], at few distinct times: small integer
// intercepts and slopes.
std::vector<KineticEdge> many_meetings(std::uint64_t m, std::mt19937_64& random) {
  std::vector<KineticEdge> edges;
  for (std::uint64_t k = 0; k < m; ++k) {
    const double velocity = static_cast<double>(static_cast<int>(random() % 41) - 20);
    double intercept = static_cast<double>(random() % 100);
    if (velocity < 0) intercept -= velocity * 10.0;
    edges.push_back({0, k + 1, intercept, velocity});
  }
  return edges;
}

void bench_events(const char* name, std::vector<KineticEdge> edges, double end) {
  const std::uint64_t m = edges.size();
  const auto filtration = bench::value(KineticFiltration::create(m + 1, std::move(edges), {}, 0.0, end), "filtration");
  std::size_t times = 0;
  const auto measured = bench::measure(3, [&] {
    times = bench::value(filtration.exact_events(std::nullopt), "events").events.size();
  });
  const double pairs = static_cast<double>(m) * static_cast<double>(m - 1) / 2.0;
  bench::show(name, measured,
              std::to_string(m) + " edges, " + std::to_string(times) + " distinct times, " +
                  std::to_string(measured.seconds / pairs * 1e9) + " ns per pair");
}

// A noisy circle of points that grows by 40% over [0, 1]; edges between
// points up to three steps apart, weighted by their distance at the ends.
// Weights grow in proportion, so they meet only outside [0, 1]: the events
// are the crossings of the scale.
KineticFiltration moving_circle(std::uint64_t points, std::mt19937_64& random) {
  std::normal_distribution<double> noise(0.0, 0.01);
  std::vector<std::array<double, 2>> from, to;
  for (std::uint64_t k = 0; k < points; ++k) {
    const double angle = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(points);
    from.push_back({std::cos(angle) + noise(random), std::sin(angle) + noise(random)});
    to.push_back({from.back()[0] * 1.4, from.back()[1] * 1.4});
  }
  std::vector<KineticEdge> edges;
  for (std::uint64_t k = 0; k < points; ++k) {
    for (std::uint64_t step = 1; step <= 3; ++step) {
      const std::uint64_t l = (k + step) % points;
      const double d0 = std::hypot(from[k][0] - from[l][0], from[k][1] - from[l][1]);
      const double d1 = std::hypot(to[k][0] - to[l][0], to[k][1] - to[l][1]);
      edges.push_back({k, l, d0, d1 - d0});
    }
  }
  return bench::value(KineticFiltration::create(points, edges, {}, 0.0, 1.0), "circle");
}

constexpr std::uint64_t circle_points = 60;
// Between the two-step distances at the start and at the end.
constexpr double circle_scale = 0.25;

void bench_circle() {
  std::mt19937_64 random(3);
  const auto filtration = moving_circle(circle_points, random);
  const double scale = circle_scale;
  kinetic::KineticZigzag zigzag;
  const auto whole = bench::measure(3, [&] {
    zigzag = bench::value(filtration.cohomology_zigzag(1, 2, {}, {}, scale), "zigzag");
  });
  // The same spaces and restrictions, called one by one.
  const auto exact = bench::value(filtration.exact_events(kinetic::Exact(scale)), "schedule");
  std::vector<kinetic::Exact> samples{kinetic::Exact(0.0)};
  for (const auto& [time, kinds] : exact.events) samples.push_back(time);
  samples.push_back(kinetic::Exact(1.0));
  const auto calls = bench::measure(3, [&] {
    std::vector<distances::SparseDistanceMatrix> graphs;
    std::vector<cohomology::model::CohomologySpace> spaces;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
      for (const auto& at : {kinetic::Exact((samples[i] + samples[i + 1]) / 2), samples[i + 1]}) {
        if (graphs.size() == 2 * (samples.size() - 2) + 1) break;
        graphs.push_back(bench::value(filtration.active_graph_at(at, kinetic::Exact(scale)), "graph"));
        spaces.push_back(bench::value(cohomology::api::cohomology_space(graphs.back(), 1, scale, 2, {}), "space"));
      }
    }
    for (std::size_t e = 1; e < graphs.size(); e += 2) {
      bench::value(cohomology::api::cohomology_restriction(graphs[e], spaces[e], graphs[e - 1], spaces[e - 1]), "restriction");
      bench::value(cohomology::api::cohomology_restriction(graphs[e], spaces[e], graphs[e + 1], spaces[e + 1]), "restriction");
    }
  });
  bench::show("circle zigzag", whole,
              std::to_string(zigzag.nodes.size()) + " nodes, " + std::to_string(zigzag.barcode.intervals.size()) +
                  " intervals, " + std::to_string(whole.seconds / calls.seconds) + " × its cohomology calls");
  bench::show("circle calls", calls);
}

void bench_planted() {
  // Intervals of up to 40 nodes and one over all of them, about three copies
  // at a node; the work is about n^3 d / 2 units.
  std::mt19937_64 random(11);
  const std::uint64_t n = 266;
  const std::uint32_t p = 3;
  std::vector<std::vector<std::uint64_t>> copies(n);
  // One copy lives throughout, so that no start node's sweep ends early.
  for (auto& c : copies) c.push_back(0);
  std::uint64_t copy = 1;
  for (std::uint64_t start = 0; start < n; start += 1 + random() % 3, ++copy) {
    const std::uint64_t end = std::min(n - 1, start + random() % 40);
    for (std::uint64_t i = start; i <= end; ++i) copies[i].push_back(copy);
  }
  std::vector<std::uint64_t> dimensions;
  for (const auto& c : copies) dimensions.push_back(c.size());
  std::vector<zigzag::ZigzagMap> maps;
  for (std::uint64_t j = 0; j + 1 < n; ++j) {
    const bool forward = random() % 2 == 0;
    const auto& source = copies[forward ? j : j + 1];
    const auto& target = copies[forward ? j + 1 : j];
    zigzag::ZigzagMap map{forward ? zigzag::ZigzagDirection::Forward : zigzag::ZigzagDirection::Backward, {}};
    for (const std::uint64_t c : source) {
      zigzag::Column column;
      // Each copy maps to itself where it lives on.
      for (std::uint64_t r = 0; r < target.size(); ++r) {
        if (target[r] == c) column.push_back({r, 1});
      }
      map.columns.push_back(column);
    }
    maps.push_back(map);
  }
  zigzag::ZigzagLimits limits;
  const auto module = bench::value(zigzag::ZigzagModule::create(p, dimensions, maps, limits), "module");
  std::uint64_t work = 0;
  for (std::uint64_t a = 0; a < n; ++a) {
    std::uint64_t w = 0;
    for (std::uint64_t b = a; b < n; ++b) {
      w += dimensions[b] + (b > a ? dimensions[b - 1] + dimensions[b] : 0);
      work += w;
    }
  }
  std::size_t intervals = 0;
  const auto measured = bench::measure(1, [&] {
    auto barcode = module.decompose();
    if (barcode) intervals = barcode->intervals.size();
    else std::printf("  planted: %s\n", barcode.error().display().c_str());
  });
  bench::show("planted", measured,
              std::to_string(work) + " work units, " + std::to_string(intervals) + " intervals, " +
                  std::to_string(static_cast<double>(work) / measured.seconds) + " units per second");
}

void bench_encode() {
  std::mt19937_64 random(3);
  const auto filtration = moving_circle(circle_points, random);
  using kinetic::artifact::KineticZigzagArtifact;
  KineticZigzagArtifact artifact;
  const auto build = bench::measure(3, [&] {
    artifact = bench::value(KineticZigzagArtifact::build(filtration, 1, 2, {}, circle_scale), "build").first;
  });
  std::size_t bytes = 0;
  const auto encode = bench::measure(3, [&] {
    bytes = bench::value(artifact.encode({}), "encode").size();
  });
  bench::show("build", build);
  bench::show("encode", encode,
              std::to_string(bytes) + " bytes, " + std::to_string(encode.seconds / build.seconds) + " × build");
}

// A growing circle of 1000 points, 226 event times at the scale 0.01, as a
// trajectory file; the command against the library calls it makes: the
// filtration, its events, the cohomology events and the zigzag artifact,
// built and encoded.
void bench_command(std::string path) {
  std::mt19937_64 random(3);
  const std::uint64_t points = 1000;
  const double scale = 0.01;
  const auto filtration = moving_circle(points, random);
  std::filesystem::path directory;
  if (path.empty()) {
    directory = std::filesystem::temp_directory_path() / ("kinetic_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    path = (directory / "circle.txt").string();
  }
  {
    std::ofstream out(path);
    char line[128];
    for (const auto& edge : filtration.edges()) {
      std::snprintf(line, sizeof line, "%llu %llu %.17g %.17g\n", static_cast<unsigned long long>(edge.u),
                    static_cast<unsigned long long>(edge.v), edge.intercept, edge.velocity);
      out << line;
    }
  }
  const std::string output = path + ".zz";
  using kinetic::artifact::KineticZigzagArtifact;
  std::size_t bytes = 0;
  const auto library = bench::measure(3, [&] {
    const auto again = bench::value(KineticFiltration::create(points, filtration.edges(), {}, 0.0, 1.0), "filtration");
    bench::value(again.events(scale), "events");
    bench::value(again.cohomology_events(1, 2, {}, scale), "cohomology events");
    const auto built = bench::value(KineticZigzagArtifact::build(again, 1, 2, {}, scale), "build");
    bytes = bench::value(built.first.encode({}), "encode").size();
  });
  const std::vector<std::string> arguments{"kyven", "kinetic", path, "--vertices", std::to_string(points),
                                           "--start", "0", "--end", "1", "--at", "0.01",
                                           "--homology-dim", "1", "--zigzag", output};
  int status = 0;
  const auto command = bench::measure(3, [&] {
    bench::Discard sink;
    status = cli::dispatch::run(arguments, sink);
  });
  bench::show("command library calls", library, std::to_string(bytes) + " bytes");
  bench::show("command", command,
              "status " + std::to_string(status) + ", " + std::to_string(command.seconds / library.seconds) +
                  " × its library calls");
  std::filesystem::remove(output);
  if (!directory.empty()) std::filesystem::remove_all(directory);
}

// Random points in the unit square and the pairs within radius of each other
// at the start, each weight growing by `growth` over [0, 1] in proportion to
// its start, so that weights meet only outside [0, 1]: the events are the
// crossings of a scale.
KineticFiltration moving_cloud(std::uint64_t points, double radius, double growth,
                               std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::array<double, 2>> at(points);
  for (auto& point : at) point = {unit(random), unit(random)};
  std::vector<KineticEdge> edges;
  for (std::uint64_t k = 0; k < points; ++k) {
    for (std::uint64_t l = k + 1; l < points; ++l) {
      const double d = std::hypot(at[k][0] - at[l][0], at[k][1] - at[l][1]);
      if (d <= radius) edges.push_back({k, l, d, d * growth});
    }
  }
  return bench::value(KineticFiltration::create(points, edges, {}, 0.0, 1.0), "cloud");
}

// G(n, p) with weights uniform in [0, 1].
distances::SparseDistanceMatrix random_graph(std::uint64_t n, double p, std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<distances::Triplet> triplets;
  for (std::uint64_t k = 0; k < n; ++k) {
    for (std::uint64_t l = k + 1; l < n; ++l) {
      if (unit(random) < p) triplets.push_back({k, l, unit(random)});
    }
  }
  return bench::value(distances::SparseDistanceMatrix::from_triplets(n, triplets), "graph");
}

// One node's degree-1 space over Z/2 against the engine's H0/H1 barcode of
// the same flag complex on one thread: the active graph of a moving cloud at
// its midpoint, and G(n, p) at a scale above every weight.
void bench_node() {
  auto compare = [](const std::string& name, const distances::SparseDistanceMatrix& graph, double scale) {
    std::uint64_t rank = 0;
    // Each a few milliseconds: timed over repeated calls.
    const int repeat = 20;
    const auto space = bench::measure(5, [&] {
      for (int k = 0; k < repeat; ++k) {
        rank = bench::value(cohomology::api::cohomology_space(graph, 1, scale, 2, {}), "space").classes.size();
      }
    });
    core::model::RipsParameters parameters;
    parameters.threshold = scale;
    parameters.max_dim = 1;
    parameters.threads = 1;
    std::size_t bars = 0;
    const auto engine = bench::measure(5, [&] {
      for (int k = 0; k < repeat; ++k) {
        bars = bench::value(engine::solver::compute_in(graph, parameters), "barcode").size();
      }
    });
    char line[160];
    std::snprintf(line, sizeof line, "%-14s %5llu edges, rank %4llu: space %7.3f ms, engine %7.3f ms (%llu bars), %5.2f ×",
                  name.c_str(), static_cast<unsigned long long>(graph.edge_count()),
                  static_cast<unsigned long long>(rank), space.seconds / repeat * 1e3, engine.seconds / repeat * 1e3,
                  static_cast<unsigned long long>(bars), space.seconds / engine.seconds);
    std::printf("  %s\n", line);
    std::fflush(stdout);
  };
  for (const auto& [points, radius] :
       {std::pair<std::uint64_t, double>{400, 0.07}, {800, 0.07}, {200, 0.14}, {300, 0.14}, {150, 0.3}}) {
    std::mt19937_64 random(5);
    const auto cloud = moving_cloud(points, radius, 0.1, random);
    const double scale = radius * 0.93;
    const auto graph = bench::value(cloud.active_graph_at(kinetic::Exact(1, 2), kinetic::Exact(scale)), "graph");
    compare("cloud " + std::to_string(points), graph, scale);
  }
  for (const auto& [n, p] : {std::pair<std::uint64_t, double>{500, 0.008}, {1000, 0.004}, {1000, 0.008}}) {
    std::mt19937_64 random(7);
    compare("gnp " + std::to_string(n) + " " + std::to_string(p).substr(0, 5), random_graph(n, p, random), 1.0);
  }
}

// The degree-1 zigzag of a moving cloud (1000 to 4000 active edges a node)
// against the sum of its node spaces, each computed alone from its graph.
void bench_cloud() {
  // The second cloud grows less, so that its events stay under the rank-work
  // limit.
  for (const auto& [points, growth] : {std::pair<std::uint64_t, double>{400, 0.1}, {800, 0.02}}) {
    std::mt19937_64 random(5);
    const double scale = 0.065;
    const auto filtration = moving_cloud(points, 0.07, growth, random);
    kinetic::KineticZigzag zigzag;
    const auto whole = bench::measure(3, [&] {
      zigzag = bench::value(filtration.cohomology_zigzag(1, 2, {}, {}, scale), "zigzag");
    });
    const auto exact = bench::value(filtration.exact_events(kinetic::Exact(scale)), "schedule");
    std::vector<kinetic::Exact> times{kinetic::Exact(0.0)};
    for (const auto& [time, kinds] : exact.events) times.push_back(time);
    times.push_back(kinetic::Exact(1.0));
    std::vector<distances::SparseDistanceMatrix> graphs;
    for (std::size_t i = 0; i + 1 < times.size(); ++i) {
      graphs.push_back(bench::value(
          filtration.active_graph_at(kinetic::Exact((times[i] + times[i + 1]) / 2), kinetic::Exact(scale)), "graph"));
      if (i + 2 < times.size()) {
        graphs.push_back(bench::value(filtration.active_graph_at(times[i + 1], kinetic::Exact(scale)), "graph"));
      }
    }
    const auto spaces = bench::measure(3, [&] {
      for (const auto& graph : graphs) {
        bench::value(cohomology::api::cohomology_space(graph, 1, scale, 2, {}), "space");
      }
    });
    const std::string name = "cloud " + std::to_string(points);
    bench::show((name + " zigzag").c_str(), whole,
                std::to_string(zigzag.nodes.size()) + " nodes of " + std::to_string(graphs.front().edge_count()) +
                    " to " + std::to_string(graphs.back().edge_count()) + " edges, " +
                    std::to_string(whole.seconds / spaces.seconds) + " × its node spaces");
    bench::show((name + " spaces").c_str(), spaces);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  std::string write;
  for (int k = 1; k + 1 < argc; ++k) {
    if (std::strcmp(argv[k], "--only") == 0) only = argv[k + 1];
    if (std::strcmp(argv[k], "--write") == 0) write = argv[k + 1];
  }
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  std::mt19937_64 random(1);
  if (wanted("events-few")) bench_events("events few", few_meetings(1000, random), 1.0);
  if (wanted("events-many")) bench_events("events many", many_meetings(6325, random), 10.0);
  if (wanted("circle")) bench_circle();
  if (wanted("planted")) bench_planted();
  if (wanted("encode")) bench_encode();
  if (wanted("command")) bench_command(write);
  if (wanted("node")) bench_node();
  if (wanted("cloud")) bench_cloud();
  return 0;
}
