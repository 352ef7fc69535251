// Wall time and peak memory of the engine on the shared benchmark inputs.
//
//   bench_engine_bench [--threads N] [--only NAME]
//
// Inputs: sphere_3_192 up to dimensions 2 and 3, o3_1024.pts at threshold 1.8
// up to dimension 3 and o3_4096.pts at threshold 1.4 up to dimension 3.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "distances/dense.hpp"
#include "distances/point_cloud.hpp"
#include "factorization/compute.hpp"
#include "scalar/execution/execution.hpp"

namespace {

using namespace kyven;

std::vector<std::vector<double>> read_rows(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line)) {
    for (char& c : line) {
      if (c == ',') c = ' ';
    }
    std::istringstream words(line);
    std::vector<double> row;
    double value;
    while (words >> value) row.push_back(value);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

double peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Job {
  std::string name;
  std::string file;
  bool points;
  std::optional<double> threshold;
  std::uint64_t max_dim;
};

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t threads = 1;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::stoull(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }
  const std::vector<Job> jobs{
      {"sphere_3_192 dim 2", "sphere_3_192.lower_distance_matrix", false, std::nullopt, 2},
      {"sphere_3_192 dim 3", "sphere_3_192.lower_distance_matrix", false, std::nullopt, 3},
      {"o3_1024 t1.8 dim 3", "o3_1024.pts", true, 1.8, 3},
      {"o3_4096 t1.4 dim 3", "o3_4096.pts", true, 1.4, 3},
  };
  for (const Job& job : jobs) {
    if (!only.empty() && job.name.find(only) == std::string::npos) continue;
    auto rows = read_rows(std::string(KYVEN_DATA_DIR) + "/" + job.file);
    scalar::model::RipsParameters parameters;
    parameters.max_dim = job.max_dim;
    parameters.threshold = job.threshold;
    parameters.threads = threads;
    const auto start = std::chrono::steady_clock::now();
    Result<scalar::model::Diagram> bars = fail(Error::invalid_input("unset"));
    if (job.points) {
      auto graph = distances::PointCloudGraph::build(rows, {*job.threshold, threads, distances::PointCloudStrategy::Auto});
      if (!graph) {
        std::printf("%s: %s\n", job.name.c_str(), graph.error().display().c_str());
        continue;
      }
      bars = factorization::compute_sparse(graph->matrix, parameters);
    } else {
      std::vector<double> values;
      for (auto& row : rows) values.insert(values.end(), row.begin(), row.end());
      auto matrix = distances::DistanceMatrix::from_condensed(std::move(values));
      bars = execution::rips_persistence(*matrix, parameters);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!bars) {
      std::printf("%s: %s\n", job.name.c_str(), bars.error().display().c_str());
      continue;
    }
    std::printf("%-22s threads %2lu  %8.3f s  peak %8.1f MB  bars %zu\n", job.name.c_str(),
                static_cast<unsigned long>(threads), seconds, peak_megabytes(), bars->size());
    std::fflush(stdout);
  }
  return 0;
}
