// Class correspondences: the worked edge cases by hand, and every
// correspondence of random graph versions checked with dense algebra over
// Z/p that shares nothing with the library's sparse elimination.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "classes/canonical.hpp"
#include "classes/correspondence.hpp"
#include "classes/persistence.hpp"
#include "fixtures.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"
#include "support/dense_zp.hpp"

namespace {

using kyven::classes::Bar;
using kyven::classes::ClassCorrespondence;
using kyven::classes::Cocycle;
using kyven::classes::CocycleTerm;
using kyven::classes::CorrespondenceTerm;
using kyven::classes::PersistentClass;
using kyven::classes::PersistentClassSpace;
using kyven::core::model::RipsParameters;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
using namespace kyven::classes_test;
namespace correspondence = kyven::classes::correspondence;
namespace zp = kyven::testing_support::dense_zp;

using kyven::testing_support::inf;


// The field travels inside the cocycle, so a test away from Z/2 has to pass the same p here and to
// the space built from it.
Cocycle cocycle_at(std::vector<CocycleTerm> terms, double scale, std::uint32_t p = 2) {
  return Cocycle{std::move(terms), scale, p};
}

// The unit 4-cycle 0-1-2-3 and its one class (the edge (0, 1)) at a scale.
const SparseDistanceMatrix square = cycle(4);

// The bar and the scale are set separately, so a case can place the scale outside the bar, such as
// scale 2 on a bar that dies at 2.
PersistentClassSpace square_space(Bar bar, double scale, std::uint32_t p = 2) {
  return space_of(bar, p, {cocycle_at({{0, 1, 1}}, scale, p)});
}

// Four vertices against five give an empty list rather than an error, even with modulus 0 or 4,
// which are refused when the vertex counts agree. The vertex count is therefore decided before the
// field checks.
TEST(Correspondence, DifferentVertexCountsRelateNothing) {
  const auto old_space = square_space({1, 1.0, inf}, 1.0);
  for (std::uint32_t modulus : {0u, 2u, 4u}) {
    auto related =
        correspondence::class_correspondences(square, {&old_space, 1}, cycle(5), {&old_space, 1}, modulus);
    ASSERT_TRUE(related) << outcome(related);
    EXPECT_TRUE(related->empty());
  }
}

// The spaces come from a real run here, not from a basis written by hand, so the ids compared
// below are those the library itself gives out.
TEST(Correspondence, SingleClassSpaceWithItself) {
  auto explained = kyven::classes::persistence::rips_persistence_with_classes_sparse(square, RipsParameters{});
  ASSERT_TRUE(explained);
  const auto& spaces = explained->spaces;
  auto related = correspondence::class_correspondences(square, spaces, square, spaces, 2);
  ASSERT_TRUE(related) << outcome(related);
  ASSERT_EQ(related->size(), 1u);
  const ClassCorrespondence& c = related->front();
  EXPECT_EQ(c.old_space, spaces[0].id);
  EXPECT_EQ(c.new_space, spaces[0].id);
  EXPECT_EQ(c.scale, 1.0);
  // The order is the two basis sizes, the ranks of the two images on the common edges, and the
  // dimension the images share. One class against itself makes each of them 1.
  EXPECT_EQ((std::vector<std::uint64_t>{c.old_basis_size, c.new_basis_size, c.old_image_vectors,
                                        c.new_image_vectors, c.correspondence_vectors}),
            (std::vector<std::uint64_t>{1, 1, 1, 1, 1}));
  ASSERT_EQ(c.vectors.size(), 1u);
  // Over Z/2 the only nonzero coefficient is 1, so the relation can be compared exactly. Over a
  // larger field it would be fixed only up to a nonzero factor.
  const std::vector<CorrespondenceTerm> one{{spaces[0].classes[0].id, 1}};
  EXPECT_EQ(c.vectors[0].old_terms, one);
  EXPECT_EQ(c.vectors[0].new_terms, one);
}

struct ScaleCase {
  std::string name;
  Bar old_bar;
  double old_scale;
  Bar new_bar;
  double new_scale;
  // The common scale, or NaN when the pair must not relate.
  double expected;
  // GoogleTest finds this by argument-dependent lookup and prints the case by its name instead of
  // dumping the bytes of the struct.
  friend void PrintTo(const ScaleCase& c, std::ostream* out) { *out << c.name; }
};

class CommonScale : public testing::TestWithParam<ScaleCase> {};

// Both sides hold the same cocycle on the same graph, so only the bars and scales decide the
// outcome. Each scale expected here is at least 1, where all four edges of the square are present
// and the class cannot vanish.
TEST_P(CommonScale, DecidesWhetherAndWhereThePairIsCompared) {
  const auto& c = GetParam();
  const auto old_space = square_space(c.old_bar, c.old_scale);
  const auto new_space = square_space(c.new_bar, c.new_scale);
  auto related = correspondence::class_correspondences(square, {&old_space, 1}, square,
                                                       {&new_space, 1}, 2);
  ASSERT_TRUE(related) << outcome(related);
  // NaN compares unequal to itself, so the pairs that must not relate need a branch of their own;
  // an equality check against the expected scale could not pass for them.
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(related->empty());
    return;
  }
  ASSERT_EQ(related->size(), 1u);
  EXPECT_EQ(related->front().scale, c.expected);
}

using kyven::testing_support::nan;

// With two essential bars the larger scale is used, raised to the later birth if needed; once a
// bar is finite the smaller scale is used. The result must lie in the overlap of the bars, birth
// included and death excluded. An essential bar at scale 2 and the bar [1, 4) at 3.5 meet at 2.
// With [1, 4) at 3.5 and birth 3 at scale 2, the smaller scale 2 lies below 3 and the pair is
// dropped. NaN scales fall back to the birth 1 for essential bars, but leave finite bars
// uncompared.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommonScale,
    testing::Values(
        ScaleCase{"TwoEssentialAtTheLargerScale", {1, 1.0, inf}, 2.0, {1, 1.5, inf}, 3.0, 3.0},
        ScaleCase{"EssentialAndFiniteAtTheSmallerScale", {1, 1.0, inf}, 2.0, {1, 1.0, 4.0}, 3.5, 2.0},
        ScaleCase{"FiniteAndEssentialAtTheSmallerScale", {1, 1.0, 4.0}, 3.5, {1, 1.0, inf}, 2.0, 2.0},
        ScaleCase{"EssentialBirthAboveTheScales", {1, 1.0, inf}, 2.0, {1, 5.0, inf}, 5.0, 5.0},
        ScaleCase{"BirthAboveTheSmallerScale", {1, 1.0, 4.0}, 3.5, {1, 3.0, inf}, 2.0, nan},
        ScaleCase{"OldDiesAtNewBirth", {1, 1.0, 2.0}, 1.5, {1, 2.0, 3.0}, 2.5, nan},
        ScaleCase{"OldDiesBeforeNewBirth", {1, 1.0, 2.0}, 1.5, {1, 2.5, 3.0}, 2.5, nan},
        ScaleCase{"ScaleAtTheDeath", {1, 1.0, 2.0}, 2.0, {1, 1.0, 2.0}, 2.0, nan},
        ScaleCase{"NaNBirthTakesTheOther", {1, nan, inf}, 1.0, {1, 1.0, inf}, 1.0, 1.0},
        ScaleCase{"NaNScales", {1, 1.0, inf}, nan, {1, 1.0, inf}, nan, 1.0},
        ScaleCase{"NaNScalesFiniteBars", {1, 1.0, 3.0}, nan, {1, 1.0, 3.0}, nan, nan}),
    kyven::testing_support::CaseName());

// Pairs that relate nothing are left out: a side whose every class is a
// coboundary on the common edges, and a pair without common edges.
TEST(Correspondence, EmptyImagesLeaveThePairOut) {
  // The same space serves as the new side although its term (0, 1) is no edge of the path.
  // Restriction to the common edges drops that term and leaves zero, so the result is an empty
  // list and not an error.
  const auto old_space = square_space({1, 1.0, inf}, 1.0);
  // The square without the edge (0, 1): the class is a coboundary on a path.
  const auto path = graph_of(4, {{1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}});
  auto related = correspondence::class_correspondences(square, {&old_space, 1}, path,
                                                       {&old_space, 1}, 2);
  ASSERT_TRUE(related) << outcome(related);
  EXPECT_TRUE(related->empty());
  // The far square has the same four edges, but at distance 9. The common scale of the two spaces
  // is 1, so no edge is within it in both graphs.
  const auto far = graph_of(4, {{0, 1, 9.0}, {1, 2, 9.0}, {2, 3, 9.0}, {0, 3, 9.0}});
  related = correspondence::class_correspondences(square, {&old_space, 1}, far, {&old_space, 1}, 2);
  ASSERT_TRUE(related) << outcome(related);
  EXPECT_TRUE(related->empty());
  // An edge is common only if both graphs have it within the scale, which is checked here on the
  // edge list itself, apart from any class.
  EXPECT_TRUE(correspondence::common_edges(square, far, 1.0).empty());
}

// Spaces without classes are skipped before anything is checked.
TEST(Correspondence, EmptySpacesAreSkipped) {
  // Only the bar is set; the id and the class list keep their defaults. The bar alone would
  // overlap the others, so it is the missing classes that keep this space out.
  PersistentClassSpace empty;
  empty.bar = {1, 1.0, inf};
  // A Z/3 space under modulus 2 is refused when it meets a space that has classes, as the
  // OtherField case shows. Here the old side holds only the empty space, so the wrong field must
  // go unnoticed.
  const auto wrong_field = square_space({1, 1.0, inf}, 1.0, 3);
  std::vector<PersistentClassSpace> spaces{empty, wrong_field};
  auto related = correspondence::class_correspondences(square, {&empty, 1}, square, spaces, 2);
  ASSERT_TRUE(related) << outcome(related);
  EXPECT_TRUE(related->empty());
}

// The field of the space and the modulus of the call are separate, so that they can disagree. The
// message is stored without the "invalid input: " prefix, which the test adds.
struct FailureCase {
  std::string name;
  std::uint32_t space_field;
  std::uint32_t modulus;
  std::string message;
  friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class CorrespondenceFailure : public testing::TestWithParam<FailureCase> {};

// The same space stands on both sides and on one graph, so the vertex counts and bars cannot end
// the comparison early and the field checks are reached.
TEST_P(CorrespondenceFailure, IsInvalidInput) {
  const auto& c = GetParam();
  const auto space =
      space_of({1, 1.0, inf}, c.space_field, {cocycle_at({{0, 1, 1}}, 1.0, c.space_field)});
  auto related = correspondence::class_correspondences(square, {&space, 1}, square, {&space, 1}, c.modulus);
  EXPECT_EQ(outcome(related), fmt::format("invalid input: {}", c.message));
}

// FieldBeforePrimeCheck breaks both rules, with field 2 and modulus 1, and so fixes which refusal
// comes first. The cases about the modulus use an equal field to get past that check. 9 = 3 * 3
// would slip through a test for even numbers only, and 32771 is a prime that is refused all the
// same, so the message also covers moduli that are too large.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorrespondenceFailure,
    testing::Values(
        FailureCase{"OtherField", 3, 2, "class correspondence has inconsistent coefficient fields"},
        FailureCase{"FieldBeforePrimeCheck", 2, 1,
                    "class correspondence has inconsistent coefficient fields"},
        FailureCase{"ModulusZero", 0, 0, "class correspondence requires a prime coefficient field"},
        FailureCase{"ModulusOne", 1, 1, "class correspondence requires a prime coefficient field"},
        FailureCase{"CompositeModulus", 4, 4,
                    "class correspondence requires a prime coefficient field"},
        FailureCase{"OddCompositeModulus", 9, 9,
                    "class correspondence requires a prime coefficient field"},
        FailureCase{"PrimeBeyondEveryRun", 32771, 32771,
                    "class correspondence requires a prime coefficient field"}),
    kyven::testing_support::CaseName());

// Two classes, on two squares joined at no vertex, in a space of each
// version, listed in both orders: the list is ordered by the ids alone.
TEST(Correspondence, OrderedBySpaceIdsWhateverTheInputOrder) {
  // No edge joins vertices 0 to 3 with 4 to 7, so a class on one square cannot be related to a
  // class on the other.
  const auto graph = graph_of(8, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1},
                                  {4, 5, 1}, {5, 6, 1}, {6, 7, 1}, {4, 7, 1}});
  // This space is used in both versions with the same id, so the pair of ids, and not a single id,
  // has to tell the entries apart.
  const auto first = space_of({1, 1.0, inf}, 2, {cocycle_at({{0, 1, 1}}, 1.0)});
  const auto second = space_of({1, 1.0, inf}, 2, {cocycle_at({{4, 5, 1}}, 1.0)});
  const auto both = space_of({1, 1.0, inf}, 2, {cocycle_at({{0, 1, 1}}, 1.0), cocycle_at({{4, 5, 1}}, 1.0)});
  std::vector<PersistentClassSpace> old_spaces{second, first};
  std::vector<PersistentClassSpace> new_spaces{both, first};
  auto forward = correspondence::class_correspondences(graph, old_spaces, graph, new_spaces, 2);
  // Reversing both lists changes the order in which pairs are met, while the spaces and their ids
  // stay the same. The two results must then be equal entry by entry.
  std::reverse(old_spaces.begin(), old_spaces.end());
  std::reverse(new_spaces.begin(), new_spaces.end());
  auto backward = correspondence::class_correspondences(graph, old_spaces, graph, new_spaces, 2);
  ASSERT_TRUE(forward && backward);
  EXPECT_EQ(*forward, *backward);
  // Two old and two new spaces make four pairs. The pair of `second` with `first` lies on
  // different squares and relates nothing, which leaves three.
  ASSERT_EQ(forward->size(), 3u);
  for (std::size_t k = 1; k < forward->size(); ++k) {
    const auto& a = (*forward)[k - 1];
    const auto& b = (*forward)[k];
    // The comparison is strict, by the old id and then the new one, so it also rules out listing
    // the same pair twice.
    EXPECT_TRUE(a.old_space < b.old_space || (a.old_space == b.old_space && a.new_space < b.new_space));
  }
  // The class of `second` is the second class of `both`.
  for (const auto& c : *forward) {
    // The ids are computed from bar, field and cocycles, so the test does not know where this pair
    // stands in the list and searches for it.
    if (c.old_space == second.id && c.new_space == both.id) {
      ASSERT_EQ(c.vectors.size(), 1u);
      EXPECT_EQ(c.vectors[0].new_terms, (std::vector<CorrespondenceTerm>{{both.classes[1].id, 1}}));
    }
  }
}

// A combination of several classes: over Z/5 the old class is the first new
// class plus three times the second on the common edges, so every relation
// is k (old) = k (first) + 3k (second).
TEST(Correspondence, CombinationsCarryTheirCoefficients) {
  // Two squares sharing the edge (1, 2): 0-1-2-3 and 1-4-5-2.
  const auto graph = graph_of(6, {{0, 1, 1}, {0, 3, 1}, {2, 3, 1}, {1, 4, 1}, {4, 5, 1},
                                  {2, 5, 1}, {1, 2, 1}});
  const std::uint32_t p = 5;
  // The coefficients 1 and 3 differ on purpose: a result that lost or swapped them would no longer
  // match the relation expected below.
  const auto old_space = space_of({1, 1.0, inf}, p, {cocycle_at({{0, 1, 1}, {1, 4, 3}}, 1.0, p)});
  const auto new_space =
      space_of({1, 1.0, inf}, p, {cocycle_at({{0, 1, 1}}, 1.0, p), cocycle_at({{1, 4, 1}}, 1.0, p)});
  auto related =
      correspondence::class_correspondences(graph, {&old_space, 1}, graph, {&new_space, 1}, p);
  ASSERT_TRUE(related) << outcome(related);
  ASSERT_EQ(related->size(), 1u);
  const auto& c = related->front();
  // The old image has dimension 1 and lies inside the new image of dimension 2. Together they
  // still span 2, so they share 1 + 2 - 2 = 1 dimension, hence a single relation.
  EXPECT_EQ(c.old_image_vectors, 1u);
  EXPECT_EQ(c.new_image_vectors, 2u);
  ASSERT_EQ(c.vectors.size(), 1u);
  ASSERT_EQ(c.vectors[0].old_terms.size(), 1u);
  EXPECT_EQ(c.vectors[0].old_terms[0].class_id, old_space.classes[0].id);
  // A relation stays true when multiplied by any nonzero k, so the factor is read from the answer
  // rather than assumed. With k = 2 the new side must be 2 and 3 * 2 % 5 = 1.
  const std::uint32_t k = c.vectors[0].old_terms[0].coefficient;
  std::vector<CorrespondenceTerm> expected{{new_space.classes[0].id, k},
                                           {new_space.classes[1].id, 3 * k % p}};
  // Which of the two class ids comes first is not known in advance, so the expected terms are put
  // into the same sorted order as the result.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(c.vectors[0].new_terms, expected);
}

// --- every correspondence of random versions, checked densely ---

using zp::Matrix;
using zp::Vector;

// Column k of every row vector stands for edges[k], and position is the inverse lookup. Both use
// pairs with the smaller vertex first, and the rows are meaningful only together with the Dense
// they were built from.
struct Dense {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> position;
  // The coboundaries of the vertices over the common edges.
  Matrix coboundaries;
};

// Only a.n is used, so both graphs must have the same number of vertices. A pair that is no edge
// has distance infinity and drops out at any finite scale.
Dense dense_common(const SparseDistanceMatrix& a, const SparseDistanceMatrix& b, double scale,
                   std::uint64_t p) {
  Dense dense;
  for (std::uint64_t u = 0; u < a.n; ++u) {
    for (std::uint64_t v = u + 1; v < a.n; ++v) {
      if (a.get(u, v) <= scale && b.get(u, v) <= scale) {
        // The index is taken before the edge is appended, so that it equals the column the edge is
        // about to get.
        dense.position[{u, v}] = dense.edges.size();
        dense.edges.push_back({u, v});
      }
    }
  }
  // The coboundary of vertex w is +1 on edges (u, w) and -1, written p - 1, on edges (w, v). Over
  // Z/5 with the edges (0, 1) and (1, 2), vertex 1 gives the row 1, 4. A vertex without common
  // edges gives a zero row, which does not change any rank.
  for (std::uint64_t w = 0; w < a.n; ++w) {
    Vector row(dense.edges.size(), 0);
    for (std::size_t k = 0; k < dense.edges.size(); ++k) {
      if (dense.edges[k].second == w) row[k] = 1;
      if (dense.edges[k].first == w) row[k] = p - 1;
    }
    dense.coboundaries.push_back(row);
  }
  return dense;
}

Vector restricted(const Dense& dense, const Cocycle& c) {
  Vector row(dense.edges.size(), 0);
  for (const auto& term : c.terms) {
    // A term on an edge that is not common is dropped, and a common edge without a term stays 0.
    // The lookup relies on terms being stored with u < v, as the edges are.
    auto found = dense.position.find({term.u, term.v});
    if (found != dense.position.end()) row[found->second] = term.coefficient;
  }
  return row;
}

Vector combination(const Dense& dense, const PersistentClassSpace& space,
                   const std::vector<CorrespondenceTerm>& terms, std::uint64_t p) {
  Vector sum(dense.edges.size(), 0);
  for (const auto& term : terms) {
    auto found = std::find_if(space.classes.begin(), space.classes.end(),
                              [&](const PersistentClass& c) { return c.id == term.class_id; });
    EXPECT_NE(found, space.classes.end());
    // The expectation above records a failure but does not stop the function, so the missing class
    // has to be skipped before `found` is dereferenced.
    if (found == space.classes.end()) continue;
    const Vector row = restricted(dense, found->cocycle);
    // Reducing at each step keeps the entries below p, so the products stay small and cannot
    // overflow.
    for (std::size_t k = 0; k < sum.size(); ++k) sum[k] = (sum[k] + term.coefficient * row[k]) % p;
  }
  return sum;
}

// The rank of the rows modulo the coboundaries.
std::uint64_t rank_modulo(const Matrix& rows, const Matrix& coboundaries, std::uint64_t p) {
  // The rank of rows and coboundaries together, less that of the coboundaries alone, is the
  // dimension the rows span as classes. A row that is itself a coboundary adds nothing.
  return zp::rank(rows, coboundaries, p) - zp::rank(coboundaries, p);
}

// The common scale of two spaces, or NaN when they are not compared.
double expected_scale(const PersistentClassSpace& s, const PersistentClassSpace& t) {
  // The overlap of the two bars runs from the later birth to the earlier death.
  const double lo = std::fmax(s.bar.birth, t.bar.birth);
  const double hi = std::fmin(s.bar.death, t.bar.death);
  // The first class speaks for its whole space, so both spaces must have a class, and the classes
  // of a space are taken to share one scale.
  const double a = s.classes[0].cocycle.scale;
  const double b = t.classes[0].cocycle.scale;
  // An infinite hi means that both bars are essential. Bars [1, inf) at 2 and [1.5, inf) at 3 give
  // max(2, 3, 1.5) = 3, while a finite hi takes the smaller scale, which may fall below lo.
  const double common = std::isinf(hi) ? std::max({a, b, lo}) : std::min(a, b);
  // The death is excluded: two bars [1, 2) at scale 2 give common = 2 = hi, and so no comparison.
  return lo <= common && common < hi ? common : std::numeric_limits<double>::quiet_NaN();
}

std::vector<Triplet> changed(const std::vector<Triplet>& triplets, std::uint64_t n,
                             std::uint64_t seed, int levels) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> level(1, levels);
  std::bernoulli_distribution coin(0.2);
  std::vector<Triplet> result;
  for (const auto& t : triplets) {
    // About one edge in five disappears, and about one in five of those kept gets a newly drawn
    // distance, which may happen to equal the old one.
    if (coin(random)) continue;
    result.push_back({t.i, t.j, coin(random) ? static_cast<double>(level(random)) : t.d});
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      // The search runs over the original edges, not the result, so an edge dropped above is not
      // added back. It relies on i < j in the triplets, as random_triplets makes them.
      const bool present = std::any_of(triplets.begin(), triplets.end(),
                                        [&](const Triplet& t) { return t.i == i && t.j == j; });
      // Two draws must both succeed, so an absent pair becomes an edge with probability 0.2 * 0.2
      // = 0.04 and the new version stays close to the old one.
      if (!present && coin(random) && coin(random)) {
        result.push_back({i, j, static_cast<double>(level(random))});
      }
    }
  }
  return result;
}

class RandomVersions : public testing::TestWithParam<std::uint32_t> {};

TEST_P(RandomVersions, EveryPairMatchesTheDenseAlgebra) {
  const std::uint64_t p = GetParam();
  RipsParameters parameters;
  parameters.modulus = GetParam();
  // These counters keep the test from passing on graphs that relate nothing; they are checked
  // after the last seed.
  std::size_t related_pairs = 0;
  std::size_t multi_term = 0;
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    const std::uint64_t n = 7 + seed % 4;
    const auto old_triplets = random_triplets(seed, n, 4, 0.45);
    // The versions keep the same vertex count, since otherwise nothing would relate. The offset of
    // 1000 gives the changes a different random sequence from the one that made the graph.
    const auto new_triplets = changed(old_triplets, n, seed + 1000, 4);
    const auto old_graph = graph_of(n, old_triplets);
    const auto new_graph = graph_of(n, new_triplets);
    auto old_explained = kyven::classes::persistence::rips_persistence_with_classes_sparse(old_graph, parameters);
    auto new_explained = kyven::classes::persistence::rips_persistence_with_classes_sparse(new_graph, parameters);
    ASSERT_TRUE(old_explained && new_explained);
    const auto& old_spaces = old_explained->spaces;
    const auto& new_spaces = new_explained->spaces;
    auto related = correspondence::class_correspondences(old_graph, old_spaces, new_graph, new_spaces, GetParam());
    ASSERT_TRUE(related) << outcome(related);
    std::size_t found = 0;
    for (const auto& s : old_spaces) {
      for (const auto& t : new_spaces) {
        const double scale = expected_scale(s, t);
        auto listed = std::find_if(related->begin(), related->end(), [&](const ClassCorrespondence& c) {
          return c.old_space == s.id && c.new_space == t.id;
        });
        if (std::isnan(scale)) {
          EXPECT_EQ(listed, related->end()) << "seed " << seed;
          continue;
        }
        // The common edges depend on the scale, and the scale on the pair, so the columns are
        // built anew for each pair.
        const Dense dense = dense_common(old_graph, new_graph, scale, p);
        Matrix old_rows, new_rows;
        for (const auto& c : s.classes) old_rows.push_back(restricted(dense, c.cocycle));
        for (const auto& c : t.classes) new_rows.push_back(restricted(dense, c.cocycle));
        // Without common edges the rows have no columns, and the image is taken as zero directly
        // instead of asking for a rank.
        const std::uint64_t a = dense.edges.empty() ? 0 : rank_modulo(old_rows, dense.coboundaries, p);
        const std::uint64_t b = dense.edges.empty() ? 0 : rank_modulo(new_rows, dense.coboundaries, p);
        Matrix both = old_rows;
        both.insert(both.end(), new_rows.begin(), new_rows.end());
        // The shared dimension follows from dim(A) + dim(B) - dim(A + B), taken modulo the
        // coboundaries: images of dimension 1 and 2 that together span 2 share 1.
        const std::uint64_t shared =
            dense.edges.empty() ? 0 : a + b - rank_modulo(both, dense.coboundaries, p);
        if (shared == 0) {
          EXPECT_EQ(listed, related->end()) << "seed " << seed;
          continue;
        }
        ASSERT_NE(listed, related->end()) << "seed " << seed;
        ++found;
        const ClassCorrespondence& c = *listed;
        EXPECT_EQ(c.scale, scale);
        EXPECT_EQ(c.old_basis_size, s.classes.size());
        EXPECT_EQ(c.new_basis_size, t.classes.size());
        EXPECT_EQ(c.old_image_vectors, a) << "seed " << seed;
        EXPECT_EQ(c.new_image_vectors, b) << "seed " << seed;
        EXPECT_EQ(c.correspondence_vectors, shared) << "seed " << seed;
        ASSERT_EQ(c.vectors.size(), shared);
        Matrix old_sides;
        for (const auto& vector : c.vectors) {
          for (const auto* side : {&vector.old_terms, &vector.new_terms}) {
            ASSERT_FALSE(side->empty());
            EXPECT_TRUE(std::is_sorted(side->begin(), side->end()));
            for (std::size_t k = 0; k < side->size(); ++k) {
              EXPECT_GE((*side)[k].coefficient, 1u);
              EXPECT_LT((*side)[k].coefficient, p);
              if (k > 0) {
                // In a sorted list equal ids would be neighbours, so this shows that no class has
                // its coefficient split over two terms.
                EXPECT_NE((*side)[k - 1].class_id, (*side)[k].class_id);
              }
            }
            multi_term += side->size() > 1 ? 1 : 0;
          }
          // The two sides need not agree edge by edge. They stand for the same class when their
          // difference is a coboundary on the common edges.
          const Vector difference = zp::subtract(combination(dense, s, vector.old_terms, p),
                                                 combination(dense, t, vector.new_terms, p), p);
          EXPECT_TRUE(zp::in_span(dense.coboundaries, difference, p)) << "seed " << seed;
          old_sides.push_back(combination(dense, s, vector.old_terms, p));
        }
        // The relations are independent: their old sides span `shared`
        // dimensions modulo the coboundaries.
        EXPECT_EQ(rank_modulo(old_sides, dense.coboundaries, p), shared) << "seed " << seed;
      }
    }
    // Each expected pair was found once, so equal counts mean that the result holds no further
    // pair and no duplicate.
    EXPECT_EQ(found, related->size()) << "seed " << seed;
    related_pairs += found;
  }
  // The cases exercise what they claim to.
  EXPECT_GT(related_pairs, 20u);
  EXPECT_GT(multi_term, 0u);
}

// Over Z/2 a sign error goes unseen because -1 = 1. Z/3 and Z/5 bring in signs, and Z/5 also
// coefficients other than 1 and -1.
INSTANTIATE_TEST_SUITE_P(Fields, RandomVersions, testing::Values(2u, 3u, 5u),
                         [](const testing::TestParamInfo<std::uint32_t>& info) {
                           return fmt::format("Z{}", info.param);
                         });

}  // namespace
