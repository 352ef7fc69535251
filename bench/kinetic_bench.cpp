// Wall time and peak memory of kinetic persistence: exact event schedules
// with few and with many meeting pairs, the degree-1 cohomology zigzag of a
// moving noisy circle against the cohomology calls it is made of, a planted
// zigzag module charged near the rank-work limit, the "KYVENZZ"
// encoding against the build, and `kyven kinetic --zigzag` against the
// library calls it makes.
//
//   bench_kinetic_bench [--only NAME] [--write PATH]
//
// NAME is one of events-few, events-many, circle, planted, encode, command.
// --write keeps the command's trajectory file at PATH (for
// bench/kinetic_python.py).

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
  return 0;
}
