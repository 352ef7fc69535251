// The diagram of new weights read inside a program's regions, batches of
// updates and forks.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/pool.hpp"
#include "factorization/compute.hpp"
#include "program/composition.hpp"
#include "program/topology.hpp"
#include "program/update/update.hpp"
#include "program/update_fixtures.hpp"
#include "support/case_name.hpp"

// Cases of their own namespace, so that a unity batch builds them beside
// the other program tests.
namespace kyven::program::evaluate_tests {

using namespace kyven::program_test;
using kyven::core::model::diagram_bits_equal;
using kyven::program::ProgramBranch;
using kyven::program::ProgramUpdate;
using kyven::program::ProgramUpdateKind;
using kyven::program::ProgramWork;
using kyven::testing_support::CaseName;
namespace composition = kyven::program::composition;

// Stands in for an absent threshold when edges are counted, so that the `<=` test lets every
// finite length through.
const double inf = std::numeric_limits<double>::infinity();

// Compared with display() as a whole, both in the random rounds and in the GuardSwapped case, so a
// change in the library's wording has to be made here too.
const std::string guard_failed =
    "invalid input: reduction certificate: certified region ended at GuardFailed";

// The place of a value in the total order of doubles.
std::int64_t total(double x) {
  // For doubles with a clear sign bit, the bits read as a signed integer already rise with the
  // value.
  const auto b = std::bit_cast<std::int64_t>(x);
  // Negative doubles rise in bits as they fall in value, so all bits but the sign are flipped.
  // -0.0 becomes -1, just below the 0 of 0.0, and the two zeros are therefore not a tie.
  return b < 0 ? b ^ std::numeric_limits<std::int64_t>::max() : b;
}

// After step i, r is the binomial of x over i + 1, so each division is exact: for 5 over 2, r goes
// 1, 5, 5 * 4 / 2 = 10. The early return for x < k also keeps x - i from wrapping below zero.
unsigned __int128 binomial(std::uint64_t x, std::uint64_t k) {
  if (x < k) return 0;
  unsigned __int128 r = 1;
  for (std::uint64_t i = 0; i < k; ++i) r = r * (x - i) / (i + 1);
  return r;
}

// The guards of every atom judged on its local graph at the new weights,
// simplex values and tie keys worked out here.
bool guards_hold(const PersistenceProgram& p, const SparseDistanceMatrix& g) {
  for (const auto& state : p.atom_states) {
    // The new weights enter here: the atom keeps its own vertices and edges, and takes the lengths
    // from g.
    const auto local = composition::local_matrix(state.vertices, state.edges, g);
    EXPECT_TRUE(local);
    // The value of a simplex is its longest edge. A single vertex has no pair and stays at 0.0,
    // and an edge of -0.0 also gives 0.0, because std::max keeps its first argument on a tie.
    const auto value = [&](const kyven::certificate::FiltrationSimplex& s) {
      const auto v = s.vertices();
      double largest = 0.0;
      for (std::size_t a = 0; a < v.size(); ++a)
        for (std::size_t b = a + 1; b < v.size(); ++b) largest = std::max(largest, local->get(v[a], v[b]));
      return largest;
    };
    // The rank of a simplex among those of its dimension, distinct as long as the vertices ascend.
    // {0, 2, 3} gives 0 + 1 + 1 = 2 and {1, 2, 3} gives 1 + 1 + 1 = 3.
    const auto key = [](const kyven::certificate::FiltrationSimplex& s) {
      const auto v = s.vertices();
      unsigned __int128 k = 0;
      for (std::size_t a = 0; a < v.size(); ++a) k += binomial(v[a], a + 1);
      return k;
    };
    for (const auto& guard : state.region.guards) {
      const auto e = total(value(guard.earlier));
      const auto l = total(value(guard.later));
      // Among equal values the larger key comes first. With both values at 2.0, an earlier simplex
      // of key 3 before a later one of key 2 holds, and the other way round fails. One failed
      // guard in one atom is enough to leave the regions.
      if (e > l || (e == l && key(guard.earlier) < key(guard.later))) return false;
    }
  }
  return true;
}

// The guard count a successful evaluation has to report: the guards of all atoms together.
std::uint64_t all_guards(const PersistenceProgram& p) {
  std::uint64_t guards = 0;
  for (const auto& state : p.atom_states) guards += state.region.guards.size();
  return guards;
}

// Random programs and moves: the evaluation is the engine's diagram when the
// test's own guard check passes, the GuardFailed refusal when it fails, and
// the topology's refusal when the graph leaves the topology; the program is
// never changed.
TEST(EvaluateTest, EqualsTheEngineInsideTheRegions) {
  std::mt19937_64 random(112);
  int inside = 0;
  int refused = 0;
  for (int round = 0; round < 150; ++round) {
    const Graph g = random_program_graph(random, false);
    // The parity of the round sets the threshold and round % 4 the edge order, so four rounds in a
    // row cover each pairing: none or 2.5, forwards or backwards.
    const std::optional<double> threshold =
        round % 2 == 0 ? std::nullopt : std::optional<double>(2.5);
    const auto params = program_parameters(threshold, 1);
    PersistenceProgram program = compiled(g.matrix(), params);
    // An atom's edges may come in any order (a block's, or a stored
    // program's): every other round lists them backwards.
    if (round % 4 >= 2) {
      for (auto& state : program.atom_states) {
        // Both lists are reversed together, so that entry k of one still belongs to entry k of the
        // other.
        std::reverse(state.edges.begin(), state.edges.end());
        std::reverse(state.edge_positions.begin(), state.edge_positions.end());
      }
    }
    // Taken after the reversal, so that a difference can come from the evaluation alone.
    const Snapshot before(program);
    const Move move = static_cast<Move>(random() % move_count);
    const SparseDistanceMatrix next = moved(g, move, threshold, random).matrix();
    SCOPED_TRACE("round " + std::to_string(round) + " " + move_name(move));
    const auto evaluation = program.evaluate_diagram(next);
    // Checked ahead of the branches below, so that it covers refusals as well as successes.
    EXPECT_EQ(Snapshot(program), before);
    // The topology is judged before the guards: guards_hold reads the atoms' edges out of the new
    // graph, which needs the same vertices and edges to be there. Rounds that end here count
    // neither as inside nor as refused.
    const auto topology = kyven::program::topology::check_program_topology(program, next);
    if (!topology) {
      ASSERT_FALSE(evaluation);
      EXPECT_EQ(evaluation.error(), topology.error());
      continue;
    }
    if (!guards_hold(program, next)) {
      ASSERT_FALSE(evaluation);
      EXPECT_EQ(evaluation.error().display(), guard_failed);
      ++refused;
      continue;
    }
    ASSERT_TRUE(evaluation) << evaluation.error().display();
    // The reference is computed from the new graph directly, without the program, and has to agree
    // bit for bit.
    const auto engine = kyven::factorization::compute_sparse(next, params);
    ASSERT_TRUE(engine);
    EXPECT_TRUE(diagram_bits_equal(evaluation->bars, *engine));
    // The scanned H0 edges are copied from the result, so this equality says nothing of them; they
    // are counted separately below. The seven zeros demand that evaluation reports no other kind
    // of work.
    const ProgramWork expected{program.listed_edges.size(), evaluation->work.h0_edges_scanned,
                               all_guards(program), 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(evaluation->work, expected);
    std::uint64_t within = 0;
    // An edge exactly at the threshold counts: with 2.5, a length of 2.5 is within and 3.0 is not.
    for (const auto& e : next.edges()) within += e.d <= threshold.value_or(inf) ? 1 : 0;
    EXPECT_EQ(evaluation->work.h0_edges_scanned, within);
    ++inside;
  }
  // Keeps the test from passing without testing much: of the 150 rounds, at least 31 have to
  // succeed and 11 have to end at a guard. A change to the seed or the graph generator can upset
  // these floors.
  EXPECT_GT(inside, 30);
  EXPECT_GT(refused, 10);
}

// One graph to evaluate on the program of three_cycles(), with the exact refusal expected.
struct EvaluateCase {
  std::string name;
  Graph next;
  std::string error;  // empty: the evaluation succeeds

  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
  // raw bytes.
  friend void PrintTo(const EvaluateCase& c, std::ostream* os) { *os << c.name; }
};

class EvaluateEdgeCaseTest : public testing::TestWithParam<EvaluateCase> {};

TEST_P(EvaluateEdgeCaseTest, ReadsOrRefuses) {
  const EvaluateCase& c = GetParam();
  const PersistenceProgram program =
      compiled(three_cycles().matrix(), program_parameters(std::nullopt, 1));
  const auto evaluation = program.evaluate_diagram(c.next.matrix());
  if (c.error.empty()) {
    ASSERT_TRUE(evaluation) << evaluation.error().display();
    // Inside the regions, evaluation has to give the same bits as a new compile of that graph
    // under the same parameters.
    EXPECT_TRUE(diagram_bits_equal(
        evaluation->bars, compiled(c.next.matrix(), program.params).explained.bars));
  } else {
    ASSERT_FALSE(evaluation);
    EXPECT_EQ(evaluation.error().display(), c.error);
  }
}

// The new vertex has no edges, and the weights change too, so the expected error shows that the
// vertex set is what gets reported.
Graph one_vertex_more() {
  Graph g = scaled(three_cycles(), 2.0);
  g.n += 1;
  return g;
}

// Keeps the vertex count, so that the edge set is what differs.
Graph edge_added() {
  Graph g = three_cycles();
  g.edges.push_back({1, 3, 2.0});
  return g;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EvaluateEdgeCaseTest,
    testing::Values(
        EvaluateCase{"OwnGraph", three_cycles(), ""},
        EvaluateCase{"ScaledInsideEveryRegion", scaled(three_cycles(), 1.5), ""},
        // The swap changes no bar of that atom, yet leaves its region.
        EvaluateCase{"GuardSwapped", guard_swapped(), guard_failed},
        // Before any atom is looked at, whatever else changed.
        EvaluateCase{"OneVertexMore", one_vertex_more(),
                     "invalid input: persistence program topology ended at VertexSetChanged"},
        EvaluateCase{"EdgeAdded", edge_added(),
                     "invalid input: persistence program topology ended at EdgeSetChanged"}),
    CaseName{});

// The counterpart of the GuardSwapped case: a graph that evaluate_diagram refuses can still be
// taken by advance_with, which reports a repair.
TEST(EvaluateTest, GuardSwapThatEvaluationRefusesIsRepaired) {
  PersistenceProgram program =
      compiled(three_cycles().matrix(), program_parameters(std::nullopt, 1));
  auto update = program.advance_with(guard_swapped().matrix(), true);
  ASSERT_TRUE(update) << update.error().display();
  EXPECT_EQ(update->kind, ProgramUpdateKind::Repaired);
}

// A graph whose new block of ten edges is more than a program limited to
// eight edges per atom can compile.
Graph too_large(std::uint64_t extra) {
  Graph g = three_cycles();
  const std::uint64_t first = g.n;
  // Joins the last old vertex and extra + 1 new ones into a complete graph. With extra = 3 that is
  // 5 vertices and 10 edges, with extra = 4 it is 6 vertices and 15 edges.
  for (std::uint64_t a = first - 1; a < first + extra; ++a)
    for (std::uint64_t b = a + 1; b <= first + extra; ++b) g.edges.push_back({a, b, 1.0 + b});
  g.n = first + extra + 1;
  return g;
}

PersistenceProgram limited(std::uint64_t threads) {
  PersistenceProgram program =
      compiled(three_cycles().matrix(), program_parameters(std::nullopt, threads));
  // Set after the compile, so that the limit bears on later updates and not on the starting
  // program.
  program.limits.max_edges = 8;
  return program;
}

TEST(BatchTest, AllOrNothing) {
  PersistenceProgram program = limited(1);
  const Snapshot before(program);
  // The oversized graph stands third, behind two that can be applied, so a refusal has to leave no
  // trace of those two either.
  const std::vector<SparseDistanceMatrix> failing{scaled(three_cycles(), 1.5).matrix(),
                                                  guard_swapped().matrix(), too_large(3).matrix(),
                                                  three_cycles().matrix()};
  const auto refused = program.advance_batch_with(failing, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "invalid input: atlas artifact: reduction certificate: 10 filtered edges exceed the "
            "limit 8");
  EXPECT_EQ(Snapshot(program), before);

  const std::vector<SparseDistanceMatrix> graphs{scaled(three_cycles(), 1.5).matrix(),
                                                 guard_swapped().matrix(), edge_added().matrix()};
  // A copy, so that the batch below still starts from the original state. Advancing it graph by
  // graph gives the reference: each update of a batch starts from the state the one before it
  // left.
  PersistenceProgram one_by_one = program;
  std::vector<ProgramUpdate> expected;
  for (const auto& g : graphs) expected.push_back(*one_by_one.advance_with(g, false));
  const auto updates = program.advance_batch_with(graphs, false);
  ASSERT_TRUE(updates) << updates.error().display();
  ASSERT_EQ(updates->size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ((*updates)[k].kind, expected[k].kind);
    EXPECT_EQ((*updates)[k].events, expected[k].events);
    EXPECT_EQ((*updates)[k].work, expected[k].work);
    EXPECT_EQ((*updates)[k].explained, expected[k].explained);
  }
  EXPECT_EQ(Snapshot(program), Snapshot(one_by_one));

  // An empty batch is a success with no updates, and leaves the program as it was.
  const Snapshot now(program);
  const auto empty = program.advance_batch_with({}, false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(Snapshot(program), now);
}

// Eight alternatives of every kind; 2 and 5 (when asked) too large to
// compile, 5 more so than 2.
std::vector<SparseDistanceMatrix> alternatives(bool failing) {
  std::vector<SparseDistanceMatrix> graphs{
      three_cycles().matrix(),          scaled(three_cycles(), 1.5).matrix(),
      guard_swapped().matrix(),         edge_added().matrix(),
      scaled(three_cycles(), 0.5).matrix(), one_vertex_more().matrix(),
      scaled(guard_swapped(), 2.0).matrix(), three_cycles().matrix()};
  if (failing) {
    // Replaced in place, so the other alternatives keep their indices. The edge counts, 10 here
    // and 15 at index 5, let the error text tell which of the two was reported.
    graphs[2] = too_large(3).matrix();
    graphs[5] = too_large(4).matrix();
  }
  return graphs;
}

struct BranchCase {
  std::string name;
  std::uint64_t count;

  friend void PrintTo(const BranchCase& c, std::ostream* os) { *os << c.name; }
};

class BranchTest : public testing::TestWithParam<BranchCase> {};

TEST_P(BranchTest, SameBranchesAtOneAndEightThreads) {
  auto graphs = alternatives(false);
  // Keeps the leading alternatives: a count of 1 leaves just the program's own graph, 8 leaves the
  // whole list.
  graphs.resize(GetParam().count);
  const PersistenceProgram serial = limited(1);
  const PersistenceProgram parallel = limited(8);
  const Snapshot before(parallel);
  const auto a = serial.branch_with(graphs, false);
  const auto b = parallel.branch_with(graphs, false);
  ASSERT_TRUE(a) << a.error().display();
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_EQ(Snapshot(parallel), before);
  ASSERT_EQ(a->size(), graphs.size());
  ASSERT_EQ(b->size(), graphs.size());
  for (std::size_t k = 0; k < graphs.size(); ++k) {
    SCOPED_TRACE("alternative " + std::to_string(k));
    const ProgramBranch& x = (*a)[k];
    const ProgramBranch& y = (*b)[k];
    EXPECT_EQ(x.index, k);
    EXPECT_EQ(y.index, k);
    EXPECT_EQ(Snapshot(x.program), Snapshot(y.program));
    EXPECT_EQ(x.update.kind, y.update.kind);
    EXPECT_EQ(x.update.events, y.update.events);
    // Work counts are compared as well, so sharing the branches among threads must not change what
    // is counted.
    EXPECT_EQ(x.update.work, y.update.work);
    EXPECT_EQ(x.update.continuations, y.update.continuations);
    EXPECT_EQ(x.update.correspondences, y.update.correspondences);
    EXPECT_EQ(x.update.explained, y.update.explained);
    // Each branch is the program advanced to its own graph.
    PersistenceProgram alone = parallel;
    // The copy is made anew for each alternative, so that advances do not pile up from one to the
    // next.
    ASSERT_TRUE(alone.advance_with(graphs[k], false));
    EXPECT_EQ(Snapshot(y.program), Snapshot(alone));
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, BranchTest,
                         testing::Values(BranchCase{"One", 1}, BranchCase{"Eight", 8}),
                         CaseName{});

TEST(BranchTest, SmallestFailingAlternativeReports) {
  const auto graphs = alternatives(true);
  // With eight threads, alternative 5 may fail before alternative 2 does. The message must name 10
  // edges and not 15 whichever finishes first.
  for (const std::uint64_t threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const PersistenceProgram program = limited(threads);
    const Snapshot before(program);
    const auto branches = program.branch_with(graphs, false);
    ASSERT_FALSE(branches);
    EXPECT_EQ(branches.error().display(),
              "invalid input: atlas artifact: reduction certificate: 10 filtered edges exceed "
              "the limit 8");
    EXPECT_EQ(Snapshot(program), before);
  }
  // More alternatives and threads than a pool takes: refused before any
  // alternative runs.
  PersistenceProgram many = limited(1);
  // Raised after the compile, so that just the branching below meets it. Threads and alternatives
  // are both one over the limit, 4096 + 1 = 4097, the number in the expected message.
  many.params.threads = kyven::core::pool::max_threads + 1;
  const std::vector<SparseDistanceMatrix> crowd(kyven::core::pool::max_threads + 1,
                                                three_cycles().matrix());
  const auto refused = many.branch_with(crowd, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "invalid input: cannot create branch workers: thread pool: cannot start 4097 worker "
            "threads; the limit is 4096");
  // Having no alternatives is a success with no branches, even when eight threads are asked for.
  const auto none = limited(8).branch_with({}, false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace kyven::program::evaluate_tests
