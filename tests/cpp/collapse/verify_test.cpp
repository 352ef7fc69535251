/*
 * Tests the verifier of edge collapses from both sides: certificates it must accept and altered
 * ones it must refuse with an exact message. Randomised tests run several schedules, or build
 * witnesses and rounds by hand, and compare the verdict with slow reference code that follows the
 * definitions. The table of tampered cases starts from a small graph whose collapse is known,
 * breaks a chosen part of the certificate, output or threshold, and pins the first error reported.
 * The last tests cover the live-edge check and the digests that bind an artifact to its graphs.
 * Acceptance is written as an empty string throughout, so one comparison covers both outcomes.
 */
#include "collapse/verify/input.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <set>

#include "collapse/adaptive.hpp"
#include "collapse/execution.hpp"
#include "collapse/fixtures.hpp"
#include "collapse/ordered.hpp"
#include "collapse/parallel.hpp"
#include "collapse/verify/replay.hpp"
#include "collapse/verify/witness.hpp"
#include "collapse/wire/model.hpp"
#include "collapse/wire/primitives.hpp"
#include "support/case_name.hpp"
#include "support/collapse_reference.hpp"
#include "support/constants.hpp"

namespace {

using kyven::Result;
using kyven::collapse::model::CollapseCertificate;
using kyven::collapse::model::CollapsedRips;
using kyven::collapse::model::Completeness;
using kyven::collapse::model::PositionKind;
using kyven::collapse::model::RemovalStep;
using kyven::collapse::model::WitnessSegment;
using kyven::collapse::preparation::PreparedCollapse;
using kyven::collapse::fixtures::graph;
using kyven::collapse::verify::model::VerifyResult;
using kyven::collapse::verify::witness::ReplayGraph;
using kyven::collapse::wire::model::CollapseArtifact;
using kyven::collapse::wire::model::CollapseArtifactLimits;
using kyven::core::model::CollapseObjective;
using kyven::core::pool::WorkerPool;
using kyven::distances::DistanceMatrix;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
namespace collapse = kyven::collapse;
namespace support = kyven::testing_support;
namespace verify = kyven::collapse::verify;

using kyven::testing_support::inf;
using kyven::testing_support::nan;

// Maps success to the empty string and failure to the error text, so that EXPECT_EQ against ""
// demands acceptance and prints the verifier's reason when it is refused.
std::string shown(const VerifyResult& result) {
  return result ? std::string() : result.error().display();
}

// Three workers for the schedules that test in parallel.
WorkerPool* workers() {
  // The pool is a function-local static, built on the first call and shared by later ones, so the
  // pointer handed out stays usable between schedules and trials.
  static kyven::core::pool::CallPool pool(3);
  return pool.try_get();
}

// run takes its PreparedCollapse by value and the lambdas move it onwards, so a prepared input
// serves one run and the caller has to prepare again for the next schedule.
struct VerifiedSchedule {
  std::string name;
  std::function<Result<CollapsedRips>(PreparedCollapse)> run;
};

// The schedules differ in how their steps are positioned, which the verifier checks by separate
// rules: passes for the serial one, rounds for the snapshot one and a running sequence for the
// adaptive ones. A new schedule added here is picked up by EveryScheduleVerifies without further
// change.
std::vector<VerifiedSchedule> schedules() {
  return {
      {"serial", collapse::execution::collapse_prepared},
      {"ordered",
       [](PreparedCollapse prepared) {
         return collapse::ordered::OrderedExecution(std::move(prepared)).run(workers(), 2);
       }},
      {"rounds",
       [](PreparedCollapse prepared) {
         return collapse::parallel::SnapshotExecution(std::move(prepared)).run(workers());
       }},
      {"adaptive_h1",
       [](PreparedCollapse prepared) {
         return collapse::adaptive::AdaptiveExecution(std::move(prepared), std::nullopt,
                                                      CollapseObjective::H1)
             .run();
       }},
      {"adaptive_h2_limit",
       [](PreparedCollapse prepared) {
         return collapse::adaptive::AdaptiveExecution(std::move(prepared), 9, CollapseObjective::H2)
             .run();
       }},
  };
}

const CollapseArtifactLimits limits{1073741824, 10000000, 50000000, 50000000, 100000000};

// Returns the decoded artifact, not the one built from the result, so anything lost or altered by
// encoding shows up when the caller verifies it.
CollapseArtifact through_bytes(const CollapsedRips& collapsed) {
  auto artifact = CollapseArtifact::from_result(collapsed);
  EXPECT_TRUE(artifact.has_value());
  auto bytes = artifact->encode();
  EXPECT_TRUE(bytes.has_value());
  auto decoded = CollapseArtifact::decode(*bytes, limits);
  EXPECT_TRUE(decoded.has_value());
  return std::move(*decoded);
}

// Every certificate of every schedule verifies, directly and after the trip
// through the artifact's bytes; dense inputs through the artifact.
TEST(CollapseVerifyTest, EveryScheduleVerifies) {
  // The fixed seed makes the engine yield the same numbers on each run, so the trial number in a
  // failure message is enough to find the case again.
  std::mt19937_64 random(99);
  std::uint64_t removals = 0;
  for (int trial = 0; trial < 24; ++trial) {
    // Sizes run from 8 to 14. Density, hub and threshold depend on other remainders of the trial
    // number, so the combinations vary: trial 4 gives n = 12, density 0.35, no hub and a threshold
    // of 2.
    const std::uint64_t n = 8 + trial % 7;
    const auto input = collapse::fixtures::random_graph(random, n, trial % 2 ? 0.8 : 0.35, 3,
                                                       trial % 3 == 0 ? 1 : 0);
    const auto points = collapse::fixtures::random_points(random, n, 2, 3);
    // Three cases rotate: unset for trials 0, 3, 6 and so on, then 2.0, then an explicit infinity.
    // Unset and infinity both keep all edges, but the certificate records the requested threshold,
    // so they are distinct inputs to the verifier.
    std::optional<double> threshold;
    if (trial % 3 == 1) {
      threshold = 2.0;
    } else if (trial % 3 == 2) {
      threshold = inf;
    }
    for (const VerifiedSchedule& schedule : schedules()) {
      const std::string where = std::to_string(trial) + " " + schedule.name;
      // Prepared afresh inside the loop because the run consumes it; input itself is left intact
      // and is what the verifier is given afterwards.
      auto sparse = schedule.run(*collapse::preparation::prepare(input, threshold));
      ASSERT_TRUE(sparse.has_value()) << where;
      removals += sparse->certificate.steps.size();
      EXPECT_EQ(shown(verify::input::verify_sparse(input, threshold, *sparse)), "") << where;
      EXPECT_EQ(shown(verify::input::verify_sparse_artifact(input, threshold, through_bytes(*sparse))),
                "")
          << where;
      // The dense half sees an unset threshold in place of infinity. An unset optional compares
      // unequal to inf, so it takes the other branch and stays unset.
      const std::optional<double> dense_threshold = threshold == inf ? std::nullopt : threshold;
      auto dense = schedule.run(*collapse::preparation::prepare(points, dense_threshold));
      ASSERT_TRUE(dense.has_value()) << where;
      EXPECT_EQ(
          shown(verify::input::verify_dense_artifact(points, dense_threshold, through_bytes(*dense))),
          "")
          << where << " dense";
    }
  }
  // A certificate without steps gives the verifier little to check, so this floor keeps the test
  // from passing on inputs where hardly anything collapses. It counts the sparse runs alone.
  EXPECT_GT(removals, 100u);
}

// Serial certificates cut short claim a fixed point that may not hold: the
// verifier names the first edge the definition still finds removable, and
// accepts exactly when there is none.
TEST(CollapseVerifyTest, FixedPointVerdictAgreesWithTheDefinition) {
  std::mt19937_64 random(5);
  std::uint64_t violated = 0;
  std::uint64_t held = 0;
  for (int trial = 0; trial < 40; ++trial) {
    // The sizes run from 7 to 12, small enough for the brute-force search over edges further down.
    const auto input = collapse::fixtures::random_graph(random, 7 + trial % 6, 0.6, 3);
    auto full = *collapse::execution::collapse_impl(input, std::nullopt);
    const double level = full.certificate.terminal_level;
    auto table = support::table_of(input);
    auto& steps = full.certificate.steps;
    // The remainder is taken over size + 1 so that the whole list can be kept too: with 5 steps,
    // keep falls between 0 and 5. Keeping all of them gives a case where the fixed point holds.
    const std::size_t keep = steps.empty() ? 0 : random() % (steps.size() + 1);
    std::vector<Triplet> kept_edges;
    // Replays the kept steps on the reference table. A prefix stays valid on its own, since each
    // step is judged against the graph left by the steps before it, and those are unchanged.
    for (std::size_t k = 0; k < keep; ++k) {
      support::remove_edge(table, steps[k].u, steps[k].v);
    }
    steps.resize(keep);
    // Reads the surviving edges back from the table, where inf marks an absent one. Starting v at
    // u + 1 lists each edge once, with the smaller endpoint first.
    for (std::uint64_t u = 0; u < table.size(); ++u) {
      for (std::uint64_t v = u + 1; v < table.size(); ++v) {
        if (table[u][v] != inf) {
          kept_edges.push_back({u, v, table[u][v]});
        }
      }
    }
    // The output graph and its edge count must follow the shortened step list. If they still
    // described the full collapse, the certificate would be inconsistent in other ways and the
    // fixed-point verdict could not be tested by itself.
    full.reduced = graph(input.n, kept_edges);
    full.certificate.output_edge_count = kept_edges.size();
    const auto expected = support::brute_force_removable_edge(table, level);
    // Stays empty when the reference finds no removable edge, which is how shown() reports
    // acceptance. Otherwise the verifier has to name the very edge the reference finds, not just
    // some removable one.
    std::string message;
    if (expected) {
      message = "certificate: fixed point violated: edge (" + std::to_string(expected->first) +
                ", " + std::to_string(expected->second) + ") is still removable";
      ++violated;
    } else {
      ++held;
    }
    EXPECT_EQ(shown(verify::input::verify_sparse(input, std::nullopt, full)), message) << trial;
  }
  // Both verdicts must occur several times; otherwise a verifier that gave the same answer to
  // everything could pass.
  EXPECT_GT(violated, 5u);
  EXPECT_GT(held, 5u);
}

// The witness check accepts exactly the witness the definition gives: the
// first dominating vertex, kept while it dominates. Any other list, made by
// moving an apex or a start, adding or dropping a segment, is refused.
TEST(CollapseVerifyTest, WitnessCheckAcceptsExactlyTheDefinitionsWitness) {
  std::mt19937_64 random(17);
  std::uint64_t accepted = 0;
  std::uint64_t refused = 0;
  // One scratch object serves all calls of both functions under test, across edges and graphs of
  // different size, so state left over from an earlier call would show as a wrong verdict.
  verify::witness::Scratch scratch;
  for (int trial = 0; trial < 30; ++trial) {
    const std::uint64_t n = 7 + trial % 5;
    const auto input = collapse::fixtures::random_graph(random, n, 0.7, 4);
    const auto edges = input.edges();
    const double level = trial % 2 ? 3.0 : 4.0;
    // The reference table and the replay graph have to describe the same graph. The table is cut
    // at level here, and the loop below applies the same bound to the edges given to ReplayGraph.
    const auto table = support::within(support::table_of(input), level);
    std::vector<Triplet> within;
    for (const auto& edge : edges) {
      if (edge.d <= level) within.push_back(edge);
    }
    // Nothing is removed from this graph, so each edge is judged with all the others still
    // present.
    const ReplayGraph replay(n, within);
    for (const auto& edge : within) {
      const auto expected = support::brute_force_witness(table, edge.i, edge.j, level);
      EXPECT_EQ(verify::witness::removable(replay, {edge.i, edge.j, edge.d}, level, scratch),
                expected.has_value());
      // Holds the true witness, if there is one, followed by six altered lists: each of the three
      // kinds of change is tried twice with fresh random numbers.
      std::vector<std::vector<WitnessSegment>> lists;
      if (expected) lists.push_back(*expected);
      for (int variant = 0; variant < 6; ++variant) {
        // An edge without a witness starts from a made-up single segment at its own value. That
        // list has a plausible shape, yet it must be refused, as must whatever the switch makes of
        // it.
        std::vector<WitnessSegment> list =
            expected ? *expected : std::vector<WitnessSegment>{{edge.d, random() % n}};
        const std::size_t at = random() % list.size();
        switch (variant % 3) {
          case 0:
            // The draw can return the apex already there, which leaves the list correct. The
            // expectation below therefore compares lists and does not assume that an altered one
            // is wrong.
            list[at].apex = random() % n;
            break;
          case 1:
            // The new start is 1 or 2 above the last, so the starts remain strictly increasing and
            // the refusal must come from another rule. With level 3 and a last start of 2, it
            // lands on 3 or past the level at 4.
            list.push_back({list.back().start + 1 + static_cast<double>(random() % 2),
                            random() % n});
            break;
          case 2:
            // A list of one segment is not emptied; its apex moves to the next vertex instead,
            // wrapping at n. With n = 7, apex 6 becomes 0, and since n is at least 7 the result
            // always differs from the old apex.
            if (list.size() > 1) list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
            else list[0].apex = (list[0].apex + 1) % n;
            break;
        }
        lists.push_back(std::move(list));
      }
      for (const auto& list : lists) {
        const bool ok = verify::witness::check_witnesses(replay, n, 0, {edge.i, edge.j, edge.d},
                                                         level, list, scratch)
                            .has_value();
        // Acceptance must coincide with equality to the reference witness, so this catches both a
        // correct list refused and a wrong one let through.
        EXPECT_EQ(ok, expected && list == *expected) << trial << " (" << edge.i << ", " << edge.j << ")";
        ok ? ++accepted : ++refused;
      }
    }
  }
  EXPECT_GT(accepted, 20u);
  EXPECT_GT(refused, 100u);
}

// The independence rule straight from its words: for each step in order,
// the first other step with both endpoints in its closed common
// neighbourhood.
std::string pairwise_independence(const support::DistanceTable& d, std::uint64_t round,
                                  const std::vector<RemovalStep>& steps, std::uint64_t first) {
  for (std::size_t e = 0; e < steps.size(); ++e) {
    // Tells whether x belongs to the closed common neighbourhood of step e: its two endpoints,
    // plus the vertices joined to both at any finite distance. In a triangle 0, 1, 2 the set for
    // (0, 1) is {0, 1, 2}, so removing (0, 2) in the same round conflicts with it.
    auto closed = [&](std::uint64_t x) {
      return x == steps[e].u || x == steps[e].v || (d[steps[e].u][x] != inf && d[steps[e].v][x] != inf && x != steps[e].u && x != steps[e].v);
    };
    // f runs over the whole list rather than the part after e, so the conflict returned is the one
    // with the smallest e and, for that e, the smallest f. A step is not compared with itself,
    // because its own endpoints lie in its set by definition.
    for (std::size_t f = 0; f < steps.size(); ++f) {
      if (f != e && closed(steps[f].u) && closed(steps[f].v)) {
        // The step blamed is f, the one inside the other's neighbourhood. Adding first turns its
        // place in the round into its place in the certificate: with first = 10 and f = 2 the
        // message says step 12.
        return "certificate step " + std::to_string(first + f) + ": round " +
               std::to_string(round) + " groups conflicting removals: both endpoints of (" +
               std::to_string(steps[f].u) + ", " + std::to_string(steps[f].v) +
               ") lie in the closed common neighborhood of (" + std::to_string(steps[e].u) + ", " +
               std::to_string(steps[e].v) + ")";
      }
    }
  }
  return "";
}

// Compares the verifier's check with the pairwise rule above on random rounds. The messages must
// match in full, so the check has to find the same first pair, not merely agree that a conflict
// exists.
TEST(CollapseVerifyTest, IndexedIndependenceNamesThePairwiseConflict) {
  std::mt19937_64 random(23);
  std::uint64_t conflicts = 0;
  std::uint64_t independent = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const std::uint64_t n = 6 + trial % 30;
    // Sparse graphs with a hub or two, so that rounds are sometimes
    // independent and some vertices carry many steps.
    const auto input = collapse::fixtures::random_graph(random, n, 0.08 + 0.02 * (trial % 5), 3,
                                                       trial % 3);
    const auto edges = input.edges();
    if (edges.empty()) continue;
    std::vector<RemovalStep> round;
    for (const auto& edge : edges) {
      // About a third of the edges enter the round, regardless of whether they could really be
      // removed. The witness lists stay empty because the pairwise rule looks at endpoints alone.
      // A round may come out empty, and then both sides must report no conflict.
      if (random() % 3 == 0) {
        round.push_back({edge.i, edge.j, edge.d, {PositionKind::Round, 4}, {}});
      }
    }
    // Which conflict comes first depends on the order of the steps. Shuffling separates that order
    // from the order of the edges, so a check that walked the edges instead of the steps would
    // name the wrong pair.
    std::shuffle(round.begin(), round.end(), random);
    const ReplayGraph replay(n, edges);
    const auto expected = pairwise_independence(support::table_of(input), 4, round, 10);
    EXPECT_EQ(shown(verify::replay::check_round_independence(replay, 4, round, 10)), expected)
        << trial;
    expected.empty() ? ++independent : ++conflicts;
  }
  EXPECT_GT(conflicts, 20u);
  EXPECT_GT(independent, 20u);
}

// A collapse to verify, the graph it claims and the threshold the caller
// passes.
struct Scenario {
  SparseDistanceMatrix input;
  // This is what the caller passes to the verifier. The certificate records a threshold of its
  // own, and the two agree until a case changes one of them.
  std::optional<double> threshold;
  CollapsedRips collapse;
};

// A certificate over the input's edges within the threshold, with the given
// steps taken out of the output. Version 3 is budget-limited at a spent
// limit, so no fixed point is asked of it.
Scenario forge(const SparseDistanceMatrix& input, std::optional<double> threshold,
               std::vector<RemovalStep> steps, std::uint32_t version = 3) {
  Scenario scenario{input, threshold, {}};
  CollapseCertificate& certificate = scenario.collapse.certificate;
  // Holds the endpoints with the smaller first, the form in which edges are looked up below, so a
  // step written as (1, 0) still takes edge (0, 1) out of the output.
  std::set<std::pair<std::uint64_t, std::uint64_t>> removed;
  for (const auto& step : steps) {
    removed.insert(std::minmax(step.u, step.v));
  }
  std::vector<Triplet> kept;
  double largest = 0.0;
  std::uint64_t inputs = 0;
  // Edges above the threshold are left out of the input count, the largest value and the output
  // alike; an unset threshold acts as infinity here.
  for (const auto& edge : input.edges()) {
    if (edge.d <= threshold.value_or(inf)) {
      ++inputs;
      largest = std::max(largest, edge.d);
      if (!removed.contains({edge.i, edge.j})) kept.push_back(edge);
    }
  }
  certificate.requested_threshold = threshold;
  // A finite threshold is itself the terminal level. Without one, or with infinity, it is the
  // largest input edge, or 0 when there are none: apex_change() cut at 2 gives 2, and triangles()
  // without a threshold gives 3.
  certificate.terminal_level = threshold && *threshold != inf ? *threshold : largest;
  certificate.vertex_count = input.n;
  certificate.input_edge_count = inputs;
  certificate.output_edge_count = kept.size();
  certificate.algorithm_version = version;
  // These fields belong to version 3 alone; the verifier refuses a version 1 certificate that
  // carries them. Work equals its limit because a budget-limited certificate must have spent the
  // limit exactly.
  if (version == 3) {
    certificate.objective = CollapseObjective::H1;
    certificate.completeness = Completeness::BudgetLimited;
    certificate.work_limit = 1;
    certificate.work = 1;
  }
  // The steps are moved only now because the loop that fills removed still reads them.
  certificate.steps = std::move(steps);
  scenario.collapse.reduced = graph(input.n, kept);
  return scenario;
}

// The defaults suit a single step in a version 3 certificate, whose sequence positions count from
// 1. Cases for rounds pass their own number and kind.
RemovalStep step(std::uint64_t u, std::uint64_t v, double value,
                 std::vector<WitnessSegment> witness, std::uint64_t number = 1,
                 PositionKind kind = PositionKind::Sequence) {
  return {u, v, value, {kind, number}, std::move(witness)};
}

// Apex change: 2 works at level 1 but misses 4 at level 2, where 3 works.
SparseDistanceMatrix apex_change() {
  // For edge (0, 1) the critical values are 1 and 2: vertex 2 is joined to both ends from 0.5,
  // while 3 and 4 enter at 2. Vertex 2 has no edge to 4, but 3 reaches 2 at 1.5 and 4 at 1, so it
  // takes over. The value 1.5 belongs to an edge, yet it is not critical for (0, 1).
  return graph(5, {{0, 1, 1}, {0, 2, 0.5}, {1, 2, 0.5}, {0, 3, 2}, {1, 3, 2}, {0, 4, 2},
                   {1, 4, 2}, {2, 3, 1.5}, {3, 4, 1}});
}

// Apex 2 dominates from 1 on; 3 enters at 2.
SparseDistanceMatrix late_entrant() {
  return graph(4, {{0, 1, 1}, {0, 2, 1}, {1, 2, 1}, {0, 3, 2}, {1, 3, 2}, {2, 3, 1}});
}

// All distances are 1, so vertices 2 and 3 both dominate (0, 1) from the start. The choice of apex
// is then purely a matter of the rule that the first vertex wins.
SparseDistanceMatrix clique() {
  return graph(4, {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {1, 2, 1}, {1, 3, 1}, {2, 3, 1}});
}

// Three triangles, each with its longest edge removable through its third
// vertex.
SparseDistanceMatrix triangles() {
  // In the first triangle, vertex 2 is joined to both ends of (0, 1) from max(1, 2) = 2, before
  // that edge appears at 3. The edges of length 1 and 2 have no such vertex at their own value, so
  // they stay: nine edges in, six out.
  std::vector<Triplet> triplets;
  for (std::uint64_t base : {0, 3, 6}) {
    triplets.push_back({base, base + 1, 3});
    triplets.push_back({base, base + 2, 1});
    triplets.push_back({base + 1, base + 2, 2});
  }
  return graph(9, triplets);
}

Scenario collapsed_triangles(const std::function<Result<CollapsedRips>(PreparedCollapse)>& run,
                             std::optional<double> threshold = std::nullopt) {
  auto collapsed = run(*collapse::preparation::prepare(triangles(), threshold));
  return {triangles(), threshold, std::move(*collapsed)};
}

// Gives a genuine certificate whose three steps remove (0, 1), (3, 4) and (6, 7), in that order
// and all in pass 1. The cases below rely on these indices.
Scenario serial_triangles() { return collapsed_triangles(collapse::execution::collapse_prepared); }

// make is called inside the test, so each case builds its own scenario and changes cannot leak
// into another. An empty message means that the scenario must be accepted.
struct TamperCase {
  std::string name;
  std::function<Scenario()> make;
  std::string message;

  friend void PrintTo(const TamperCase& c, std::ostream* os) { *os << c.name; }
};

class CollapseTamperTest : public testing::TestWithParam<TamperCase> {};

// Compares the whole message, which pins the order of the checks too: a case with two faults
// states which one is reported first.
TEST_P(CollapseTamperTest, FailsWithItsMessage) {
  const Scenario scenario = GetParam().make();
  EXPECT_EQ(shown(verify::input::verify_sparse(scenario.input, scenario.threshold,
                                               scenario.collapse)),
            GetParam().message);
}

std::vector<TamperCase> tamper_cases() {
  // Takes the scenario by value, applies the change to that copy and returns it. The cases capture
  // this helper by value because they run after this function has returned, when a reference to it
  // would dangle.
  auto with = [](Scenario scenario, const std::function<void(Scenario&)>& change) {
    change(scenario);
    return scenario;
  };
  return {
      {"two_segments_valid",
       [] { return forge(apex_change(), 2.0, {step(0, 1, 1, {{1, 2}, {2, 3}})}); }, ""},
      {"apex_misses_an_entrant",
       [] { return forge(apex_change(), 2.0, {step(0, 1, 1, {{1, 2}})}); },
       "certificate step 0: apex 2 does not dominate at critical value 2: f(2, 4) = inf"},
      {"redundant_segment",
       [] { return forge(late_entrant(), 2.0, {step(0, 1, 1, {{1, 2}, {2, 2}})}); },
       "certificate step 0: segment starting at 2 is redundant: previous apex 2 still dominates"},
      {"apex_not_the_first_dominating",
       [] { return forge(clique(), 1.0, {step(0, 1, 1, {{1, 3}})}); },
       "certificate step 0: apex 3 is not the first dominating vertex at 1: vertex 2 also "
       "dominates"},
      {"start_not_critical",
       [] { return forge(apex_change(), 2.0, {step(0, 1, 1, {{1, 2}, {1.5, 3}})}); },
       "certificate step 0: witness segment start 1.5 is not a critical value of the current "
       "graph"},
      {"negative_zero_start",
       [] {
         // The two zeros are equal under ==, so this refusal requires a comparison that also looks
         // at the sign.
         return forge(graph(3, {{0, 1, 0.0}, {0, 2, 0.0}, {1, 2, 0.0}}), std::nullopt,
                      {step(0, 1, 0.0, {{-0.0, 2}})});
       },
       "certificate step 0: first witness segment starts at -0, edge value is 0"},
      {"negative_zero_value",
       [] {
         // Here both the step's value and its segment start are -0.0. The message concerns the
         // value, so that is compared with the graph before the witness is looked at.
         return forge(graph(3, {{0, 1, 0.0}, {0, 2, 0.0}, {1, 2, 0.0}}), std::nullopt,
                      {step(0, 1, -0.0, {{-0.0, 2}})});
       },
       "certificate step 0: edge (0, 1) value mismatch: step records -0, graph has 0"},
      {"no_segments", [] { return forge(apex_change(), 2.0, {step(0, 1, 1, {})}); },
       "certificate step 0: step has no witness segments"},
      {"more_segments_than_critical_values",
       [] { return forge(late_entrant(), 2.0, {step(0, 1, 1, {{1, 2}, {1.5, 3}, {2, 3}})}); },
       "certificate step 0: 3 witness segments exceed 2 critical values"},
      {"apex_out_of_range", [] { return forge(apex_change(), 2.0, {step(0, 1, 1, {{1, 9}})}); },
       "certificate step 0: witness apex 9 is not a vertex index for n = 5"},
      {"start_after_terminal",
       [] { return forge(apex_change(), 2.0, {step(0, 1, 1, {{1, 2}, {3, 3}})}); },
       "certificate step 0: witness segment starts at 3, after terminal level 2"},
      {"starts_not_increasing",
       [] { return forge(apex_change(), 2.0, {step(0, 1, 1, {{1, 2}, {1, 3}})}); },
       "certificate step 0: witness segment starts are not strictly increasing: 1 then 1"},
      {"apex_is_an_endpoint", [] { return forge(apex_change(), 2.0, {step(0, 1, 1, {{1, 1}})}); },
       "certificate step 0: apex 1 is an endpoint of edge (0, 1)"},
      {"apex_not_a_common_neighbour",
       [] { return forge(triangles(), std::nullopt, {step(0, 1, 3, {{3, 3}})}); },
       "certificate step 0: apex 3 is not a common neighbor of 0 and 1"},
      {"apex_enters_late", [] { return forge(late_entrant(), 2.0, {step(0, 1, 1, {{1, 3}})}); },
       "certificate step 0: apex 3 enters at 2, after critical value 1"},
      {"invalid_pair", [] { return forge(apex_change(), 2.0, {step(1, 0, 1, {{1, 2}})}); },
       "certificate step 0: edge (1, 0) is not a valid vertex pair for n = 5"},
      {"steps_swapped_in_a_pass",
       [=] {
         return with(serial_triangles(), [](Scenario& s) {
           // Both steps have value 3, so the order within the pass is decided by the endpoints,
           // and (0, 1) may not follow (3, 4).
           std::swap(s.collapse.certificate.steps[0], s.collapse.certificate.steps[1]);
         });
       },
       "certificate step 1: edge (0, 1) with value 3 breaks the schedule order within pass 1"},
      {"steps_swapped_across_passes",
       [=] {
         return with(serial_triangles(), [](Scenario& s) {
           auto& steps = s.collapse.certificate.steps;
           std::swap(steps[0], steps[1]);
           // The same swap becomes legal once (0, 1) and (6, 7) move to pass 2: the order is
           // required within a pass and starts anew with the next one.
           steps[1].position.number = 2;
           steps[2].position.number = 2;
         });
       },
       ""},
      {"version_1_in_rounds",
       [=] {
         return with(serial_triangles(), [](Scenario& s) {
           s.collapse.certificate.steps[0].position.kind = PositionKind::Round;
         });
       },
       "certificate step 0: version 1 step is not positioned in a pass"},
      {"first_pass_is_2",
       [=] {
         return with(serial_triangles(), [](Scenario& s) {
           for (auto& step : s.collapse.certificate.steps) step.position.number = 2;
         });
       },
       "certificate step 0: first step is in pass 2, expected pass 1"},
      {"pass_skipped",
       [=] {
         return with(serial_triangles(),
                     [](Scenario& s) { s.collapse.certificate.steps[2].position.number = 3; });
       },
       "certificate step 2: pass number 3 skips pass 2"},
      {"rounds_1_1_3",
       [=] {
         // The triangles share no vertices, so their three removals fit in one round. Renumbering
         // the last step to 3 gives rounds 1, 1, 3 and leaves a gap at 2.
         return with(collapsed_triangles([](PreparedCollapse p) {
                       return collapse::parallel::SnapshotExecution(std::move(p)).run(nullptr);
                     }),
                     [](Scenario& s) { s.collapse.certificate.steps[2].position.number = 3; });
       },
       "certificate step 2: round number 3 skips round 2"},
      {"sequence_1_2_4",
       [=] {
         // Adaptive steps each have a position of their own, 1, 2 and 3 here, so the third is
         // expected at exactly 3, whereas passes and rounds may repeat a number.
         return with(collapsed_triangles([](PreparedCollapse p) {
                       return collapse::adaptive::AdaptiveExecution(std::move(p), std::nullopt,
                                                                    CollapseObjective::H1)
                           .run();
                     }),
                     [](Scenario& s) { s.collapse.certificate.steps[2].position.number = 4; });
       },
       "certificate step 2: adaptive sequence position is 4, expected 3"},
      {"conflicting_removals_in_a_round",
       [] {
         // The second witness would not hold either, as vertex 1 enters (0, 2) only at 3, after
         // that edge's value of 1. Getting the conflict message shows that the grouping of the
         // round is judged before that witness.
         return forge(graph(3, {{0, 1, 3}, {0, 2, 1}, {1, 2, 2}}), std::nullopt,
                      {step(0, 1, 3, {{3, 2}}, 1, PositionKind::Round),
                       step(0, 2, 1, {{1, 1}}, 1, PositionKind::Round)},
                      2);
       },
       "certificate step 1: round 1 groups conflicting removals: both endpoints of (0, 2) lie in "
       "the closed common neighborhood of (0, 1)"},
      {"edge_left_removable",
       [=] {
         return with(serial_triangles(), [](Scenario& s) {
           s.collapse.certificate.steps.pop_back();
           // Forging again from the two remaining steps puts (6, 7) back into the output and
           // corrects the counts, so only the fixed point is wrong. Version 1 matters: the
           // budget-limited version 3 that forge makes by default claims no fixed point.
           s = forge(s.input, s.threshold, s.collapse.certificate.steps, 1);
         });
       },
       "certificate: fixed point violated: edge (6, 7) is still removable"},
      {"threshold_zero_against_negative_zero",
       [=] {
         return with(collapsed_triangles(collapse::execution::collapse_prepared, -0.0),
                     [](Scenario& s) { s.threshold = 0.0; });
       },
       "certificate: requested threshold mismatch: certificate records Some(-0.0), caller passed "
       "Some(0.0)"},
      {"threshold_not_recorded",
       [=] { return with(serial_triangles(), [](Scenario& s) { s.threshold = 3.0; }); },
       "certificate: requested threshold mismatch: certificate records None, caller passed "
       "Some(3.0)"},
      {"threshold_nan",
       [=] { return with(serial_triangles(), [](Scenario& s) { s.threshold = nan; }); },
       "certificate: requested threshold is NaN"},
      {"threshold_negative",
       [=] { return with(serial_triangles(), [](Scenario& s) { s.threshold = -0.5; }); },
       "certificate: requested threshold -0.5 is negative"},
      {"extra_output_edge_before_a_missing_one",
       [=] {
         return with(serial_triangles(), [](Scenario& s) {
           auto edges = s.collapse.reduced.edges();
           // Dropping the last edge and adding (0, 1) leaves the number of edges at six, so the
           // edge counts still agree. The extra edge comes before the missing one in vertex order
           // and is therefore the one named.
           edges.pop_back();
           edges.push_back({0, 1, 3});
           s.collapse.reduced = graph(9, edges);
         });
       },
       "certificate: output matrix has extra edge (0, 1)"},
      {"output_value_changed",
       [=] {
         return with(serial_triangles(), [](Scenario& s) {
           auto edges = s.collapse.reduced.edges();
           edges[0].d = 1.5;
           s.collapse.reduced = graph(9, edges);
         });
       },
       "certificate: output edge (0, 2) value mismatch: replay keeps 1, matrix has 1.5"},
      {"unsupported_version",
       [=] {
         return with(serial_triangles(),
                     [](Scenario& s) { s.collapse.certificate.algorithm_version = 4; });
       },
       "certificate: unsupported algorithm version 4 (expected 1, 2, or 3)"},
      {"version_1_with_work",
       [=] { return with(serial_triangles(), [](Scenario& s) { s.collapse.certificate.work = 5; }); },
       "certificate: algorithm version 1 carries version 3 schedule metadata"},
      {"version_3_without_objective",
       [] {
         // This scenario is accepted as it stands, see two_segments_valid. Here and in the three
         // work-limit cases that follow, a single field is changed, so the message can only come
         // from that field.
         auto s = forge(apex_change(), 2.0, {step(0, 1, 1, {{1, 2}, {2, 3}})});
         s.collapse.certificate.objective.reset();
         return s;
       },
       "certificate: algorithm version 3 has no collapse objective"},
      {"work_above_limit",
       [] {
         auto s = forge(apex_change(), 2.0, {step(0, 1, 1, {{1, 2}, {2, 3}})});
         s.collapse.certificate.work = 2;
         return s;
       },
       "certificate: adaptive work used 2 exceeds its limit 1"},
      {"budget_limited_below_limit",
       [] {
         auto s = forge(apex_change(), 2.0, {step(0, 1, 1, {{1, 2}, {2, 3}})});
         s.collapse.certificate.work = 0;
         return s;
       },
       "certificate: budget-limited certificate used 0 work units, expected its limit 1"},
      {"budget_limited_without_limit",
       [] {
         auto s = forge(apex_change(), 2.0, {step(0, 1, 1, {{1, 2}, {2, 3}})});
         s.collapse.certificate.work_limit.reset();
         return s;
       },
       "certificate: budget-limited certificate has no work limit"},
      {"vertex_count",
       [=] {
         return with(serial_triangles(),
                     [](Scenario& s) { s.collapse.certificate.vertex_count = 10; });
       },
       "certificate: vertex count mismatch: certificate records 10, input has 9"},
      {"output_vertex_count",
       [=] {
         return with(serial_triangles(), [](Scenario& s) {
           // The edges stay the same and the new vertex 9 is isolated, so nothing but the vertex
           // count tells the two graphs apart.
           s.collapse.reduced = graph(10, s.collapse.reduced.edges());
         });
       },
       "certificate: output matrix has 10 vertices, input has 9"},
      {"input_edge_count",
       [=] {
         return with(serial_triangles(),
                     [](Scenario& s) { s.collapse.certificate.input_edge_count = 8; });
       },
       "certificate: input edge count mismatch: certificate records 8, thresholded input has 9"},
      {"terminal_level",
       [=] {
         return with(serial_triangles(),
                     [](Scenario& s) { s.collapse.certificate.terminal_level = 2.5; });
       },
       "certificate: terminal level mismatch: certificate records 2.5, input gives 3"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, CollapseTamperTest, testing::ValuesIn(tamper_cases()),
                         kyven::testing_support::CaseName());

TEST(CollapseVerifyTest, LiveValueCheck) {
  // The first edge has length 0.0 to show that a zero distance counts as a live edge and is not
  // taken for an absent one. The step number passed in is only carried into the message.
  ReplayGraph replay(3, std::vector<Triplet>{{0, 1, 0.0}, {1, 2, 2}});
  EXPECT_EQ(shown(verify::witness::check_live_value(replay, 4, 0, 1, 0.0)), "");
  EXPECT_EQ(shown(verify::witness::check_live_value(replay, 4, 0, 2, 1)),
            "certificate step 4: edge (0, 2) is not live at this step");
  // Edge (1, 2) was live until this call. A second removal of the same edge in a certificate would
  // meet the same error, since liveness is judged at the moment of the step.
  replay.remove(1, 2);
  EXPECT_EQ(shown(verify::witness::check_live_value(replay, 5, 1, 2, 2)),
            "certificate step 5: edge (1, 2) is not live at this step");
}

// The bindings of an artifact name the input and output graphs exactly.
TEST(CollapseVerifyTest, ArtifactBindings) {
  const auto input = triangles();
  const auto artifact = through_bytes(*collapse::execution::collapse_impl(input, std::nullopt));
  EXPECT_EQ(shown(verify::input::verify_sparse_artifact(input, std::nullopt, artifact)), "");
  // Cut at 2.5 the input loses its long edges.
  EXPECT_EQ(shown(verify::input::verify_sparse_artifact(input, 2.5, artifact)),
            "certificate: input graph does not match the artifact binding");
  // Each altered artifact starts as a copy of the intact one. Here the graph is replaced while the
  // stored digest still describes the old output, so the two no longer match.
  auto other_output = artifact;
  other_output.reduced = graph(9, {{0, 2, 1}});
  EXPECT_EQ(shown(verify::input::verify_sparse_artifact(input, std::nullopt, other_output)),
            "certificate: output graph does not match the artifact binding");
  // The check is over ascending (u, v): a digest over another order fails.
  auto edges = artifact.reduced.edges();
  std::reverse(edges.begin(), edges.end());
  auto reordered = artifact;
  // The reverse of the case above: the output graph is untouched and the digest is replaced by one
  // over the same edges in descending order. Code that produces a digest must therefore list the
  // edges in ascending order first.
  reordered.output_digest = collapse::wire::primitives::graph_digest(9, edges);
  EXPECT_EQ(shown(verify::input::verify_sparse_artifact(input, std::nullopt, reordered)),
            "certificate: output graph does not match the artifact binding");
}

}  // namespace
