// Point atlases: the radius, the moves it allows, the updates that compile
// again, and the gradients of class endpoints.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "atlas/fixtures.hpp"
#include "atlas/point.hpp"
#include "pipeline/pipeline.hpp"
#include "support/error_text.hpp"

namespace {

using namespace kyven::atlas;
using namespace kyven::atlas::fixtures;
using kyven::distances::Point;
using Cloud = std::vector<Point>;
using kyven::testing_support::error_display;

// Draws each coordinate uniformly from [0, 1), point by point, out of the caller's generator.
// Every call advances that generator, so the clouds and moves of a test depend on its seed and on
// the order of its calls.
std::vector<Point> random_cloud(std::mt19937_64& random, std::size_t n, std::size_t dimension) {
  std::vector<Point> cloud(n, Point(dimension));
  for (Point& point : cloud)
    for (double& x : point) x = std::uniform_real_distribution<double>(0.0, 1.0)(random);
  return cloud;
}

// The diagram of the points by the pipeline's own road.
Diagram fresh_bars(const std::vector<Point>& points, double threshold) {
  auto bars = kyven::pipeline::rips_persistence(kyven::distances::Points::from_rows(points),
                                                atlas_parameters(threshold));
  // A failed pipeline run marks the test as failed but does not stop it. The empty diagram
  // returned below lets the caller's comparison go on without reading an absent value.
  EXPECT_TRUE(bars.has_value());
  return bars ? *bars : Diagram{};
}

// Every point moved by `length` in a random direction.
std::vector<Point> moved_by(std::mt19937_64& random, const std::vector<Point>& points,
                            double length) {
  std::vector<Point> moved = points;
  for (Point& point : moved) {
    // Independent normal draws favour no direction. Dividing by the vector's distance from the
    // origin and multiplying by `length` then moves the point by that length, up to rounding,
    // whatever the dimension.
    Point direction(point.size());
    for (double& x : direction) x = std::normal_distribution<double>()(random);
    const double norm = point::rescaled_norm(direction, Point(point.size(), 0.0));
    for (std::size_t k = 0; k < point.size(); ++k) point[k] += length * direction[k] / norm;
  }
  return moved;
}

// Each round tries both sides of the radius r: moves of 0.5 r must reuse the compiled atlas, moves
// of 2 r must be refused by evaluate and recompiled by update. The pipeline's diagram is the
// reference for the built, the evaluated and the recompiled bars.
TEST(PointAtlas, MovesBelowTheRadiusReuseAndLargerOnesCompileAgain) {
  std::mt19937_64 random(5);
  int reused = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    // Even rounds are planar and odd ones three-dimensional. The threshold runs from 0.3 to 0.55
    // with period six, so the plane sees 0.3, 0.4 and 0.5, and space sees 0.35, 0.45 and 0.55.
    const std::vector<Point> points = random_cloud(random, 10, 2 + round % 2);
    const double t = 0.3 + 0.05 * (round % 6);
    auto atlas = PointPersistenceAtlas::build(points, atlas_parameters(t));
    ASSERT_TRUE(atlas.has_value()) << atlas.error().display();
    EXPECT_TRUE(same_bars(fresh_bars(points, t), atlas->atlas.explained.bars));
    const double r = atlas->coordinate_radius;
    // With a radius of zero, the half and the double radius below would both be no move at all, so
    // the round would test nothing.
    ASSERT_GT(r, 0.0);

    const std::vector<Point> near = moved_by(random, points, 0.5 * r);
    auto evaluation = atlas->evaluate(near);
    ASSERT_TRUE(evaluation.has_value()) << evaluation.error().display();
    EXPECT_TRUE(same_bars(fresh_bars(near, t), evaluation->bars));
    auto update = atlas->update(near);
    ASSERT_TRUE(update.has_value());
    EXPECT_FALSE(update->recomputed());
    EXPECT_FALSE(update->compiled.has_value());
    // Nothing was compiled, so in_force has to fall back on the atlas handed to it. Expanding the
    // update's values there must give the same evaluation as evaluate did.
    EXPECT_EQ(update->in_force(*atlas).atlas.evaluation_of(update->values), *evaluation);
    ++reused;

    const std::vector<Point> far = moved_by(random, points, 2.0 * r);
    EXPECT_FALSE(atlas->evaluate(far).has_value());
    auto recompiled = atlas->update(far);
    ASSERT_TRUE(recompiled.has_value()) << recompiled.error().display();
    EXPECT_TRUE(recompiled->recomputed());
    // The new atlas is based on the moved points, so later displacements are measured from them
    // and no longer from the old cloud.
    EXPECT_EQ(recompiled->compiled->points, kyven::distances::Points::from_rows(far));
    EXPECT_TRUE(same_bars(fresh_bars(far, t), recompiled->values.bars));
  }
  EXPECT_EQ(reused, 30);
}

TEST(PointAtlas, ResultsDoNotDependOnTheThreadCount) {
  std::mt19937_64 random(9);
  const std::vector<Point> points = random_cloud(random, 40, 3);
  auto single = PointPersistenceAtlas::build(points, atlas_parameters(0.45));
  ASSERT_TRUE(single.has_value());
  // The generator runs on through the loop, so each thread count gets its own move, while the
  // single and the parallel atlas always share it.
  for (std::uint64_t threads : {2, 8}) {
    RipsParameters parameters = atlas_parameters(0.45);
    parameters.threads = threads;
    auto parallel = PointPersistenceAtlas::build(points, parameters);
    ASSERT_TRUE(parallel.has_value());
    expect_same_atlas(single->atlas, parallel->atlas);
    // Compared exactly: even a difference in the last bit of the radius could turn a reuse into a
    // recompilation.
    EXPECT_EQ(single->coordinate_radius, parallel->coordinate_radius);
    const auto far = moved_by(random, points, 0.01);
    auto a = single->update(far);
    auto b = parallel->update(far);
    ASSERT_TRUE(a.has_value() && b.has_value());
    // in_force picks the atlas the values belong to, so the comparison holds whether this move was
    // reused or recompiled.
    EXPECT_EQ(a->in_force(*single).atlas.evaluation_of(a->values),
              b->in_force(*parallel).atlas.evaluation_of(b->values));
  }
}

TEST(PointAtlas, DisplacementsAreMeasuredFromTheCompiledPoints) {
  // Two points at distance 1 under threshold 3: radius 1.
  const std::vector<Point> points{{0.0, 0.0}, {1.0, 0.0}};
  auto atlas = PointPersistenceAtlas::build(points, atlas_parameters(3.0));
  ASSERT_TRUE(atlas.has_value());
  // One pair has no gap to another distance, so the threshold alone decides: (3 - 1) / 2 = 1.
  EXPECT_EQ(atlas->coordinate_radius, 1.0);
  auto first = atlas->update(Cloud{{0.0, 0.0}, {1.5, 0.0}});
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->recomputed());
  // 0.75 from the first update's points, 1.25 from the compiled ones.
  auto second = first->in_force(*atlas).update(Cloud{{0.0, 0.0}, {2.25, 0.0}});
  ASSERT_TRUE(second.has_value());
  // Measured from the first update's points, 0.75 would pass as below 1. Small moves could then
  // add up and carry the cloud out of the region the atlas was compiled for.
  EXPECT_TRUE(second->recomputed());
  // The new pair is 2.25 apart, so its radius is (3 - 2.25) / 2 = 0.375. These numbers are exact
  // in binary, which allows the equality.
  EXPECT_EQ(second->compiled->coordinate_radius, 0.375);
}

struct MoveCase {
  const char* name;
  std::vector<Point> points;
  // Kept apart from the update's outcome because the two differ: evaluate can refuse points that
  // update is still able to compile.
  std::string evaluate_error;
  // "recompiled", or the display text of the update's error.
  std::string update_outcome;
};

class PointMoveTest : public testing::TestWithParam<MoveCase> {};

// The atlas compiled here has radius 1. Update answers a refusal by building from the new points,
// so it fails only where the build itself cannot take them.
TEST_P(PointMoveTest, EvaluateRefusesAndUpdateRecompilesOrFails) {
  const MoveCase& c = GetParam();
  auto atlas = PointPersistenceAtlas::build(Cloud{{0.0, 0.0}, {1.0, 0.0}}, atlas_parameters(3.0));
  ASSERT_TRUE(atlas.has_value());
  EXPECT_EQ(error_display(atlas->evaluate(c.points)), c.evaluate_error);
  auto update = atlas->update(c.points);
  // No case expects "reused", so an update that wrongly keeps the old atlas shows up by that word
  // in the failure.
  EXPECT_EQ(update ? (update->recomputed() ? "recompiled" : "reused") : update.error().display(),
            c.update_outcome);
}

const double nan = std::numeric_limits<double>::quiet_NaN();

// The first case shows the bound is strict: a displacement equal to the radius is refused already.
// For the ragged cloud the two messages differ in what they compare: evaluate holds point 1
// against its compiled dimension, while the build holds the new points against one another.
INSTANTIATE_TEST_SUITE_P(
    Moves, PointMoveTest,
    testing::Values(
        MoveCase{"exactly_the_radius",
                 {{0.0, 0.0}, {2.0, 0.0}},
                 "invalid input: point displacement 1 reaches atlas radius 1",
                 "recompiled"},
        MoveCase{"another_count",
                 {{0.0, 0.0}, {1.0, 0.0}, {2.0, 0.0}},
                 "invalid input: point count changed from 2 to 3",
                 "recompiled"},
        MoveCase{"another_dimension",
                 {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}},
                 "invalid input: point 0 changed dimension from 2 to 3",
                 "recompiled"},
        MoveCase{"ragged",
                 {{0.0, 0.0}, {1.0, 0.0, 0.0}},
                 "invalid input: point 1 changed dimension from 2 to 3",
                 "invalid input: inconsistent point dimensions: 2 vs 3"},
        MoveCase{"non_finite",
                 {{0.0, 0.0}, {nan, 0.0}},
                 "invalid input: point 1 has a non-finite coordinate",
                 "invalid input: non-finite coordinate"}),
    kyven::testing_support::CaseName());

TEST(PointAtlas, ARadiusOfZeroRecompilesEveryMoveButNotTheSamePoints) {
  // A unit square: four equal sides.
  const std::vector<Point> square{{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}};
  auto atlas = PointPersistenceAtlas::build(square, atlas_parameters(2.0));
  ASSERT_TRUE(atlas.has_value());
  // The smallest gap between two distances is 0 when sides are equal, and a quarter of it is 0.
  // The slightest move could reorder the sides.
  EXPECT_EQ(atlas->coordinate_radius, 0.0);
  auto same = atlas->update(square);
  ASSERT_TRUE(same.has_value());
  // A displacement of 0 is not below a radius of 0, so unchanged points have to be accepted before
  // the strict comparison is applied.
  EXPECT_FALSE(same->recomputed());
  std::vector<Point> nudged = square;
  nudged[2][0] = 1.5;
  EXPECT_EQ(error_display(atlas->evaluate(nudged)),
            "invalid input: point displacement 0.5 reaches atlas radius 0");
  auto update = atlas->update(nudged);
  ASSERT_TRUE(update.has_value());
  EXPECT_TRUE(update->recomputed());
  // -0.0 differs from 0.0: a move, though of length zero.
  std::vector<Point> signed_zero = square;
  signed_zero[0][0] = -0.0;
  // An == on the coordinates would take the two zeros as equal and let this cloud through as
  // unmoved.
  EXPECT_FALSE(atlas->evaluate(signed_zero).has_value());
}

// An unlisted pair that comes within the threshold joins the graph, so the
// inner atlas sees the edge set change instead of reading a diagram without
// that edge. The radius is widened here to stand for one whose margin
// rounding has eaten.
TEST(PointAtlas, APairMovedWithinTheThresholdEndsTheAtlas) {
  // The distances are 1, 1.5 and 2.5. The quarter gap is 0.5 / 4 = 0.125 and the half threshold
  // gap (1.2 - 1) / 2 = 0.1, so the built radius is about 0.1.
  const std::vector<Point> points{{0.0, 0.0}, {1.0, 0.0}, {2.5, 0.0}};
  auto atlas = PointPersistenceAtlas::build(points, atlas_parameters(1.2));
  ASSERT_TRUE(atlas.has_value());
  ASSERT_EQ(atlas->atlas.edges, (std::vector<EdgeKey>{{0, 1}}));
  PointPersistenceAtlas widened = *atlas;
  // Point 2 moves by 0.4 below, which the built radius would refuse before any edge is looked at.
  // The near pairs still reach only to about 1.2 + 2 * 0.1 = 1.4 and miss the pair at 1.5, so
  // evaluate must not rely on them under this wider radius.
  widened.coordinate_radius = 0.5;
  const std::vector<Point> moved{{0.0, 0.0}, {1.0, 0.0}, {2.1, 0.0}};
  EXPECT_EQ(error_display(widened.evaluate(moved)),
            "invalid input: atlas validity region ended at EdgeSetChanged");
  auto update = widened.update(moved);
  ASSERT_TRUE(update.has_value());
  EXPECT_TRUE(update->recomputed());
  // Edge (1, 2) is now 1.1 long and lies within 1.2, while (0, 2) at 2.1 stays out.
  EXPECT_EQ(update->compiled->atlas.edges, (std::vector<EdgeKey>{{0, 1}, {1, 2}}));
  EXPECT_TRUE(same_bars(fresh_bars(moved, 1.2), update->values.bars));
}

// The pairs a move inside the radius could bring within the threshold are
// those at most t + 2 r (with rounding's margin) apart: here the pair at
// 1.2 = 1.1 + 2 * 0.05, not the one at 2.2. Reading only them and the listed
// edges gives what the neighbour search over the whole cloud gives.
TEST(PointAtlas, EvaluationReadsTheListedEdgesAndTheNearPairsAlone) {
  const std::vector<Point> points{{0.0}, {1.0}, {2.2}};
  auto atlas = PointPersistenceAtlas::build(points, atlas_parameters(1.1));
  ASSERT_TRUE(atlas.has_value()) << atlas.error().display();
  // Both rules give 0.05 here: the distance gap 0.2 / 4 and the threshold gap 0.1 / 2. Neither 1.1
  // nor 1.2 is exact in binary, hence the tolerance.
  EXPECT_NEAR(atlas->coordinate_radius, 0.05, 1e-12);
  EXPECT_EQ(atlas->near_pairs, (std::vector<EdgeKey>{{1, 2}}));
  EXPECT_EQ(atlas->near_bound, point::near_bound(1.1, atlas->coordinate_radius));
  PointPersistenceAtlas searched = *atlas;
  // A bound of zero covers no move, so this copy searches the whole cloud and serves as the
  // reference for the short road.
  searched.near_bound = 0.0;
  // The unmoved cloud, then two moves of at most 0.04, below the radius of 0.05. In the first of
  // these the near pair shrinks from 1.2 to 1.12 and still stays above the threshold 1.1.
  for (const std::vector<Point>& moved :
       {points, std::vector<Point>{{0.01}, {1.04}, {2.16}}, std::vector<Point>{{-0.04}, {1.0}, {2.2}}}) {
    const auto near = atlas->evaluate(moved);
    const auto everywhere = searched.evaluate(moved);
    ASSERT_TRUE(near.has_value()) << near.error().display();
    ASSERT_TRUE(everywhere.has_value()) << everywhere.error().display();
    EXPECT_EQ(*near, *everywhere);
    EXPECT_TRUE(same_bars(fresh_bars(moved, 1.1), near->bars));
  }
}

// Points so far apart that a moved pair's distance overflows: the full
// matrix refuses the pair, and so does evaluate, whose neighbour search
// leaves such a cloud to the matrix. The other move stays within floats.
TEST(PointAtlas, ADistanceThatOverflowsIsRefusedAsTheMatrixRefusesIt) {
  const std::vector<Point> far_apart{{-0.8e308}, {0.8e308}};
  auto atlas = PointPersistenceAtlas::build(far_apart, atlas_parameters(1.0));
  ASSERT_TRUE(atlas.has_value()) << atlas.error().display();
  // The pair is 1.6e308 apart, so half its gap to the threshold is about 0.8e308. The moves below
  // thus pass the displacement check, and the refusal can come only from the distance.
  ASSERT_GT(atlas->coordinate_radius, 0.1e308);
  EXPECT_EQ(error_display(atlas->evaluate(std::vector<Point>{{-0.9e308}, {0.9e308}})),
            "invalid input: non-finite distance between points 0 and 1");
  // This distance is 1.7e308, still a finite double, whereas 1.8e308 above exceeds the largest
  // one. The points stay far beyond the threshold and never join, which leaves two components
  // without end.
  const auto inside = atlas->evaluate(std::vector<Point>{{-0.85e308}, {0.85e308}});
  ASSERT_TRUE(inside.has_value()) << inside.error().display();
  EXPECT_TRUE(same_bars(inside->bars, {{0, 0.0, inf}, {0, 0.0, inf}}));
}

struct ThresholdCase {
  const char* name;
  std::optional<double> threshold;
  std::string outcome;
};

class PointThresholdTest : public testing::TestWithParam<ThresholdCase> {};

// A missing threshold has its own message; the other bad values share one. NaN compares false with
// everything, so a test for t < 0 alone would let it in. Negative zero is not less than zero and
// is accepted.
TEST_P(PointThresholdTest, NeedsAFiniteNonNegativeThreshold) {
  const ThresholdCase& c = GetParam();
  auto atlas = PointPersistenceAtlas::build(Cloud{{0.0}, {1.0}}, atlas_parameters(c.threshold));
  EXPECT_EQ(atlas ? "ok" : atlas.error().display(), c.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, PointThresholdTest,
    testing::Values(
        ThresholdCase{"absent", std::nullopt,
                      "invalid input: a point persistence atlas requires an explicit threshold"},
        ThresholdCase{"infinite", inf,
                      "invalid input: a point persistence atlas requires a finite non-negative "
                      "threshold"},
        ThresholdCase{"nan", nan,
                      "invalid input: a point persistence atlas requires a finite non-negative "
                      "threshold"},
        ThresholdCase{"negative", -1.0,
                      "invalid input: a point persistence atlas requires a finite non-negative "
                      "threshold"},
        ThresholdCase{"negative_zero", -0.0, "ok"}),
    kyven::testing_support::CaseName());

struct RadiusCase {
  const char* name;
  std::vector<double> distances;
  double t;
  double radius;
};

class PointRadiusTest : public testing::TestWithParam<RadiusCase> {};

// If both ends of a pair move by r, its distance changes by at most 2 r. Two distances can
// therefore close a gap of 4 r, and one distance can close a gap of 2 r to the threshold. The
// smaller of the two bounds keeps the order of the distances and their side of the threshold.
TEST_P(PointRadiusTest, IsAQuarterOfTheDistanceGapAndHalfTheThresholdGap) {
  const RadiusCase& c = GetParam();
  EXPECT_EQ(point::coordinate_radius(c.distances, c.t), c.radius);
}

// For 1, 1.5, 4 under 3 the bounds are 0.5 / 4 = 0.125 and 1 / 2 = 0.5, so 0.125 wins. For 1, 3,
// 3.25 under 3.125 both come to 0.0625. Without distances nothing limits the move, and the last
// case shows that equal distances count even when they are not neighbours in the input.
INSTANTIATE_TEST_SUITE_P(
    Radii, PointRadiusTest,
    testing::Values(RadiusCase{"no_distance", {}, 1.0, inf},
                    RadiusCase{"one_distance", {1.0}, 3.0, 1.0},
                    RadiusCase{"one_distance_on_the_threshold", {1.0}, 1.0, 0.0},
                    RadiusCase{"distance_gap_smaller", {1.0, 1.5, 4.0}, 3.0, 0.125},
                    RadiusCase{"threshold_gap_smaller", {1.0, 3.0, 3.25}, 3.125, 0.0625},
                    RadiusCase{"two_equal_distances", {1.0, 2.0, 1.0}, 10.0, 0.0}),
    kyven::testing_support::CaseName());

TEST(PointAtlas, ASinglePointHasAnInfiniteRadius) {
  auto atlas = PointPersistenceAtlas::build(Cloud{{0.5, 0.5}}, atlas_parameters(1.0));
  ASSERT_TRUE(atlas.has_value());
  EXPECT_EQ(atlas->coordinate_radius, inf);
  // A lone point has no pair whose distance could change, so even a move of over a million units
  // leaves the diagram as it was.
  auto update = atlas->update(Cloud{{1e6, -1e6}});
  ASSERT_TRUE(update.has_value());
  EXPECT_FALSE(update->recomputed());
}

struct NormCase {
  const char* name;
  Point a;
  Point b;
  double norm;
};

class RescaledNormTest : public testing::TestWithParam<NormCase> {};

// Measures the distance between a and b. Plain squaring would fail for the large and small cases:
// the square of 3e300 overflows and that of 3e-300 becomes zero, though both results fit a double.
TEST_P(RescaledNormTest, RescalesAsItGoes) {
  EXPECT_EQ(point::rescaled_norm(GetParam().a, GetParam().b), GetParam().norm);
}

// In the last case the difference 2e308 overflows before any scaling can help, and the answer must
// then be infinity rather than NaN.
INSTANTIATE_TEST_SUITE_P(
    Norms, RescaledNormTest,
    testing::Values(NormCase{"three_four_five", {3.0, 0.0}, {0.0, -4.0}, 5.0},
                    NormCase{"zero", {1.0, 2.0}, {1.0, 2.0}, 0.0},
                    NormCase{"no_overflow", {3e300, 4e300}, {0.0, 0.0}, 5e300},
                    NormCase{"no_underflow", {3e-300, 0.0}, {0.0, 4e-300}, 5e-300},
                    NormCase{"infinite", {1e308, 0.0}, {-1e308, 1.0}, inf}),
    kyven::testing_support::CaseName());

struct GradientCase {
  const char* name;
  EndpointSensitivity::Kind kind;
  std::vector<EdgeKey> edges;
  // Empty where no single edge with a direction controls the endpoint.
  std::optional<PointGradient> gradient;
};

class PointGradientTest : public testing::TestWithParam<GradientCase> {};

// For edge (0, 1) of length 5 the derivative at point 0 is the difference over the length, (0 - 3)
// / 5 = -0.6, and point 1 gets the opposite sign. The third coordinate is equal at both ends and
// yields no entries.
TEST_P(PointGradientTest, FollowsTheEdgeDirection) {
  const auto points = kyven::distances::Points{{0.0, 0.0, 1.0}, {3.0, 4.0, 1.0}, {3.0, 4.0, 1.0}};
  const GradientCase& c = GetParam();
  EXPECT_EQ(point::point_gradient(points, EndpointSensitivity{c.kind, c.edges}), c.gradient);
}

using SK = EndpointSensitivity::Kind;

// Points 1 and 2 coincide, so their edge has length 0 and no direction. The tied edges are both 5
// long, and moving a point would change which of them decides. An essential endpoint has no edge
// to follow.
INSTANTIATE_TEST_SUITE_P(
    Gradients, PointGradientTest,
    testing::Values(
        GradientCase{"edge",
                     SK::Edge,
                     {{0, 1}},
                     PointGradient{{0, 1},
                                   {{0, 0, -0.6}, {1, 0, 0.6}, {0, 1, -0.8}, {1, 1, 0.8}}}},
        GradientCase{"coincident_points", SK::Edge, {{1, 2}}, std::nullopt},
        GradientCase{"tied", SK::Tied, {{0, 1}, {0, 2}}, std::nullopt},
        GradientCase{"essential", SK::Essential, {}, std::nullopt}),
    kyven::testing_support::CaseName());

TEST(PointAtlas, SensitivitiesFollowTheControllingEdges) {
  // A quadrilateral whose cycle is born at its longest side (0, 3) and dies
  // at its shorter diagonal (0, 2).
  const std::vector<Point> quad{{0.0, 0.0}, {1.0, 0.0}, {1.1, 1.05}, {-0.05, 1.2}};
  // The threshold 2 admits all six edges. Their lengths are distinct, from 1 for (0, 1) to about
  // 1.59 for (1, 3), so each endpoint has one controlling edge.
  auto atlas = PointPersistenceAtlas::build(quad, atlas_parameters(2.0));
  ASSERT_TRUE(atlas.has_value()) << atlas.error().display();
  const auto sensitivities = atlas->sensitivities();
  ASSERT_EQ(sensitivities.size(), 1u);
  EXPECT_EQ(sensitivities[0].lineage, atlas->atlas.space_formulas[0].lineage);
  // Both optionals are dereferenced in the loop header below, so an absent one has to stop the
  // test here.
  ASSERT_TRUE(sensitivities[0].birth && sensitivities[0].death);
  for (const auto& [edge, derivatives] : {*sensitivities[0].birth, *sensitivities[0].death}) {
    const double c = point::rescaled_norm(quad[edge.u], quad[edge.v]);
    // Two ends times two coordinates, as both edges differ in x and in y. The order is by
    // coordinate, then u before v, which puts u's x first and v's y last.
    ASSERT_EQ(derivatives.size(), 4u);
    EXPECT_EQ(derivatives[0], (CoordinateDerivative{edge.u, 0, (quad[edge.u][0] - quad[edge.v][0]) / c}));
    EXPECT_EQ(derivatives[3].point, edge.v);
  }
  // The three shorter sides connect the four points without a loop. Side (0, 3), about 1.20 long,
  // closes the cycle, and diagonal (0, 2), about 1.52 long, fills it with two triangles.
  EXPECT_EQ(sensitivities[0].birth->first, (EdgeKey{0, 3}));
  EXPECT_EQ(sensitivities[0].death->first, (EdgeKey{0, 2}));
}

}  // namespace
