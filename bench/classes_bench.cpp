// Explained persistence against the plain barcode: wall time (median of the
// repeats) and peak memory of one mode on one input, the input read (and a
// point cloud's graph built) before the clock starts.
//
//   bench_classes_bench --only NAME --mode plain|switches|explained
//                       [--threads N] [--repeat R]
//
// Modes: plain is the barcode with every shortcut the pipeline uses;
// switches is the same barcode with the reduction settings explained
// persistence fixes (no pair shortcuts, no adjacency rows, no
// factorization); explained adds the classes. Peak memory is the process's,
// so run one mode per process.
//
// Inputs: o3_1024.pts as its graph at 1.8 up to dimension 1; sphere_3_192 as
// a dense matrix at its enclosing radius up to dimension 2.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "classes/persistence.hpp"
#include "io/matrices.hpp"
#include "io/points.hpp"
#include "measure.hpp"
#include "pipeline/pipeline.hpp"

namespace {

using namespace kyven;

using bench::peak_megabytes;

struct Outcome {
  std::size_t bars = 0;
  std::size_t spaces = 0;
};

void switches(core::model::RipsParameters& parameters) {
  parameters.factorization = core::model::FactorizationMode::Off;
  parameters.emergent_pairs = false;
  parameters.apparent_pairs = false;
  parameters.adjacency_rows = false;
}

template <class Explained, class Plain>
Result<Outcome> run_mode(const std::string& mode, core::model::RipsParameters parameters,
                         Explained&& explained, Plain&& plain) {
  if (mode == "explained") {
    auto result = explained(parameters);
    if (!result) return fail(result.error());
    return Outcome{result->bars.size(), result->spaces.size()};
  }
  if (mode == "switches") {
    switches(parameters);
  }
  auto bars = plain(parameters);
  if (!bars) return fail(bars.error());
  return Outcome{bars->size(), 0};
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t threads = 1;
  std::uint64_t repeat = 5;
  std::string only;
  std::string mode = "explained";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::stoull(argv[i + 1]);
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max<std::uint64_t>(1, std::stoull(argv[i + 1]));
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--mode") == 0) mode = argv[i + 1];
  }
  const std::string data = KYVEN_DATA_DIR;
  core::model::RipsParameters parameters;
  parameters.threads = threads;

  std::vector<double> seconds;
  Result<Outcome> outcome = fail(Error::invalid_input("no input named {}", only));
  if (only == "o3_1024") {
    parameters.threshold = 1.8;
    parameters.max_dim = 1;
    pipeline::Run reading(parameters);
    auto points = io::points::read_point_cloud(data + "/o3_1024.pts", reading.pool());
    if (!points) return std::printf("%s\n", points.error().display().c_str()), 1;
    auto graph = pipeline::neighbourhood_graph(reading, *points);
    if (!graph) return std::printf("%s\n", graph.error().display().c_str()), 1;
    for (std::uint64_t r = 0; r < repeat; ++r) {
      const auto start = std::chrono::steady_clock::now();
      outcome = run_mode(
          mode, parameters,
          [&](const auto& p) { return classes::persistence::rips_persistence_with_classes_sparse(graph->matrix, p); },
          [&](const auto& p) { return pipeline::solve_graph(graph->matrix, p); });
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  } else if (only == "sphere_3_192") {
    parameters.max_dim = 2;
    pipeline::Run reading(parameters);
    auto matrix = io::matrices::read_lower_distance_matrix(
        data + "/sphere_3_192.lower_distance_matrix", reading.pool());
    if (!matrix) return std::printf("%s\n", matrix.error().display().c_str()), 1;
    for (std::uint64_t r = 0; r < repeat; ++r) {
      const auto start = std::chrono::steady_clock::now();
      outcome = run_mode(
          mode, parameters,
          [&](const auto& p) { return pipeline::rips_persistence_with_classes(*matrix, p); },
          [&](const auto& p) { return pipeline::rips_persistence(*matrix, p); });
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  if (!outcome) {
    std::printf("%s\n", outcome.error().display().c_str());
    return 1;
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%-13s %-9s threads %2lu  median %8.3f s (min %.3f, %zu runs)  peak %7.1f MB  bars %zu  spaces %zu\n",
              only.c_str(), mode.c_str(), static_cast<unsigned long>(threads),
              seconds[seconds.size() / 2], seconds.front(), seconds.size(), peak_megabytes(),
              outcome->bars, outcome->spaces);
  return 0;
}
