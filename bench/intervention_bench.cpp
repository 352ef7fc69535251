// The cohomology intervention on a noisy circle of 300 points at a scale
// where its graph holds a few H1 classes, with 64 and 512 candidate chords
// and 1 and 8 scenarios (the graph less a few of its edges each), each
// against steps of the same run:
//   - the search, and within it the cohomology spaces and restrictions its
//     oracle computes, replayed alone for every selection it asked: the
//     share of the search they take (the rest is copying, sorting and
//     building the edited graphs, and the search itself);
//   - one edited space (edited_space) against cohomology_space of the same
//     edited graph built beforehand;
//   - encode, which verifies by searching again, against build.
//
//   bench_intervention_bench [--repeat N]

#include <algorithm>
#include <chrono>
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
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t points = 300;
constexpr double scale = 0.16;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Problem {
  std::vector<CohomologyInterventionScenario> scenarios;
  std::vector<CohomologyInterventionCandidate> candidates;
  std::vector<std::uint64_t> ranks;
};

// The circle's pairs within twice the scale; scenarios drop 2% of the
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
      if (s == 0 || random() % 50 != 0) kept.push_back(edge);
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

  // The search alone, on its own oracle, with every selection it asks.
  const auto oracle = bench::value(
      TopologyOracle::build(points, 1, 2, problem.scenarios, problem.candidates, scale, limits),
      "oracle");
  std::vector<std::uint64_t> costs;
  for (const auto& candidate : problem.candidates) costs.push_back(candidate.cost);
  std::vector<search::Selection> asked;
  auto recording = [&](std::span<const search::Candidate> selection) {
    asked.emplace_back(selection.begin(), selection.end());
    return oracle.survives(selection);
  };
  const auto started = Clock::now();
  const auto result = bench::value(
      search::minimize_antitone(costs, max_edits, oracle_limit, 1000000, recording), "search");
  const double search_seconds = seconds_since(started);

  // The spaces and restrictions of those selections, timed alone: a query
  // examines scenarios in order up to the first where the target survives.
  double cohomology_seconds = 0.0;
  double graph_seconds = 0.0;
  std::uint64_t examined = 0;
  for (const auto& selection : asked) {
    for (std::size_t b = 0; b < problem.scenarios.size(); ++b) {
      auto t = Clock::now();
      std::vector<Edge> edges = problem.scenarios[b].edges;
      for (const auto chosen : selection) {
        edges.emplace_back(problem.candidates[chosen].u, problem.candidates[chosen].v);
      }
      std::sort(edges.begin(), edges.end());
      const auto edited = bench::value(cohomology::graph::graph_from_edges(points, edges), "edited");
      graph_seconds += seconds_since(t);
      t = Clock::now();
      const auto space = bench::value(cohomology::api::cohomology_space(edited, 1, scale, 2, {}),
                                      "edited space");
      const auto restriction =
          bench::value(cohomology::api::cohomology_restriction(
                           edited, space, oracle.graphs()[b], oracle.spaces()[b]),
                       "restriction");
      cohomology_seconds += seconds_since(t);
      ++examined;
      if (restriction.image_contains(oracle.targets()[b])) break;
    }
  }
  std::printf("  search %8.3f s  %s, %zu oracle calls, %llu scenario spaces; spaces and "
              "restrictions %.3f s (%.1f %% of the search), edited graphs %.3f s\n",
              search_seconds, std::string(search::status_text(result.status)).c_str(),
              asked.size(), static_cast<unsigned long long>(examined), cohomology_seconds,
              100.0 * cohomology_seconds / search_seconds, graph_seconds);

  // One edited space against the space of the same graph built beforehand.
  search::Selection all(std::min<std::size_t>(max_edits, problem.candidates.size()));
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
  const auto edited_step = bench::measure(repeat, [&] {
    bench::value(oracle.edited_space(0, all), "edited space");
  });
  const auto prepared = bench::value(oracle.edited_space(0, all), "edited space").graph;
  const auto space_step = bench::measure(repeat, [&] {
    bench::value(cohomology::api::cohomology_space(prepared, 1, scale, 2, {}), "space");
  });
  bench::show("edited_space", edited_step,
              "x" + std::to_string(edited_step.seconds / space_step.seconds).substr(0, 5) +
                  " of cohomology_space");
  bench::show("cohomology_space", space_step);

  CohomologyInterventionArtifact artifact;
  const auto build_step = bench::measure(repeat, [&] {
    artifact = bench::value(CohomologyInterventionArtifact::build(points, 1, 2, problem.scenarios,
                                                                  scale, problem.candidates,
                                                                  max_edits, limits),
                            "build");
  });
  std::uint64_t bytes = 0;
  const auto encode_step = bench::measure(repeat, [&] {
    bytes = bench::value(artifact.encode(limits), "encode").size();
  });
  bench::show("build", build_step,
              std::string(search::status_text(static_cast<search::SearchStatus>(artifact.status))) +
                  ", " + std::to_string(artifact.oracle_calls) + " oracle calls");
  bench::show("encode", encode_step,
              "x" + std::to_string(encode_step.seconds / build_step.seconds).substr(0, 5) +
                  " of build, " + std::to_string(bytes) + " bytes");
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
