// Cohomology-rank synthesis on noisy circles of 200 points at one scale,
// with 2 and 8 states (the circle less a few of its edges each), 32 and 256
// candidate chords and an edit bound of 3, every state allowed the circle's
// own class (rank bound 1), and on an affine schedule of about 50 critical
// graphs with 32 candidates. Each against steps of the same run:
//   - build plus encode (three oracles: the build's, and the verifications
//     in build and in encode) against the search and the proof on one
//     oracle;
//   - a cached rank against a computed one (intersection_ranks of one
//     selection asked twice);
//   - the oracle's share of the search: the time spent in the oracle's
//     answers (edited edge lists, graphs, spaces, restrictions and
//     intersection ranks; cached answers included) over the whole search.
//
// Times are the CPU time of the calling thread (the computation runs on it
// alone), medians of --repeat runs.
//
//   bench_synthesis_bench [--repeat N] [--scale T]

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cohomology/api.hpp"
#include "cohomology/graph.hpp"
#include "kinetic/model.hpp"
#include "measure.hpp"
#include "point_clouds.hpp"
#include "search/minimize.hpp"
#include "synthesis/synthesis.hpp"

namespace {

using namespace kyven;
using synthesis::SynthesisAction;
using synthesis::SynthesisLimits;
using synthesis::TopologicalSpecification;
using synthesis::TopologyOracle;
using synthesis::artifact::SynthesisArtifact;

constexpr std::uint64_t points = 200;
double scale = 0.17;
constexpr std::uint64_t max_edits = 3;

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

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
  TopologicalSpecification instance;
  std::vector<SynthesisAction> actions;
};

struct Circle {
  std::vector<distances::Triplet> active;
  // The shortest pairs above the scale, shortest first.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> chords;
};

Circle circle() {
  const auto cloud = bench::noisy_circle(points, 0.08, 7);
  Circle c;
  std::vector<std::pair<double, std::pair<std::uint64_t, std::uint64_t>>> inactive;
  for (std::uint64_t i = 0; i < points; ++i) {
    for (std::uint64_t j = i + 1; j < points; ++j) {
      const double d = std::hypot(cloud[i][0] - cloud[j][0], cloud[i][1] - cloud[j][1]);
      if (d <= scale) {
        c.active.push_back({i, j, d});
      } else if (d <= 3 * scale) {
        inactive.push_back({d, {i, j}});
      }
    }
  }
  std::sort(inactive.begin(), inactive.end());
  // The chords that lower the circle's rank on their own come first, then
  // the rest by length: candidates that the search has to weigh.
  const auto graph =
      bench::value(distances::SparseDistanceMatrix::from_triplets(points, c.active), "graph");
  const auto edges = cohomology::graph::active_edges(graph, scale);
  const auto rank = [&](std::pair<std::uint64_t, std::uint64_t> chord) {
    auto edited = edges;
    edited.push_back(chord);
    std::sort(edited.begin(), edited.end());
    const auto g = bench::value(cohomology::graph::graph_from_edges(points, edited), "edited");
    return bench::value(cohomology::api::cohomology_space(g, 1, scale, 2, {}), "space")
        .classes.size();
  };
  const std::uint64_t own = rank(edges.front());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> rest;
  for (std::size_t k = 0; k < std::min<std::size_t>(inactive.size(), 600); ++k) {
    const auto pair = inactive[k].second;
    (rank(pair) < own ? c.chords : rest).push_back(pair);
  }
  c.chords.insert(c.chords.end(), rest.begin(), rest.end());
  return c;
}

// States of the circle less 0.5% of its edges each (none for the first),
// those of rank above 1 kept with bound 1; candidates the shortest chords at
// random costs.
Problem fixed_problem(const Circle& c, std::size_t state_count, std::size_t candidate_count) {
  std::mt19937_64 random(11);
  Problem problem;
  auto& instance = problem.instance;
  instance.vertex_count = points;
  instance.dimension = 1;
  instance.scale = scale;
  for (std::size_t s = 0; s < state_count; ++s) {
    std::vector<distances::Triplet> kept;
    for (const auto& triplet : c.active) {
      if (s == 0 || random() % 200 != 0) kept.push_back(triplet);
    }
    const auto graph =
        bench::value(distances::SparseDistanceMatrix::from_triplets(points, kept), "graph");
    const auto space =
        bench::value(cohomology::api::cohomology_space(graph, 1, scale, 2, {}), "space");
    if (space.classes.size() <= 1) continue;
    instance.states.push_back(bench::value(
        synthesis::SynthesisState::from_subspace(0, s, graph, space, space.full_subspace(), scale,
                                                 1),
        "state"));
  }
  std::vector<synthesis::SynthesisCandidate> candidates;
  for (std::size_t k = 0; k < std::min(candidate_count, c.chords.size()); ++k) {
    candidates.push_back({c.chords[k].first, c.chords[k].second, 1 + random() % 9});
  }
  synthesis::canonicalize_candidates(candidates);
  problem.actions = bench::value(
      synthesis::actions_throughout(candidates, instance, SynthesisLimits{}), "actions");
  return problem;
}

// The circle's edges at fixed weights, and a few of them that lengthen
// through the scale one after another: about 50 critical graphs.
Problem affine_problem(const Circle& c, std::size_t candidate_count) {
  std::vector<kinetic::KineticEdge> edges;
  std::size_t moving = 0;
  for (std::size_t k = 0; k < c.active.size(); ++k) {
    const auto& t = c.active[k];
    if (k % 97 == 0 && moving < 24) {
      ++moving;
      // Crosses the scale at time moving / 25.
      const double at = static_cast<double>(moving) / 25.0;
      edges.push_back({t.i, t.j, scale - at * 0.1, 0.1});
    } else {
      edges.push_back({t.i, t.j, t.d, 0.0});
    }
  }
  const auto filtration = bench::value(
      kinetic::KineticFiltration::create(points, edges, {}, 0.0, 1.0), "filtration");
  Problem problem;
  problem.instance = bench::value(
      TopologicalSpecification::from_kinetic_rank_ceiling(filtration, 0, 1, 2, 1, scale, {}),
      "affine problem");
  std::mt19937_64 random(13);
  std::vector<synthesis::SynthesisCandidate> candidates;
  for (std::size_t k = 0; k < std::min(candidate_count, c.chords.size()); ++k) {
    candidates.push_back({c.chords[k].first, c.chords[k].second, 1 + random() % 9});
  }
  synthesis::canonicalize_candidates(candidates);
  problem.actions = bench::value(
      synthesis::actions_throughout(candidates, problem.instance, SynthesisLimits{}),
      "actions");
  return problem;
}

void run(const char* name, const Problem& problem, int repeat) {
  const SynthesisLimits limits;
  std::string ranks;
  std::printf("%s: %zu states, %zu candidates\n", name, problem.instance.states.size(),
              problem.actions.size());

  // The search and the proof on one oracle, the oracle's answers timed.
  double search_seconds = 0.0;
  double oracle_seconds = 0.0;
  double proof_seconds = 0.0;
  std::uint64_t calls = 0;
  std::string status;
  double oracle_build = 0.0;
  // The oracle's share of each run's search, and their median.
  std::vector<double> shares;
  search_seconds = cpu_median(repeat, [&] {
    const double run_start = cpu_seconds();
    const double built = cpu_seconds();
    auto oracle = bench::value(
        TopologyOracle::build(problem.instance, problem.actions, limits), "oracle");
    oracle_build = cpu_seconds() - built;
    oracle_seconds = 0.0;
    auto timed = [&](std::span<const search::Candidate> selection) -> Result<bool> {
      const double start = cpu_seconds();
      auto survives = oracle.survives(selection);
      oracle_seconds += cpu_seconds() - start;
      return survives;
    };
    const auto costs = synthesis::action_costs(problem.actions);
    const auto found = bench::value(
        search::minimize_antitone(costs, std::min<std::uint64_t>(max_edits, costs.size()),
                                  limits.max_oracle_calls, limits.max_nodes, timed),
        "search");
    calls = found.oracle_calls;
    shares.push_back(oracle_seconds / (cpu_seconds() - run_start - oracle_build));
    status = std::string(search::status_text(found.status));
    const double proof_start = cpu_seconds();
    if (found.status != search::SearchStatus::Incomplete) {
      std::optional<std::uint64_t> incumbent = found.upper_bound;
      synthesis::ProofBuilder builder(incumbent, costs, search::OracleRef(oracle), max_edits,
                                      synthesis::proof_limits(limits), synthesis::proof_texts);
      search::Selection all(costs.size());
      for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
      bench::value(builder.prove({}, all, 0), "proof");
    }
    proof_seconds = cpu_seconds() - proof_start;
  });
  // The search alone: no oracle build, no proof.
  const double search_only = search_seconds - proof_seconds - oracle_build;

  std::vector<std::uint8_t> bytes;
  const double build_encode = cpu_median(repeat, [&] {
    auto artifact = bench::value(
        SynthesisArtifact::build(problem.instance, problem.actions, max_edits, limits),
        "build");
    bytes = bench::value(artifact.encode(limits), "encode");
  });

  // One selection's ranks computed, then asked again.
  auto oracle = bench::value(TopologyOracle::build(problem.instance, problem.actions, limits),
                             "oracle");
  const search::Selection some{0, 1};
  const double start = cpu_seconds();
  bench::value(oracle.intersection_ranks(some), "miss");
  const double miss = cpu_seconds() - start;
  const double hit = cpu_median(repeat * 101, [&] {
    bench::value(oracle.intersection_ranks(some), "hit");
  });

  for (const std::uint64_t rank : oracle.target_dimensions()) ranks += std::to_string(rank) + " ";
  std::printf("  ranks %s\n  status %s, %lu oracle calls, %zu bytes\n", ranks.c_str(), status.c_str(),
              static_cast<unsigned long>(calls), bytes.size());
  std::printf("  search + proof   %8.3f s (oracle build %.3f s, search %.3f s, proof %.3f s)\n",
              search_seconds, oracle_build, search_only, proof_seconds);
  std::printf("  build + encode   %8.3f s = %.2f x search + proof (target <= 3.3)\n", build_encode,
              build_encode / search_seconds);
  std::printf("  cached ranks     %8.6f s = %.4f%% of computed %.6f s (target <= 1%%)\n", hit,
              100.0 * hit / miss, miss);
  std::sort(shares.begin(), shares.end());
  std::printf("  oracle share     %8.1f%% of the search (target >= 90%%)\n",
              100.0 * shares[shares.size() / 2]);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  for (int k = 1; k + 1 < argc; ++k) {
    if (std::strcmp(argv[k], "--repeat") == 0) repeat = std::atoi(argv[k + 1]);
    if (std::strcmp(argv[k], "--scale") == 0) scale = std::atof(argv[k + 1]);
  }
  const Circle c = circle();
  for (const std::size_t states : {std::size_t{2}, std::size_t{8}}) {
    for (const std::size_t candidates : {std::size_t{32}, std::size_t{256}}) {
      const std::string name =
          std::to_string(states) + " states, " + std::to_string(candidates) + " candidates";
      run(name.c_str(), fixed_problem(c, states, candidates), repeat);
    }
  }
  // The affine schedule with 32 candidates only: with 256 its problem is
  // infeasible across some fifty states, and proving so runs for longer
  // than a benchmark should.
  run("affine schedule, 32 candidates", affine_problem(c, 32), repeat);
  return 0;
}
