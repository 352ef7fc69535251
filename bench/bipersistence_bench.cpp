// Wall time and peak memory of degree-Rips bipersistence.
//
//   bench_bipersistence_bench [--only circle|path|command|regions] [--side library|command|setup]
//
// circle: a seeded noisy circle of 400 points with 100 outliers, its
// neighbour graph at 0.5, on a grid of 12 scales from 0.15 to 0.5 and the
// minimum degrees 18, 16, ..., 0 over
// Z/47: the bifiltration, the module by phase (node spaces, covers with their
// restrictions, squares), the corner-to-corner map, the whole-grid rectangle
// and a staircase region of 60 grades; then the class atlas of the circle's
// class from its lowest grade, its circular family, 1000 rectangle queries
// against recording them, and the artifact's structural write and read,
// encode (with its verify) and decode.
// path: a path of 10^6 vertices over 10^5 declared scales and the minimum
// degrees 2, 1, 0; the bifiltration alone, its time per vertex and scale.
// command: `kyven bipersistence` on a smaller noisy circle (160 points, 40
// outliers, its neighbour graph at 0.5 as a triplet file) on 8 scales by 6
// minimum degrees with a rectangle, a region, a class and its circular
// family and the report, against the library calls it makes (bifiltration,
// module, claims, encode); runs alternate, medians of three. With --side
// library or --side command, that side runs once alone, for instruction
// counts (perf stat -e instructions); --side setup runs only what both
// share.
// regions: a region file of 10^5 lines read by the command's reader.
//
// Peak memory is the growth of the resident size over each step.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "discard.hpp"
#include "measure.hpp"
#include "bipersistence/artifact/build.hpp"
#include "bipersistence/artifact/model.hpp"
#include "bipersistence/artifact/wire/format.hpp"
#include "bipersistence/module.hpp"
#include "cli/bipersistence/input.hpp"
#include "cli/dispatch.hpp"
#include "core/phase.hpp"

namespace {

using namespace kyven;
using bifiltration::Bigrade;
using bifiltration::DegreeRipsBifiltration;
using bifiltration::DegreeRipsParameters;

// Prints each phase as it is reported, giving the breakdown under the module step. circle()
// installs it through a phase Scope around that one call.
class PhaseLog : public core::phase::Recorder {
 public:
  // The name arrives as a string_view, which need not end in a null byte, so it is copied into a
  // std::string before printf reads it as %s.
  void record(std::string_view what, std::uint64_t, double wall, double) override {
    std::printf("    %-28s %8.3f s\n", std::string(what).c_str(), wall);
    // Flushed per phase so that progress shows during a long construction even when stdout is a
    // pipe or a file.
    std::fflush(stdout);
  }
};

// Vertices 0 to on_circle - 1 lie near the unit circle and the outliers follow. Edges join pairs i
// < j at distance 0.5 or less, which is also the largest scale both callers use, so the graph
// lacks no edge their grids can ask for.
distances::SparseDistanceMatrix noisy_circle(int on_circle = 400, int outliers = 100) {
  // The fixed seed gives the same graph in every run of a build. Both distributions draw from this
  // one engine, so changing on_circle also changes where the outliers fall.
  std::mt19937_64 random(20261216);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::uniform_real_distribution<double> box(-1.5, 1.5);
  std::vector<std::pair<double, double>> points;
  for (int k = 0; k < on_circle; ++k) {
    // The product is already a double when it is divided, so no integer division occurs. With 400
    // points neighbours are about 0.016 apart in angle, well below the noise of 0.05.
    const double angle = 2.0 * M_PI * k / on_circle;
    points.emplace_back(std::cos(angle) + noise(random), std::sin(angle) + noise(random));
  }
  for (int k = 0; k < outliers; ++k) points.emplace_back(box(random), box(random));
  std::vector<distances::Triplet> edges;
  for (std::uint64_t i = 0; i < points.size(); ++i) {
    for (std::uint64_t j = i + 1; j < points.size(); ++j) {
      const double d = std::hypot(points[i].first - points[j].first, points[i].second - points[j].second);
      // The cut is inclusive, so a pair at exactly 0.5 is kept.
      if (d <= 0.5) edges.push_back({i, j, d});
    }
  }
  return bench::value(distances::SparseDistanceMatrix::from_triplets(points.size(), edges), "circle graph");
}

// Declared ahead because circle() calls it. Queries go to the module passed in, while the artifact
// is built inside from the bifiltration, so the two arguments must belong together.
void artifact_claims(const DegreeRipsBifiltration& built, const bipersistence::BipersistenceModule& module);

// Each step feeds the next: graph, bifiltration, module, queries, claims. The optionals let a
// timed lambda fill a result that outlives it.
void circle() {
  const auto graph = noisy_circle();
  std::printf("circle: %lu vertices, %lu edges, grid 12 x 10, p = 47\n",
              static_cast<unsigned long>(graph.n), static_cast<unsigned long>(graph.edge_count()));
  std::vector<double> scales;
  // From about where the circle closes up to 0.5, and minimum degrees from
  // about the circle's degree there down to 0.
  for (int k = 0; k < 12; ++k) scales.push_back(0.15 + 0.35 * k / 11.0);
  // Degrees run downwards so that both grid indices grow with the complex: index 0 is the
  // strictest degree, 18, and index 9 is degree 0. Grade {0, 0} is therefore the smallest complex
  // and the last corner the largest.
  std::vector<std::uint64_t> degrees;
  for (int k = 9; k >= 0; --k) degrees.push_back(static_cast<std::uint64_t>(k * 2));
  DegreeRipsParameters parameters;
  parameters.threshold = scales.back();

  std::optional<DegreeRipsBifiltration> built;
  bench::show("bifiltration", bench::measure(1, [&] {
    built = bench::value(DegreeRipsBifiltration::from_graph_on_grid(graph, scales, degrees, parameters),
                         "bifiltration");
  }));
  std::optional<bipersistence::BipersistenceModule> module;
  PhaseLog log;
  // Measured once, since each repeat would print all its phases again. The Scope sits inside the
  // lambda, so the recorder covers this construction and none of the later queries.
  const auto construction = bench::measure(1, [&] {
    core::phase::Scope scope(&log);
    module = bench::value(bipersistence::BipersistenceModule::from_degree_rips(*built, 47, {}), "module");
  });
  // Summed after the timing, over every node of the grid, as a measure of how large the module is.
  std::uint64_t total_rank = 0;
  for (const auto& node : module->nodes()) total_rank += node.rank;
  bench::show("module", construction, "total rank " + std::to_string(total_rank));
  // Grades hold indices, not values: this is {11, 9}, meaning scale 0.5 and minimum degree 0.
  const Bigrade top{scales.size() - 1, degrees.size() - 1};
  std::uint64_t rank = 0;
  bench::show("corner map", bench::measure(3, [&] { rank = bench::value(module->map({0, 0}, top), "map").rank; }),
              "rank " + std::to_string(rank));
  bench::show("whole rectangle", bench::measure(1, [&] {
    rank = bench::value(module->rectangle_rank({0, 0}, top), "rectangle");
  }), "rank " + std::to_string(rank));
  // A staircase band of 60 grades along the diagonal: s - 2 <= d <= s + 4.
  std::vector<Bigrade> stairs;
  // The lower bound is written d + 2 >= s because s - 2 would wrap around in unsigned arithmetic
  // for s below 2. Scale 0 gives d = 0 to 4, scale 5 gives d = 3 to 9, and scale 11 gives d = 9
  // alone; the twelve rows add up to 60.
  for (std::uint64_t s = 0; s < scales.size(); ++s) {
    for (std::uint64_t d = 0; d < degrees.size(); ++d) {
      if (d + 2 >= s && d <= s + 4) stairs.push_back({s, d});
    }
  }
  // Created outside the timed step, so that step measures the rank computation alone.
  const auto region = bench::value(bipersistence::BipersistenceRegion::create(stairs), "region");
  bench::show("staircase region", bench::measure(1, [&] {
    rank = bench::value(module->region_rank(region), "region rank");
  }), std::to_string(stairs.size()) + " grades, rank " + std::to_string(rank));
  artifact_claims(*built, *module);
}

// The claims of the circle's module and its artifact.
void artifact_claims(const DegreeRipsBifiltration& built, const bipersistence::BipersistenceModule& module) {
  namespace artifact = bipersistence::artifact;
  // Takes the first node, in the module's own order, whose space is not zero. The class below
  // names basis class 0, which exists only where the rank is at least 1.
  Bigrade base;
  for (const auto& node : module.nodes()) {
    if (node.rank > 0) {
      base = node.grade;
      break;
    }
  }
  const std::vector<bipersistence::BipersistenceTerm> circle_class{{0, 1}};
  std::optional<bipersistence::CohomologyClassAtlas> atlas;
  const auto atlas_time = bench::measure(1, [&] {
    atlas = bench::value(module.class_atlas(base, circle_class), "atlas");
  });
  bench::show("class atlas", atlas_time,
              std::to_string(atlas->extensions.size()) + " grades, " +
                  std::to_string(atlas->regions.size()) + " regions");
  // The same options object goes to record_circular_family further down, so the recorded family is
  // asked for under the settings timed here.
  circular::model::CircularCoordinateOptions options;
  std::uint64_t coordinates = 0;
  const auto family_time = bench::measure(1, [&] {
    const auto family = bench::value(module.circular_coordinate_family(*atlas, options), "family");
    // The count accumulates across calls, so it is right only while this step is measured with a
    // single repeat.
    for (const auto& entry : family.entries) coordinates += entry.coordinate.has_value();
  });
  bench::show("circular family", family_time, std::to_string(coordinates) + " coordinates");

  // Keeps the first 1000 ordered pairs in node order, so they cluster at the earliest lower grades
  // and are no even sample of the grid. Once the list is full the loops run on without adding
  // anything.
  std::vector<std::pair<Bigrade, Bigrade>> corners;
  for (const auto& lower : module.nodes()) {
    for (const auto& upper : module.nodes()) {
      if (corners.size() < 1000 && bifiltration::below(lower.grade, upper.grade)) {
        corners.emplace_back(lower.grade, upper.grade);
      }
    }
  }
  // Plain queries over the same pairs that are recorded below, so the gap between the two times is
  // the cost of recording.
  bench::show("1000 rectangle queries", bench::measure(1, [&] {
    for (const auto& [lower, upper] : corners) bench::value(module.rectangle_rank(lower, upper), "rank");
  }));
  const artifact::BipersistenceArtifactLimits limits;
  // Built over the same field, 47, as the module, because the claims recorded below are computed
  // from that module. The reference a points into made, which has to stay alive until the end.
  auto made = bench::value(artifact::BipersistenceArtifact::build(built, 47, limits), "artifact");
  artifact::BipersistenceArtifact& a = made.first;
  // One repeat, because the records go into a and a second pass would submit the same pairs again.
  bench::show("1000 rectangle records", bench::measure(1, [&] {
    for (const auto& [lower, upper] : corners) {
      bench::value(artifact::record_rectangle(a, module, lower, upper, limits), "record");
    }
  }));
  bench::value(artifact::record_class_atlas(a, module, *atlas, limits), "record atlas");
  bench::value(artifact::record_circular_family(a, module, *atlas, options, limits), "record family");

  std::vector<std::uint8_t> bytes;
  // These bytes are the input of the structural read and of decode, and their size is the basis of
  // both MB/s figures.
  const auto encode_time = bench::measure(1, [&] { bytes = bench::value(a.encode(limits), "encode"); });
  bench::show("encode", encode_time, std::to_string(bytes.size()) + " bytes");
  const double megabytes = static_cast<double>(bytes.size()) / 1e6;
  // Writes the payload without the verification that encode includes, and drops the result. The
  // rate divides the size of the whole encoded artifact by this time.
  const auto written = bench::measure(5, [&] { (void)artifact::wire::encode_payload(a); });
  bench::show("structural write", written,
              std::to_string(static_cast<long>(megabytes / written.seconds)) + " MB/s");
  const auto read = bench::measure(5, [&] {
    bench::value(artifact::wire::read_structure(bytes, limits), "structural read");
  });
  bench::show("structural read", read, std::to_string(static_cast<long>(megabytes / read.seconds)) + " MB/s");
  // Timed alone so that its share of the encode time can be told apart from the writing.
  bench::show("verify", bench::measure(1, [&] { bench::value(a.verify(limits), "verify"); }));
  bench::show("decode", bench::measure(1, [&] {
    bench::value(artifact::BipersistenceArtifact::decode(bytes, limits), "decode");
  }));
}

// On a path an inner vertex reaches degree 2 only at the larger of its two edge weights, and the
// two end vertices never do, so the minimum degrees 2, 1 and 0 give different complexes at the
// same scale.
void path() {
  const std::uint64_t n = 1000000, scale_count = 100000;
  std::vector<distances::Triplet> edges;
  edges.reserve(n - 1);
  for (std::uint64_t v = 0; v + 1 < n; ++v) {
    // 7919 shares no factor with 100000, so any 100000 consecutive edges take each weight exactly
    // once, in scattered order: v = 1 gives 0.07919 and v = 13 gives 0.02947. Weights and scales
    // are both an integer divided by scale_count, so each weight equals a declared scale exactly.
    edges.push_back({v, v + 1, static_cast<double>((v * 7919) % scale_count) / scale_count});
  }
  const auto graph = bench::value(distances::SparseDistanceMatrix::from_triplets(n, edges), "path graph");
  edges = {};
  std::vector<double> scales(scale_count);
  for (std::uint64_t k = 0; k < scale_count; ++k) scales[k] = static_cast<double>(k) / scale_count;
  std::printf("path: %lu vertices, %lu scales, minimum degrees 2, 1, 0\n", static_cast<unsigned long>(n),
              static_cast<unsigned long>(scale_count));
  std::uint64_t births = 0;
  // The walk that counts births and the destruction of the bifiltration happen inside the lambda,
  // so the step covers them as well as the construction.
  const auto measured = bench::measure(1, [&] {
    const auto built = bench::value(
        DegreeRipsBifiltration::from_graph_on_grid(graph, scales, {2, 1, 0}, DegreeRipsParameters{}), "path");
    for (const auto& list : built.bifiltration.simplices())
      for (const auto& simplex : list) births += simplex.births.size();
  });
  // Divides by 10^6 vertices times 10^5 scales, so a run of 10 s shows as 0.1 ns.
  bench::show("bifiltration", measured,
              std::to_string(births) + " births, " +
                  std::to_string(measured.seconds * 1e9 / static_cast<double>(n) / scale_count) +
                  " ns per vertex and scale");
}

// The process id keeps simultaneous runs apart. command() and regions() get the same path within
// one process, which works because they run in turn and each removes the directory when it ends.
std::filesystem::path bench_directory() {
  auto directory = std::filesystem::temp_directory_path() / ("bipersistence_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  return directory;
}

// Takes a copy because it sorts. It needs at least one value; for an even count it returns the
// upper of the two middle values.
double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Sets up one input twice, as files and flags for the command and as objects for the library, then
// times both. Grid, rectangle, region and class must stay equal on the two sides, or the ratio
// compares different work.
void command(const std::string& side) {
  namespace artifact = bipersistence::artifact;
  const auto graph = noisy_circle(160, 40);
  const auto directory = bench_directory();
  const std::string input = (directory / "circle.txt").string();
  {
    // The enclosing block closes the stream, so the file is complete on disk before the command
    // reads it.
    std::ofstream out(input);
    char line[96];
    for (const auto& edge : graph.edges()) {
      // 17 significant digits bring every double back exactly, so the command reads the very
      // weights the library side holds in memory. The longest possible line is under 70 characters
      // and fits the buffer.
      std::snprintf(line, sizeof line, "%llu %llu %.17g\n", static_cast<unsigned long long>(edge.i),
                    static_cast<unsigned long long>(edge.j), edge.d);
      out << line;
    }
  }
  std::vector<double> scales;
  // The last scale is written out as 0.5 so that rounding cannot move it off the cut of the graph.
  for (int k = 0; k < 8; ++k) scales.push_back(k == 7 ? 0.5 : 0.2 + 0.3 * k / 7.0);
  const std::vector<std::uint64_t> degrees{10, 8, 6, 4, 2, 0};
  // The command also parses these flags, reads the graph and writes an artifact and a report,
  // which the library side does not. No field is passed here while the library side names 47, so
  // the comparison relies on the command using 47 by itself.
  std::vector<std::string> arguments{"kyven", "bipersistence", input, (directory / "out.kbp").string(),
                                     "--format", "sparse", "--report", (directory / "report.json").string()};
  for (double scale : scales) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", scale);
    arguments.insert(arguments.end(), {"--scale", text});
  }
  // Passed in the same descending order as the vector, since the rectangle, region and class flags
  // refer to grades by index.
  for (auto degree : degrees) arguments.insert(arguments.end(), {"--minimum-degree", std::to_string(degree)});
  const std::vector<Bigrade> region{{3, 2}, {3, 3}, {4, 3}};
  {
    std::ofstream out(directory / "region.txt");
    for (const auto& grade : region) out << grade.scale << ' ' << grade.density << '\n';
  }
  // The corners are grid indices: (2, 1) is scale 0.286 with minimum degree 8, and (7, 5) is scale
  // 0.5 with minimum degree 0. library_calls repeats them as literals, so change both together.
  arguments.insert(arguments.end(), {"--rectangle", "2", "1", "7", "5", "--region", (directory / "region.txt").string()});

  // The class: basis class 0 at the first grade with a class, found once.
  DegreeRipsParameters parameters;
  parameters.threshold = scales.back();
  // An extra build outside both timings, needed because the class flag must name a grade before
  // either side runs.
  const auto probe = bench::value(DegreeRipsBifiltration::from_graph_on_grid(graph, scales, degrees, parameters), "grid");
  const auto probe_module = bench::value(bipersistence::BipersistenceModule::from_degree_rips(probe, 47, {}), "module");
  Bigrade base;
  for (const auto& node : probe_module.nodes()) {
    if (node.rank > 0) {
      base = node.grade;
      break;
    }
  }
  arguments.insert(arguments.end(), {"--class", std::to_string(base.scale), std::to_string(base.density), "0", "--circular"});

  std::size_t bytes = 0;
  // Starts again from the graph on every call, so each repeat does the full work and no artifact
  // carries over.
  auto library_calls = [&] {
    const artifact::BipersistenceArtifactLimits limits;
    const auto built = bench::value(DegreeRipsBifiltration::from_graph_on_grid(graph, scales, degrees, parameters), "grid");
    auto made = bench::value(artifact::BipersistenceArtifact::build(built, 47, limits), "artifact");
    // Uses the module that came with the artifact, so the module is not constructed a second time.
    auto& [a, module] = made;
    bench::value(artifact::record_rectangle(a, module, {2, 1}, {7, 5}, limits), "rectangle");
    bench::value(artifact::record_region(a, module, bench::value(bipersistence::BipersistenceRegion::create(region), "region"), limits), "region");
    const std::vector<bipersistence::BipersistenceTerm> terms{{0, 1}};
    const auto atlas = bench::value(module.class_atlas(base, terms), "atlas");
    bench::value(artifact::record_class_atlas(a, module, atlas, limits), "record atlas");
    circular::model::CircularCoordinateOptions options;
    // Computed for its cost alone: the result is dropped, and the recorder below takes the atlas
    // and the options instead of the family.
    bench::value(module.circular_coordinate_family(atlas, options), "family");
    bench::value(artifact::record_circular_family(a, module, atlas, options, limits), "record family");
    bytes = bench::value(a.encode(limits), "encode").size();
  };
  int status = 0;
  // Runs the command inside this process with its output discarded, so neither process start nor
  // terminal speed enters the time. A failure does not stop the benchmark; it shows only as the
  // printed status.
  auto run_command = [&] {
    bench::Discard sink;
    status = cli::dispatch::run(arguments, sink);
  };
  std::printf("command: %lu vertices, %lu edges, grid 8 x 6, p = 47, class at (%lu, %lu)\n",
              static_cast<unsigned long>(graph.n), static_cast<unsigned long>(graph.edge_count()),
              static_cast<unsigned long>(base.scale), static_cast<unsigned long>(base.density));
  // Subtracting the count of a setup run from that of a library or command run leaves the
  // instructions of that side. Any other value of side falls through to the full comparison.
  if (side == "library" || side == "command" || side == "setup") {
    // setup: the file and the class search alone, what both sides share.
    if (side != "setup") side == "library" ? library_calls() : run_command();
    std::printf("    %s side once, status %d\n", side.c_str(), status);
    std::filesystem::remove_all(directory);
    return;
  }
  // Alternating the sides spreads slow drift, such as warming caches or changing clock speed, over
  // both.
  std::vector<double> library, commands;
  for (int k = 0; k < 3; ++k) {
    library.push_back(bench::measure(1, library_calls).seconds);
    commands.push_back(bench::measure(1, run_command).seconds);
  }
  // The ratio c / l is what the command costs over its library calls; 1.0 would mean no overhead.
  const double l = median_of(library), c = median_of(commands);
  std::printf("    %-28s %8.3f s  %zu bytes\n", "library calls", l, bytes);
  std::printf("    %-28s %8.3f s  status %d, %.3f x its library calls\n", "command", c, status, c / l);
  std::filesystem::remove_all(directory);
}

void regions() {
  const auto directory = bench_directory();
  const std::string path = (directory / "region.txt").string();
  {
    std::ofstream out(path);
    // Yields 100000 distinct grades in order: k = 299 is "0 299", k = 300 is "1 0", and the last
    // is "333 99".
    for (std::uint64_t k = 0; k < 100000; ++k) out << k / 300 << ' ' << k % 300 << '\n';
  }
  std::size_t grades = 0;
  const auto read = bench::measure(5, [&] {
    grades = bench::value(cli::bipersistence::input::read_region(path, 1073741824), "region").size();
  });
  bench::show("region file of 10^5 lines", read, std::to_string(grades) + " grades");
  std::filesystem::remove_all(directory);
}

}  // namespace

// A flag without a value is ignored and a repeated one keeps its last value. An unknown name after
// --only runs nothing and still returns 0. --side affects the command part alone.
int main(int argc, char** argv) {
  std::string only, side;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    if (std::strcmp(argv[i], "--side") == 0 && i + 1 < argc) side = argv[++i];
  }
  // With --only, a part starts in a process whose resident size no earlier part has raised, which
  // matters when reading peak memory as growth.
  if (only.empty() || only == "circle") circle();
  if (only.empty() || only == "path") path();
  if (only.empty() || only == "command") command(side);
  if (only.empty() || only == "regions") regions();
  return 0;
}
