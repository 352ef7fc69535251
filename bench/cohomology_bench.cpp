// Wall time and peak memory of fixed-scale cohomology on the shared point
// clouds: the space of the neighbourhood graph at its threshold, then the
// relation to the same graph with every tenth active edge removed (the new
// space and the relation timed apart).
//
//   bench_cohomology_bench [--only NAME] [--modulus P] [--no-relation]
//
// Peak memory is the process's high-water mark, so run one workload per
// process (--only) for a figure that belongs to it alone.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cohomology/api.hpp"
#include "distances/point_cloud.hpp"
#include "io/points.hpp"

namespace {

using namespace kyven;

// Linux gives ru_maxrss in kilobytes, so dividing by 1024 yields megabytes. The value does not
// fall during a process: the peak printed after the relation is at least the one printed after the
// space.
double peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The name is printed and is what --only searches, the file is looked up under KYVEN_DATA_DIR, and
// scale serves both as the graph's threshold and as the level handed to the cohomology.
struct Job {
  std::string name;
  std::string file;
  double scale;
  std::uint64_t dimension;
};

// Counts stored entries by adding up the vectors' sizes; an empty basis gives 0.
std::uint64_t nonzeros(const std::vector<cohomology::model::SparseVector>& vectors) {
  std::uint64_t total = 0;
  for (const auto& vector : vectors) total += vector.size();
  return total;
}

// Takes the elapsed time as a finished number, so counting nonzeros and printing here stay out of
// it. The casts match %lu, since uint64_t need not be unsigned long.
void report(const char* what, const cohomology::model::CohomologySpace& space, double seconds) {
  std::printf("  %-9s %8.3f s  peak %8.1f MB  simplices", what, seconds, peak_megabytes());
  for (std::uint64_t count : space.simplex_counts) std::printf(" %lu", static_cast<unsigned long>(count));
  std::printf("  coboundary rank %zu (%lu nonzeros)  classes %zu\n", space.coboundary_basis.size(),
              static_cast<unsigned long>(nonzeros(space.coboundary_basis)), space.classes.size());
  std::fflush(stdout);
}

// The graph without every tenth of its active edges, in edge order.
distances::SparseDistanceMatrix thinned(const distances::SparseDistanceMatrix& graph, double scale) {
  std::vector<distances::Triplet> kept;
  std::uint64_t active = 0;
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    // The counter moves only for edges at or below scale, because && skips the increment for
    // longer ones, which are kept. Of 25 active edges, those numbered 9 and 19 from zero are
    // dropped and 23 stay.
    if (!(edge.d <= scale && active++ % 10 == 9)) kept.push_back(edge);
    return true;
  });
  return *distances::SparseDistanceMatrix::from_triplets(graph.n, kept);
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  std::uint32_t modulus = 2;
  bool relation = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    else if (std::strcmp(argv[i], "--modulus") == 0 && i + 1 < argc) modulus = static_cast<std::uint32_t>(std::stoul(argv[++i]));
    else if (std::strcmp(argv[i], "--no-relation") == 0) relation = false;
  }
  const std::vector<Job> jobs{
      {"o3_4096 s1.4 H1", "o3_4096.pts", 1.4, 1},
      {"o3_1024 s1.8 H1", "o3_1024.pts", 1.8, 1},
      {"o3_1024 s1.8 H2", "o3_1024.pts", 1.8, 2},
  };
  const cohomology::model::CohomologyLimits limits;
  for (const Job& job : jobs) {
    // A substring match: "H1" selects two of the jobs, "s1.4" selects one, and an empty text
    // selects them all.
    if (!only.empty() && job.name.find(only) == std::string::npos) continue;
    std::printf("%s, modulus %u\n", job.name.c_str(), modulus);
    auto points = io::points::read_point_cloud(std::string(KYVEN_DATA_DIR) + "/" + job.file, 1);
    if (!points) {
      // A failure here or further down ends this job but not the run; the loop goes on to the next
      // job.
      std::printf("  %s\n", points.error().display().c_str());
      continue;
    }
    auto graph = distances::PointCloudGraph::build(*points, {job.scale, 1, distances::PointCloudStrategy::Auto});
    if (!graph) {
      std::printf("  %s\n", graph.error().display().c_str());
      continue;
    }
    // The clock starts after reading and graph building, so the time covers the cohomology alone,
    // while the peak still includes both.
    auto start = std::chrono::steady_clock::now();
    auto space = cohomology::api::cohomology_space(graph->matrix, job.dimension, job.scale, modulus, limits);
    if (!space) {
      std::printf("  %s\n", space.error().display().c_str());
      continue;
    }
    report("space", *space, seconds_since(start));
    if (!relation) continue;

    // Thinning happens before the clock restarts, so its cost shows in neither the space's time
    // nor the thinned one's.
    const auto thin = thinned(graph->matrix, job.scale);
    start = std::chrono::steady_clock::now();
    auto thin_space = cohomology::api::cohomology_space(thin, job.dimension, job.scale, modulus, limits);
    if (!thin_space) {
      std::printf("  %s\n", thin_space.error().display().c_str());
      continue;
    }
    report("thinned", *thin_space, seconds_since(start));
    start = std::chrono::steady_clock::now();
    // The relation takes both graphs and both spaces, so all four have to live until here. The
    // full graph goes first, the thinned one second.
    auto related = cohomology::api::cohomology_relation(graph->matrix, *space, thin, *thin_space, limits);
    const double seconds = seconds_since(start);
    if (!related) {
      std::printf("  %s\n", related.error().display().c_str());
      continue;
    }
    std::printf("  %-9s %8.3f s  peak %8.1f MB  relation rank %lu from image ranks %lu and %lu, kernel ranks %lu and %lu\n",
                "relation", seconds, peak_megabytes(), static_cast<unsigned long>(related->relation_rank),
                static_cast<unsigned long>(related->old_image_rank), static_cast<unsigned long>(related->new_image_rank),
                static_cast<unsigned long>(related->old_kernel_rank), static_cast<unsigned long>(related->new_kernel_rank));
    std::fflush(stdout);
  }
  return 0;
}
