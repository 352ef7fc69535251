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
// The finite H1 lifetime intervention on the program of o3_1024.pts at 1.4
// (1024 vertices; --threshold sets another), on the first class spaces whose destroyer plan at the
// middle of their bar is certified reused and certified after a repair or
// recompilation, each against steps of the same run:
//   - kill_h1_before against one compile, one update to the edited graph
//     and two replays of its trace (at most 1.05 times their sum);
//   - "KYVENINT" decode plus verify against the trace's own verify (at most
//     1.1 times);
//   - the edit records decoded (an artifact of 1000000 edits less the same
//     artifact without them) against a "KYVENRED" decode of the program's
//     atom certificates, per byte (at least 1.0 of that rate).
//
// Times are the CPU time of the calling thread (the computation runs on it
// alone), medians of --repeat runs.
//
// The class correspondences of the trace's step, recorded by the build and
// recomputed by each replay, are most of an intervention's time there.
//
//   bench_intervention_bench [--repeat N] [--only lifetime] [--threshold T]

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

#include "certificate/limits.hpp"
#include "certificate/model.hpp"
#include "cohomology/api.hpp"
#include "cohomology/graph.hpp"
#include "intervention/cohomology/artifact/model.hpp"
#include "intervention/cohomology/oracle.hpp"
#include "intervention/lifetime/plan.hpp"
#include "io/points.hpp"
#include "pipeline/pipeline.hpp"
#include "program/trace/model.hpp"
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

namespace lifetime = intervention::lifetime;

// One certified intervention timed against its parts.
void lifetime_case(int repeat, const char* name, const program::PersistenceProgram& compiled,
                   const classes::PersistentClassSpace& space, double before,
                   const lifetime::InterventionOutcome& outcome) {
  const auto& limits = compiled.limits;
  const auto& artifact = *outcome.artifact;
  std::printf("%s: space [%g, %g) rank %zu, target %g, %zu edits, %s\n", name, space.bar.birth,
              space.bar.death, space.classes.size(), before, outcome.edits.size(),
              std::string(lifetime::status_name(outcome.status)).c_str());
  const double kill = cpu_median(repeat, [&] {
    bench::value(lifetime::kill_h1_before(compiled, space.id, 1, before), "kill_h1_before");
  });
  const double compile = cpu_median(repeat, [&] {
    bench::value(program::PersistenceProgram::compile(compiled.graph, compiled.params, limits),
                 "compile");
  });
  const auto& edited = artifact.trace.steps.front().graph;
  std::vector<program::PersistenceProgram> copies(static_cast<std::size_t>(repeat), compiled);
  std::size_t next = 0;
  const double update = cpu_median(repeat, [&] {
    bench::value(copies[next++].advance_with(edited, false), "update");
  });
  copies.clear();
  const double replay = cpu_median(repeat, [&] { bench::value(artifact.trace.verify(limits), "replay"); });
  const double parts = compile + update + 2 * replay;
  std::fflush(stdout);
  std::printf("  kill_h1_before %.3f s; compile %.3f s, update %.3f s, trace replay %.3f s: "
              "kill / (compile + update + 2 replays) = %.3f (at most 1.05)\n",
              kill, compile, update, replay, kill / parts);

  const auto bytes = bench::value(artifact.encode(), "encode");
  lifetime::InterventionArtifact decoded;
  const double decode = cpu_median(repeat, [&] {
    decoded = bench::value(lifetime::InterventionArtifact::decode(
                               bytes, lifetime::standard_intervention_limits, limits),
                           "decode");
  });
  const double verify = cpu_median(repeat, [&] {
    bench::value(lifetime::InterventionArtifact::verify(decoded, limits), "verify");
  });
  std::printf("  KYVENINT %zu bytes: decode %.4f s + verify %.3f s against the trace's verify "
              "%.3f s = %.3f (at most 1.1)\n",
              bytes.size(), decode, verify, replay, (decode + verify) / replay);
}

// The edit records' decoding rate against a "KYVENRED" decode's.
void edit_record_rate(int repeat, const program::PersistenceProgram& compiled,
                      const lifetime::InterventionArtifact& artifact) {
  constexpr std::uint64_t edit_count = 1000000;
  lifetime::InterventionArtifact many = artifact;
  many.edits.clear();
  for (std::uint64_t k = 0; k < edit_count; ++k) many.edits.push_back({k, k + 1, 2.0, 1.0});
  many.upper_bound = std::max(many.upper_bound, 1.0);
  lifetime::InterventionArtifact none = artifact;
  none.edits.clear();
  none.upper_bound = std::max(none.upper_bound, 1.0);
  const auto many_bytes = bench::value(many.encode(), "encode");
  const auto none_bytes = bench::value(none.encode(), "encode");
  const auto& limits = compiled.limits;
  lifetime::InterventionArtifact kept;
  const double with_edits = cpu_median(repeat, [&] {
    kept = bench::value(lifetime::InterventionArtifact::decode(
                            many_bytes, lifetime::standard_intervention_limits, limits),
                        "decode");
  });
  const double without = cpu_median(repeat, [&] {
    kept = bench::value(lifetime::InterventionArtifact::decode(
                            none_bytes, lifetime::standard_intervention_limits, limits),
                        "decode");
  });
  std::vector<std::vector<std::uint8_t>> certificates;
  std::uint64_t certificate_bytes = 0;
  for (const auto& atom : compiled.atom_states) {
    certificates.push_back(bench::value(atom.atlas.certificate.encode(), "certificate encode"));
    certificate_bytes += certificates.back().size();
  }
  const double red = cpu_median(repeat, [&] {
    for (const auto& certificate : certificates) {
      bench::value(certificate::ReductionCertificate::decode(certificate, limits), "KYVENRED");
    }
  });
  const double edit_rate = 32.0 * edit_count / (with_edits - without) / 1e6;
  const double red_rate = static_cast<double>(certificate_bytes) / red / 1e6;
  std::printf("  edit records: %llu in %.4f s = %.0f MB/s; KYVENRED %.2f MB in %.4f s = %.0f "
              "MB/s; ratio %.2f (at least 1.0)\n",
              static_cast<unsigned long long>(edit_count), with_edits - without, edit_rate,
              static_cast<double>(certificate_bytes) / 1e6, red, red_rate, edit_rate / red_rate);
}

void lifetime_steps(int repeat, double threshold) {
  core::model::RipsParameters parameters;
  parameters.threshold = threshold;
  parameters.max_dim = 1;
  pipeline::Run reading(parameters);
  auto points = bench::value(
      io::points::read_point_cloud(std::string(KYVEN_DATA_DIR) + "/o3_1024.pts", reading.pool()),
      "points");
  auto graph = bench::value(pipeline::neighbourhood_graph(reading, points), "graph");
  const auto compiled = bench::value(
      program::PersistenceProgram::compile(graph.matrix, parameters, certificate::standard_limits),
      "compile");
  std::printf("lifetime interventions on o3_1024.pts at %g: %zu class spaces\n", threshold,
              compiled.explained.spaces.size());
  std::fflush(stdout);
  // Each try compiles, updates and replays twice: a few seconds at this size.
  constexpr std::uint64_t max_tries = 12;
  bool reused = false;
  bool changed = false;
  std::uint64_t tried = 0;
  std::uint64_t missed = 0;
  std::uint64_t refused = 0;
  for (const auto& space : compiled.explained.spaces) {
    if (reused && changed) break;
    if (!std::isfinite(space.bar.death) || tried == max_tries) continue;
    ++tried;
    const double before = 0.5 * (space.bar.birth + space.bar.death);
    const double started = cpu_seconds();
    auto outcome = lifetime::kill_h1_before(compiled, space.id, 1, before);
    std::printf("  space [%g, %g): %s in %.2f s\n", space.bar.birth, space.bar.death,
                !outcome             ? outcome.error().display().c_str()
                : outcome->artifact ? std::string(lifetime::status_name(outcome->status)).c_str()
                                    : "missed the target",
                cpu_seconds() - started);
    std::fflush(stdout);
    if (!outcome) {
      ++refused;
      continue;
    }
    if (!outcome->artifact) {
      ++missed;
      continue;
    }
    const bool optimal = outcome->status == lifetime::InterventionStatus::Optimal;
    if (optimal && !reused) {
      reused = true;
      lifetime_case(repeat, "reused", compiled, space, before, *outcome);
      edit_record_rate(repeat, compiled, *outcome->artifact);
    } else if (!optimal && !changed) {
      changed = true;
      lifetime_case(repeat, "repaired or recompiled", compiled, space, before, *outcome);
    }
  }
  std::printf("  %llu spaces tried: %llu plans missed the target, %llu refused by the update\n",
              static_cast<unsigned long long>(tried), static_cast<unsigned long long>(missed),
              static_cast<unsigned long long>(refused));
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  bool only_lifetime = false;
  double threshold = 1.4;
  for (int k = 1; k + 1 < argc; ++k) {
    if (std::strcmp(argv[k], "--repeat") == 0) repeat = std::atoi(argv[k + 1]);
    if (std::strcmp(argv[k], "--only") == 0) only_lifetime = std::strcmp(argv[k + 1], "lifetime") == 0;
    if (std::strcmp(argv[k], "--threshold") == 0) threshold = std::atof(argv[k + 1]);
  }
  lifetime_steps(repeat, threshold);
  if (only_lifetime) return 0;
  for (const std::size_t scenarios : {std::size_t{1}, std::size_t{8}}) {
    for (const std::size_t candidates : {std::size_t{64}, std::size_t{512}}) {
      run(scenarios, candidates, repeat);
    }
  }
  return 0;
}
