// Time, peak memory and counted work of relative interface builds on
// neighbourhood graphs of the shared point clouds, phase by phase (the flag
// complex, the input's chain check, the cancellations, the core's checks, the
// core reduction and the engine cross-check), beside the H0/H1 reduction
// certificate's build on the same graph. Each build is run --repeat times
// and its median shown; a phase's peak is the process's resident peak when it
// ended, reset before each build.
//
//   bench_relative_interface_bench [--repeat N] [--only NAME]
//
// Inputs: o3_1024.pts at 1.4 and 1.8 (dimension 1, no and 64 protected
// vertices) and at 1.4 (dimension 2), o3_4096.pts at 1.0.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "certificate/model.hpp"
#include "core/phase.hpp"
#include "io/points.hpp"
#include "measure.hpp"
#include "pipeline/pipeline.hpp"
#include "relative_interface/model.hpp"

namespace {

using namespace kyven;

struct Job {
  std::string name;
  std::string file;
  double threshold;
  std::uint64_t max_dim;
  std::uint64_t protected_count;
};

class Phases : public core::phase::Recorder {
 public:
  void record(std::string_view what, std::uint64_t, double wall, double) override {
    for (Row& row : rows_) {
      if (row.what == what) {
        row.wall += wall;
        row.peak = std::max(row.peak, bench::status_megabytes("VmHWM:") - start_);
        return;
      }
    }
    rows_.push_back({std::string(what), wall, bench::status_megabytes("VmHWM:") - start_});
  }
  void reset(double start) {
    rows_.clear();
    start_ = start;
  }
  void show(double total) const {
    for (const Row& row : rows_) {
      std::printf("    %-28s %8.3f s  (%5.1f %%)  peak +%7.1f MB\n", row.what.c_str(), row.wall,
                  100.0 * row.wall / total, row.peak);
    }
    std::fflush(stdout);
  }

 private:
  struct Row {
    std::string what;
    double wall;
    double peak;
  };
  std::vector<Row> rows_;
  double start_ = 0.0;
};

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }
  const std::vector<Job> jobs{{"o3_1024 t1.4 d1", "o3_1024.pts", 1.4, 1, 0},
                              {"o3_1024 t1.4 d1 p64", "o3_1024.pts", 1.4, 1, 64},
                              {"o3_1024 t1.8 d1", "o3_1024.pts", 1.8, 1, 0},
                              {"o3_1024 t1.8 d1 p64", "o3_1024.pts", 1.8, 1, 64},
                              {"o3_1024 t1.4 d2", "o3_1024.pts", 1.4, 2, 0},
                              {"o3_4096 t1.0 d1", "o3_4096.pts", 1.0, 1, 0}};
  const certificate::CertificateLimits limits = certificate::standard_limits;
  for (const Job& job : jobs) {
    if (!only.empty() && job.name.find(only) == std::string::npos) continue;
    core::model::RipsParameters parameters;
    parameters.threshold = job.threshold;
    parameters.max_dim = job.max_dim;
    pipeline::Run run(parameters);
    auto points = bench::value(
        io::points::read_point_cloud(std::string(KYVEN_DATA_DIR) + "/" + job.file, run.pool()),
        "points");
    const auto graph = bench::value(pipeline::neighbourhood_graph(run, points), "graph").matrix;
    // Every 16th vertex protected, as a separator spread over the cloud.
    std::vector<std::uint64_t> protected_vertices;
    for (std::uint64_t k = 0; k < job.protected_count; ++k) {
      protected_vertices.push_back(k * (graph.n / job.protected_count));
    }
    std::printf("%s: %lu vertices, %lu edges\n", job.name.c_str(),
                static_cast<unsigned long>(graph.n),
                static_cast<unsigned long>(graph.edges().size()));
    Phases phases;
    relative_interface::RelativeInterfaceCertificate certificate;
    std::vector<double> times;
    for (int k = 0; k < repeat; ++k) {
      const double start = bench::start_step();
      phases.reset(start);
      core::phase::Scope scope(&phases);
      const auto began = std::chrono::steady_clock::now();
      certificate = bench::value(relative_interface::RelativeInterfaceCertificate::build(
                                     graph, parameters, protected_vertices, limits),
                                 "relative build");
      times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    std::sort(times.begin(), times.end());
    const double total = times[times.size() / 2];
    std::uint64_t change_terms = 0;
    for (const auto& matrix : certificate.core_reduction) change_terms += matrix.term_count();
    std::printf("  build %8.3f s: %lu input cells, %lu cancellations, %lu core cells, %lu change "
                "terms, %lu column additions, %zu bars\n",
                total, static_cast<unsigned long>(certificate.input_cell_count),
                static_cast<unsigned long>(certificate.cancellation_count),
                static_cast<unsigned long>(certificate.retained_cell_count),
                static_cast<unsigned long>(change_terms),
                static_cast<unsigned long>(certificate.column_additions),
                certificate.bars.size());
    std::printf("  phases of the last run:\n");
    phases.show(total);
    if (job.max_dim == 1) {
      bench::show("H0/H1 build", bench::measure(repeat, [&] {
                    bench::value(certificate::ReductionCertificate::build(graph, parameters, limits),
                                 "certificate build");
                  }));
    }
  }
  return 0;
}
