// Time and peak memory of the graded reduction certificate on neighbourhood
// graphs of o3_1024.pts: the graded complex, the reduction of every
// dimension and its check that build is made of, build itself beside the
// engine's diagram (build's cross-check) and, up to dimension 1, beside the
// H0/H1 certificate's build; repair after swapping the weights of two edges
// of distinct grades (the two latest, the latest and the middle one, the two
// earliest); the explicit certificate of the same flag complex (the complex
// itself, build, encode). Last, the graded complex up to dimension 1 of a
// generated sparse graph of 10^6 vertices and 3·10^6 edges. Each step is run
// --repeat times and its median shown; its peak is how far the resident size
// rose above where the step began.
//
//   bench_graded_certificate_bench [--repeat N] [--only NAME]
//
// Inputs: o3_1024.pts at 1.8 up to dimension 1 and 2, at 1.4 up to
// dimension 2; the generated graph ("sparse 1e6").

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "certificate/model.hpp"
#include "explicit_certificate/model.hpp"
#include "filtration/complex.hpp"
#include "graded_certificate/model.hpp"
#include "graded_certificate/reduction.hpp"
#include "graph_edits.hpp"
#include "io/points.hpp"
#include "measure.hpp"
#include "pipeline/pipeline.hpp"

namespace {

using namespace kyven;
using bench::measure;
using bench::show;
using bench::value;
using graded_certificate::GradedComplex;
using graded_certificate::GradedReductionCertificate;
using graded_certificate::GradedReductionRepair;

const certificate::CertificateLimits limits = certificate::standard_limits;

std::pair<std::uint64_t, std::uint64_t> ends(const graded_certificate::model::FilteredSimplex& s) {
  return {s.key[0], s.key[1]};
}

// The graph with the weights of the edge at filtration position b and of
// the latest edge at or before position a of another grade swapped.
distances::SparseDistanceMatrix swapped(const distances::SparseDistanceMatrix& graph,
                                        const GradedComplex& complex, std::size_t a,
                                        std::size_t b) {
  const auto& edges = complex.simplices[1];
  while (a > 0 && edges[a].grade == edges[b].grade) --a;
  return bench::swap_weights(graph, ends(edges[a]), ends(edges[b]));
}

std::string counts(const GradedComplex& complex) {
  std::string text;
  for (const auto& list : complex.simplices) {
    if (!text.empty()) text += ", ";
    text += std::to_string(list.size());
  }
  return text + " simplices by dimension";
}

void graded_steps(int repeat, const distances::SparseDistanceMatrix& graph,
                  const core::model::RipsParameters& parameters) {
  const double t = *parameters.threshold;
  const std::uint32_t p = parameters.modulus;
  GradedComplex complex;
  const auto made_complex = measure(repeat, [&] {
    complex = value(GradedComplex::build(graph, parameters.max_dim, limits, t), "complex");
  });
  show("complex", made_complex, counts(complex));
  std::vector<certificate::ChangeColumns> changes;
  const auto reduced = measure(repeat, [&] {
    changes = value(graded_certificate::reduction::reduce_all_dimensions(complex, parameters.max_dim,
                                                                         p, limits.max_terms),
                    "reduction");
  });
  std::uint64_t terms = 0;
  for (const auto& columns : changes) terms += columns.term_count();
  show("reduction", reduced, std::to_string(terms) + " change terms");
  show("check_all", measure(repeat, [&] {
         value(graded_certificate::reduction::check_all(complex, p, changes, limits), "check");
       }));
  show("engine", measure(repeat, [&] {
         value(pipeline::solve_graph(graph, parameters), "engine");
       }));
  if (parameters.max_dim == 1) {
    show("H0/H1 build", measure(repeat, [&] {
           value(certificate::ReductionCertificate::build(graph, parameters, limits), "H0/H1 build");
         }));
  }
  GradedReductionCertificate made;
  const auto built = measure(repeat, [&] {
    made = value(GradedReductionCertificate::build(graph, parameters, limits), "build");
  });
  show("build", built);
  // Two latest edges swapped, the latest with the middle one, the two
  // earliest.
  const std::size_t m = complex.simplices[1].size();
  const std::vector<std::tuple<const char*, std::size_t, std::size_t>> swaps{
      {"repair late", m - 2, m - 1}, {"repair middle", m / 2, m - 1}, {"repair early", 0, 1}};
  for (const auto& [name, a, b] : swaps) {
    const auto moved = swapped(graph, complex, a, b);
    GradedReductionRepair repaired;
    const auto timed = measure(repeat, [&] {
      repaired = value(made.repair(graph, moved, limits), "repair");
    });
    char detail[256];
    int used = std::snprintf(detail, sizeof detail, "%.2f of build, mode %d, reused/reduced",
                             timed.seconds / built.seconds, static_cast<int>(repaired.mode));
    for (const auto& d : repaired.dimensions) {
      used += std::snprintf(detail + used, sizeof detail - static_cast<std::size_t>(used),
                            " %lu/%lu", static_cast<unsigned long>(d.reused_columns),
                            static_cast<unsigned long>(d.reduced_columns));
    }
    show(name, timed, detail);
  }
}

void explicit_steps(int repeat, const distances::SparseDistanceMatrix& graph,
                    const core::model::RipsParameters& parameters) {
  filtration::FlagComplexOptions options;
  options.threshold = parameters.threshold;
  options.dimension = parameters.max_dim + 1;
  options.max_vertices = limits.max_vertices;
  options.max_edges = limits.max_edges;
  options.max_triangles = limits.max_triangles;
  options.max_higher_cells = limits.max_higher_cells;
  std::vector<std::uint64_t> labels(graph.n);
  for (std::uint64_t k = 0; k < graph.n; ++k) labels[k] = k;
  // Neither has an empty state.
  std::optional<filtration::FilteredSimplicialComplex> flag;
  show("flag complex", measure(repeat, [&] {
         flag.reset();
         flag = value(filtration::FilteredSimplicialComplex::from_flag_graph(graph, labels, options),
                      "flag complex");
       }));
  std::optional<explicit_certificate::ExplicitReductionCertificate> made;
  show("explicit build", measure(repeat, [&] {
         made.reset();
         made = value(explicit_certificate::ExplicitReductionCertificate::build(
                          *flag, parameters.max_dim, parameters.modulus, limits),
                      "explicit build");
       }));
  std::vector<std::uint8_t> bytes;
  const auto encoded = measure(repeat, [&] { bytes = value(made->encode(limits), "encode"); });
  show("explicit encode", encoded,
       std::to_string(bytes.size() / 1000000) + " MB (verify included)");
}

// A graph of n vertices and m distinct edges, drawn with a fixed seed, with
// weights uniform in [0, 1).
distances::SparseDistanceMatrix generated(std::uint64_t n, std::uint64_t m) {
  std::mt19937_64 random(23);
  std::uniform_int_distribution<std::uint64_t> vertex(0, n - 1);
  std::uniform_real_distribution<double> weight(0.0, 1.0);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  while (pairs.size() < m) {
    while (pairs.size() < m) {
      const std::uint64_t u = vertex(random);
      const std::uint64_t v = vertex(random);
      if (u != v) pairs.emplace_back(std::min(u, v), std::max(u, v));
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  }
  std::vector<distances::Triplet> edges;
  edges.reserve(m);
  for (const auto& [u, v] : pairs) edges.push_back({u, v, weight(random)});
  return value(distances::SparseDistanceMatrix::from_triplets(n, edges), "generated graph");
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }
  struct Job {
    std::string name;
    double threshold;
    std::uint64_t max_dim;
  };
  const std::vector<Job> jobs{{"o3_1024 t1.8 dim1", 1.8, 1},
                              {"o3_1024 t1.4 dim2", 1.4, 2},
                              {"o3_1024 t1.8 dim2", 1.8, 2}};
  for (const Job& job : jobs) {
    if (!only.empty() && job.name.find(only) == std::string::npos) continue;
    core::model::RipsParameters parameters;
    parameters.threshold = job.threshold;
    parameters.max_dim = job.max_dim;
    parameters.threads = 1;
    pipeline::Run run(parameters);
    auto points = value(
        io::points::read_point_cloud(std::string(KYVEN_DATA_DIR) + "/o3_1024.pts", run.pool()),
        "points");
    const auto graph = value(pipeline::neighbourhood_graph(run, points), "graph").matrix;
    std::printf("%s, one thread\n", job.name.c_str());
    std::fflush(stdout);
    graded_steps(repeat, graph, parameters);
    explicit_steps(repeat, graph, parameters);
  }
  const std::string sparse = "sparse 1e6";
  if (only.empty() || sparse.find(only) != std::string::npos) {
    const auto graph = generated(1000000, 3000000);
    std::printf("%s: 1000000 vertices, 3000000 edges\n", sparse.c_str());
    GradedComplex complex;
    const auto made_complex = measure(repeat, [&] {
      complex = value(
          GradedComplex::build(graph, 1, limits, std::numeric_limits<double>::infinity()),
          "complex");
    });
    show("complex", made_complex, counts(complex));
  }
  return 0;
}
