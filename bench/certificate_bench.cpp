// Time and peak memory of the reduction certificate on neighbourhood graphs
// of the shared point clouds: the complex, the reduction and the check that
// build is made of, build itself beside the engine's dimension-1 diagram
// (build's cross-check), verify_parts, encode and decode; then, on the same
// graph without threshold, the certified region (compile_region, the guard
// minimization, judging and evaluating new weights beside the engine at
// them) and the updates (reindex, repair after a late and an early swap of
// two edge weights). Each step is run
// --repeat times and its median shown; its peak is how far the resident size
// rose above where the step began (the process's peak is reset before each
// run), so it leaves out the graph and the results the step only reads.
// With --stops S, it measures instead how long build and a repair (the
// earliest and the latest edge's weights swapped) take to end once asked to
// stop: asked from another thread every S seconds of the uninterrupted run,
// the longest and the median wait from the request to the return.
//
//   bench_certificate_bench [--repeat N] [--threads N] [--only NAME] [--stops S]
//
// Inputs: o3_1024.pts at 1.8, o3_4096.pts at 1.0 and at 1.2; o3_1024.pts at
// 1.4 for instruction counts.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "certificate/model.hpp"
#include "certificate/reduction/repair.hpp"
#include "certificate/region.hpp"
#include "certificate/verify/guards.hpp"
#include "core/cancel.hpp"
#include "factorization/compute.hpp"
#include "certificate/verify.hpp"
#include "io/points.hpp"
#include "graph_edits.hpp"
#include "measure.hpp"
#include "pipeline/pipeline.hpp"

namespace {

using namespace kyven;
using namespace kyven::certificate;

using bench::measure;
using bench::show;
using bench::value;

// The graph with the weights of the edges at two filtration positions
// swapped.
distances::SparseDistanceMatrix swapped(const distances::SparseDistanceMatrix& graph,
                                        const FilteredComplex& complex, std::uint64_t a,
                                        std::uint64_t b) {
  const FilteredEdge& x = complex.edges[a];
  const FilteredEdge& y = complex.edges[b];
  return bench::swap_weights(graph, {x.u, x.v}, {y.u, y.v});
}

distances::SparseDistanceMatrix doubled(const distances::SparseDistanceMatrix& graph) {
  auto edges = graph.edges();
  for (auto& edge : edges) edge.d *= 2;
  return value(distances::SparseDistanceMatrix::from_triplets(graph.n, edges), "doubled graph");
}

// The certified region and the updates of a certificate without threshold
// (the graph holds no edge beyond the neighbourhood radius, so its complex
// is the same): compile_region and its guard minimization, the judgement and
// evaluation of doubled weights (inside) and of two swapped late edges
// (outside), reindexing to the doubled weights and repair after swapping two
// late and two early edges.
void show_region_steps(int repeat, const distances::SparseDistanceMatrix& graph,
                       core::model::RipsParameters parameters, const CertificateLimits& limits,
                       double build_seconds) {
  parameters.threshold = std::nullopt;
  const auto certificate =
      value(ReductionCertificate::build(graph, parameters, limits), "unthresholded build");
  const auto parts = value(certificate.verify_parts(graph, limits), "verify");
  const FilteredComplex& complex = parts.complex;
  CertifiedReductionRegion region;
  const auto compiled = measure(repeat, [&] {
    region = value(certificate.compile_region(graph, limits), "region");
  });
  show("compile_region", compiled,
       std::to_string(region.collected_guards.size()) + " guards collected, " +
           std::to_string(region.guards.size()) + " kept");
  const auto minimized = measure(repeat, [&] {
    std::vector<FiltrationSimplex> nodes;
    for (const FilteredEdge& e : complex.edges) nodes.push_back(FiltrationSimplex::edge(e.u, e.v));
    for (const FilteredTriangle& t : complex.triangles) {
      nodes.push_back(FiltrationSimplex::triangle(t.a, t.b, t.c));
    }
    guards::GuardSet set(std::move(nodes));
    guards::add_change_guards(set, certificate.edge_columns, 0);
    guards::add_change_guards(set, certificate.triangle_columns, complex.edges.size());
    guards::add_pivot_guards(set, parts.checked.triangle_reduced, 0);
    guards::minimize_guards(std::move(set));
  });
  show("guards+minimize", minimized);

  const auto twice = doubled(graph);
  const std::uint64_t m = complex.edges.size();
  // The two edges of the kept edge guard whose later edge comes last, and of
  // the one whose later edge comes first: swapping them leaves the region.
  std::pair<std::uint64_t, std::uint64_t> last{0, 0};
  std::pair<std::uint64_t, std::uint64_t> first{m, m};
  for (const ReductionGuard& guard : region.guards) {
    if (guard.earlier.size() != 2 || guard.later.size() != 2) continue;
    const auto position = [&](const FiltrationSimplex& s) {
      return complex.edge_positions.at({s.vertices()[0], s.vertices()[1]});
    };
    const std::pair<std::uint64_t, std::uint64_t> pair{position(guard.later),
                                                       position(guard.earlier)};
    last = std::max(last, pair);
    first = std::min(first, pair);
  }
  const auto late = swapped(graph, complex, last.first, last.second);
  const auto early = swapped(graph, complex, first.first, first.second);
  std::uint64_t failed = 0;
  const auto inside = measure(repeat, [&] {
    failed = region.violations(twice).size();
    value(region.evaluate(twice), "evaluate");
  });
  show("judge+evaluate in", inside,
       std::to_string(failed) + " violations, " +
           std::to_string(static_cast<long>(build_seconds / inside.seconds)) +
           " times cheaper than build");
  const auto outside = measure(repeat, [&] { failed = region.violations(late).size(); });
  show("judge outside", outside, std::to_string(failed) + " violations");
  show("engine at 2x", measure(repeat, [&] {
         value(factorization::compute_sparse(twice, parameters), "engine");
       }));
  show("reindex", measure(repeat, [&] {
         value(certificate.reindex(graph, twice, limits), "reindex");
       }));
  for (const auto& [name, moved] : {std::pair("repair late", &late), std::pair("repair early", &early)}) {
    ReductionRepair repaired;
    const auto timed = measure(repeat, [&] {
      repaired = value(certificate.repair(graph, *moved, limits), "repair");
    });
    show(name, timed,
         "mode " + std::to_string(static_cast<int>(repaired.mode)) + ", reused " +
             std::to_string(repaired.edge_reused_columns) + "+" +
             std::to_string(repaired.triangle_reused_columns) + ", reduced " +
             std::to_string(repaired.edge_reduced_columns) + "+" +
             std::to_string(repaired.triangle_reduced_columns));
  }
}

// The waits from a stop request to the return of an operation, the request
// made from another thread at every step seconds of its uninterrupted time;
// every stopped run must end with the interruption.
template <class Operation>
void show_stop_waits(const std::string& name, double step, Operation&& operation) {
  using Clock = std::chrono::steady_clock;
  const auto began = Clock::now();
  if (!operation()) {
    std::printf("  %-20s failed uninterrupted\n", name.c_str());
    return;
  }
  const double whole = std::chrono::duration<double>(Clock::now() - began).count();
  std::vector<std::pair<double, double>> waits;
  for (double at = step; at < whole; at += step) {
    core::cancel::Token token;
    Clock::time_point asked;
    std::thread asker([&] {
      std::this_thread::sleep_for(std::chrono::duration<double>(at));
      asked = Clock::now();
      token.request();
    });
    bool ended_stopped = false;
    {
      core::cancel::Scope scope(&token);
      ended_stopped = !operation();
    }
    const auto returned = Clock::now();
    asker.join();
    if (!ended_stopped) {
      continue;  // It ended before the request.
    }
    waits.emplace_back(std::chrono::duration<double>(returned - asked).count(), at);
  }
  if (waits.empty()) {
    std::printf("  %-20s %.3f s uninterrupted, no request within it\n", name.c_str(), whole);
    return;
  }
  const auto longest = *std::max_element(waits.begin(), waits.end());
  std::vector<double> sorted;
  for (const auto& [wait, at] : waits) sorted.push_back(wait);
  std::sort(sorted.begin(), sorted.end());
  std::printf("  %-20s %.3f s uninterrupted; %zu stops every %.2f s: longest wait %.3f s "
              "(asked at %.2f s), median %.3f s\n",
              name.c_str(), whole, waits.size(), step, longest.first, longest.second,
              sorted[sorted.size() / 2]);
}

// The stop waits of build and of a repair after the earliest and the latest
// edge swapped weights, without threshold.
void show_stops(double step, const distances::SparseDistanceMatrix& graph,
                core::model::RipsParameters parameters, const CertificateLimits& limits) {
  const auto stopped = [](const auto& result) {
    return result || result.error().message == "io error: operation interrupted";
  };
  show_stop_waits("build", step, [&] {
    auto built = ReductionCertificate::build(graph, parameters, limits);
    if (!stopped(built)) value(std::move(built), "build");
    return built.has_value();
  });
  parameters.threshold = std::nullopt;
  const auto certificate =
      value(ReductionCertificate::build(graph, parameters, limits), "unthresholded build");
  const auto parts = value(certificate.verify_parts(graph, limits), "verify");
  const auto moved = swapped(graph, parts.complex, 0, parts.complex.edges.size() - 1);
  show_stop_waits("repair", step, [&] {
    auto repaired = certificate.repair(graph, moved, limits);
    if (!stopped(repaired)) value(std::move(repaired), "repair");
    return repaired.has_value();
  });
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::uint64_t threads = 1;
  std::string only;
  double stops = 0.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--stops") == 0) stops = std::stod(argv[i + 1]);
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
                              {"o3_4096 t1.2", "o3_4096.pts", 1.2},
                              // Small enough to run under callgrind.
                              {"o3_1024 t1.4", "o3_1024.pts", 1.4}};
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
    if (stops > 0.0) {
      show_stops(stops, graph, parameters, limits);
      continue;
    }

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
    const auto built = measure(repeat, [&] {
      certificate = value(ReductionCertificate::build(graph, parameters, limits), "build");
    });
    show("build", built);
    const double build_seconds = built.seconds;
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
    show_region_steps(repeat, graph, parameters, limits, build_seconds);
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
