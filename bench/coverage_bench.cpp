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
//     against the sum of its 45 checks timed alone;
//   - coverage synthesis on a jittered grid of 289 sensors with 24 spare
//     sensors in 3 states (graphs within 1.8, 1.7 and 1.6), 24 candidate
//     activations (the spares), a failure budget of 1 over them and a cap of
//     4: build, verify and encode against the plan evaluations they make,
//     made again one by one and timed, once with every candidate in every
//     state (one component) and once split in two components, whose
//     composed route is set against one search over every action;
//   - the planar geometry of one state (CoverageGeometry's state check) of
//     2000 and 10000 sensors inside a regular fence of 100 and 4000 corners
//     (the corners sensors too):
//     the radius-graph test against a float distance pass over the same
//     pairs, the fence and inside tests (the state refused at a pair limit
//     of 0, just after them) against reading the state (its points and
//     edges parsed from text by the readers' parsers), and a refused state
//     of 10^6 sensors against reading it.
//
//   bench_coverage_bench [--repeat N] [--only check|evaluation|synthesis|geometry]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "coverage/coverage.hpp"
#include "coverage/geometry/model.hpp"
#include "io/matrices.hpp"
#include "io/points.hpp"
#include "coverage/synthesis/synthesis.hpp"
#include "measure.hpp"
#include "search/minimize.hpp"
#include "search/proof/builder.hpp"
#include "search/proof/verifier.hpp"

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

std::string fmt_ratio(double part, double whole, const char* what) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f%s", part / whole, what);
  return text;
}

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
  const auto problem =
      value(CoverageSpecification::create(n, 2, value(CoverageFence::create(grid.fence), "fence"), failable, 2,
                                          wide, wide_sensing, states, limits),
            "problem");
  const std::vector<CoverageAction> actions;
  const std::vector<std::uint64_t> selection;
  const std::vector<std::uint64_t> all_states{0};
  kyven::coverage::CoveragePlanEvaluation evaluated;
  const auto whole = measure(repeat, [&] {
    evaluated = value(kyven::coverage::evaluate::evaluate_coverage_plan_states_prevalidated(
                          problem, actions, selection, all_states, limits),
                      "evaluation");
  });
  // The same 45 checks alone, on the graph the evaluation builds.
  std::vector<Triplet> triplets;
  for (const auto& edge : problem.states[0].edges) triplets.push_back({edge.u, edge.v, 0.0});
  const auto graph = value(SparseDistanceMatrix::from_triplets(n, triplets), "state graph");
  const auto base = problem.states[0].base;
  double checks = 0.0;
  for (std::uint64_t a = 0; a < failable.size(); ++a) {
    for (std::uint64_t b = a + 1; b < failable.size(); ++b) {
      std::vector<std::uint64_t> alive;
      for (std::uint64_t v : base) {
        if (v != failable[a] && v != failable[b]) alive.push_back(v);
      }
      checks += measure(repeat, [&] {
                  value(algebra::evaluate_planar_coverage(graph, alive, problem.fence, 2, wide,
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


// A jittered grid of 17 × 17 sensors and 24 spare sensors placed 0.1 from
// six grid points, four at each. The grid sensors at two of those points are
// off in the base, each leaving a hole that one live spare closes; under one
// failure among the spares two are needed per hole, so the cap of 4 is just
// enough. The other 16 spares sit beside sensors that are on and help
// nothing. The three states take the graph within 1.8, 1.7 and 1.6. One
// component: both points are off in every state and every spare applies in
// every state. Two: states 0 and 1 miss the first point, state 2 the second,
// and each spare applies to the states of its half.
struct SynthesisInput {
  CoverageSpecification problem;
  std::vector<CoverageAction> actions;
};

SynthesisInput synthesis_input(bool split) {
  constexpr std::uint64_t side = 17;
  constexpr std::uint64_t spares_per_point = 4;
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> shift(-0.1, 0.1);
  std::vector<double> x;
  std::vector<double> y;
  for (std::uint64_t v = 0; v < side * side; ++v) {
    x.push_back(static_cast<double>(v % side) + shift(random));
    y.push_back(static_cast<double>(v / side) + shift(random));
  }
  auto at = [&](std::uint64_t column, std::uint64_t row) { return row * side + column; };
  // The two hole points first, then four decoy points.
  const std::vector<std::uint64_t> points{at(5, 5), at(11, 11), at(3, 12), at(12, 3), at(8, 8), at(13, 8)};
  const double offsets[spares_per_point][2] = {{0.1, 0.0}, {-0.1, 0.0}, {0.0, 0.1}, {0.0, -0.1}};
  std::vector<std::uint64_t> spare_point;
  for (std::uint64_t p = 0; p < points.size(); ++p) {
    for (const auto& offset : offsets) {
      x.push_back(x[points[p]] + offset[0]);
      y.push_back(y[points[p]] + offset[1]);
      spare_point.push_back(p);
    }
  }
  const std::uint64_t n = x.size();
  std::vector<Triplet> triplets;
  for (std::uint64_t u = 0; u < n; ++u) {
    for (std::uint64_t v = u + 1; v < n; ++v) {
      const double d = std::hypot(x[u] - x[v], y[u] - y[v]);
      if (d <= broadcast) triplets.push_back({u, v, d});
    }
  }
  const auto graph = value(SparseDistanceMatrix::from_triplets(n, triplets), "graph");
  std::vector<std::uint64_t> fence;
  for (std::uint64_t c = 0; c + 1 < side; ++c) fence.push_back(c);
  for (std::uint64_t r = 0; r + 1 < side; ++r) fence.push_back(r * side + side - 1);
  for (std::uint64_t c = side - 1; c > 0; --c) fence.push_back((side - 1) * side + c);
  for (std::uint64_t r = side - 1; r > 0; --r) fence.push_back(r * side);
  // The half of a point: the first hole with the first two decoys, the
  // second with the others.
  auto half = [](std::uint64_t point) { return point == 0 || point == 2 || point == 3 ? 0 : 1; };
  std::vector<CoverageState> states;
  const double radii[3] = {1.8, 1.7, 1.6};
  std::vector<std::uint64_t> spares;
  for (std::uint64_t v = side * side; v < n; ++v) spares.push_back(v);
  for (std::uint64_t s = 0; s < 3; ++s) {
    std::vector<std::uint64_t> base;
    for (std::uint64_t v = 0; v < side * side; ++v) {
      const bool first_off = v == points[0] && (!split || s < 2);
      const bool second_off = v == points[1] && (!split || s == 2);
      if (!first_off && !second_off) base.push_back(v);
    }
    states.push_back(value(CoverageState::create(0, s, graph, base, radii[s]), "state"));
  }
  SynthesisInput input{value(CoverageSpecification::create(n, 2, value(CoverageFence::create(fence), "fence"), spares,
                                                           1, broadcast, sensing, states, limits),
                             "problem"),
                       {}};
  for (std::uint64_t k = 0; k < spares.size(); ++k) {
    std::vector<std::uint64_t> on{0, 1, 2};
    if (split) on = half(spare_point[k]) == 0 ? std::vector<std::uint64_t>{0, 1} : std::vector<std::uint64_t>{2};
    input.actions.push_back(CoverageAction{spares[k], 1 + random() % 5, on});
  }
  return input;
}

// Wall time of the calls made through it.
struct Stopwatch {
  double seconds = 0.0;
  std::uint64_t calls = 0;

  template <class Call>
  auto operator()(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    auto result = call();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++calls;
    return result;
  }
};

void synthesis(bool split, int repeat) {
  using kyven::coverage::synthesis::CoverageSynthesisArtifact;
  namespace evaluate = kyven::coverage::evaluate;
  const SynthesisInput input = synthesis_input(split);
  const kyven::coverage::CoverageSynthesisLimits synthesis_limits{};
  constexpr std::uint64_t cap = 4;
  CoverageSynthesisArtifact artifact =
      value(CoverageSynthesisArtifact::build(input.problem, input.actions, cap, synthesis_limits), "build");
  const auto build = measure(repeat, [&] {
    artifact = value(CoverageSynthesisArtifact::build(input.problem, input.actions, cap, synthesis_limits),
                     "build");
  });
  const auto verify = measure(repeat, [&] {
    value(CoverageSynthesisArtifact::verify(artifact, synthesis_limits), "verify");
  });
  std::vector<std::uint8_t> bytes;
  const auto encode = measure(repeat, [&] { bytes = value(artifact.encode(synthesis_limits), "encode"); });

  // The plan evaluations of build and verify made again one by one, each
  // timed: the search's (on the single route), the proof builder's checks,
  // the empty and the chosen plan, and verify's own (the two plans, each
  // root blocker's complement and the checks of the tree).
  std::vector<std::uint64_t> costs;
  for (const auto& action : input.actions) costs.push_back(action.cost);
  std::vector<std::uint64_t> all(input.actions.size());
  for (std::uint64_t k = 0; k < all.size(); ++k) all[k] = k;
  Stopwatch searching;
  Stopwatch proving;
  Stopwatch verifying;
  auto oracle_on = [&](Stopwatch& watch) {
    return [&](std::span<const std::uint64_t> selection) {
      return watch([&] { return evaluate::survives(input.problem, input.actions, selection, limits); });
    };
  };
  auto search_oracle = oracle_on(searching);
  const auto single = value(
      kyven::search::minimize_antitone(costs, cap, synthesis_limits.oracle_limit, synthesis_limits.node_limit,
                                       search_oracle),
      "search");
  const auto proof_limits = kyven::coverage::synthesis::detail::coverage_proof_limits(synthesis_limits);
  const auto claim = artifact.status == kyven::search::SearchStatus::Optimal ? artifact.upper_bound : std::nullopt;
  auto proof_oracle = oracle_on(proving);
  auto verify_oracle = oracle_on(verifying);
  if (artifact.proof) {
    kyven::search::proof::Builder builder(claim, costs, kyven::search::OracleRef(proof_oracle),
                                          std::min<std::uint64_t>(all.size(), cap), proof_limits,
                                          kyven::search::proof::monotone_texts);
    value(builder.prove({}, all, 0), "proof");
    kyven::search::proof::Verifier verifier(claim, costs, kyven::search::OracleRef(verify_oracle),
                                            std::min<std::uint64_t>(all.size(), cap), proof_limits,
                                            kyven::search::proof::monotone_texts);
    value(verifier.verify_node(*artifact.proof, {}, all, 0), "tree");
  }
  Stopwatch plans;
  for (int twice = 0; twice < 2; ++twice) {
    for (const auto& selection : {std::vector<std::uint64_t>{}, artifact.selection}) {
      plans([&] {
        return value(evaluate::evaluate_coverage_plan(input.problem, input.actions, selection, limits), "plan");
      });
    }
  }
  for (const auto& blocker : artifact.root_blockers) {
    std::vector<std::uint64_t> rest;
    std::set_difference(all.begin(), all.end(), blocker.begin(), blocker.end(), std::back_inserter(rest));
    verify_oracle(rest);
  }
  const double verify_evaluations = verifying.seconds + plans.seconds / 2;
  const double build_evaluations =
      (split ? 0.0 : searching.seconds) + proving.seconds + plans.seconds + verifying.seconds;
  std::printf("synthesis, %s: %s, cost %llu, %zu activations; oracle calls %llu, nodes %llu, proof nodes %llu, "
              "proof checks %llu (builder %llu), root blockers %zu, %zu bytes\n",
              split ? "two components" : "one component",
              std::string(kyven::search::status_text(artifact.status)).c_str(),
              static_cast<unsigned long long>(artifact.upper_bound.value_or(0)), artifact.selection.size(),
              static_cast<unsigned long long>(artifact.oracle_calls), static_cast<unsigned long long>(artifact.nodes),
              static_cast<unsigned long long>(artifact.proof_nodes),
              static_cast<unsigned long long>(artifact.proof_checks),
              static_cast<unsigned long long>(proving.calls), artifact.root_blockers.size(), bytes.size());
  show("build", build);
  show("verify", verify);
  show("encode", encode);
  std::printf("  plan evaluations: search %.3f s (%llu), proof %.3f s (%llu), verify %.3f s (%llu + 2)\n",
              searching.seconds, static_cast<unsigned long long>(searching.calls), proving.seconds,
              static_cast<unsigned long long>(proving.calls), verify_evaluations,
              static_cast<unsigned long long>(verifying.calls));
  if (!split) {
    std::printf("  build in plan evaluations %.1f %%; ", 100.0 * build_evaluations / build.seconds);
  } else {
    std::printf("  build less its proof and verification evaluations (the composition) %.3f s; ",
                build.seconds - build_evaluations);
  }
  std::printf("verify / its evaluations %.3f; encode / verify %.3f\n", verify.seconds / verify_evaluations,
              encode.seconds / verify.seconds);
  if (split) {
    std::printf("  composed route %llu oracle calls, one search over every action %llu: ratio %.3f\n",
                static_cast<unsigned long long>(artifact.oracle_calls),
                static_cast<unsigned long long>(single.oracle_calls),
                static_cast<double>(artifact.oracle_calls) / static_cast<double>(single.oracle_calls));
  }
}

// The corners of a regular fence on the unit circle (the first vertices),
// then the given number of sensors uniform in the disc of radius 0.95, and
// the pairs within the radius, found by a float pass.
struct PlanarState {
  std::vector<kyven::coverage::geometry::PlanarPoint> points;
  std::vector<kyven::coverage::CoverageEdge> edges;
  std::vector<std::uint64_t> fence;
  double radius = 0.0;
};

PlanarState planar_state(std::uint64_t sensors, std::uint64_t corners, double radius,
                         bool pairs) {
  const std::uint64_t n = corners + sensors;
  PlanarState state;
  state.radius = radius;
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::uint64_t k = 0; k < n; ++k) {
    if (k < corners) {
      const double angle = 2 * M_PI * static_cast<double>(k) / static_cast<double>(corners);
      state.points.push_back({std::cos(angle), std::sin(angle)});
      state.fence.push_back(k);
    } else {
      const double r = 0.95 * std::sqrt(unit(random));
      const double angle = 2 * M_PI * unit(random);
      state.points.push_back({r * std::cos(angle), r * std::sin(angle)});
    }
  }
  for (std::uint64_t i = 0; pairs && i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      const double dx = state.points[i].x - state.points[j].x;
      const double dy = state.points[i].y - state.points[j].y;
      if (dx * dx + dy * dy <= radius * radius) state.edges.push_back({i, j});
    }
  }
  return state;
}

// The float distance pass over every pair: what the radius-graph test costs
// at least.
std::uint64_t float_pass(const PlanarState& state) {
  std::uint64_t within = 0;
  const double reach = state.radius * state.radius;
  for (std::uint64_t i = 0; i < state.points.size(); ++i) {
    for (std::uint64_t j = i + 1; j < state.points.size(); ++j) {
      const double dx = state.points[i].x - state.points[j].x;
      const double dy = state.points[i].y - state.points[j].y;
      within += dx * dx + dy * dy <= reach;
    }
  }
  return within;
}

// The state as the command reads it: its points as "x y" lines, parsed by
// the point-cloud reader's parser, and its edges as "i j d" lines, parsed by
// the triplet reader's.
struct StateText {
  std::string points;
  std::string edges;
};

StateText state_text(const PlanarState& state) {
  StateText text;
  char line[96];
  for (const auto& point : state.points) {
    text.points.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%.17g %.17g\n", point.x, point.y)));
  }
  for (const auto& edge : state.edges) {
    text.edges.append(line, static_cast<std::size_t>(std::snprintf(
                                line, sizeof line, "%llu %llu 0.5\n",
                                static_cast<unsigned long long>(edge.u),
                                static_cast<unsigned long long>(edge.v))));
  }
  return text;
}

double read_pass(const StateText& text) {
  const auto points = kyven::io::points::parse_chunk("state", text.points, 1);
  auto edges = kyven::io::matrices::parse_triplet_chunk("state", text.edges, 1);
  return static_cast<double>(points.coordinates.size()) +
         (edges ? static_cast<double>(edges->triplets.size()) : 0.0);
}

void geometry(std::uint64_t sensors, std::uint64_t corners, int repeat) {
  namespace geo = kyven::coverage::geometry;
  const PlanarState state = planar_state(sensors, corners, 0.05, true);
  const std::uint64_t n = state.points.size();
  const CoverageSpecification instance{*CoverageFence::create(state.fence), {}, {},
                                            std::nullopt, n, state.radius, state.radius, 0, 2};
  std::printf("geometry of %llu sensors, %llu fence corners, %zu edges\n",
              static_cast<unsigned long long>(n), static_cast<unsigned long long>(corners),
              state.edges.size());
  volatile double sink = 0.0;
  const auto whole = measure(repeat, [&] {
    value(geo::validate_state_geometry(instance, state.edges, state.points, 100000000),
          "geometry");
  });
  const auto fence_and_inside = measure(repeat, [&] {
    auto refused = geo::validate_state_geometry(instance, state.edges, state.points, 0);
    sink = sink + (refused ? 0.0 : 1.0);
  });
  const auto pairs = measure(repeat, [&] { sink = sink + static_cast<double>(float_pass(state)); });
  const StateText text = state_text(state);
  const auto reading = measure(repeat, [&] { sink = sink + read_pass(text); });
  const double radius_test = whole.seconds - fence_and_inside.seconds;
  show("whole check", whole);
  show("fence, inside", fence_and_inside,
       fmt_ratio(fence_and_inside.seconds, reading.seconds, "x reading the state"));
  show("float pairs", pairs);
  show("read state", reading);
  std::printf("  radius-graph test %.3f s = %.2fx the float pass over its pairs\n", radius_test,
              radius_test / pairs.seconds);
}

void refused_geometry(int repeat) {
  namespace geo = kyven::coverage::geometry;
  const PlanarState state = planar_state(1000000, 100, 0.001, false);
  const std::uint64_t n = state.points.size();
  const CoverageSpecification instance{*CoverageFence::create(state.fence), {}, {},
                                            std::nullopt, n, state.radius, state.radius, 0, 2};
  volatile double sink = 0.0;
  const auto refused = measure(repeat, [&] {
    auto checked = geo::validate_state_geometry(instance, {}, state.points, 100000000);
    sink = sink + (checked ? 1.0 : 0.0);
  });
  const StateText text = state_text(state);
  const auto reading = measure(repeat, [&] { sink = sink + read_pass(text); });
  std::printf("refused geometry of %llu sensors\n", static_cast<unsigned long long>(n));
  show("refused", refused, fmt_ratio(refused.seconds, reading.seconds, "x reading the state"));
  show("read state", reading);
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  std::string only;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--repeat") == 0 && k + 1 < argc) repeat = std::atoi(argv[k + 1]);
    if (std::strcmp(argv[k], "--only") == 0 && k + 1 < argc) only = argv[k + 1];
  }
  auto runs = [&](const char* part) { return only.empty() || only == part; };
  if (runs("check")) {
    for (const std::uint64_t side : {14, 22, 32}) check(side, repeat);
  }
  if (runs("evaluation")) evaluation(22, repeat);
  if (runs("synthesis")) {
    synthesis(false, repeat);
    synthesis(true, repeat);
  }
  if (runs("geometry")) {
    for (const std::uint64_t sensors : {2000, 10000}) {
      for (const std::uint64_t corners : {100, 4000}) geometry(sensors, corners, repeat);
    }
    refused_geometry(repeat);
  }
  return 0;
}
