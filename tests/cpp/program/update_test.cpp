// Program updates against compiling the new graph afresh, and the rule that
// a failed update changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "classes/correspondence.hpp"
#include "core/cancel.hpp"
#include "program/continuation.hpp"
#include "program/composition.hpp"
#include "program/topology.hpp"
#include "program/update/update.hpp"
#include "program/update_fixtures.hpp"
#include "support/case_name.hpp"

// Cases of their own namespace, so that a unity batch builds them beside
// the other program tests.
namespace kyven::program::update_tests {

using namespace kyven::program_test;
using kyven::core::model::diagram_bits_equal;
using kyven::program::AtomChangeReason;
using kyven::program::EdgeKey;
using kyven::program::ProgramEvent;
using kyven::program::ProgramUpdate;
using kyven::program::ProgramUpdateKind;
using kyven::program::ProgramWork;
using kyven::testing_support::CaseName;
namespace composition = kyven::program::composition;

// The tests move compiled programs to changed graphs through advance_with and hold the result
// against a program compiled from the new graph. expected_of works out, from the old program and
// the new graph alone, whether a recompile is due and which atoms are touched; check_update then
// compares bars, class spaces, events and work counts with that reading. The random suites need a
// copy of the program taken before each move, since advance_with changes it in place. The failure
// and stop suites instead take a Snapshot, make the update fail or be interrupted, and require the
// program to equal the snapshot before trying again.
const double inf = std::numeric_limits<double>::infinity();

// Weights are compared by bit pattern, so 0.0 and -0.0 differ although == calls them equal. A
// result of 0 means exactly +0.0, because -0.0 has its sign bit set.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// The test's own reading of the table of an update: which atoms the changed
// edges touch and what the regions say of them.
struct Expected {
  bool recompile = false;
  std::set<EdgeKey> changed;
  // Indexes into atom_states in ascending order. check_update walks the events in this same order.
  std::vector<std::uint64_t> touched;
  std::uint64_t guards = 0;
  // Filled in on both outcomes, while touched and guards stay empty when a recompile is expected
  // and changed may then hold only part of the differences.
  std::uint64_t h0_scanned = 0;
};

// Edges are paired by position, which works only because any difference in vertex count, edge
// count or endpoints already ends the comparison as a recompile. An absent threshold becomes
// infinity, so every finite edge lies within it.
Expected expected_of(const PersistenceProgram& p, const SparseDistanceMatrix& g) {
  Expected e;
  const double t = p.params.threshold.value_or(inf);
  const auto old_edges = p.graph.edges();
  const auto new_edges = g.edges();
  e.recompile = g.n != p.graph.n || old_edges.size() != new_edges.size();
  for (std::uint64_t k = 0; !e.recompile && k < old_edges.size(); ++k) {
    const auto& a = old_edges[k];
    const auto& b = new_edges[k];
    // Besides the endpoints, the side of the threshold must stay the same. With a threshold of
    // 2.5, a move from 2.0 to 2.5 is a local change because the test is inclusive, while a move
    // from 2.5 to 2.6 forces a recompile.
    e.recompile = a.i != b.i || a.j != b.j || (a.d <= t) != (b.d <= t);
    if (bits(a.d) != bits(b.d)) e.changed.insert({a.i, a.j});
  }
  // An edge that newly weighs +0.0 may open a separator the atoms lack.
  for (std::uint64_t k = 0; !e.recompile && k < old_edges.size(); ++k) {
    // Plain assignment is enough here, since the loop condition stops at the first true value and
    // a later edge cannot overwrite it. An edge that was +0.0 before and still is does not count.
    e.recompile = bits(new_edges[k].d) == 0 && bits(old_edges[k].d) != 0;
  }
  // The opposite direction: every separator edge must still weigh exactly +0.0 in the new graph,
  // and a single one that does not makes the update a recompile.
  for (const EdgeKey& pair : p.separator_edges)
    e.recompile = e.recompile || bits(g.get(pair.u, pair.v)) != 0;
  // Counted before the early return because check_update compares this number for recompiled
  // updates too.
  for (const auto& edge : new_edges) e.h0_scanned += edge.d <= t ? 1 : 0;
  if (e.recompile) return e;
  for (std::uint64_t s = 0; s < p.atom_states.size(); ++s) {
    const auto& state = p.atom_states[s];
    // One changed edge is enough to touch an atom, and then all the guards of its region count as
    // checked, not just those that involve the edge. An edge that lies in no atom adds nothing
    // here.
    if (std::any_of(state.edges.begin(), state.edges.end(),
                    [&](const EdgeKey& edge) { return e.changed.count(edge) > 0; })) {
      e.touched.push_back(s);
      e.guards += state.region.guards.size();
    }
  }
  return e;
}

// The update read against the table, the program against a fresh compile.
void check_update(const PersistenceProgram& before, const PersistenceProgram& after,
                  const SparseDistanceMatrix& g, const ProgramUpdate& update, bool skip) {
  const Expected e = expected_of(before, g);
  // Compiled with the parameters and limits of the old program, so that the graph is the only
  // thing that differs between the two.
  const PersistenceProgram fresh = compiled(g, before.params, before.limits);
  ASSERT_TRUE(diagram_bits_equal(after.explained.bars, fresh.explained.bars));
  // The lambda is streamed into the failure message, so it is run only when the comparison fails.
  // It prints both lists of class spaces, the updated program's first and the freshly compiled
  // one's second.
  EXPECT_EQ(after.explained.spaces, fresh.explained.spaces) << [&] {
    std::string text;
    for (const auto* list : {&after.explained.spaces, &fresh.explained.spaces}) {
      text += "\n--";
      for (const auto& sp : *list) {
        text += fmt::format("\n bar {} {}", sp.bar.birth, sp.bar.death);
        for (const auto& c : sp.classes) {
          text += fmt::format(" [scale {} prov {} bar {} {}:", c.cocycle.scale, c.provenance.has_value(), c.bar.birth, c.bar.death);
          for (const auto& t : c.cocycle.terms) text += fmt::format(" {}-{}:{}", t.u, t.v, t.coefficient);
          text += "]";
        }
        for (const auto& cp : sp.critical_pairs) text += fmt::format(" cp {} {} {}", cp.birth_vertices, cp.birth_value, cp.death_value);
      }
    }
    return text;
  }();
  EXPECT_EQ(after.h0_edges, fresh.h0_edges);
  EXPECT_EQ(after.components, fresh.components);
  EXPECT_EQ(after.graph.edges(), g.edges());
  EXPECT_EQ(update.explained, after.explained);
  EXPECT_EQ(update.continuations, kyven::program::continuation::class_continuation(
                                      before.explained.spaces, fresh.explained.spaces));
  if (skip) {
    EXPECT_TRUE(update.correspondences.empty());
  } else {
    // Correspondences relate the old classes on the old graph to the new classes on the new graph,
    // so they are computed here from the fresh program's spaces, not from those the update
    // produced.
    auto correspondences = kyven::classes::correspondence::class_correspondences(
        before.graph, before.explained.spaces, g, fresh.explained.spaces, before.params.modulus);
    ASSERT_TRUE(correspondences);
    EXPECT_EQ(update.correspondences, *correspondences);
  }
  const ProgramWork& w = update.work;
  EXPECT_EQ(w.h0_edges_scanned, e.h0_scanned);
  if (e.recompile) {
    EXPECT_EQ(update.kind, ProgramUpdateKind::Recompiled);
    EXPECT_EQ(update.events, kyven::program::topology::program_topology_events(before, g));
    EXPECT_EQ(w.edges_checked, std::max(before.listed_edges.size(), fresh.listed_edges.size()));
    // A recompile keeps nothing, so every edge and triangle column of every atom's certificate
    // must be reported as reduced.
    std::uint64_t columns = 0;
    for (const auto& s : fresh.atom_states)
      columns += s.atlas.certificate.edge_columns.size() + s.atlas.certificate.triangle_columns.size();
    // The values are positional, in the order that debug_text prints the fields. Every atom counts
    // as both touched and rebuilt, while guards checked, atoms reused, atoms repaired, columns
    // reused and column additions are all zero.
    const ProgramWork recompiled{w.edges_checked, e.h0_scanned, 0, fresh.atom_states.size(), 0, 0,
                                 fresh.atom_states.size(), 0, columns, 0};
    EXPECT_EQ(w, recompiled) << debug_text(w);
    EXPECT_EQ(after.summary, fresh.summary);
    return;
  }
  EXPECT_EQ(w.edges_checked, before.listed_edges.size());
  EXPECT_EQ(w.guards_checked, e.guards);
  EXPECT_EQ(w.atoms_touched, e.touched.size());
  // Each touched atom ends in exactly one of three ways, so the three counts must add up to the
  // touched ones. Untouched atoms are not counted as reused.
  EXPECT_EQ(w.atoms_reused + w.atoms_repaired + w.atoms_rebuilt, e.touched.size());
  // The events, atom by atom: the region's violations, then the repair
  // with the first changed edge of the atom.
  std::uint64_t k = 0;
  // A suffix repair and a rebuild are tallied apart from the events and compared with the work
  // counts after the loop. Any reason other than GuardFailed and ReductionSuffixRepaired is
  // tallied as a rebuild.
  std::uint64_t suffixes = 0;
  std::uint64_t rebuilds = 0;
  for (const std::uint64_t s : e.touched) {
    const auto& state = before.atom_states[s];
    // The old region is judged on the new weights: the matrix takes the atom's old vertices and
    // edges but reads from the new graph.
    const auto local = composition::local_matrix(state.vertices, state.edges, g);
    ASSERT_TRUE(local);
    for (const auto& violation : state.region.violations(*local)) {
      // The cursor k runs through the events across all atoms, so a missing event would index past
      // the end. The assertion stops the helper before that read.
      ASSERT_LT(k, update.events.size());
      const ProgramEvent& event = update.events[k++];
      EXPECT_EQ(event.atom, state.atom);
      EXPECT_EQ(event.reason, AtomChangeReason::GuardFailed);
      EXPECT_EQ(event.guard, state.region.guards[*violation.guard].kind);
      // An event can name only an edge. When the earlier side of the violated guard has some other
      // number of vertices than two, the event must leave its edge empty.
      if (violation.earlier->size() == 2) {
        EXPECT_EQ(event.edge, (EdgeKey{violation.earlier->vertices()[0],
                                       violation.earlier->vertices()[1]}));
      } else {
        EXPECT_FALSE(event.edge);
      }
    }
    const bool violated = !state.region.violations(*local).empty();
    // After an atom's guard failures, at most one more event of that atom is accepted, and it must
    // be the repair. An atom without violations may also have one; an atom with violations must
    // have one, which the else branch checks.
    if (k < update.events.size() && update.events[k].atom == state.atom &&
        update.events[k].reason != AtomChangeReason::GuardFailed) {
      const ProgramEvent& event = update.events[k++];
      EXPECT_FALSE(event.guard);
      // First means first in the atom's own edge list, not the smallest key in the changed set.
      // The search cannot come up empty, since only atoms holding a changed edge are in touched.
      const auto first = std::find_if(state.edges.begin(), state.edges.end(),
                                      [&](const EdgeKey& edge) { return e.changed.count(edge); });
      EXPECT_EQ(event.edge, *first);
      (event.reason == AtomChangeReason::ReductionSuffixRepaired ? suffixes : rebuilds) += 1;
      // A repaired atom has a new region; the program's guard count follows.
    } else {
      EXPECT_FALSE(violated) << "a violated atom must be repaired";
    }
  }
  // Every event must have been matched to a touched atom; an extra one, or one out of atom order,
  // leaves k short of the end.
  EXPECT_EQ(k, update.events.size());
  EXPECT_EQ(w.atoms_repaired, suffixes);
  EXPECT_EQ(w.atoms_rebuilt, rebuilds);
  EXPECT_EQ(update.kind, suffixes + rebuilds > 0 ? ProgramUpdateKind::Repaired
                                                 : ProgramUpdateKind::Reused);
  if (suffixes + rebuilds == 0) {
    EXPECT_EQ(w.reduction_columns_reused + w.reduction_columns_reduced +
                  w.reduction_column_additions, 0u);
  }
  // What a local update keeps of the summary, and the guards it refreshes.
  std::uint64_t guards = 0;
  // Summed over the updated atoms because a repair can change how many guards a region has. The
  // guard count is the only summary field allowed to differ from the old program's.
  for (const auto& s : after.atom_states) guards += s.region.guards.size();
  EXPECT_EQ(after.summary.guards, guards);
  kyven::program::ProgramSummary kept = before.summary;
  kept.guards = guards;
  EXPECT_EQ(after.summary, kept);
  EXPECT_EQ(after.listed_edges, before.listed_edges);
  EXPECT_EQ(after.separator_edges, before.separator_edges);
  EXPECT_EQ(after.atoms, before.atoms);
}

struct ThreadCase {
  std::string name;
  std::uint64_t threads;

  friend void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }
};

class UpdateOracleTest : public testing::TestWithParam<ThreadCase> {};

// Random programs, each moved twice in a row (the second move starts from
// the rebound and repaired atoms of the first), against compiling the new
// graph.
TEST_P(UpdateOracleTest, FollowsRecompilation) {
  // A fixed seed gives the one-thread and the eight-thread case the same graphs and moves, so a
  // failure in one case alone points to the thread count.
  std::mt19937_64 random(20261217);
  std::map<ProgramUpdateKind, int> kinds;
  for (int round = 0; round < 120; ++round) {
    const Graph g = random_program_graph(random, round % 2 == 1);
    // The settings repeat every twelve rounds. Round 7, for example, passes true to the graph
    // generator (7 % 2 is 1), takes threshold 2.5 (7 % 3 is 1) and passes 3 as the last parameter
    // (7 % 4 is 3).
    const std::optional<double> threshold =
        round % 3 == 0 ? std::nullopt : std::optional<double>(round % 3 == 1 ? 2.5 : 3.0);
    const auto params = program_parameters(threshold, GetParam().threads, round % 4 == 3 ? 3 : 2);
    PersistenceProgram program = compiled(g.matrix(), params);
    Graph current = g;
    for (int step = 0; step < 2; ++step) {
      const Move move = static_cast<Move>(random() % move_count);
      const Graph next = moved(current, move, threshold, random);
      SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step) + " " +
                   move_name(move));
      const PersistenceProgram before = program;
      const bool skip = random() % 2 == 0;
      auto update = program.advance_with(next.matrix(), skip);
      ASSERT_TRUE(update) << update.error().display();
      check_update(before, program, next.matrix(), *update, skip);
      ++kinds[update->kind];
      current = next;
    }
  }
  // The rounds make 240 updates in all. Requiring more than 20 of each kind keeps the test from
  // passing on moves that exercise only one path; a kind that never occurred reads as 0 from the
  // map.
  EXPECT_GT(kinds[ProgramUpdateKind::Reused], 20);
  EXPECT_GT(kinds[ProgramUpdateKind::Repaired], 20);
  EXPECT_GT(kinds[ProgramUpdateKind::Recompiled], 20);
}

// Atoms that share two vertices joined by a zero-weight edge, and moves that
// take that weight away.
TEST_P(UpdateOracleTest, FollowsRecompilationAcrossWideSeparators) {
  std::mt19937_64 random(5402);
  int checked = 0;
  int separators_left = 0;
  for (int round = 0; round < 150; ++round) {
    const Graph g = random_program_graph(random, true);
    const std::optional<double> threshold =
        round % 2 == 0 ? std::nullopt : std::optional<double>(2.5);
    const auto params = program_parameters(threshold, GetParam().threads);
    // A random move would take a separator's weight away only now and then, so every third round,
    // 50 of the 150, asks for it outright. The count at the end is of events, not of rounds.
    const Move move = round % 3 == 0 ? Move::SeparatorLeavesZero
                                     : static_cast<Move>(random() % move_count);
    const Graph next = moved(g, move, threshold, random);
    SCOPED_TRACE("round " + std::to_string(round) + " " + move_name(move));
    PersistenceProgram program = compiled(g.matrix(), params);
    const PersistenceProgram before = program;
    auto update = program.advance_with(next.matrix(), false);
    ASSERT_TRUE(update) << update.error().display();
    check_update(before, program, next.matrix(), *update, false);
    ++checked;
    for (const ProgramEvent& event : update->events)
      separators_left += event.reason == AtomChangeReason::SeparatorContractChanged ? 1 : 0;
  }
  EXPECT_EQ(checked, 150);
  EXPECT_GT(separators_left, 10);
}

INSTANTIATE_TEST_SUITE_P(Threads, UpdateOracleTest,
                         testing::Values(ThreadCase{"One", 1}, ThreadCase{"Eight", 8}), CaseName{});

TEST(UpdateTest, SameGraphTouchesNothing) {
  const Graph g = three_cycles();
  PersistenceProgram program = compiled(g.matrix(), program_parameters(std::nullopt, 1));
  const Snapshot before(program);
  auto update = program.advance_with(g.matrix(), false);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->kind, ProgramUpdateKind::Reused);
  EXPECT_TRUE(update->events.empty());
  // No threshold is set, so all 13 edges are both compared and scanned. Nothing differs in its
  // bits, hence no atom is touched and the other eight counts stay zero.
  EXPECT_EQ(update->work, (ProgramWork{13, 13, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Snapshot(program), before);
  EXPECT_EQ(debug_text(update->work),
            "ProgramWork { edges_checked: 13, h0_edges_scanned: 13, guards_checked: 0, "
            "atoms_touched: 0, atoms_reused: 0, atoms_repaired: 0, atoms_rebuilt: 0, "
            "reduction_columns_reused: 0, reduction_columns_reduced: 0, "
            "reduction_column_additions: 0 }");
}

TEST(UpdateTest, ChangedEdgesAreBitDifferences) {
  const Graph g = three_cycles();
  const PersistenceProgram program = compiled(g.matrix(), program_parameters(std::nullopt, 1));
  Graph m = g;
  m.find(9, 10)->d = 2.5;
  // Doubles just above 1.0 are about 2.2e-16 apart, so adding 3e-16 rounds to the next double
  // after 1.0. Adding 1e-16 alone would round back to 1.0 and leave no change to find.
  m.find(0, 1)->d = 1.0 + 1e-16 * 3;
  // The result is ordered by edge, not by the order in which the weights were written above.
  EXPECT_EQ(kyven::program::update::changed_edges(program, m.matrix()),
            (std::vector<EdgeKey>{{0, 1}, {9, 10}}));
  // 0.0 and -0.0 differ. A graph is never built with -0.0 (its builder
  // stores +0.0), so the weight is written into its rows.
  Graph zero = g;
  zero.find(3, 4)->d = 0.0;
  const PersistenceProgram at_zero = compiled(zero.matrix(), program_parameters(std::nullopt, 1));
  SparseDistanceMatrix negative = zero.matrix();
  // The comparison is by value, so it finds every stored zero whatever its sign, and an edge kept
  // in two rows is changed in both.
  for (std::uint64_t k = 0; k < negative.distances.size(); ++k)
    if (negative.distances[k] == 0.0) negative.distances[k] = -0.0;
  EXPECT_EQ(kyven::program::update::changed_edges(at_zero, negative),
            (std::vector<EdgeKey>{{3, 4}}));
}

TEST(UpdateTest, KindTexts) {
  EXPECT_EQ(kind_text(ProgramUpdateKind::Reused), "reused");
  EXPECT_EQ(kind_text(ProgramUpdateKind::Repaired), "repaired");
  EXPECT_EQ(kind_text(ProgramUpdateKind::Recompiled), "recompiled");
}

// An update that fails at the k-th touched atom (a limit that atom alone
// exceeds), in the composition (an untouched atom's classes spoiled) or in
// the correspondences (an old class of another field) leaves the program
// exactly as it was.
struct FailureCase {
  std::string name;
  std::uint64_t max_edges;
  bool spoil_untouched_atom;
  bool spoil_old_field;
  std::string message;

  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class UpdateFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(UpdateFailureTest, LeavesTheProgramAsItWas) {
  const FailureCase& c = GetParam();
  const Graph g = three_cycles();
  PersistenceProgram program = compiled(g.matrix(), program_parameters(std::nullopt, 1));
  // The cases below index atom 2 directly and rely on the three atoms being of different sizes.
  ASSERT_EQ(program.atom_states.size(), 3u);
  // Scaling changes the weights across the whole graph, so all three atoms are touched. They have
  // 3, 4 and 5 edges, which lets the edge limit choose where the update fails: a limit of 3 admits
  // the first atom and refuses the second.
  Graph next = scaled(g, 1.5);
  if (c.spoil_untouched_atom) {
    // Only the first atom is touched; the last one's class names a vertex
    // outside it.
    next = g;
    next.find(0, 1)->d = 1.25;
    program.atom_states[2].explained.spaces.at(0).classes.at(0).cocycle.terms.at(0).v = 40;
  }
  if (c.spoil_old_field) {
    // The program itself works over modulus 2. Only the old class is altered, and the mismatch
    // comes up when old and new classes are related, which is why the update below must not skip
    // the correspondences.
    program.explained.spaces.at(0).classes.at(0).cocycle.modulus = 3;
  }
  program.limits.max_edges = c.max_edges;
  // Taken after the spoiling and the new limit, so the comparison expects those to survive the
  // failed call as well.
  const Snapshot before(program);
  auto update = program.advance_with(next.matrix(), false);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().display(), c.message);
  EXPECT_EQ(Snapshot(program), before) << update.error().display();
  // Nothing was left half done: with the fault gone, the same update runs.
  program.limits = {};
  // Each injected fault is undone by hand before the retry: the default limits come back, the
  // spoiled atom is replaced by one compiled afresh, and the old class gets its modulus 2 again.
  if (c.spoil_untouched_atom) program.atom_states[2] = compiled(g.matrix(), program.params).atom_states[2];
  if (c.spoil_old_field) program.explained.spaces.at(0).classes.at(0).cocycle.modulus = 2;
  auto again = program.advance_with(next.matrix(), false);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_TRUE(diagram_bits_equal(program.explained.bars,
                                 compiled(next.matrix(), program.params).explained.bars));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFailureTest,
    testing::Values(
        FailureCase{"FirstTouchedAtom", 2, false, false,
                    "invalid input: atlas artifact: reduction certificate: 3 filtered edges "
                    "exceed the limit 2"},
        FailureCase{"SecondTouchedAtom", 3, false, false,
                    "invalid input: atlas artifact: reduction certificate: 4 filtered edges "
                    "exceed the limit 3"},
        FailureCase{"ThirdTouchedAtom", 4, false, false,
                    "invalid input: atlas artifact: reduction certificate: 5 filtered edges "
                    "exceed the limit 4"},
        FailureCase{"Composition", 20000000, true, false,
                    "invalid input: atom 2 class space names local vertex 40 of an atom of 5 "
                    "vertices"},
        FailureCase{"Correspondences", 20000000, false, true,
                    "invalid input: class correspondence has inconsistent coefficient fields"}),
    CaseName{});

// A token that stops the call at its k-th poll, for every k until the update
// gets through: every stop leaves the program as it was.
struct StopCase {
  std::string name;
  Graph next;
  ProgramUpdateKind kind;

  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class UpdateStopTest : public testing::TestWithParam<StopCase> {};

// The same program serves every round, which is sound only because each interrupted call is first
// shown to have left it equal to the snapshot. The loop ends at the first k larger than the number
// of polls the update makes.
TEST_P(UpdateStopTest, EveryPollLeavesTheProgramAsItWas) {
  const StopCase& c = GetParam();
  const Graph g = three_cycles();
  PersistenceProgram program = compiled(g.matrix(), program_parameters(std::nullopt, 1));
  const Snapshot before(program);
  for (int k = 1;; ++k) {
    int polls = 0;
    kyven::core::cancel::Token token([&] { return ++polls == k; }, std::chrono::nanoseconds(0));
    std::optional<kyven::Result<ProgramUpdate>> update;
    {
      // The token applies only within this block, so the snapshots and comparisons that follow are
      // not interrupted. The result is declared outside the block in order to outlive it.
      kyven::core::cancel::Scope scope(&token);
      update = program.advance_with(c.next.matrix(), false);
    }
    if (*update) {
      EXPECT_EQ(update->value().kind, c.kind);
      // Getting through at k above 3 means at least three separate stops were tried, so an update
      // that hardly polls fails the test.
      EXPECT_GT(k, 3);
      break;
    }
    ASSERT_EQ(update->error().display(), "io error: operation interrupted") << "poll " << k;
    ASSERT_EQ(Snapshot(program), before) << "poll " << k;
    // A bound for the loop, in case the update never gets through.
    ASSERT_LT(k, 100000);
  }
}

Graph pendant_moved() {
  Graph m = three_cycles();
  m.find(9, 10)->d = 2.5;
  return m;
}

// The added edge brings the count from 13 to 14, and a different edge count is by itself enough
// for a recompile.
Graph crossing() {
  Graph m = three_cycles();
  m.edges.push_back({1, 3, 2.0});
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateStopTest,
    testing::Values(StopCase{"Reused", scaled(three_cycles(), 1.5), ProgramUpdateKind::Reused},
                    StopCase{"Repaired", guard_swapped(), ProgramUpdateKind::Repaired},
                    StopCase{"Recompiled", crossing(), ProgramUpdateKind::Recompiled}),
    CaseName{});

// The moved edge 9-10 belongs to no atom, so no atom work or event is expected and the kind is
// still Reused. The bars must nevertheless follow the new weight, so they cannot simply be carried
// over.
TEST(UpdateTest, EdgeOutsideEveryAtomRecomposes) {
  const Graph g = three_cycles();
  PersistenceProgram program = compiled(g.matrix(), program_parameters(std::nullopt, 1));
  auto update = program.advance_with(pendant_moved().matrix(), true);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->kind, ProgramUpdateKind::Reused);
  EXPECT_EQ(update->work.atoms_touched, 0u);
  EXPECT_TRUE(update->events.empty());
  EXPECT_TRUE(diagram_bits_equal(
      program.explained.bars,
      compiled(pendant_moved().matrix(), program.params).explained.bars));
}

// A square whose diagonal is lowered below a pendant triangle's edges: the
// square's class keeps its critical pairs, but its old cocycle uses an edge
// of weight 1.7 that the new death (1.05) no longer reaches, so the class is
// represented again, not refused.
TEST(UpdateTest, ADeathBelowAnOldCocycleTermFindsTheClassAgain) {
  const Graph g{5,
                {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}, {0, 2, 2.0}, {1, 3, 3.0},
                 {2, 4, 1.7}, {3, 4, 1.8}}};
  Graph next = g;
  // Edge 4 is the diagonal 0-2. Both triangles that fill the square, 0-1-2 and 0-2-3, now enter at
  // 1.05 instead of 2.0, so the square's bar shrinks from 1.0 to 2.0 down to 1.0 to 1.05.
  next.edges[4].d = 1.05;
  for (const bool skip : {false, true}) {
    PersistenceProgram program = compiled(g.matrix(), program_parameters(std::nullopt, 1));
    const PersistenceProgram before = program;
    auto update = program.advance_with(next.matrix(), skip);
    ASSERT_TRUE(update) << update.error().display();
    check_update(before, program, next.matrix(), *update, skip);
  }
}

TEST(UpdateTest, GuardSwapRecordsTheGuardsThenTheRepair) {
  const Graph g = three_cycles();
  PersistenceProgram program = compiled(g.matrix(), program_parameters(std::nullopt, 1));
  auto update = program.advance_with(guard_swapped().matrix(), true);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->kind, ProgramUpdateKind::Repaired);
  ASSERT_GE(update->events.size(), 2u);
  EXPECT_EQ(update->events.front().reason, AtomChangeReason::GuardFailed);
  EXPECT_TRUE(update->events.front().guard);
  const ProgramEvent& repair = update->events.back();
  // Either way of repairing is accepted; what is fixed is that the repair comes last, names atom 2
  // and carries no guard.
  EXPECT_TRUE(repair.reason == AtomChangeReason::ReductionSuffixRepaired ||
              repair.reason == AtomChangeReason::AtomRebuilt);
  EXPECT_EQ(repair.atom, 2u);
  // The first of the two in the atom's own edge order.
  const auto& edges = program.atoms[2].edges;
  const auto first = std::find_if(edges.begin(), edges.end(), [](const EdgeKey& e) {
    return e == EdgeKey{8, 9} || e == EdgeKey{5, 9};
  });
  EXPECT_EQ(repair.edge, *first);
  EXPECT_FALSE(repair.guard);
}

}  // namespace kyven::program::update_tests
