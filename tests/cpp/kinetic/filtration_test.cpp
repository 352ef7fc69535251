/*
 * Checks the kinetic filtration from input checks to its published schedule, where each edge's
 * weight is intercept + velocity × t. Refusals are compared by their exact text, so the tables
 * also fix which check speaks first. Schedules are compared in exact rationals with the
 * pair-by-pair reading in fixtures.hpp, first the exact events and then the double brackets built
 * on them. Random trials cover shared slopes and meeting points, while small tables hold cases
 * that can be worked by hand. The later tests cover rounding, limits, the graphs between crossings
 * and stop requests.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "fixtures.hpp"
#include "kinetic/arithmetic.hpp"
#include "kinetic/model.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/stops.hpp"

namespace {

using namespace kyven::kinetic_test;
using kyven::kinetic::KineticEvent;
using kyven::kinetic::KineticEventKind;
using kyven::kinetic::KineticFiltration;
using kyven::kinetic::OrderSwap;
using kyven::kinetic::ThresholdCrossing;
using kyven::testing_support::error_message;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct ValidationCase {
  std::string name;
  std::uint64_t n;
  std::vector<KineticEdge> edges;
  double start;
  double end;
  // The first value is the edge limit and the third the event limit; empty braces take the
  // defaults.
  KineticLimits limits;
  std::string message;
};

class KineticValidation : public testing::TestWithParam<ValidationCase> {};

TEST_P(KineticValidation, RefusesWithItsMessage) {
  const ValidationCase& c = GetParam();
  // The whole text is compared, so an input that breaks two rules also shows which one is checked
  // first.
  EXPECT_EQ(error_message(KineticFiltration::create(c.n, c.edges, c.limits, c.start, c.end)),
            c.message);
}

const std::string times_message = "kinetic times must be finite with start below end";
// The negative double closest to zero: a sign check with a tolerance, however small, would let it
// through.
const double negative_subnormal = -std::numeric_limits<double>::denorm_min();

// Weights are linear in time, so a bad value shows at one end of the interval. In negative_at_end
// the weight 1 - 2t is fine at 0 but -1 at 1; in weight_overflows 1 + 1e308 × 10 passes the
// largest double, about 1.8e308. The pair 5-2 is the same edge as 2-5 once its ends are put in
// order, hence repeat_after_swap.
INSTANTIATE_TEST_SUITE_P(
    Table, KineticValidation,
    testing::Values(
        // The times come before the edge count.
        ValidationCase{"start_equals_end", 2, {{0, 1, 1, 0}, {0, 1, 1, 0}}, 1.0, 1.0, {1, 10, 10}, times_message},
        ValidationCase{"start_above_end", 2, {}, 2.0, 1.0, {}, times_message},
        ValidationCase{"nan_start", 2, {}, nan, 1.0, {}, times_message},
        ValidationCase{"infinite_end", 2, {}, 0.0, inf, {}, times_message},
        ValidationCase{"too_many_edges", 3, {{0, 1, 1, 0}, {0, 2, 1, 0}}, 0, 1, {1, 10, 10},
                       "kinetic edge count exceeds the limit 1"},
        ValidationCase{"endpoint_out_of_range", 2, {{0, 2, 1, 0}}, 0, 1, {}, "kinetic edge endpoints are invalid"},
        ValidationCase{"self_loop", 2, {{1, 1, 1, 0}}, 0, 1, {}, "kinetic edge endpoints are invalid"},
        ValidationCase{"nan_intercept", 2, {{0, 1, nan, 0}}, 0, 1, {}, "kinetic coefficients must be finite"},
        ValidationCase{"infinite_velocity", 2, {{0, 1, 1, -inf}}, 0, 1, {}, "kinetic coefficients must be finite"},
        ValidationCase{"negative_at_end", 2, {{0, 1, 1, -2}}, 0, 1, {},
                       "kinetic edge weight must stay finite and non-negative"},
        ValidationCase{"negative_subnormal_at_start", 2, {{0, 1, negative_subnormal, 0}}, 0, 1, {},
                       "kinetic edge weight must stay finite and non-negative"},
        ValidationCase{"weight_overflows", 2, {{0, 1, 1, 1e308}}, 0, 10, {},
                       "kinetic edge weight must stay finite and non-negative"},
        ValidationCase{"repeat_after_swap", 6, {{2, 5, 1, 0}, {5, 2, 1, 0}}, 0, 1, {},
                       "kinetic trajectory repeats an edge"},
        // Every edge passes its own checks before repeats are looked for.
        ValidationCase{"individual_checks_first", 6, {{2, 5, 1, 0}, {5, 2, 1, 0}, {0, 9, 1, 0}}, 0, 1, {},
                       "kinetic edge endpoints are invalid"}),
    kyven::testing_support::CaseName{});

TEST(KineticFiltrationBuild, NormalisesSortsAndAcceptsNegativeZero) {
  // -1 × 1 + 1 is 0.0; 0.0 + -0.0 × t is... the intercept -0.0 itself.
  auto f = filtration_of(6, {{5, 2, 1, -1}, {0, 4, -0.0, 0}, {1, 0, 2, 0}}, 0.0, 1.0);
  // The ends are put in order first and the edges sorted after, which gives 0-1, 0-4, 2-5 from the
  // input 5-2, 0-4, 1-0.
  ASSERT_EQ(f.edges().size(), 3u);
  EXPECT_EQ(f.edges()[0].u, 0u);
  EXPECT_EQ(f.edges()[0].v, 1u);
  EXPECT_EQ(f.edges()[1].v, 4u);
  EXPECT_EQ(f.edges()[2].u, 2u);
  EXPECT_EQ(f.edges()[2].v, 5u);
}

// m edges make m(m - 1)/2 pairs: 6325 give 19,999,650, just under the limit, and 6326 give
// 20,005,975.
TEST(KineticPairs, StandardLimitAdmits6325EdgesAnd6326Fail) {
  for (const std::uint64_t m : {6325u, 6326u}) {
    std::vector<KineticEdge> edges;
    for (std::uint64_t k = 0; k < m; ++k) edges.push_back({0, k + 1, 1.0, 0.0});
    auto f = filtration_of(m + 1, edges, 0.0, 1.0);
    EXPECT_EQ(error_message(f.check_pair_limit()),
              m == 6325 ? std::string(kyven::testing_support::succeeded)
                        : "kinetic pair count exceeds the limit 20000000");
    // The schedule must refuse by the same rule. It is asked for the refused size alone, so the
    // test never works through the nearly 20 million admitted pairs.
    if (m == 6326) {
      EXPECT_EQ(error_message(f.exact_events(std::nullopt)), "kinetic pair count exceeds the limit 20000000");
    }
  }
}

// The schedule's times, kinds and brackets against the brute force.
void expect_schedule_matches(const std::vector<KineticEdge>& given, std::uint64_t n, double start,
                             double end, std::optional<double> threshold, const std::string& where) {
  // The brute force names edges by their keys as given, so it needs the smaller end first and the
  // edges in key order; the filtration gets the raw input and must do this itself.
  const auto edges = normalised(given);
  auto f = filtration_of(n, given, start, end);
  auto exact = f.exact_events(threshold ? std::optional<Q>(Q(*threshold)) : std::nullopt);
  // A failed ASSERT leaves this helper but not its caller, so a loop of trials goes on with the
  // next one.
  ASSERT_TRUE(exact.has_value()) << exact.error().message();
  const auto expected = brute_meetings(edges, start, end, threshold);
  ASSERT_EQ(exact->events.size(), expected.size()) << where;
  // Two identical lines meet at every time, so they have no meeting time of their own; the brute
  // force skips them as parallel and they are counted here instead.
  std::uint64_t ties = 0;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    for (std::size_t j = i + 1; j < edges.size(); ++j) {
      ties += edges[i].velocity == edges[j].velocity && edges[i].intercept == edges[j].intercept;
    }
  }
  EXPECT_EQ(exact->persistent_ties, ties) << where;
  // The map iterates by rising time, so walking both in step also proves the schedule's order. The
  // sizes were asserted equal above, which keeps this iterator from running past the end.
  auto want = expected.begin();
  for (const auto& [time, kinds] : exact->events) {
    ASSERT_EQ(time, want->first) << where;
    Meeting found;
    ASSERT_FALSE(kinds.empty());
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      if (k > 0) {
        // Strictly rising kinds rule out duplicates, which the sets in found would silently
        // swallow. A variant compares by alternative before value, so this also keeps crossings
        // and swaps in separate runs.
        EXPECT_LT(kinds[k - 1], kinds[k]) << where;
      }
      if (const auto* crossing = std::get_if<ThresholdCrossing>(&kinds[k])) {
        found.crossings.insert({crossing->edge.u, crossing->edge.v});
      } else {
        const auto& swap = std::get<OrderSwap>(kinds[k]);
        // The brute force inserts pairs with the smaller key first, so a reversed pair would not
        // match it.
        EXPECT_LT(swap.first, swap.second);
        found.swaps.insert({{swap.first.u, swap.first.v}, {swap.second.u, swap.second.v}});
      }
    }
    EXPECT_EQ(found, want->second) << where;
    ++want;
  }
  // Between two neighbouring times nothing changes: at consecutive exact
  // midpoints a pair's order, and an edge's side of the threshold, differ
  // exactly when that pair swaps, or that edge crosses, at the time between.
  std::vector<Q> times{Q(start)};
  for (const auto& [time, kinds] : exact->events) times.push_back(time);
  times.push_back(Q(end));
  // The first and last entries are the ends of the interval, so k runs over the event times alone
  // and both neighbours exist. With one event at 2 in (0, 4) the midpoints are 1 and 3.
  for (std::size_t k = 1; k + 1 < times.size(); ++k) {
    const Q before = (times[k - 1] + times[k]) / 2;
    const Q after = (times[k] + times[k + 1]) / 2;
    // The lookup cannot miss, since every event time was asserted equal to a brute-force time
    // above.
    const Meeting& at = expected.at(times[k]);
    for (std::size_t i = 0; i < edges.size(); ++i) {
      if (threshold) {
        // A moving edge cannot sit on the threshold at a midpoint, because that would be an event
        // there, so <= is unambiguous. A still edge on the threshold gives the same answer on both
        // sides.
        const bool crossed = (weight_at(edges[i], before) <= Q(*threshold)) !=
                             (weight_at(edges[i], after) <= Q(*threshold));
        EXPECT_EQ(crossed, at.crossings.count({edges[i].u, edges[i].v}) > 0) << where;
      }
      for (std::size_t j = i + 1; j < edges.size(); ++j) {
        // Distinct lines are never equal at a midpoint, and tied edges compare false on both
        // sides, so a change of this comparison is a true swap.
        const bool swapped = (weight_at(edges[i], before) < weight_at(edges[j], before)) !=
                             (weight_at(edges[i], after) < weight_at(edges[j], after));
        const bool listed = at.swaps.count({{edges[i].u, edges[i].v}, {edges[j].u, edges[j].v}}) > 0;
        EXPECT_EQ(swapped, listed) << where;
      }
    }
  }
  // The public brackets.
  auto published = f.events(threshold);
  ASSERT_TRUE(published.has_value());
  ASSERT_EQ(published->events.size(), exact->events.size());
  EXPECT_EQ(published->start, start);
  EXPECT_EQ(published->end, end);
  EXPECT_EQ(published->persistent_ties, ties);
  std::size_t k = 0;
  for (const auto& [time, kinds] : exact->events) {
    const KineticEvent& event = published->events[k++];
    EXPECT_EQ(event.kinds, kinds);
    EXPECT_LE(Q(event.lower), time);
    EXPECT_GE(Q(event.upper), time);
    // The bracket is a single double when the exact time is representable, and otherwise two
    // neighbouring doubles with the time between them.
    EXPECT_TRUE(event.lower == event.upper ? Q(event.lower) == time
                                           : std::nextafter(event.lower, inf) == event.upper);
    EXPECT_TRUE(event.time == event.lower || event.time == event.upper);
    const double other = event.time == event.lower ? event.upper : event.lower;
    // The published time is the end of the bracket nearer to the exact time; <= leaves either end
    // open when both are equally far.
    EXPECT_LE(abs(Q(event.time) - time), abs(Q(other) - time));
  }
}

TEST(KineticSchedule, MatchesBruteForceOnRandomFiltrations) {
  // The fixed seed repeats the same trials on every run, so the trial number in a failure message
  // is enough to find its input again.
  std::mt19937_64 random(31);
  for (int trial = 0; trial < 150; ++trial) {
    const std::uint64_t n = 2 + random() % 5;
    const auto edges = random_kinetic_edges(random, n);
    std::optional<double> threshold;
    // The second condition draws again, so with edges present about a third of trials take an
    // edge's weight, two ninths a half-integer and the rest no threshold.
    if (random() % 3 == 1 && !edges.empty()) {
      // A threshold at some edge's weight at an integer time.
      const auto& e = edges[random() % edges.size()];
      // The coefficients are small dyadic numbers, so this sum is exact and the edge meets the
      // threshold at the drawn time itself. The draws 0 and 4 put it on an end of the interval,
      // where a crossing must not be reported. Weights stay non-negative on [0, 4], so the
      // threshold is valid too.
      threshold = e.intercept + e.velocity * static_cast<double>(random() % 5);
    } else if (random() % 3 == 2) {
      threshold = static_cast<double>(random() % 8) / 2.0;
    }
    expect_schedule_matches(edges, n, 0.0, 4.0, threshold, "trial " + std::to_string(trial));
  }
}

TEST(KineticSchedule, NonDyadicTimesAndWideExponents) {
  // Times such as 1/3 and 1e-300-scaled slopes, where the float filter must
  // leave every doubtful pair to exact arithmetic.
  const std::vector<KineticEdge> edges{{0, 1, 1.0, 0.0},     {0, 2, 0.0, 3.0},  {1, 2, 3.0, -3.0},
                                       {0, 3, 1e-300, 1e-300}, {1, 3, 0.0, 2e-300}, {2, 3, 0.1, 0.7}};
  // The weights 1, 3t and 3 - 3t meet pairwise at 1/3, 1/2 and 2/3. The narrow run starts at 1/2,
  // so that meeting falls on its start and drops out while 2/3 stays.
  expect_schedule_matches(edges, 4, -0.0, 1.0, 0.5, "mixed");
  expect_schedule_matches(edges, 4, 0.5, 0.75, std::nullopt, "narrow");
}

struct EdgeCase {
  std::string name;
  std::vector<KineticEdge> edges;
  std::optional<double> threshold;
  // Rising times, each with its kinds in the order the schedule must list them.
  std::vector<std::pair<Q, std::vector<KineticEventKind>>> events;
  std::uint64_t ties;
};

class KineticScheduleCases : public testing::TestWithParam<EdgeCase> {};

TEST_P(KineticScheduleCases, GiveExactlyTheirEvents) {
  const EdgeCase& c = GetParam();
  auto f = filtration_of(5, c.edges, 0.0, 4.0);
  auto schedule = f.exact_events(c.threshold ? std::optional<Q>(Q(*c.threshold)) : std::nullopt);
  ASSERT_TRUE(schedule.has_value());
  EXPECT_EQ(schedule->persistent_ties, c.ties);
  // Compared as a sequence, not as sets, so the order of times and of the kinds within one time
  // counts.
  std::vector<std::pair<Q, std::vector<KineticEventKind>>> events(schedule->events.begin(),
                                                                   schedule->events.end());
  EXPECT_EQ(events, c.events);
}

const KineticEdgeKey k01{0, 1}, k02{0, 2}, k03{0, 3}, k12{1, 2};

// Events lie strictly inside (0, 4): t and 2t meet at 0, 2t and 8 at 4, so neither is listed. With
// threshold 4, t reaches it at 4 and 4 - t leaves it at 0, and just their swap at 2 remains. In
// three_meet_crossing_first the weights t, 2 and 4 - t are all 2 at time 2; the still one swaps
// but does not cross.
INSTANTIATE_TEST_SUITE_P(
    Table, KineticScheduleCases,
    testing::Values(
        EdgeCase{"no_edges", {}, 1.0, {}, 0},
        EdgeCase{"one_edge_no_pairs", {{0, 1, 0, 1}}, std::nullopt, {}, 0},
        EdgeCase{"meeting_at_start_and_end", {{0, 1, 0, 1}, {0, 2, 0, 2}, {0, 3, 8, 0}}, std::nullopt, {}, 0},
        EdgeCase{"crossing_at_start_or_end", {{0, 1, 0, 1}, {0, 2, 4, -1}}, 4.0, {{Q(2), {OrderSwap{k01, k02}}}}, 0},
        EdgeCase{"identical_edges_tie", {{0, 1, 1, 1}, {0, 2, 1, 1}}, std::nullopt, {}, 1},
        EdgeCase{"parallel_edges_nothing", {{0, 1, 1, 1}, {0, 2, 2, 1}}, std::nullopt, {}, 0},
        EdgeCase{"three_meet_crossing_first",
                 {{0, 1, 0, 1}, {0, 2, 2, 0}, {1, 2, 4, -1}},
                 2.0,
                 {{Q(2), {ThresholdCrossing{k01}, ThresholdCrossing{k12}, OrderSwap{k01, k02},
                          OrderSwap{k01, k12}, OrderSwap{k02, k12}}}},
                 0},
        EdgeCase{"still_edge_at_threshold_never_crosses", {{0, 1, 2, 0}}, 2.0, {}, 0},
        EdgeCase{"thirds", {{0, 1, 0, 3}, {0, 3, 1, 0}}, std::nullopt, {{Q(1, 3), {OrderSwap{k01, k03}}}}, 0}),
    kyven::testing_support::CaseName{});

TEST(KineticArithmetic, NearestFloatTiesToEvenAndBrackets) {
  using kyven::kinetic::arithmetic::nearest_double;
  using kyven::kinetic::arithmetic::public_event;
  // This is 1 + 2^-53, halfway between 1 and the next double, and the even neighbour is 1. The
  // next value lies halfway between 1 + 2^-52 and 1 + 2^-51, where the even one is above, so
  // rounding halves down would fail there.
  const Q half_ulp_above_one = Q(1) + Q(1, 2) * Q(std::ldexp(1.0, -52));
  EXPECT_EQ(*nearest_double(half_ulp_above_one, "x"), 1.0);
  const Q three_halves = Q(1) + Q(3, 2) * Q(std::ldexp(1.0, -52));
  EXPECT_EQ(*nearest_double(three_halves, "x"), 1.0 + std::ldexp(1.0, -51));
  EXPECT_EQ(*nearest_double(-three_halves, "x"), -(1.0 + std::ldexp(1.0, -51)));
  // Halved as a rational, since no double can hold it. It ties between zero and the smallest
  // subnormal and goes to zero; the bit comparison demands positive zero, which == would not.
  // Three quarters of the subnormal rounds up instead.
  const Q tiny = Q(std::numeric_limits<double>::denorm_min()) / 2;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*nearest_double(tiny, "x")), 0u);
  EXPECT_EQ(*nearest_double(tiny * 3 / 2, "x"), std::numeric_limits<double>::denorm_min());
  const Q huge = Q(std::numeric_limits<double>::max()) * 2;
  // The second argument names the value and opens the message.
  EXPECT_EQ(error_message(nearest_double(huge, "kinetic zigzag sample")),
            "kinetic zigzag sample does not fit f64");

  auto third = public_event(Q(1, 3), {});
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->time, 1.0 / 3.0);
  EXPECT_LT(third->lower, third->upper);
  EXPECT_EQ(std::nextafter(third->lower, inf), third->upper);
  auto exact = public_event(Q(3, 4), {});
  EXPECT_EQ(exact->lower, 0.75);
  EXPECT_EQ(exact->upper, 0.75);
  // Below the smallest subnormal the bracket reaches from zero to it.
  auto small = public_event(tiny / 3, {});
  EXPECT_EQ(small->lower, 0.0);
  EXPECT_EQ(small->upper, std::numeric_limits<double>::denorm_min());
}

TEST(KineticEvents, ThresholdMustBeFiniteAndNonNegative) {
  auto f = filtration_of(2, {{0, 1, 0, 1}});
  for (const double bad : {-1.0, nan, inf, negative_subnormal}) {
    EXPECT_EQ(error_message(f.events(bad)), "kinetic threshold must be finite and non-negative");
  }
  // Negative zero compares equal to zero, so it is accepted. The weight t meets zero at the start,
  // which is outside the open interval, so no event follows.
  auto zero = f.events(-0.0);
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(zero->events.empty());
}

TEST(KineticEvents, EventLimitCountsDistinctTimes) {
  // Three lines through one point and one more crossing elsewhere: two times.
  const std::vector<KineticEdge> edges{{0, 1, 0, 1}, {0, 2, 2, 0}, {1, 2, 4, -1}, {0, 3, 3, 0}};
  // The weights t, 2 and 4 - t meet at 2, and the weight 3 is met by 4 - t at 1 and by t at 3.
  // That is five swaps at three distinct times, so a limit of 3 passes and 2 fails.
  EXPECT_TRUE(filtration_of(4, edges, 0, 4, {10, 10, 3}).exact_events(std::nullopt).has_value());
  EXPECT_EQ(error_message(filtration_of(4, edges, 0, 4, {10, 10, 2}).exact_events(std::nullopt)),
            "kinetic event count exceeds the limit 2");
  // At 0.5 only two edges cross, at 0.5 and 3.5.
  EXPECT_TRUE(filtration_of(4, edges, 0, 4, {10, 10, 2}).critical_graphs(0.5).has_value());
  // The limit applies to the crossing times here, without the swaps that exact_events counted
  // above.
  EXPECT_EQ(error_message(filtration_of(4, edges, 0, 4, {10, 10, 1}).critical_graphs(0.5)),
            "kinetic event count exceeds the limit 1");
}

TEST(KineticCriticalGraphs, EqualTheBruteForceGraphsAtTheirSamples) {
  std::mt19937_64 random(77);
  for (int trial = 0; trial < 60; ++trial) {
    const std::uint64_t n = 2 + random() % 5;
    const auto given = random_kinetic_edges(random, n);
    const auto edges = normalised(given);
    const double scale = static_cast<double>(random() % 9) / 2.0;
    auto f = filtration_of(n, given);
    auto states = f.critical_graphs(scale);
    ASSERT_TRUE(states.has_value());
    // Only crossings count; swaps add no state.
    std::vector<Q> times{Q(0)};
    for (const auto& [time, meeting] : brute_meetings(edges, 0, 4, scale)) {
      if (!meeting.crossings.empty()) times.push_back(time);
    }
    times.push_back(Q(4));
    const std::size_t k = times.size() - 2;
    // k crossing times leave k + 1 gaps, each sampled at its midpoint, and with the k times and
    // the two ends that makes 2k + 3 states. For k = 1 they are start, midpoint, crossing,
    // midpoint, end.
    ASSERT_EQ(states->size(), 2 * k + 3);
    std::vector<Q> samples{times[0]};
    for (std::size_t i = 0; i + 1 < times.size(); ++i) {
      samples.push_back((times[i] + times[i + 1]) / 2);
      samples.push_back(times[i + 1]);
    }
    for (std::size_t s = 0; s < states->size(); ++s) {
      const auto& state = (*states)[s];
      // An edge exactly at the scale is active, so the state at a crossing time holds the edge
      // that crosses.
      EXPECT_EQ(edge_set(state.graph), active_at(edges, samples[s], Q(scale))) << "trial " << trial;
      EXPECT_EQ(state.graph.n, n);
      // The alternatives are start, midpoint, crossing and end, in that order; odd places are
      // midpoints and the last state is the end even though its place is even.
      EXPECT_EQ(state.sample.index(), s == 0 ? 0u : s + 1 == states->size() ? 3u : s % 2 == 1 ? 1u : 2u);
      if (const auto* midpoint = std::get_if<kyven::kinetic::SampleMidpoint>(&state.sample)) {
        EXPECT_EQ(midpoint->time, *kyven::kinetic::arithmetic::nearest_double(samples[s], "x"));
      }
    }
  }
}

TEST(KineticCriticalGraphs, EmptyFiltrationAndBadScale) {
  auto f = filtration_of(3, {});
  auto states = f.critical_graphs(1.0);
  ASSERT_TRUE(states.has_value());
  // Without crossings the states are the start, one midpoint and the end.
  ASSERT_EQ(states->size(), 3u);
  EXPECT_EQ((*states)[1].sample.index(), 1u);
  EXPECT_EQ((*states)[1].graph.edge_count(), 0u);
  EXPECT_EQ(error_message(f.critical_graphs(-1.0)), "kinetic graph scale must be finite and non-negative");
  EXPECT_EQ(error_message(f.critical_graphs(nan)), "kinetic graph scale must be finite and non-negative");
}

TEST(KineticInterrupt, AStopRequestEndsTheSchedule) {
  std::vector<KineticEdge> edges;
  for (std::uint64_t k = 0; k < 400; ++k) {
    // Lines i < j would meet at (i + 2)(j + 2), at least 6, so none of the 79,800 pairs meets in
    // (0, 1). The work to interrupt is thus the pass over pairs, not the handling of events.
    edges.push_back({0, k + 1, static_cast<double>(k + 1), -1.0 + 1.0 / static_cast<double>(k + 2)});
  }
  auto f = filtration_of(401, edges, 0.0, 1.0);
  kyven::testing_support::expect_stops_at_every_poll([&] { return f.exact_events(std::nullopt); });
}

}  // namespace
