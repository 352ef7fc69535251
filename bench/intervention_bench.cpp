// The cohomology intervention on a noisy circle of 300 points at a scale
// where its graph holds a few H1 classes, with 64 and 512 candidate chords
// and 1 and 8 scenarios (the graph less a few of its edges each), each
// against steps of the same run:
//   - the search, on a copy of the library's survival query that times its
//     parts, and the share of it taken by the cohomology spaces and
//     restrictions (the rest is the edited edge lists and graphs, and the
//     search itself);
//   - one edited space (edited_space) against cohomology_space of the same
//     edited graph built beforehand;
//   - encode, which verifies by searching again, against build.
//
// Times are the CPU time of the calling thread (the computation runs on it
// alone), medians of --repeat runs.
//
//   bench_intervention_bench [--repeat N]

#include <algorithm>
#include <ctime>
#include <functional>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cohomology/api.hpp"
#include "cohomology/graph.hpp"
#include "intervention/cohomology/artifact/model.hpp"
#include "intervention/cohomology/oracle.hpp"
#include "measure.hpp"
#include "point_clouds.hpp"
#include "search/minimize.hpp"

namespace {

using namespace kyven;
using intervention::cohomology::CohomologyInterventionCandidate;
using intervention::cohomology::CohomologyInterventionLimits;
using intervention::cohomology::CohomologyInterventionScenario;
using intervention::cohomology::Edge;
using intervention::cohomology::artifact::CohomologyInterventionArtifact;
using intervention::cohomology::oracle::TopologyOracle;

constexpr std::uint64_t points = 300;
constexpr double scale = 0.16;

// The calling thread's CPU time: the machine these figures come from is
// shared, and its other work inflates wall times by a factor that changes
// from one second to the next.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The median CPU time of repeat runs of a step.
double cpu_median(int repeat, const std::function<void()>& step) {
  std::vector<double> times;
  for (int k = 0; k < repeat; ++k) {
    const double start = cpu_seconds();
    step();
    times.push_back(cpu_seconds() - start);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct Problem {
  std::vector<CohomologyInterventionScenario> scenarios;
  std::vector<CohomologyInterventionCandidate> candidates;
  std::vector<std::uint64_t> ranks;
};

// The circle's pairs within twice the scale; scenarios drop 0.5% of the
// active edges each (none for the first); candidates are the shortest
// inactive pairs of no scenario, at random costs.
Problem make_problem(std::size_t scenario_count, std::size_t candidate_count) {
  const auto cloud = bench::noisy_circle(points, 0.08, 7);
  std::vector<distances::Triplet> triplets;
  std::vector<std::pair<double, Edge>> inactive;
  for (std::uint64_t i = 0; i < points; ++i) {
    for (std::uint64_t j = i + 1; j < points; ++j) {
      const double d = std::hypot(cloud[i][0] - cloud[j][0], cloud[i][1] - cloud[j][1]);
      if (d <= scale) {
        triplets.push_back({i, j, d});
      } else if (d <= 2 * scale) {
        inactive.push_back({d, {i, j}});
      }
    }
  }
  const auto graph = bench::value(distances::SparseDistanceMatrix::from_triplets(points, triplets),
                                  "graph");
  const auto active = cohomology::graph::active_edges(graph, scale);
  std::mt19937_64 random(11);
  Problem problem;
  for (std::size_t s = 0; s < scenario_count; ++s) {
    std::vector<Edge> kept;
    for (const Edge& edge : active) {
      if (s == 0 || random() % 200 != 0) kept.push_back(edge);
    }
    problem.scenarios.push_back({std::move(kept), 0});
  }
  std::sort(inactive.begin(), inactive.end());
  for (std::size_t k = 0; k < std::min(candidate_count, inactive.size()); ++k) {
    const auto [u, v] = inactive[k].second;
    problem.candidates.push_back({u, v, 1 + random() % 9});
  }
  std::sort(problem.candidates.begin(), problem.candidates.end(),
            [](const auto& a, const auto& b) { return std::pair{a.u, a.v} < std::pair{b.u, b.v}; });
  for (const auto& scenario : problem.scenarios) {
    const auto g = bench::value(cohomology::graph::graph_from_edges(points, scenario.edges), "scenario");
    problem.ranks.push_back(
        bench::value(cohomology::api::cohomology_space(g, 1, scale, 2, {}), "space").classes.size());
  }
  return problem;
}

void run(std::size_t scenario_count, std::size_t candidate_count, int repeat) {
  const Problem problem = make_problem(scenario_count, candidate_count);
  const std::uint64_t max_edits = 6;
  const std::uint64_t oracle_limit = 400;
  CohomologyInterventionLimits limits =
      CohomologyInterventionLimits::with_search_limits(oracle_limit, 1000000);
  std::string ranks;
  for (std::uint64_t rank : problem.ranks) ranks += std::to_string(rank) + " ";
  std::printf("%zu scenarios, %zu candidates, H1 ranks %s\n", scenario_count,
              problem.candidates.size(), ranks.c_str());

  // The search on a copy of the library's survival query that times its
  // parts: the edited edge list and graph, the edited space, the restriction.
  const auto oracle = bench::value(
      TopologyOracle::build(points, 1, 2, problem.scenarios, problem.candidates, scale, limits),
      "oracle");
  std::vector<std::uint64_t> costs;
  for (const auto& candidate : problem.candidates) costs.push_back(candidate.cost);
  double graph_seconds = 0.0;
  double space_seconds = 0.0;
  double restriction_seconds = 0.0;
  std::uint64_t examined = 0;
  auto timed = [&](std::span<const search::Candidate> selection) -> Result<bool> {
    for (std::size_t b = 0; b < problem.scenarios.size(); ++b) {
      double t = cpu_seconds();
      const auto& base = problem.scenarios[b].edges;
      std::vector<Edge> edges = base;
      for (const auto chosen : selection) {
        edges.emplace_back(problem.candidates[chosen].u, problem.candidates[chosen].v);
      }
      std::inplace_merge(edges.begin(), edges.begin() + static_cast<std::ptrdiff_t>(base.size()),
                         edges.end());
      const auto edited = bench::value(cohomology::graph::graph_from_edges(points, edges), "edited");
      graph_seconds += cpu_seconds() - t;
      t = cpu_seconds();
      const auto space = bench::value(cohomology::api::cohomology_space(edited, 1, scale, 2, {}),
                                      "edited space");
      space_seconds += cpu_seconds() - t;
      t = cpu_seconds();
      const auto restriction =
          bench::value(cohomology::api::cohomology_restriction(
                           edited, space, oracle.graphs()[b], oracle.spaces()[b]),
                       "restriction");
      restriction_seconds += cpu_seconds() - t;
      ++examined;
      if (restriction.image_contains(oracle.targets()[b])) return true;
    }
    return false;
  };
  const double started = cpu_seconds();
  const auto result = bench::value(
      search::minimize_antitone(costs, max_edits, oracle_limit, 1000000, timed), "search");
  const double search_seconds = cpu_seconds() - started;
  std::printf("  search %.3f s (%s, %llu oracle calls, %llu scenario spaces): spaces %.3f s and "
              "restrictions %.3f s, %.1f %% of it; edited edge lists and graphs %.3f s\n",
              search_seconds, std::string(search::status_text(result.status)).c_str(),
              static_cast<unsigned long long>(result.oracle_calls),
              static_cast<unsigned long long>(examined), space_seconds, restriction_seconds,
              100.0 * (space_seconds + restriction_seconds) / search_seconds, graph_seconds);

  // One edited space against the space of the same graph built beforehand.
  search::Selection all(std::min<std::size_t>(max_edits, problem.candidates.size()));
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
  const double edited = cpu_median(5 * repeat, [&] {
    bench::value(oracle.edited_space(0, all), "edited space");
  });
  const auto prepared = bench::value(oracle.edited_space(0, all), "edited space").graph;
  const double space = cpu_median(5 * repeat, [&] {
    bench::value(cohomology::api::cohomology_space(prepared, 1, scale, 2, {}), "space");
  });
  std::printf("  edited_space %.4f s, cohomology_space of the same graph %.4f s: x%.2f\n", edited,
              space, edited / space);

  CohomologyInterventionArtifact artifact;
  const double build = cpu_median(repeat, [&] {
    artifact = bench::value(CohomologyInterventionArtifact::build(points, 1, 2, problem.scenarios,
                                                                  scale, problem.candidates,
                                                                  max_edits, limits),
                            "build");
  });
  std::uint64_t bytes = 0;
  const double encode = cpu_median(repeat, [&] {
    bytes = bench::value(artifact.encode(limits), "encode").size();
  });
  std::printf("  build %.3f s (%s, %llu oracle calls), encode %.3f s: x%.3f, %llu bytes\n", build,
              std::string(search::status_text(static_cast<search::SearchStatus>(artifact.status)))
                  .c_str(),
              static_cast<unsigned long long>(artifact.oracle_calls), encode, encode / build,
              static_cast<unsigned long long>(bytes));
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  for (int k = 1; k + 1 < argc; ++k) {
    if (std::strcmp(argv[k], "--repeat") == 0) repeat = std::atoi(argv[k + 1]);
  }
  for (const std::size_t scenarios : {std::size_t{1}, std::size_t{8}}) {
    for (const std::size_t candidates : {std::size_t{64}, std::size_t{512}}) {
      run(scenarios, candidates, repeat);
    }
  }
  return 0;
}
