/*
 * Tests carrying a reduction certificate from one weighting of a graph to another, by repair,
 * which reduces again the columns it cannot reuse, and by reindexing, which moves the old columns
 * or refuses. Table cases compare repaired results with a certificate built afresh on the new
 * graph, and pin the mode, the reuse counts and the refusal messages. Further tests feed the
 * column-moving helpers small hand-made keys. The last test draws random tied graphs and compares
 * the reindexing's own check with one multiplied out on the new complex.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "certificate/build.hpp"
#include "certificate/reduction/repair.hpp"
#include "certificate/support.hpp"
#include "certificate/verify.hpp"
#include "support/case_name.hpp"
#include "support/graphs.hpp"

namespace {

using namespace kyven::certificate;
using namespace kyven::certificate::fixtures;
using kyven::core::model::diagram_bits_equal;
using kyven::testing_support::CaseName;

// The 4-cycle 0-1-2-3 with its diagonal (0, 2) at new weights, in the order
// (0, 1), (1, 2), (2, 3), (0, 3), (0, 2).
SparseDistanceMatrix square_at(std::array<double, 5> w) {
  return graph(4, {{0, 1, w[0]}, {1, 2, w[1]}, {2, 3, w[2]}, {0, 3, w[3]}, {0, 2, w[4]}});
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed build is
// recorded and an empty certificate returned, so the calling test goes on to its own checks. An
// empty threshold asks for no cut.
ReductionCertificate built_for_repair(const SparseDistanceMatrix& g, std::optional<double> threshold,
                           std::uint32_t p = 2) {
  auto certificate = ReductionCertificate::build(g, parameters(threshold, p), {});
  EXPECT_TRUE(certificate) << certificate.error().message;
  return certificate ? *certificate : ReductionCertificate{};
}

// One reweighting and what is expected of it. Both graphs list the same edges and are built under
// the same threshold and modulus, so they differ in weights alone.
struct UpdateCase {
  std::string name;
  SparseDistanceMatrix old_graph;
  std::optional<double> threshold;
  SparseDistanceMatrix new_graph;
  std::uint32_t p;
  RepairMode mode;
  // Reused columns of the edge and of the triangle matrix.
  std::uint64_t edge_reused;
  std::uint64_t triangle_reused;
  // Empty when reindexing succeeds.
  std::string reindex_error;
};

class UpdateTest : public ::testing::TestWithParam<UpdateCase> {};

// Builds certificates for both weightings and uses the fresh one as the reference. Repair must
// succeed in each row, while reindexing succeeds in just those rows where nothing has to be
// reduced again.
TEST_P(UpdateTest, RepairAndReindex) {
  const UpdateCase& c = GetParam();
  const ReductionCertificate old = built_for_repair(c.old_graph, c.threshold, c.p);
  const ReductionCertificate fresh = built_for_repair(c.new_graph, c.threshold, c.p);
  auto repaired = old.repair(c.old_graph, c.new_graph, {});
  ASSERT_TRUE(repaired) << repaired.error().message;
  EXPECT_EQ(repaired->mode, c.mode);
  EXPECT_EQ(repaired->edge_reused_columns, c.edge_reused);
  EXPECT_EQ(repaired->triangle_reused_columns, c.triangle_reused);
  // Each column of the new complex is either reused or reduced again, so the two counts add up to
  // the fresh certificate's column count. In closing_edge_first no edge column is reused, so 5 - 0
  // = 5 are reduced.
  EXPECT_EQ(repaired->edge_reduced_columns, fresh.edge_columns.size() - c.edge_reused);
  EXPECT_EQ(repaired->triangle_reduced_columns, fresh.triangle_columns.size() - c.triangle_reused);
  if (c.mode == RepairMode::NothingReduced) {
    EXPECT_EQ(repaired->column_additions, 0u);
  }
  // The diagrams are compared, not the columns: a reduction is not unique, so a repaired
  // certificate can hold other columns than a fresh one and still be right. The bars are
  // determined by the graph, the threshold and the modulus.
  EXPECT_TRUE(diagram_bits_equal(repaired->certificate.bars, fresh.bars));
  EXPECT_EQ(repaired->certificate.graph_digest, fresh.graph_digest);
  EXPECT_EQ(repaired->certificate.threshold, c.threshold);
  // Checks the repaired certificate against the new graph by itself, without relying on the fresh
  // build.
  auto checked = repaired->certificate.verify_parts(c.new_graph, {});
  EXPECT_TRUE(checked) << checked.error().message;

  auto reindexed = old.reindex(c.old_graph, c.new_graph, {});
  auto with_parts = repair::reindex_with_parts(old, c.old_graph, c.new_graph, {});
  if (c.reindex_error.empty()) {
    ASSERT_TRUE(reindexed) << reindexed.error().message;
    // When reindexing succeeds the repair has reduced nothing, so both have moved the same old
    // columns and the whole certificates must agree, not just their bars.
    EXPECT_TRUE(*reindexed == repaired->certificate);
    // The parts given beside the certificate are those verify_parts finds.
    ASSERT_TRUE(with_parts) << with_parts.error().message;
    EXPECT_TRUE(with_parts->certificate == *reindexed);
    auto parts = reindexed->verify_parts(c.new_graph, {});
    ASSERT_TRUE(parts) << parts.error().message;
    EXPECT_EQ(with_parts->parts.complex.edges, parts->complex.edges);
    EXPECT_EQ(with_parts->parts.complex.triangles, parts->complex.triangles);
    EXPECT_TRUE(diagram_bits_equal(with_parts->parts.checked.bars, parts->checked.bars));
    // An ASSERT, because the loop below indexes both lists by the same k.
    ASSERT_EQ(with_parts->parts.checked.critical_pairs.size(), parts->checked.critical_pairs.size());
    for (std::size_t k = 0; k < parts->checked.critical_pairs.size(); ++k) {
      const auto& made = with_parts->parts.checked.critical_pairs[k];
      const auto& found = parts->checked.critical_pairs[k];
      // The comparison takes whole diagrams, so each bar is wrapped as a diagram of one.
      EXPECT_TRUE(diagram_bits_equal({made.bar}, {found.bar})) << k;
      EXPECT_EQ(made.pair.birth_vertices, found.pair.birth_vertices) << k;
      EXPECT_EQ(made.pair.death_vertices, found.pair.death_vertices) << k;
    }
  } else {
    ASSERT_FALSE(reindexed);
    EXPECT_EQ(reindexed.error().message, c.reindex_error);
    ASSERT_FALSE(with_parts);
    EXPECT_EQ(with_parts.error().message, c.reindex_error);
  }
}

// Shared by the update table and the column-level refusals below, which expect the same text from
// the whole operation and from the helper that moves single columns.
const std::string not_compatible = "accepted reduction is not filtration-compatible after reindexing";

// The two numbers after the mode are the reused edge and triangle columns. In
// beyond_threshold_moves the threshold 1.0 keeps the four sides at weight 1 and leaves out the
// diagonal at 7, so there are four edge columns and no triangle column. In empty_complex the edge
// at 5 or 6 is beyond 1.0, which gives 0 and 0. In late_edge_moved the side (0, 3) goes to 3,
// behind the diagonal at 2.
INSTANTIATE_TEST_SUITE_P(
    Weights, UpdateTest,
    ::testing::Values(
        UpdateCase{"same_graph", sample_graph(), 2.0, sample_graph(), 3,
                   RepairMode::NothingReduced, 12, 1, ""},
        UpdateCase{"doubled", square(true), std::nullopt, square_at({2, 2, 2, 2, 4}), 2,
                   RepairMode::NothingReduced, 5, 2, ""},
        UpdateCase{"empty_complex", graph(3, {{0, 1, 5.0}}), 1.0, graph(3, {{0, 1, 6.0}}), 2,
                   RepairMode::NothingReduced, 0, 0, ""},
        // The cycle's closing edge first: its column points forward.
        UpdateCase{"closing_edge_first", square(true), std::nullopt,
                   square_at({0.5, 1, 1, 1, 2}), 2, RepairMode::PartlyReused, 0, 2,
                   not_compatible},
        UpdateCase{"late_edge_moved", square(true), std::nullopt, square_at({1, 1, 1, 3, 2}), 5,
                   RepairMode::PartlyReused, 1, 0, not_compatible},
        UpdateCase{"nothing_reused", square(true), std::nullopt,
                   square_at({0.5, 0.5, 1, 0.5, 0.5}), 3, RepairMode::NothingReused, 0, 0,
                   not_compatible},
        UpdateCase{"beyond_threshold_moves", square(true), 1.0, square_at({1, 1, 1, 1, 7}), 2,
                   RepairMode::NothingReduced, 4, 0, ""}),
    CaseName());

// With an unchanged graph the result must equal the old certificate in full, columns included;
// equal bars alone would also allow a different reduction.
TEST(RepairTest, SameGraphGivesTheSameCertificate) {
  const ReductionCertificate old = built_for_repair(sample_graph(), std::nullopt, 5);
  auto repaired = old.repair(sample_graph(), sample_graph(), {});
  ASSERT_TRUE(repaired);
  EXPECT_TRUE(repaired->certificate == old);
  auto reindexed = old.reindex(sample_graph(), sample_graph(), {});
  ASSERT_TRUE(reindexed);
  EXPECT_TRUE(*reindexed == old);
}

// Doubling each weight keeps the order of the simplices. Change columns hold positions and
// coefficients, not weights, so they stay as they are, while the digest and the bars follow the
// new weights.
TEST(RepairTest, OrderKeptKeepsColumnsWithNewBars) {
  const ReductionCertificate old = built_for_repair(square(true), std::nullopt);
  const auto doubled = square_at({2, 2, 2, 2, 4});
  auto reindexed = old.reindex(square(true), doubled, {});
  ASSERT_TRUE(reindexed);
  EXPECT_TRUE(reindexed->edge_columns == old.edge_columns);
  EXPECT_TRUE(reindexed->triangle_columns == old.triangle_columns);
  EXPECT_NE(reindexed->graph_digest, old.graph_digest);
  // The four sides arrive at 2: three of them join the four vertices, ending three components, and
  // the fourth closes the cycle. The diagonal at 4 brings both triangles and fills it, hence the
  // bar from 2 to 4. One component lives on.
  EXPECT_TRUE(diagram_bits_equal(
      reindexed->bars, {{0, 0.0, 2.0}, {0, 0.0, 2.0}, {0, 0.0, 2.0}, {0, 0.0, inf}, {1, 2.0, 4.0}}));
}

// One refused update with the message of each operation. The messages are kept apart because the
// two operations word them differently and, in one_edge_up_one_down, report a different reason.
struct RepairRefusalCase {
  std::string name;
  SparseDistanceMatrix old_graph;
  std::optional<double> threshold;
  // The graph handed as old; the certificate is made for old_graph.
  SparseDistanceMatrix given_old;
  SparseDistanceMatrix new_graph;
  std::string repair_error;
  std::string reindex_error;
};

class RefusalTest : public ::testing::TestWithParam<RepairRefusalCase> {};

// The messages are compared exactly, which also pins the order of the checks. In wrong_old_graph
// the new graph has five vertices instead of four, yet the error must be about the old graph's
// binding, so that check has to come before the vertex check.
TEST_P(RefusalTest, FirstFailingCheckWins) {
  const RepairRefusalCase& c = GetParam();
  const ReductionCertificate old = built_for_repair(c.old_graph, c.threshold);
  auto repaired = old.repair(c.given_old, c.new_graph, {});
  ASSERT_FALSE(repaired);
  EXPECT_EQ(repaired.error().message, c.repair_error);
  auto reindexed = old.reindex(c.given_old, c.new_graph, {});
  ASSERT_FALSE(reindexed);
  EXPECT_EQ(reindexed.error().message, c.reindex_error);
}

const auto sq = square(true);

// In one_edge_up_one_down the threshold 1.5 keeps (0, 1) before and (2, 3) after: one edge each
// time, so equal counts do not show the change and reindexing reports the simplex set instead. In
// new_edge_beyond_threshold the added edge at 9 never enters the complex, but the listed edges
// differ and that alone is refused.
INSTANTIATE_TEST_SUITE_P(
    Graphs, RefusalTest,
    ::testing::Values(
        RepairRefusalCase{"one_edge_across", sq, 1.5, sq, square_at({1, 1, 1, 1, 1.2}),
                    "reduction repair requires unchanged threshold membership",
                    "reduction reindexing requires unchanged threshold membership"},
        RepairRefusalCase{"one_edge_up_one_down", graph(4, {{0, 1, 1}, {2, 3, 2}}), 1.5,
                    graph(4, {{0, 1, 1}, {2, 3, 2}}), graph(4, {{0, 1, 2}, {2, 3, 1}}),
                    "reduction repair requires unchanged threshold membership",
                    "reduction reindexing found a changed simplex set"},
        RepairRefusalCase{"new_vertex", sq, std::nullopt, sq,
                    graph(5, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1}, {0, 2, 2}}),
                    "reduction repair requires an unchanged vertex set",
                    "reduction reindexing requires an unchanged vertex set"},
        RepairRefusalCase{"new_edge_beyond_threshold", sq, 1.5, sq,
                    graph(4, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1}, {0, 2, 2}, {1, 3, 9}}),
                    "reduction repair requires an unchanged listed edge set",
                    "reduction reindexing requires an unchanged listed edge set"},
        RepairRefusalCase{"wrong_old_graph", sq, std::nullopt, square_at({1, 1, 1, 1, 3}),
                    graph(5, {}), "thresholded graph binding does not match",
                    "thresholded graph binding does not match"}),
    CaseName());

TEST(RepairTest, PositionsAndReindexedColumns) {
  using Key = repair::SimplexKey<2>;
  const std::vector<Key> keys{{1, 2}, {0, 1}, {1, 2}, {0, 3}};
  // A repeated key keeps its first position, so (1, 2) maps to 0 and not 2. Later keys keep their
  // index in the list: (0, 3) stays at 3 although just three entries are stored.
  const auto map = repair::simplex_positions<2>(keys);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.find({1, 2}), 0u);
  EXPECT_EQ(map.find({0, 3}), 3u);
  EXPECT_FALSE(map.find({0, 2}).has_value());

  const std::vector<Key> old_keys{{0, 1}, {1, 2}, {0, 2}};
  // Column k lists (position, coefficient) terms and ends with its own simplex k; the third is the
  // sum of all three edges.
  const ChangeColumns columns{{{0, 1}}, {{1, 1}}, {{0, 1}, {1, 1}, {2, 1}}};
  // The same simplices with (0, 1) and (1, 2) swapped: each column follows
  // its simplex, its terms their simplices.
  auto moved = repair::reindex_change_columns<2>(old_keys, {{{1, 2}, {0, 1}, {0, 2}}}, columns);
  // Old column 0, of (0, 1), becomes column 1 with its term at 1, and old column 1 becomes column
  // 0. The third column's terms 0, 1, 2 go to 1, 0, 2 and are put back in ascending order, so the
  // result looks like the input.
  ASSERT_TRUE(moved);
  EXPECT_TRUE(*moved == (ChangeColumns{{{0, 1}}, {{1, 1}}, {{0, 1}, {1, 1}, {2, 1}}}));
  struct Refused {
    std::vector<Key> new_keys;
    ChangeColumns columns;
    std::string message;
  };
  // The fourth row puts (0, 2) first, so its column at position 0 would use the edges now at 1 and
  // 2, which come later in the filtration. The last row names source position 5 where there are
  // three keys.
  const std::vector<Refused> refused{
      {{{0, 1}, {1, 2}}, columns, "reduction reindexing has inconsistent simplex counts"},
      {{{0, 1}, {0, 1}, {0, 2}}, columns, "reduction reindexing found duplicate simplex identities"},
      {{{0, 1}, {1, 2}, {1, 3}}, columns, "reduction reindexing found a changed simplex set"},
      {{{0, 2}, {0, 1}, {1, 2}}, columns, not_compatible},
      {old_keys, ChangeColumns{{{0, 1}}, {{1, 1}}, {{5, 1}, {2, 1}}},
       "reduction reindexing found an invalid source position"},
  };
  for (const Refused& r : refused) {
    auto result = repair::reindex_change_columns<2>(old_keys, r.new_keys, r.columns);
    ASSERT_FALSE(result) << r.message;
    EXPECT_EQ(result.error().message, r.message);
  }
}

// The reindexing checks the moved columns by moving the old check's reduced
// columns; here they are multiplied out on the new complex instead, and both
// roads must give the same reduced columns and diagram, or the same refusal.
TEST(RepairTest, MovedCheckIsTheMultipliedCheck) {
  std::mt19937_64 random(20261218);
  const std::vector<double> lengths{0.5, 1.0, 2.0, 3.0};
  int reordered = 0;
  int collided = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto tied = kyven::testing_support::random_tied_graph(random, 9, 0.5);
    const std::uint32_t p = round % 2 == 0 ? 2 : 3;
    // Has to be built before the loop below rewrites the weights in tied.edges in place.
    const auto old_graph = graph(tied.n, tied.edges);
    // About a quarter of the edges draw a new length, possibly the one they had. Endpoints are
    // left alone, since reindexing requires the same listed edges. With four lengths to choose
    // from, ties remain common.
    for (auto& edge : tied.edges) {
      if (random() % 4 == 0) {
        edge.d = lengths[random() % lengths.size()];
      }
    }
    const auto new_graph = graph(tied.n, tied.edges);
    const ReductionCertificate old = built_for_repair(old_graph, std::nullopt, p);
    const CertificateLimits limits;

    auto old_parts = old.verify_parts(old_graph, limits);
    ASSERT_TRUE(old_parts) << old_parts.error().message;
    // The infinite threshold matches the certificate, which is built without one, so both
    // complexes hold the same simplices.
    auto complex = FilteredComplex::build(new_graph, limits.max_edges, limits.max_triangles, inf);
    ASSERT_TRUE(complex) << complex.error().message;
    // Lists the edges in the complex's own order, so that an index in the list is also the column
    // position in the certificate.
    const auto keys = [](const FilteredComplex& k) {
      std::vector<repair::SimplexKey<2>> out;
      for (const FilteredEdge& e : k.edges) out.push_back({e.u, e.v});
      return out;
    };
    const auto old_triangles = build::complex_triangles(old_parts->complex.triangles);
    const auto new_triangles = build::complex_triangles(complex->triangles);
    auto edges = repair::reindex_change_columns<2>(keys(old_parts->complex), keys(*complex),
                                                   old.edge_columns);
    auto triangles =
        repair::reindex_change_columns<3>(old_triangles, new_triangles, old.triangle_columns);
    // After the branches exactly one of the two is set. Edges are tried before triangles and both
    // before the check, so the first refusal is the one the reindexing must report word for word.
    std::optional<std::string> refusal;
    std::optional<CheckedReductions> multiplied;
    if (!edges) {
      refusal = edges.error().message;
    } else if (!triangles) {
      refusal = triangles.error().message;
    } else {
      auto checked = verify::check_reductions(*complex, p, *edges, *triangles, limits.max_terms);
      if (checked) {
        multiplied = std::move(*checked);
      } else {
        refusal = checked.error().message;
      }
    }

    auto moved = repair::reindex_with_parts(old, old_graph, new_graph, limits);
    if (refusal) {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().message, *refusal);
      // Adds one when the columns could be moved but two reduced columns ended on the same pivot,
      // as opposed to a refusal for a term that points forward.
      collided += refusal->find("share pivot") != std::string::npos;
      continue;
    }
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_TRUE(moved->parts.checked.edge_reduced == multiplied->edge_reduced);
    EXPECT_TRUE(moved->parts.checked.triangle_reduced == multiplied->triangle_reduced);
    EXPECT_TRUE(diagram_bits_equal(moved->parts.checked.bars, multiplied->bars));
    EXPECT_EQ(moved->parts.checked.critical_pairs.size(), multiplied->critical_pairs.size());
    // Counts rounds where the new order really changed the reduced triangle columns; elsewhere,
    // handing back the old ones untouched would pass too.
    reordered += !(old_parts->checked.triangle_reduced == multiplied->triangle_reduced);
  }
  // The rounds reach both roads that differ: reduced columns whose rows move,
  // and pivots that meet in the new order.
  EXPECT_GT(reordered, 0);
  EXPECT_GT(collided, 0);
  std::printf("reordered %d collided %d\n", reordered, collided);
}

}  // namespace
