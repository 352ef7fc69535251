// Wall time (reading included) and peak memory of the engine on the shared
// benchmark inputs.
//
//   bench_engine_bench [--threads N] [--only NAME] [--phases 1]
//
// Inputs: sphere_3_192 up to dimensions 2 and 3 (and 3 over Z/3),
// o3_1024.pts at threshold 1.8 up to dimension 3 (over Z/2 and Z/3),
// o3_4096.pts at threshold 1.4 up to dimensions 2 and 3, 1500 random
// rotation matrices as points of R^9 at threshold 1.8 up to dimension 2, a
// generated sparse graph of many biconnected blocks up to dimension 2 with
// factorization auto, a seeded noisy flat torus in R^4 of 500 to 3000 points
// up to dimension 2 (threshold: about 30 edges per vertex), 800 random
// points of the unit sphere of R^3 at thresholds 0.8 and 1.0 up to
// dimension 2, and the dense matrices of 2000 and 4000 random points of the
// unit cube of R^4 up to dimension 1, in the storage the automatic rule
// picks and in the compact triangle. The peak is the
// process's: run one input per process (--only) to read each input's own.
// A generated input's line ends with the run's own peak: the resident peak
// is reset once the input is made (the torus's threshold reads every
// distance, which is more than its run holds).
//
// With --phases 1 each input is followed by the phases of its run: wall time,
// the CPU time of all threads over it, and how busy the threads were
// (CPU / (wall x threads)); then, per dimension, the five most expensive
// columns of its reductions: time, reduced columns and apparent facets
// added, coboundaries enumerated for them, entries pushed onto and taken off
// the working coboundary, and the entries left on it at the end.

#include <bit>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "distances/dense.hpp"
#include "io/matrices.hpp"
#include "io/points.hpp"
#include "core/phase.hpp"
#include "engine/watch.hpp"
#include "measure.hpp"
#include "pipeline/pipeline.hpp"

namespace {

using namespace kyven;

using bench::peak_megabytes;

// Where a job's input comes from: a file of the shared data, or a generator.
enum class Source { File, Rotations, Blocks, Torus, RandomDense, Sphere };

struct Job {
  std::string name;
  std::string file;
  bool points;
  std::optional<double> threshold;
  std::uint64_t max_dim;
  std::uint64_t modulus = 2;
  Source source = Source::File;
  // The point count of a generated torus or random matrix.
  std::uint64_t size = 0;
  core::model::DenseStorage storage = core::model::DenseStorage::Auto;
};

// A digest of a diagram's bars in a fixed order, so that two trees' runs can
// be seen to give the same bars.
unsigned long long bars_digest(const Result<core::model::Diagram>& bars) {
  if (!bars) {
    return 0;
  }
  std::vector<std::array<std::uint64_t, 3>> keys;
  for (const core::model::Bar& bar : *bars) {
    keys.push_back({bar.dim, std::bit_cast<std::uint64_t>(bar.birth),
                    std::bit_cast<std::uint64_t>(bar.death)});
  }
  std::sort(keys.begin(), keys.end());
  unsigned long long digest = 14695981039346656037ULL;
  for (const auto& key : keys) {
    for (std::uint64_t word : key) {
      digest = (digest ^ word) * 1099511628211ULL;
    }
  }
  return digest;
}

// The most expensive columns of each dimension's reductions.
void show_columns(const engine::watch::Watch& watch) {
  for (const auto& [dim, top] : watch.columns()) {
    for (const engine::watch::ColumnFigures& column : top.columns()) {
      std::printf("    column d%lu #%-9lu %8.4f s  added %8lu  rebuilt %9lu  pushed %10lu  popped %10lu  final %8lu  windows %lu/%lu\n",
                  static_cast<unsigned long>(dim), static_cast<unsigned long>(column.position),
                  column.seconds, static_cast<unsigned long>(column.additions),
                  static_cast<unsigned long>(column.rebuilt),
                  static_cast<unsigned long>(column.pushed),
                  static_cast<unsigned long>(column.popped),
                  static_cast<unsigned long>(column.final_size),
                  static_cast<unsigned long>(column.narrowed),
                  static_cast<unsigned long>(column.widened));
    }
    if (top.windows() != 0) {
      std::printf("    windows d%lu: %lu columns, %lu widenings\n", static_cast<unsigned long>(dim),
                  static_cast<unsigned long>(top.windows()),
                  static_cast<unsigned long>(top.widenings()));
    }
  }
  std::fflush(stdout);
}

// Sums the phases of a run by name and dimension, in order of first sight.
class Phases : public core::phase::Recorder {
 public:
  void record(std::string_view what, std::uint64_t dim, double wall, double cpu) override {
    for (Row& row : rows_) {
      if (row.what == what && row.dim == dim) {
        row.wall += wall;
        row.cpu += cpu;
        row.peak = peak_megabytes();
        ++row.count;
        return;
      }
    }
    rows_.push_back(Row{std::string(what), dim, wall, cpu, peak_megabytes(), 1});
  }

  void show(std::uint64_t threads, double total) const {
    for (const Row& row : rows_) {
      const double busy = row.wall > 0.0 ? row.cpu / (row.wall * static_cast<double>(threads)) : 0.0;
      std::printf("    %-18s d%lu  wall %8.3f s  cpu %8.3f s  busy %5.2f  (%5.1f %% of run)  peak %6.1f MB  x%lu\n",
                  row.what.c_str(), static_cast<unsigned long>(row.dim), row.wall, row.cpu, busy,
                  100.0 * row.wall / total, row.peak, static_cast<unsigned long>(row.count));
    }
    std::fflush(stdout);
  }

 private:
  struct Row {
    std::string what;
    std::uint64_t dim;
    double wall;
    double cpu;
    // The process's resident peak when the phase last ended (MB).
    double peak;
    std::uint64_t count;
  };
  std::vector<Row> rows_;
};

// n random rotations of R^3 (uniform, from unit quaternions), each as the
// point of R^9 of its matrix entries.
distances::Points rotations(std::uint64_t n) {
  std::mt19937_64 random(24);
  std::normal_distribution<double> normal(0.0, 1.0);
  distances::Points points;
  for (std::uint64_t k = 0; k < n; ++k) {
    double q[4];
    double norm = 0.0;
    for (double& x : q) {
      x = normal(random);
      norm += x * x;
    }
    norm = std::sqrt(norm);
    for (double& x : q) x /= norm;
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    points.push_back({1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),
                      2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                      2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)});
  }
  return points;
}

// 600 blocks of 40 points each (random points in the unit cube of R^4, all
// pairs within 0.9), every block glued to an earlier one at one vertex.
distances::SparseDistanceMatrix blocky_graph() {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  std::vector<distances::Triplet> triplets;
  std::uint64_t n = 1;
  for (int block = 0; block < 600; ++block) {
    std::vector<std::uint64_t> members{std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random)};
    for (int k = 1; k < 40; ++k) members.push_back(n++);
    std::vector<std::array<double, 4>> points(members.size());
    for (auto& p : points) for (double& x : p) x = coordinate(random);
    for (std::size_t i = 0; i < members.size(); ++i) {
      for (std::size_t j = i + 1; j < members.size(); ++j) {
        double d = distances::construction::scaled_distance(points[j].data(), points[i].data(), 4);
        if (d <= 0.9) triplets.push_back({members[i], members[j], d});
      }
    }
  }
  return *distances::SparseDistanceMatrix::from_triplets(n, triplets);
}

// n points on the flat torus of R^4 (both radii 1) with Gaussian noise of
// deviation 0.05 in every coordinate, seeded.
distances::Points noisy_torus(std::uint64_t n) {
  std::mt19937_64 random(4242 + n);
  std::uniform_real_distribution<double> angle(0.0, 2.0 * std::numbers::pi);
  std::normal_distribution<double> noise(0.0, 0.05);
  distances::Points points;
  for (std::uint64_t k = 0; k < n; ++k) {
    const double a = angle(random);
    const double b = angle(random);
    points.push_back({std::cos(a) + noise(random), std::sin(a) + noise(random),
                      std::cos(b) + noise(random), std::sin(b) + noise(random)});
  }
  return points;
}

// n points drawn uniformly from the unit sphere of R^3, seeded.
distances::Points round_sphere(std::uint64_t n) {
  std::mt19937_64 random(800 + n);
  std::normal_distribution<double> coordinate(0.0, 1.0);
  distances::Points points;
  for (std::uint64_t k = 0; k < n; ++k) {
    const double x = coordinate(random);
    const double y = coordinate(random);
    const double z = coordinate(random);
    const double norm = std::sqrt(x * x + y * y + z * z);
    points.push_back({x / norm, y / norm, z / norm});
  }
  return points;
}

// The threshold that gives the points about `degree` edges per vertex.
double threshold_for_degree(const distances::Points& points, std::uint64_t degree) {
  std::vector<double> lengths;
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      lengths.push_back(
          distances::construction::scaled_distance(points[i], points[j], points.dimension()));
    }
  }
  const std::size_t rank = std::min(lengths.size() - 1, points.size() * degree / 2);
  std::nth_element(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(rank), lengths.end());
  return lengths[rank];
}

// The dense matrix of n random points of the unit cube of R^4, seeded.
distances::DistanceMatrix random_dense(std::uint64_t n) {
  std::mt19937_64 random(77 + n);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  distances::Points points;
  for (std::uint64_t k = 0; k < n; ++k) {
    points.push_back({coordinate(random), coordinate(random), coordinate(random),
                      coordinate(random)});
  }
  return *distances::DistanceMatrix::from_points(points);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t threads = 1;
  std::string only;
  bool phases = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::stoull(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--phases") == 0) phases = std::strcmp(argv[i + 1], "0") != 0;
  }
  const std::vector<Job> jobs{
      {"sphere_3_192 dim 2", "sphere_3_192.lower_distance_matrix", false, std::nullopt, 2},
      {"sphere_3_192 dim 3", "sphere_3_192.lower_distance_matrix", false, std::nullopt, 3},
      {"sphere_3_192 dim 3 Z3", "sphere_3_192.lower_distance_matrix", false, std::nullopt, 3, 3},
      {"o3_1024 t1.8 dim 3", "o3_1024.pts", true, 1.8, 3},
      {"o3_1024 t1.8 dim 3 Z3", "o3_1024.pts", true, 1.8, 3, 3},
      {"o3_4096 t1.4 dim 2", "o3_4096.pts", true, 1.4, 2},
      {"o3_4096 t1.4 dim 3", "o3_4096.pts", true, 1.4, 3},
      {"rotations t1.8 dim 2", "", true, 1.8, 2, 2, Source::Rotations},
      {"sphere2_800 t0.8 dim 2", "", true, 0.8, 2, 2, Source::Sphere, 800},
      {"sphere2_800 t1.0 dim 2", "", true, 1.0, 2, 2, Source::Sphere, 800},
      {"sphere2_400 dim 2", "", true, std::nullopt, 2, 2, Source::Sphere, 400},
      {"600 blocks dim 2", "", false, std::nullopt, 2, 2, Source::Blocks},
      {"torus 500 dim 2", "", true, std::nullopt, 2, 2, Source::Torus, 500},
      {"torus 1000 dim 2", "", true, std::nullopt, 2, 2, Source::Torus, 1000},
      {"torus 2000 dim 2", "", true, std::nullopt, 2, 2, Source::Torus, 2000},
      {"torus 3000 dim 2", "", true, std::nullopt, 2, 2, Source::Torus, 3000},
      {"dense 2000 dim 1", "", false, std::nullopt, 1, 2, Source::RandomDense, 2000},
      {"dense 2000 dim 1 compact", "", false, std::nullopt, 1, 2, Source::RandomDense, 2000,
       core::model::DenseStorage::Compact},
      {"dense 4000 dim 1", "", false, std::nullopt, 1, 2, Source::RandomDense, 4000},
      {"dense 4000 dim 1 compact", "", false, std::nullopt, 1, 2, Source::RandomDense, 4000,
       core::model::DenseStorage::Compact},
  };
  for (const Job& job : jobs) {
    if (!only.empty() && job.name != only) continue;
    core::model::RipsParameters parameters;
    parameters.max_dim = job.max_dim;
    parameters.threshold = job.threshold;
    parameters.threads = threads;
    parameters.modulus = job.modulus;
    parameters.dense_storage = job.storage;
    Phases recorder;
    core::phase::Scope watching(phases ? &recorder : nullptr);
    engine::watch::Watch columns;
    engine::watch::Scope watching_columns(phases ? &columns : nullptr);
    // The generated inputs: the rotations and the torus as points, the blocks
    // as a graph, the random matrix as a dense matrix.
    if (job.source != Source::File) {
      distances::Points points;
      distances::SparseDistanceMatrix graph;
      distances::DistanceMatrix matrix;
      switch (job.source) {
        case Source::Rotations:
          points = rotations(1500);
          break;
        case Source::Torus:
          points = noisy_torus(job.size);
          parameters.threshold = threshold_for_degree(points, 30);
          break;
        case Source::Sphere:
          points = round_sphere(job.size);
          break;
        case Source::Blocks:
          graph = blocky_graph();
          break;
        case Source::RandomDense:
          matrix = random_dense(job.size);
          break;
        case Source::File:
          break;
      }
      // The run's own peak: the generation's memory (the torus threshold reads
      // every distance) is given back and the resident peak reset first.
      bench::start_step();
      const auto start = std::chrono::steady_clock::now();
      Result<core::model::Diagram> bars = fail(Error::invalid_input("unset"));
      if (job.source == Source::Blocks) {
        parameters.factorization = core::model::FactorizationMode::Auto;
        bars = pipeline::solve_graph(graph, parameters);
      } else if (job.source == Source::RandomDense) {
        bars = pipeline::rips_persistence(matrix, parameters);
      } else {
        bars = pipeline::rips_persistence(points, parameters);
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%-22s threads %2lu  %8.3f s  peak %8.1f MB  bars %zu  run peak %8.1f MB  digest %016llx\n",
                  job.name.c_str(), static_cast<unsigned long>(threads), seconds, peak_megabytes(),
                  bars ? bars->size() : 0, bench::status_megabytes("VmHWM:"), bars_digest(bars));
      if (phases) {
        recorder.show(threads, seconds);
        show_columns(columns);
      }
      continue;
    }
    const std::string path = std::string(KYVEN_DATA_DIR) + "/" + job.file;
    const auto start = std::chrono::steady_clock::now();
    core::phase::Timer reading("read");
    // One call: the read, the graph and the reduction share its pool.
    pipeline::Run run(parameters);
    Result<core::model::Diagram> bars = fail(Error::invalid_input("unset"));
    if (job.points) {
      auto points = io::points::read_point_cloud(path, run.pool());
      if (!points) {
        std::printf("%s: %s\n", job.name.c_str(), points.error().display().c_str());
        continue;
      }
      reading.stop();
      bars = pipeline::rips_persistence(run, *points);
    } else {
      auto matrix = io::matrices::read_lower_distance_matrix(path, run.pool());
      if (!matrix) {
        std::printf("%s: %s\n", job.name.c_str(), matrix.error().display().c_str());
        continue;
      }
      reading.stop();
      bars = pipeline::rips_persistence(run, *matrix);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!bars) {
      std::printf("%s: %s\n", job.name.c_str(), bars.error().display().c_str());
      continue;
    }
    std::printf("%-22s threads %2lu  %8.3f s  peak %8.1f MB  bars %zu  digest %016llx\n",
                job.name.c_str(), static_cast<unsigned long>(threads), seconds, peak_megabytes(),
                bars->size(), bars_digest(bars));
    std::fflush(stdout);
    if (phases) {
      recorder.show(threads, seconds);
      show_columns(columns);
    }
  }
  return 0;
}
