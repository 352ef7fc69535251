// The planar coverage check and plan evaluation, each against steps of the
// same run:
//   - checks on jittered grids of about 200, 500 and 1000 sensors (unit
//     spacing moved by up to 0.1, broadcast radius 1.8, the boundary as the
//     fence, every sensor on): the whole check against its own edge and
//     triangle enumeration, its resident peak against the bytes of the
//     boundary's nonzero terms, and the adjacency entries the triangle search
//     reads against triangles plus edges;
//   - a plan evaluation on a grid of 484 sensors at broadcast radius 2.3 with
//     a failure budget of 2 over 10 failable sensors (45 failure sets)
//     against the sum of its 45 checks timed alone.
//
//   bench_coverage_bench [--repeat N]

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "coverage/coverage.hpp"
#include "measure.hpp"

namespace {

using kyven::bench::measure;
using kyven::bench::show;
using kyven::bench::value;
using kyven::coverage::CoverageAction;
using kyven::coverage::CoverageFence;
using kyven::coverage::CoverageLimits;
using kyven::coverage::CoverageSpecification;
using kyven::coverage::CoverageState;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
namespace algebra = kyven::coverage::algebra;

constexpr double broadcast = 1.8;
constexpr double sensing = 1.1;
const CoverageLimits limits{};

struct Grid {
  SparseDistanceMatrix graph;
  std::vector<std::uint64_t> fence;
  std::uint64_t side = 0;
};

Grid jittered_grid(std::uint64_t side, std::uint64_t seed, double reach = broadcast) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> shift(-0.1, 0.1);
  const std::uint64_t n = side * side;
  std::vector<double> x(n);
  std::vector<double> y(n);
  for (std::uint64_t v = 0; v < n; ++v) {
    x[v] = static_cast<double>(v % side) + shift(random);
    y[v] = static_cast<double>(v / side) + shift(random);
  }
  std::vector<Triplet> triplets;
  for (std::uint64_t u = 0; u < n; ++u) {
    for (std::uint64_t v = u + 1; v < std::min(n, u + 3 * side + 4); ++v) {
      const double d = std::hypot(x[u] - x[v], y[u] - y[v]);
      if (d <= reach) triplets.push_back({u, v, d});
    }
  }
  Grid grid;
  grid.side = side;
  grid.graph = value(SparseDistanceMatrix::from_triplets(n, triplets), "graph");
  for (std::uint64_t c = 0; c + 1 < side; ++c) grid.fence.push_back(c);
  for (std::uint64_t r = 0; r + 1 < side; ++r) grid.fence.push_back(r * side + side - 1);
  for (std::uint64_t c = side - 1; c > 0; --c) grid.fence.push_back((side - 1) * side + c);
  for (std::uint64_t r = side - 1; r > 0; --r) grid.fence.push_back(r * side);
  return grid;
}

std::vector<std::uint64_t> every_vertex(std::uint64_t n) {
  std::vector<std::uint64_t> all(n);
  for (std::uint64_t v = 0; v < n; ++v) all[v] = v;
  return all;
}

void check(std::uint64_t side, int repeat) {
  const Grid grid = jittered_grid(side, side);
  const auto active = every_vertex(side * side);
  const CoverageFence fence = value(CoverageFence::create(grid.fence), "fence");
  kyven::coverage::PlanarCoverageResult result;
  const auto whole = measure(repeat, [&] {
    result = value(algebra::evaluate_planar_coverage(grid.graph, active, fence, 2, broadcast, sensing, limits),
                   "check");
  });
  std::uint64_t lookups = 0;
  std::uint64_t edges = 0;
  std::uint64_t triangles = 0;
  std::uint64_t nonzero_bytes = 0;
  const auto enumeration = measure(repeat, [&] {
    const auto found = value(algebra::active_edges(grid.graph, active, broadcast, limits), "edges");
    const auto listed = value(algebra::active_triangles(found, limits, &lookups), "triangles");
    edges = found.size();
    triangles = listed.size();
  });
  {
    const auto found = value(algebra::active_edges(grid.graph, active, broadcast, limits), "edges");
    const auto listed = value(algebra::active_triangles(found, limits), "triangles");
    const auto chain = value(algebra::fence_chain(found, fence, 2), "fence chain");
    nonzero_bytes = algebra::boundary_system(listed, chain, 2).term_count() * sizeof(kyven::zp::Term);
  }
  std::printf("%llu sensors: %llu edges, %llu triangles, covered %s, witness %zu\n",
              static_cast<unsigned long long>(side * side), static_cast<unsigned long long>(edges),
              static_cast<unsigned long long>(triangles), result.covered ? "yes" : "no", result.witness.size());
  show("check", whole);
  show("enumeration", enumeration);
  std::printf("  check %.3f ms, enumeration %.3f ms\n", whole.seconds * 1e3, enumeration.seconds * 1e3);
  std::printf("  check / enumeration %.2f; lookups %llu = %.2f x (triangles + edges); "
              "peak %.3f MB = %.2f x the boundary's %llu nonzero bytes\n",
              whole.seconds / enumeration.seconds, static_cast<unsigned long long>(lookups),
              static_cast<double>(lookups) / static_cast<double>(triangles + edges), whole.peak,
              whole.peak * 1024 * 1024 / static_cast<double>(nonzero_bytes),
              static_cast<unsigned long long>(nonzero_bytes));
}

// Within 2.3 the neighbours of a failed sensor still close the hole it
// leaves, so every failure set is checked.
constexpr double wide = 2.3;
constexpr double wide_sensing = 1.4;

void evaluation(std::uint64_t side, int repeat) {
  const Grid grid = jittered_grid(side, 7, wide);
  const std::uint64_t n = side * side;
  // Ten interior sensors along the middle row may fail, two at a time.
  std::vector<std::uint64_t> failable;
  for (std::uint64_t k = 0; k < 10; ++k) failable.push_back((side / 2) * side + 2 + 2 * k);
  std::vector<CoverageState> states{
      value(CoverageState::create(0, 0, grid.graph, every_vertex(n), wide), "state")};
  const auto specification =
      value(CoverageSpecification::create(n, 2, value(CoverageFence::create(grid.fence), "fence"), failable, 2,
                                          wide, wide_sensing, states, limits),
            "specification");
  const std::vector<CoverageAction> actions;
  const std::vector<std::uint64_t> selection;
  const std::vector<std::uint64_t> all_states{0};
  kyven::coverage::CoveragePlanEvaluation evaluated;
  const auto whole = measure(repeat, [&] {
    evaluated = value(kyven::coverage::evaluate::evaluate_coverage_plan_states_prevalidated(
                          specification, actions, selection, all_states, limits),
                      "evaluation");
  });
  // The same 45 checks alone, on the graph the evaluation builds.
  std::vector<Triplet> triplets;
  for (const auto& edge : specification.states[0].edges) triplets.push_back({edge.u, edge.v, 0.0});
  const auto graph = value(SparseDistanceMatrix::from_triplets(n, triplets), "state graph");
  const auto base = specification.states[0].base;
  double checks = 0.0;
  for (std::uint64_t a = 0; a < failable.size(); ++a) {
    for (std::uint64_t b = a + 1; b < failable.size(); ++b) {
      std::vector<std::uint64_t> alive;
      for (std::uint64_t v : base) {
        if (v != failable[a] && v != failable[b]) alive.push_back(v);
      }
      checks += measure(repeat, [&] {
                  value(algebra::evaluate_planar_coverage(graph, alive, specification.fence, 2, wide,
                                                          wide_sensing, limits),
                        "check");
                }).seconds;
    }
  }
  std::printf("evaluation of %llu sensors, budget 2 over 10 failable: %llu checks, covered %s\n",
              static_cast<unsigned long long>(n), static_cast<unsigned long long>(evaluated.checks),
              evaluated.covered ? "yes" : "no");
  show("evaluation", whole);
  std::printf("  sum of the checks alone %.3f s; evaluation / checks %.3f\n", checks, whole.seconds / checks);
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--repeat") == 0 && k + 1 < argc) repeat = std::atoi(argv[k + 1]);
  }
  for (const std::uint64_t side : {14, 22, 32}) check(side, repeat);
  evaluation(22, repeat);
  return 0;
}
