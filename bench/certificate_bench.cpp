// Time and peak memory of the reduction certificate on neighbourhood graphs
// of the shared point clouds: the complex, the reduction and the check that
// build is made of, build itself beside the engine's dimension-1 diagram
// (build's cross-check), verify_parts, encode and decode. Each step is run
// --repeat times and its median shown; its peak is how far the resident size
// rose above where the step began (the process's peak is reset before each
// run), so it leaves out the graph and the results the step only reads.
//
//   bench_certificate_bench [--repeat N] [--threads N] [--only NAME]
//
// Inputs: o3_1024.pts at 1.8, o3_4096.pts at 1.0 and at 1.2.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "certificate/model.hpp"
#include "certificate/verify.hpp"
#include "io/points.hpp"
#include "measure.hpp"
#include "pipeline/pipeline.hpp"

namespace {

using namespace kyven;
using namespace kyven::certificate;

struct Measure {
  double seconds;
  // The most the resident size grew during one run of the step.
  double peak;
};

Measure measure(int repeat, const std::function<void()>& step) {
  std::vector<double> times;
  double peak = 0.0;
  for (int k = 0; k < repeat; ++k) {
    const double before = bench::start_step();
    const auto start = std::chrono::steady_clock::now();
    step();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peak = std::max(peak, bench::step_peak_megabytes(before));
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], peak};
}

void show(const char* what, const Measure& m, const std::string& extra = {}) {
  std::printf("  %-16s %8.3f s  peak +%7.1f MB  %s\n", what, m.seconds, m.peak, extra.c_str());
  std::fflush(stdout);
}

// The value of a step that must succeed here.
template <class T, class E>
T value(std::expected<T, E> result, const char* what) {
  if (!result) {
    std::printf("%s: %s\n", what, result.error().display().c_str());
    std::exit(1);
  }
  return std::move(*result);
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::uint64_t threads = 1;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::stoull(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }
  struct Job {
    std::string name;
    std::string file;
    double threshold;
  };
  const std::vector<Job> jobs{{"o3_1024 t1.8", "o3_1024.pts", 1.8},
                              {"o3_4096 t1.0", "o3_4096.pts", 1.0},
                              {"o3_4096 t1.2", "o3_4096.pts", 1.2}};
  const CertificateLimits limits = standard_limits;
  for (const Job& job : jobs) {
    if (!only.empty() && job.name.find(only) == std::string::npos) continue;
    core::model::RipsParameters parameters;
    parameters.threshold = job.threshold;
    parameters.threads = threads;
    pipeline::Run run(parameters);
    auto points = value(io::points::read_point_cloud(std::string(KYVEN_DATA_DIR) + "/" + job.file,
                                                     run.pool()),
                        "points");
    const auto graph = value(pipeline::neighbourhood_graph(run, points), "graph").matrix;

    const auto complex =
        value(FilteredComplex::build(graph, limits.max_edges, limits.max_triangles, job.threshold),
              "complex");
    std::printf("%s: %zu edges, %zu triangles, threads %lu\n", job.name.c_str(),
                complex.edges.size(), complex.triangles.size(), static_cast<unsigned long>(threads));

    show("complex", measure(repeat, [&] {
           value(FilteredComplex::build(graph, limits.max_edges, limits.max_triangles,
                                        job.threshold),
                 "complex");
         }));
    const std::uint32_t p = parameters.modulus;
    columns::Reduction edges;
    columns::Reduction triangles;
    const auto reduced = measure(repeat, [&] {
      edges = value(columns::reduce_with_prefix(FilteredComplex::edge_boundaries(complex.edges, p),
                                                {}, p, limits.max_terms),
                    "edge reduction");
      triangles = value(columns::reduce_with_prefix(FilteredComplex::triangle_boundaries(complex, p),
                                                    {}, p, limits.max_terms),
                        "triangle reduction");
    });
    show("reduction", reduced,
         std::to_string(edges.changes.term_count()) + " + " +
             std::to_string(triangles.changes.term_count()) + " terms, " +
             std::to_string(edges.additions + triangles.additions) + " additions");
    show("check", measure(repeat, [&] {
           value(verify::check_reductions(complex, p, edges.changes, triangles.changes,
                                          limits.max_terms),
                 "check");
         }));
    show("engine (dim 1)", measure(repeat, [&] {
           value(pipeline::solve_graph(graph, parameters), "engine");
         }));
    ReductionCertificate certificate;
    show("build", measure(repeat, [&] {
           certificate = value(ReductionCertificate::build(graph, parameters, limits), "build");
         }));
    show("verify_parts", measure(repeat, [&] {
           value(certificate.verify_parts(graph, limits), "verify");
         }));
    std::vector<std::uint8_t> bytes;
    const auto encoded = measure(repeat, [&] { bytes = value(certificate.encode(), "encode"); });
    const double megabytes = static_cast<double>(bytes.size()) / 1e6;
    show("encode", encoded,
         std::to_string(static_cast<long>(megabytes)) + " MB, " +
             std::to_string(static_cast<long>(megabytes / encoded.seconds)) + " MB/s");
    const auto decoded = measure(repeat, [&] {
      value(ReductionCertificate::decode(bytes, limits), "decode");
    });
    show("decode", decoded,
         std::to_string(static_cast<long>(megabytes / decoded.seconds)) + " MB/s");
    const double total_terms = static_cast<double>(certificate.edge_columns.term_count() +
                                                   certificate.triangle_columns.term_count());
    std::printf("  stored columns: %.1f bytes a term\n",
                (static_cast<double>(certificate.edge_columns.term_count() +
                                     certificate.triangle_columns.term_count()) *
                     sizeof(CertificateTerm) +
                 8.0 * static_cast<double>(certificate.edge_columns.size() +
                                           certificate.triangle_columns.size())) /
                    total_terms);
  }
  return 0;
}
