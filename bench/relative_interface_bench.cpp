// Time, peak memory and counted work of relative interface builds on
// neighbourhood graphs of the shared point clouds, phase by phase (the flag
// complex, the input cells' working maps, the cancellations, the core's cells
// with its list and checks, the core reduction and digest, the record's input
// list made last, and the engine cross-check),
// beside the H0/H1 reduction certificate's build on the same graph. Each
// build is run --repeat times and its median shown; a phase's peak is the
// process's resident peak when it ended, reset before each build.
//
//   bench_relative_interface_bench [--repeat N] [--only NAME]
//
// Inputs: o3_1024.pts at 1.4 and 1.8 (dimension 1, no and 64 protected
// vertices) and at 1.4 (dimension 2), o3_4096.pts at 1.0.
//
// Each certificate is then verified, encoded as "KYVENRI" and decoded, with
// the decoder's own re-reduction of the core timed apart, so that what
// encoding and decoding cost beyond verification shows as a byte rate. Last,
// two copies of o3_1024.pts' graph at 1.4 glued along 16 shared vertices:
// composing their certificates beside building the glued graph whole
// (--only compose). Then `kyven interface` on o3_1024.pts at 1.8 through the
// command's dispatch beside its steps run by hand: reading, build, encode and
// publish (--only command).

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "certificate/model.hpp"
#include "cli/dispatch.hpp"
#include "cli/input.hpp"
#include "core/phase.hpp"
#include "discard.hpp"
#include "files/whole_file.hpp"
#include "io/points.hpp"
#include "measure.hpp"
#include "pipeline/pipeline.hpp"
#include "relative_interface/model.hpp"
#include "relative_interface/reduction.hpp"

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

// Two copies of one graph sharing its first 16 vertices: the second copy's
// other vertices are renamed past the first's.
void compose_job(int repeat, const certificate::CertificateLimits& limits) {
  constexpr std::uint64_t shared = 16;
  core::model::RipsParameters parameters;
  parameters.threshold = 1.4;
  parameters.max_dim = 1;
  pipeline::Run run(parameters);
  auto points = bench::value(
      io::points::read_point_cloud(std::string(KYVEN_DATA_DIR) + "/o3_1024.pts", run.pool()),
      "points");
  const auto graph = bench::value(pipeline::neighbourhood_graph(run, points), "graph").matrix;
  const std::uint64_t n = graph.n;
  std::vector<std::uint64_t> first(n), second(n), separator(shared);
  for (std::uint64_t v = 0; v < n; ++v) {
    first[v] = v;
    second[v] = v < shared ? v : v + n;
  }
  for (std::uint64_t v = 0; v < shared; ++v) separator[v] = v;
  // The glued graph whole: the first copy's vertices, then the second's own.
  std::vector<distances::Triplet> whole;
  for (const auto& edge : graph.edges()) {
    whole.push_back(edge);
    if (edge.i >= shared || edge.j >= shared) {
      auto place = [&](std::uint64_t v) { return v < shared ? v : v + n - shared; };
      whole.push_back({place(edge.i), place(edge.j), edge.d});
    }
  }
  const auto glued = bench::value(
      distances::SparseDistanceMatrix::from_triplets(2 * n - shared, whole), "glued graph");
  std::printf("compose o3_1024 t1.4 d1, two copies sharing %lu vertices: %lu vertices, %lu edges\n",
              static_cast<unsigned long>(shared), static_cast<unsigned long>(glued.n),
              static_cast<unsigned long>(glued.edges().size()));
  using relative_interface::RelativeInterfaceCertificate;
  const std::vector<RelativeInterfaceCertificate> parts{
      bench::value(RelativeInterfaceCertificate::build_labeled(graph, first, parameters,
                                                               separator, limits),
                   "first part"),
      bench::value(RelativeInterfaceCertificate::build_labeled(graph, second, parameters,
                                                               separator, limits),
                   "second part")};
  bench::show("compose", bench::measure(repeat, [&] {
                bench::value(RelativeInterfaceCertificate::compose_trusted(parts, {}, limits),
                             "compose");
              }));
  bench::show("build whole", bench::measure(repeat, [&] {
                bench::value(RelativeInterfaceCertificate::build(glued, parameters, {}, limits),
                             "whole build");
              }));
}

// The command whole, then its steps by hand with the same parameters.
void command_job(int repeat, const certificate::CertificateLimits& limits) {
  const std::string input = std::string(KYVEN_DATA_DIR) + "/o3_1024.pts";
  const std::string output =
      (std::filesystem::temp_directory_path() / "kyven-bench-interface.kri").string();
  std::printf("command kyven interface o3_1024.pts --threshold 1.8\n");
  bench::show("command", bench::measure(repeat, [&] {
                bench::Discard sink;
                const int status = cli::dispatch::run(
                    {"kyven", "interface", input, output, "--threshold", "1.8"}, sink);
                if (status != 0) {
                  std::printf("kyven interface exited with %d\n", status);
                  std::exit(1);
                }
              }));
  core::model::RipsParameters parameters;
  parameters.threshold = 1.8;
  bench::show("steps by hand", bench::measure(repeat, [&] {
                const auto graph = bench::value(
                    cli::input::read_proof_input(input, std::nullopt, 1, 1.8), "read");
                const auto certificate =
                    bench::value(relative_interface::RelativeInterfaceCertificate::build(
                                     graph, parameters, {}, limits),
                                 "build");
                const auto bytes = bench::value(certificate.encode(limits), "encode");
                bench::value(files::write_via_temporary(output, bytes), "publish");
              }));
  std::filesystem::remove(output);
}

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
    const auto verified = bench::measure(repeat, [&] {
      bench::value(certificate.verify(limits), "relative verify");
    });
    bench::show("verify", verified, fmt::format("{:.2f} of the build", verified.seconds / total));
    std::vector<std::uint8_t> bytes;
    const auto encoded = bench::measure(repeat, [&] {
      bytes = bench::value(certificate.encode(limits), "relative encode");
    });
    const double megabytes = static_cast<double>(bytes.size()) / 1e6;
    bench::show("encode", encoded,
                fmt::format("{:.1f} MB, {:.0f} MB/s beyond its verify", megabytes,
                            megabytes / std::max(encoded.seconds - verified.seconds, 1e-9)));
    const auto reduced = bench::measure(repeat, [&] {
      bench::value(relative_interface::reduction::reduce_core(certificate.core_cells,
                                                              certificate.modulus,
                                                              limits.max_terms, limits.max_bars),
                   "relative core reduction");
    });
    bench::show("core reduction", reduced);
    const auto decoded = bench::measure(repeat, [&] {
      bench::value(relative_interface::RelativeInterfaceCertificate::decode(bytes, limits),
                   "relative decode");
    });
    bench::show("decode", decoded,
                fmt::format("{:.0f} MB/s beyond its re-reduction and verify",
                            megabytes / std::max(decoded.seconds - reduced.seconds -
                                                     verified.seconds,
                                                 1e-9)));
    if (job.max_dim == 1) {
      bench::show("H0/H1 build", bench::measure(repeat, [&] {
                    bench::value(certificate::ReductionCertificate::build(graph, parameters, limits),
                                 "certificate build");
                  }));
    }
  }
  if (only.empty() || std::string("compose").find(only) != std::string::npos) {
    compose_job(repeat, limits);
  }
  if (only.empty() || std::string("command").find(only) != std::string::npos) {
    command_job(repeat, limits);
  }
  return 0;
}
