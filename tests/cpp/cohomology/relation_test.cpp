/*
 * Checks the relation between the cohomology of two graphs, and the continuation of one class
 * along it, in three ways. Random small graphs are compared with dense linear algebra modulo p,
 * hand-made graphs have answers that can be worked out on paper, and faulty arguments must produce
 * an exact error text. A relation pairs an old and a new class when both restrict to the same
 * class on the complex of the common active edges. The data flows from graphs to spaces, from two
 * graphs with their spaces to a relation, and from both spaces, that relation and old coordinates
 * to a continuation, so each stage must be given the results of the one before it.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"

namespace {

using namespace kyven::cohomology_test;
using kyven::cohomology::api::cohomology_continuation;
using kyven::cohomology::api::cohomology_relation;
using kyven::cohomology::api::cohomology_space;
using kyven::cohomology::model::CohomologyContinuation;
using kyven::cohomology::model::CohomologyContinuationKind;
using kyven::cohomology::model::CohomologyRelation;
using kyven::cohomology::model::CohomologyRelationTerm;
namespace dense_zp = kyven::testing_support::dense_zp;
using kyven::testing_support::error_display;

// Coefficients of relation terms over a space's classes.
Vector coordinates_of(const std::vector<CohomologyRelationTerm>& terms, const CohomologySpace& space) {
  // One entry per class, starting at 0, so a class that no term names reads as coefficient 0 and
  // an empty term list gives the zero vector.
  Vector coordinates(space.classes.size(), 0);
  std::size_t last = 0;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    // A linear search by id; k stops at the class count when no class of this space has the term's
    // id.
    std::size_t k = 0;
    while (k < space.classes.size() && space.classes[k].id != terms[t].class_id) ++k;
    EXPECT_LT(k, space.classes.size()) << "a term names a class of another space";
    // EXPECT_LT records the failure but does not stop the function, so this return is what keeps
    // the write to coordinates[k] in range.
    if (k == space.classes.size()) return coordinates;
    // The comparison is strict, so a repeated class fails as well as a swapped pair. The first
    // term is exempt because last starts at 0 and a term for class 0 would otherwise fail.
    EXPECT_TRUE(t == 0 || k > last) << "terms out of class order";
    // Terms are sparse and reduced: a zero coefficient must be left out, and for modulus 3 the
    // allowed values are 1 and 2.
    EXPECT_TRUE(terms[t].coefficient > 0 && terms[t].coefficient < space.modulus);
    last = k;
    coordinates[k] = terms[t].coefficient;
  }
  return coordinates;
}

// Both versions of a graph, their spaces, the classes restricted to the
// complex of the common active edges, and its coboundaries: the dense
// reference for a relation.
struct Versions {
  // Members are initialised in declaration order, and the initialiser list builds the graphs from
  // n and the spaces from the graphs, d and p. Moving a space above its graph, or n, p or d below
  // their users, would read members that are not yet initialised.
  std::uint64_t n;
  std::uint32_t p;
  std::uint64_t d;
  SparseDistanceMatrix old_graph;
  SparseDistanceMatrix new_graph;
  CohomologySpace old_space;
  CohomologySpace new_space;
  CliqueComplex common;
  // Row k belongs to class k of the space, which is what lets related() use class coordinates
  // directly as row indices.
  Matrix old_restricted;
  Matrix new_restricted;
  Matrix coboundaries;

  Versions(std::uint64_t n_, std::uint32_t p_, std::uint64_t d_, const std::vector<Triplet>& old_triplets,
           const std::vector<Triplet>& new_triplets)
      : n(n_), p(p_), d(d_), old_graph(graph_of(n, old_triplets)), new_graph(graph_of(n, new_triplets)),
        old_space(space_of(old_graph, d, p)), new_space(space_of(new_graph, d, p)) {
    // An edge enters the common complex when it is active at 1.0 in both graphs; its two distances
    // need not agree.
    EdgeSet both;
    const EdgeSet new_edges = active_set(new_graph, 1.0);
    for (const auto& edge : active_set(old_graph, 1.0)) {
      if (new_edges.count(edge)) both.insert(edge);
    }
    common = CliqueComplex::of(n, both, d + 1);
    // Both sets of rows are taken over the same complex, so old and new cochains have matching
    // columns and can be subtracted from each other.
    old_restricted = class_rows(old_space, common);
    new_restricted = class_rows(new_space, common);
    coboundaries = common.coboundary_rows(d, p);
  }

  // Whether the old combination x and the new combination y restrict to one
  // class of the common complex.
  bool related(const Vector& x, const Vector& y) const {
    // Turns class coordinates into a cochain on the common complex. The width is passed
    // separately, so a space without classes, with no rows to measure, still gives a zero cochain
    // of the right length.
    auto combination = [&](const Matrix& rows, const Vector& c) {
      std::vector<std::pair<std::size_t, std::uint64_t>> terms;
      for (std::size_t k = 0; k < c.size(); ++k) terms.push_back({k, c[k]});
      return dense_zp::combine(rows, terms, common.count(d), p);
    };
    // Two cocycles stand for the same class when their difference is a coboundary, so comparing
    // them entry by entry would be too strict. With y = 0 this asks whether x dies on the common
    // complex.
    return dense_zp::in_span(coboundaries,
                             dense_zp::subtract(combination(old_restricted, x), combination(new_restricted, y), p), p);
  }
};

class BruteForceRelations : public testing::TestWithParam<FieldAndDimension> {};

TEST_P(BruteForceRelations, MatchDenseElimination) {
  const std::uint32_t p = GetParam().p;
  const std::uint64_t d = GetParam().dimension;
  // The seed depends on the parameters alone, so a failing trial number can be reproduced; p = 3
  // and d = 1 give seed 94.
  std::mt19937_64 random(p * 31 + d);
  int interesting = 0;
  for (int trial = 0; trial < 120; ++trial) {
    // One to eight vertices, which includes the graph with a single vertex and no edges.
    const std::uint64_t n = 1 + random() % 8;
    const auto old_triplets = random_graph(random, n, d);
    const Versions v(n, p, d, old_triplets, perturbed(random, n, old_triplets, d == 2 ? 0.05 : 0.3));
    // The empty braces pass default limits; the limit cases further down pass tight ones instead.
    auto relation = cohomology_relation(v.old_graph, v.old_space, v.new_graph, v.new_space, {});
    // An assertion rather than an expectation, because the lines below dereference the result.
    ASSERT_TRUE(relation.has_value()) << relation.error().display();
    const std::uint64_t a = v.old_space.classes.size();
    const std::uint64_t b = v.new_space.classes.size();
    EXPECT_EQ(relation->old_rank, a);
    EXPECT_EQ(relation->new_rank, b);
    // The rank is counted modulo the coboundaries, so it is the number of independent old classes
    // that stay nonzero on the common complex, not the rank of the cochains themselves.
    EXPECT_EQ(relation->old_image_rank, rank_modulo(v.old_restricted, v.coboundaries, p));
    EXPECT_EQ(relation->new_image_rank, rank_modulo(v.new_restricted, v.coboundaries, p));
    // Rank and nullity add up to the number of classes: with a = 2 and an image of rank 1, one
    // independent old class dies on the common complex.
    EXPECT_EQ(relation->old_kernel_rank, a - relation->old_image_rank);
    EXPECT_EQ(relation->new_kernel_rank, b - relation->new_image_rank);
    // The relation is the kernel of the map taking (x, y) to the difference of the two
    // restrictions. The image of that map is spanned by the old and new rows together, since a
    // sign does not change a span, so the kernel has dimension a + b minus the rank of the stack.
    // For a = b = 1 this gives 1 + 1 - 1 = 1 if both restrict to the same nonzero class, and 1 + 1
    // - 0 = 2 if both die.
    Matrix images = v.old_restricted;
    images.insert(images.end(), v.new_restricted.begin(), v.new_restricted.end());
    EXPECT_EQ(relation->relation_rank, a + b - rank_modulo(images, v.coboundaries, p)) << "trial " << trial;
    ASSERT_EQ(relation->vectors.size(), relation->relation_rank);

    Matrix pairs;
    for (const auto& vector : relation->vectors) {
      const Vector x = coordinates_of(vector.old_terms, v.old_space);
      const Vector y = coordinates_of(vector.new_terms, v.new_space);
      EXPECT_TRUE(v.related(x, y)) << "trial " << trial;
      // The rank has to be taken over whole pairs of length a + b. Old parts alone may be zero or
      // dependent in a valid basis, as with a vector that has new terms alone.
      Vector pair = x;
      pair.insert(pair.end(), y.begin(), y.end());
      pairs.push_back(pair);
    }
    // Each vector lies in the relation and their number equals its dimension, so independence
    // makes them a basis of the whole relation.
    EXPECT_EQ(dense_zp::rank(pairs, p), relation->relation_rank) << "the vectors are independent";
    // Two different octahedra do not fit on eight vertices, so in dimension 2
    // it is enough that classes occur.
    interesting += d == 2 ? a + b > 0 : a > 0 && b > 0 && !relation->is_isomorphism();
  }
  // Without this floor the test could pass on graphs that have hardly any classes, where zero
  // ranks agree with zero ranks.
  EXPECT_GT(interesting, 5);
}

// The field with five elements adds coefficients other than 1 and -1, which are the only nonzero
// ones modulo 2 and 3, so a mistake in scaling or inverting can show there.
INSTANTIATE_TEST_SUITE_P(
    Random, BruteForceRelations,
    testing::Values(FieldAndDimension{"p2_d0", 2, 0}, FieldAndDimension{"p3_d0", 3, 0},
                    FieldAndDimension{"p2_d1", 2, 1}, FieldAndDimension{"p3_d1", 3, 1},
                    FieldAndDimension{"p5_d1", 5, 1}, FieldAndDimension{"p2_d2", 2, 2},
                    FieldAndDimension{"p3_d2", 3, 2}),
    kyven::testing_support::CaseName());

class ExhaustiveContinuations : public testing::TestWithParam<FieldAndDimension> {};

// For every nonzero old class, the new classes related to it found by trying
// every one of them decide the kind and the size of the ambiguity.
TEST_P(ExhaustiveContinuations, MatchEverySolution) {
  const std::uint32_t p = GetParam().p;
  const std::uint64_t d = GetParam().dimension;
  std::mt19937_64 random(p * 77 + d);
  // Counts how often each outcome was expected, so that the end of the test can tell whether the
  // random graphs reached it.
  std::map<CohomologyContinuationKind, int> kinds;
  int checked = 0;
  // Trials whose spaces are unsuitable do not count towards the 120, so up to 400 graphs are drawn
  // to collect them.
  for (int trial = 0; trial < 400 && checked < 120; ++trial) {
    // Four to eight vertices; a clique complex needs at least a square to have a class in
    // dimension 1, as a triangle is filled.
    const std::uint64_t n = 4 + random() % 5;
    const auto old_triplets = random_triplets(random, n, 0.7, 0.55);
    const Versions v(n, p, d, old_triplets, perturbed(random, n, old_triplets, 0.4));
    const std::uint64_t a = v.old_space.classes.size();
    const std::uint64_t b = v.new_space.classes.size();
    // Without old classes there is no nonzero x to continue. The cap of 3 bounds the enumeration:
    // for p = 3 it is at most 26 nonzero old vectors against 27 new ones.
    if (a == 0 || a > 3 || b > 3) continue;
    ++checked;
    auto relation = cohomology_relation(v.old_graph, v.old_space, v.new_graph, v.new_space, {}).value();

    // Lists all p^length coordinate vectors by extending each prefix in one position at a time.
    // For p = 2 and length 2 the list grows from 00 to 00, 10 and then to 00, 01, 10, 11. Length 0
    // gives a single empty vector, so a new space without classes still offers the zero class as a
    // candidate.
    auto every = [&](std::uint64_t length) {
      std::vector<Vector> all{Vector(length, 0)};
      for (std::uint64_t k = 0; k < length; ++k) {
        std::vector<Vector> grown;
        for (const Vector& prefix : all) {
          for (std::uint64_t c = 0; c < p; ++c) {
            Vector next = prefix;
            next[k] = c;
            grown.push_back(next);
          }
        }
        all = grown;
      }
      return all;
    };
    const auto new_classes = every(b);
    // The new classes related to the old zero class. The zero vector is among them, so this list
    // has at least one entry.
    std::vector<Vector> kernel;
    for (const Vector& y : new_classes) {
      if (v.related(Vector(a, 0), y)) kernel.push_back(y);
    }
    for (const Vector& x : every(a)) {
      // The zero class is skipped because a continuation is defined for nonzero old classes;
      // asking for it with no coordinates is refused.
      if (std::all_of(x.begin(), x.end(), [](auto c) { return c == 0; })) continue;
      std::vector<Vector> partners;
      for (const Vector& y : new_classes) {
        if (v.related(x, y)) partners.push_back(y);
      }
      // The coordinates are built in canonical form, with class indices rising and zeros left out,
      // since an explicit zero coefficient is refused.
      std::vector<CoordinatePair> input;
      for (std::size_t k = 0; k < a; ++k) {
        if (x[k]) input.push_back({k, static_cast<std::uint32_t>(x[k])});
      }
      auto continuation = cohomology_continuation(v.old_space, v.new_space, relation, input);
      ASSERT_TRUE(continuation.has_value()) << continuation.error().display();
      // The result repeats the old class as terms with class ids, which must lead back to the same
      // coordinates.
      EXPECT_EQ(coordinates_of(continuation->old_terms, v.old_space), x);
      const Vector y0 = coordinates_of(continuation->new_terms, v.new_space);
      // all_of is true for an empty range, so with b = 0 the representative counts as zero, as it
      // should.
      const bool zero = std::all_of(y0.begin(), y0.end(), [](auto c) { return c == 0; });
      // Ambiguous is the remaining case of two or more partners, and it applies even when the
      // representative that came back is zero. A single partner splits further by whether it is
      // the zero class.
      CohomologyContinuationKind expected = CohomologyContinuationKind::Ambiguous;
      if (partners.empty()) {
        expected = CohomologyContinuationKind::NoExtension;
      } else if (partners.size() == 1) {
        expected = zero ? CohomologyContinuationKind::NoNonzeroContinuation : CohomologyContinuationKind::Unique;
      }
      ASSERT_EQ(continuation->kind, expected) << "trial " << trial;
      ++kinds[expected];
      if (partners.empty()) {
        // The ambiguity must stay empty here even when the kernel has nonzero vectors: with no
        // partner to start from, adding kernel vectors leads nowhere.
        EXPECT_TRUE(continuation->new_terms.empty());
        EXPECT_TRUE(continuation->ambiguity.empty());
        continue;
      }
      // With several partners this accepts whichever one is returned as the representative.
      EXPECT_TRUE(std::find(partners.begin(), partners.end(), y0) != partners.end());
      // |partners| = p^(ambiguity dimension), and each ambiguity vector is
      // related to the zero class, led by coefficient 1.
      std::uint64_t size = 1;
      // With no ambiguity vectors the loop leaves size at 1, matching a single partner; two
      // vectors over p = 3 give 9.
      for (std::size_t k = 0; k < continuation->ambiguity.size(); ++k) size *= p;
      EXPECT_EQ(size, partners.size());
      // If y is one partner of x, the others are y plus a kernel element, so any x with a partner
      // has exactly as many partners as the kernel has elements.
      EXPECT_EQ(partners.size(), kernel.size());
      Matrix ambiguity;
      for (const auto& terms : continuation->ambiguity) {
        // An empty term list would be the zero vector, which cannot belong to a basis, and front()
        // on it would be undefined.
        ASSERT_FALSE(terms.empty());
        EXPECT_EQ(terms.front().coefficient, 1u);
        ambiguity.push_back(coordinates_of(terms, v.new_space));
        EXPECT_TRUE(std::find(kernel.begin(), kernel.end(), ambiguity.back()) != kernel.end());
      }
      // The reduced row echelon form of a span is unique, so this fixes the exact vectors and
      // their order, not just the space they span.
      EXPECT_EQ(dense_zp::rref(ambiguity, p), ambiguity) << "the ambiguity is a reduced basis";
    }
  }
  EXPECT_GT(checked, 30);
  // In dimension 0 every class survives on the common vertices.
  if (d == 0) return;
  // Reading a kind that never occurred inserts a count of 0 into the map, which then fails the
  // check.
  for (auto kind : {CohomologyContinuationKind::Unique, CohomologyContinuationKind::NoExtension,
                    CohomologyContinuationKind::Ambiguous, CohomologyContinuationKind::NoNonzeroContinuation}) {
    EXPECT_GT(kinds[kind], 0) << "never met " << kyven::cohomology::model::debug_name(kind);
  }
}

INSTANTIATE_TEST_SUITE_P(Exhaustive, ExhaustiveContinuations,
                         testing::Values(FieldAndDimension{"p2_d1", 2, 1}, FieldAndDimension{"p3_d1", 3, 1},
                                         FieldAndDimension{"p2_d0", 2, 0}),
                         kyven::testing_support::CaseName());

TEST(RelationTest, SameGraphIsAnIsomorphism) {
  // Two separate squares, so H1 has rank 2. The common complex is the graph itself and no class
  // dies on it.
  const auto graph = unit_graph(8, {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6}, {6, 7}, {4, 7}});
  const auto space = space_of(graph, 1, 3);
  auto relation = cohomology_relation(graph, space, graph, space, {}).value();
  EXPECT_TRUE(relation.is_isomorphism());
  EXPECT_EQ(relation.old_kernel_rank + relation.new_kernel_rank, 0u);
  // The relation rank is 2 + 2 - 2 = 2, and the reduced basis of this diagonal relation pairs
  // class j with class j, each with coefficient 1.
  ASSERT_EQ(relation.vectors.size(), 2u);
  for (std::size_t j = 0; j < 2; ++j) {
    const std::vector<CohomologyRelationTerm> terms{{space.classes[j].id, 1}};
    EXPECT_EQ(relation.vectors[j].old_terms, terms);
    EXPECT_EQ(relation.vectors[j].new_terms, terms);
  }

  // Every class continues to itself.
  auto continuation = cohomology_continuation(space, space, relation, std::vector<CoordinatePair>{{0, 2}, {1, 1}}).value();
  // The input is twice class 0 plus class 1 modulo 3. No nonzero new class is related to zero, so
  // there is one partner, with the coefficients unchanged.
  EXPECT_EQ(continuation.kind, CohomologyContinuationKind::Unique);
  EXPECT_EQ(continuation.new_terms, continuation.old_terms);
  EXPECT_EQ(continuation.new_terms,
            (std::vector<CohomologyRelationTerm>{{space.classes[0].id, 2}, {space.classes[1].id, 1}}));
}

TEST(RelationTest, NoCommonEdges) {
  // Two squares on disjoint edge sets of the same eight vertices.
  const auto old_graph = unit_graph(8, {{0, 1}, {1, 2}, {2, 3}, {0, 3}});
  // The extra edge 0-2 is a diagonal of the old square, but the old graph lacks it. It closes no
  // cycle in the new graph, so it adds neither a common edge nor a class.
  const auto new_graph = unit_graph(8, {{4, 5}, {5, 6}, {6, 7}, {4, 7}, {0, 2}});
  const auto old_space = space_of(old_graph, 1, 2);
  const auto new_space = space_of(new_graph, 1, 2);
  auto relation = cohomology_relation(old_graph, old_space, new_graph, new_space, {}).value();
  // Without common edges there are no 1-simplices left to carry a cochain, so both classes
  // restrict to zero and the relation is everything: 1 + 1 - 0 = 2.
  EXPECT_EQ(relation.old_image_rank + relation.new_image_rank, 0u);
  EXPECT_EQ(relation.relation_rank, 2u);
  ASSERT_EQ(relation.vectors.size(), 2u);
  // The reduced basis comes with the old coordinates leading: first the old class paired with
  // zero, then zero paired with the new class.
  EXPECT_EQ(relation.vectors[0].old_terms, (std::vector<CohomologyRelationTerm>{{old_space.classes[0].id, 1}}));
  EXPECT_TRUE(relation.vectors[0].new_terms.empty());
  EXPECT_TRUE(relation.vectors[1].old_terms.empty());
  EXPECT_EQ(relation.vectors[1].new_terms, (std::vector<CohomologyRelationTerm>{{new_space.classes[0].id, 1}}));
  EXPECT_FALSE(relation.is_isomorphism());

  auto continuation = cohomology_continuation(old_space, new_space, relation, std::vector<CoordinatePair>{{0, 1}}).value();
  // Over the field with two elements the old class is related to both 0 and the new class. The
  // representative is zero, and the single ambiguity vector accounts for the other partner.
  EXPECT_EQ(continuation.kind, CohomologyContinuationKind::Ambiguous);
  EXPECT_TRUE(continuation.new_terms.empty());
  EXPECT_EQ(continuation.ambiguity,
            (std::vector<std::vector<CohomologyRelationTerm>>{{{new_space.classes[0].id, 1}}}));
}

TEST(RelationTest, ClassesVanishingOnTheCommonComplex) {
  // Old: a filled triangle, no class; new: two squares whose edges the old
  // graph lacks (at most one edge of each is common).
  const auto old_graph = unit_graph(8, {{0, 1}, {1, 2}, {0, 2}});
  const auto new_graph = unit_graph(8, {{0, 1}, {1, 3}, {3, 4}, {0, 4}, {2, 5}, {5, 6}, {6, 7}, {2, 7}});
  const auto old_space = space_of(old_graph, 1, 3);
  const auto new_space = space_of(new_graph, 1, 3);
  ASSERT_EQ(new_space.classes.size(), 2u);
  auto relation = cohomology_relation(old_graph, old_space, new_graph, new_space, {}).value();
  // The shared edge 0-1 has no cycle, so both new classes vanish on it: 0 + 2 - 0 = 2. The old
  // space has no class that a term could name.
  EXPECT_EQ(relation.relation_rank, 2u);
  for (const auto& vector : relation.vectors) EXPECT_TRUE(vector.old_terms.empty());
  EXPECT_FALSE(relation.is_isomorphism());
}

// A square, and the same square with the edge 2-3 just above the scale.
struct RelationInputs {
  SparseDistanceMatrix old_graph = graph_of(4, {{0, 1, 0.5}, {1, 2, 0.5}, {2, 3, 0.5}, {0, 3, 0.5}});
  // The excess of 1e-12 is far below the other distances but is still representable next to 1.0,
  // so a comparison with a looser tolerance would take the edge as active and change the results.
  SparseDistanceMatrix new_graph = graph_of(4, {{0, 1, 0.5}, {1, 2, 0.5}, {2, 3, 1.0 + 1e-12}, {0, 3, 0.5}});
  // The spaces are built from the graphs above them, so the graphs must stay declared first.
  CohomologySpace old_space = space_of(old_graph, 1, 3);
  CohomologySpace new_space = space_of(new_graph, 1, 3);
};

// The edge 2-3 just above the scale in the new graph is not common: the old
// square's class dies on the common path.
TEST(RelationTest, EdgeJustAboveTheScaleIsNotCommon) {
  const RelationInputs in;
  auto relation = cohomology_relation(in.old_graph, in.old_space, in.new_graph, in.new_space, {}).value();
  // The common edges 0-1, 1-2 and 0-3 form a path, where every 1-cocycle is a coboundary. The one
  // old class therefore has image rank 0 and kernel rank 1 - 0 = 1.
  EXPECT_EQ(relation.old_image_rank, 0u);
  EXPECT_EQ(relation.old_kernel_rank, 1u);
}

using RelationRefusal = Refusal<RelationInputs, CohomologyRelation>;

// Each parameter carries a name, a call to make on the inputs and the full message that call must
// produce.
class RelationRefusals : public testing::TestWithParam<RelationRefusal> {};

TEST_P(RelationRefusals, SayWhichCheckFailed) {
  const RelationInputs in;
  // The whole text is compared, so an input rejected by a different check than the intended one
  // fails too.
  EXPECT_EQ(error_display(GetParam().call(in)), GetParam().message);
}

constexpr std::string_view relation_bound = "invalid input: cohomology space is bound to a different active graph";
constexpr std::string_view relation_incompatible =
    "invalid input: cohomology relation requires one vertex set, dimension, scale, and field";

INSTANTIATE_TEST_SUITE_P(
    Checks, RelationRefusals,
    testing::Values(
        RelationRefusal{"OldSpaceOfTheNewGraph",
                        [](const RelationInputs& in) {
                          // Vertex count, dimension, scale and field all agree here. What differs
                          // is the edge 2-3, active in the old graph and not in the new one, so
                          // the case isolates the binding of a space to its graph.
                          return cohomology_relation(in.old_graph, in.new_space, in.new_graph, in.new_space, {});
                        },
                        std::string(relation_bound)},
        RelationRefusal{"NewSpaceOfTheOldGraph",
                        [](const RelationInputs& in) {
                          return cohomology_relation(in.old_graph, in.old_space, in.old_graph, in.new_space, {});
                        },
                        std::string(relation_bound)},
        RelationRefusal{"OtherScale",
                        [](const RelationInputs& in) {
                          // The space is built at scale 2.0 from the very graph it is passed with,
                          // so it is bound correctly and the mismatch lies between the two spaces.
                          return cohomology_relation(in.old_graph, in.old_space, in.new_graph,
                                                     space_of(in.new_graph, 1, 3, 2.0), {});
                        },
                        std::string(relation_incompatible)},
        RelationRefusal{"OtherDimension",
                        [](const RelationInputs& in) {
                          return cohomology_relation(in.old_graph, in.old_space, in.new_graph,
                                                     space_of(in.new_graph, 0, 3), {});
                        },
                        std::string(relation_incompatible)},
        RelationRefusal{"OtherField",
                        [](const RelationInputs& in) {
                          return cohomology_relation(in.old_graph, in.old_space, in.new_graph,
                                                     space_of(in.new_graph, 1, 2), {});
                        },
                        std::string(relation_incompatible)},
        // The common complex obeys the limits passed.
        RelationRefusal{"VertexLimit",
                        [](const RelationInputs& in) {
                          // The graph has four vertices, one more than this limit allows. Graph
                          // and space are the same on both sides, so nothing but the limit can
                          // cause the refusal.
                          CohomologyLimits tight;
                          tight.max_simplices = 3;
                          return cohomology_relation(in.old_graph, in.old_space, in.old_graph, in.old_space, tight);
                        },
                        "invalid input: cohomology vertex simplex count exceeds its limit"},
        RelationRefusal{"IncidenceLimit",
                        [](const RelationInputs& in) {
                          CohomologyLimits tight;
                          // Four is just enough for the vertices, which lets the computation get
                          // as far as the incidences. Four edges with two endpoints each make 8,
                          // one more than the limit of 7.
                          tight.max_simplices = 4;
                          tight.max_incidences = 7;
                          return cohomology_relation(in.old_graph, in.old_space, in.old_graph, in.old_space, tight);
                        },
                        "invalid input: cohomology incidence count exceeds the limit 7"}),
    kyven::testing_support::CaseName());

TEST(ContinuationTest, Outcomes) {
  // Old: the square 0-1-2-3. New: the same square with 1-3 added (filled).
  const auto square = unit_graph(6, {{0, 1}, {1, 2}, {2, 3}, {0, 3}});
  // The diagonal 1-3 splits the square into two triangles, and a clique complex fills both, which
  // kills the class.
  const auto filled = unit_graph(6, {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {1, 3}});
  const auto square_space = space_of(square, 1, 3);
  const auto filled_space = space_of(filled, 1, 3);
  // The common complex is the square itself; the old class has no new
  // partner (the new space has no class).
  auto dies = cohomology_relation(square, square_space, filled, filled_space, {}).value();
  auto none = cohomology_continuation(square_space, filled_space, dies, std::vector<CoordinatePair>{{0, 1}}).value();
  // The old class is still nonzero on the common square, but the new space offers nothing except
  // zero, and zero does not restrict to it.
  EXPECT_EQ(none.kind, CohomologyContinuationKind::NoExtension);
  EXPECT_EQ(kyven::cohomology::model::debug_name(none.kind), "NoExtension");

  // A pendant edge keeps the square: its class continues uniquely.
  const auto wider = unit_graph(6, {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {3, 4}});
  const auto wider_space = space_of(wider, 1, 3);
  auto same = cohomology_relation(square, square_space, wider, wider_space, {}).value();
  auto unique = cohomology_continuation(square_space, wider_space, same, std::vector<CoordinatePair>{{0, 2}}).value();
  EXPECT_EQ(unique.kind, CohomologyContinuationKind::Unique);
  // Of the candidates 0, 1 and 2 times the new class, only the one with coefficient 2 agrees with
  // the old class on the common square.
  EXPECT_EQ(unique.new_terms, (std::vector<CohomologyRelationTerm>{{wider_space.classes[0].id, 2}}));
  EXPECT_EQ(kyven::cohomology::model::debug_name(CohomologyContinuationKind::Unique), "Unique");
  EXPECT_EQ(kyven::cohomology::model::debug_name(CohomologyContinuationKind::Ambiguous), "Ambiguous");

  // The old square loses 2-3 in the new graph, which has no class: the old
  // class continues only to zero.
  const auto path = unit_graph(6, {{0, 1}, {1, 2}, {0, 3}});
  const auto path_space = space_of(path, 1, 3);
  auto to_path = cohomology_relation(square, square_space, path, path_space, {}).value();
  auto zero = cohomology_continuation(square_space, path_space, to_path, std::vector<CoordinatePair>{{0, 1}}).value();
  // The new space has no class here, just as in the first case, yet the outcome differs. The old
  // class already vanishes on the common path, so zero is a genuine partner instead of a mismatch.
  EXPECT_EQ(zero.kind, CohomologyContinuationKind::NoNonzeroContinuation);
  EXPECT_TRUE(zero.new_terms.empty());
  EXPECT_TRUE(zero.ambiguity.empty());
  EXPECT_EQ(kyven::cohomology::model::debug_name(zero.kind), "NoNonzeroContinuation");
}

// A square, a wider graph whose H1 has two classes, their relation, and a
// filled triangle whose space has no class.
struct ContinuationInputs {
  SparseDistanceMatrix square = unit_graph(6, {{0, 1}, {1, 2}, {2, 3}, {0, 3}});
  // Two squares, 0-1-2-3 and 2-3-4-5, that share the edge 2-3. Seven edges on six connected
  // vertices without a triangle leave 7 - 6 + 1 = 2 independent cycles.
  SparseDistanceMatrix wider = unit_graph(6, {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {3, 4}, {4, 5}, {2, 5}});
  CohomologySpace old_space = space_of(square, 1, 3);
  CohomologySpace new_space = space_of(wider, 1, 3);
  // The initialisers run in declaration order, so both graphs and both spaces must come before the
  // relation that uses them.
  CohomologyRelation relation = cohomology_relation(square, old_space, wider, new_space, {}).value();
  SparseDistanceMatrix filled = unit_graph(6, {{0, 1}, {1, 2}, {0, 2}});
  CohomologySpace empty_space = space_of(filled, 1, 3);
  // A valid relation whose old side has rank 0. With it the cases for an empty old space get past
  // the check that the relation fits the spaces and reach the checks on the coordinates.
  CohomologyRelation from_empty = cohomology_relation(filled, empty_space, wider, new_space, {}).value();
};

using ContinuationRefusal = Refusal<ContinuationInputs, CohomologyContinuation>;

class ContinuationRefusals : public testing::TestWithParam<ContinuationRefusal> {};

TEST_P(ContinuationRefusals, SayWhichCheckFailed) {
  const ContinuationInputs in;
  // The cases below rely on these facts: a changed new rank of 1 is wrong because the true one is
  // 2, and one case writes to the first relation vector, which must exist.
  ASSERT_EQ(in.new_space.classes.size(), 2u);
  ASSERT_FALSE(in.relation.vectors.empty());
  EXPECT_EQ(error_display(GetParam().call(in)), GetParam().message);
}

constexpr std::string_view continuation_not_canonical =
    "invalid input: cohomology continuation coordinates are not canonical";
constexpr std::string_view continuation_of_nothing = "invalid input: cohomology continuation needs a nonzero old class";
constexpr std::string_view continuation_elsewhere =
    "invalid input: cohomology continuation relation belongs to different spaces";

// The old class given by coordinates over the old space.
kyven::Result<CohomologyContinuation> continue_coordinates(const ContinuationInputs& in,
                                                           const std::vector<CoordinatePair>& coordinates) {
  // Spaces and relation match one another here, so a refusal through this helper can come from the
  // coordinates alone.
  return cohomology_continuation(in.old_space, in.new_space, in.relation, coordinates);
}

// The old space has one class over the field with three elements, so class index 1 and coefficient
// 3 are each just out of range. The 3 is refused, not reduced to 0, and a repeated class is
// refused, not summed.
INSTANTIATE_TEST_SUITE_P(
    Checks, ContinuationRefusals,
    testing::Values(
        ContinuationRefusal{"ClassBeyondTheSpace",
                            [](const ContinuationInputs& in) { return continue_coordinates(in, {{1, 1}}); },
                            std::string(continuation_not_canonical)},
        ContinuationRefusal{"CoefficientBeyondTheField",
                            [](const ContinuationInputs& in) { return continue_coordinates(in, {{0, 3}}); },
                            std::string(continuation_not_canonical)},
        ContinuationRefusal{"ZeroCoefficient",
                            [](const ContinuationInputs& in) { return continue_coordinates(in, {{0, 0}}); },
                            std::string(continuation_not_canonical)},
        ContinuationRefusal{"RepeatedClass",
                            [](const ContinuationInputs& in) { return continue_coordinates(in, {{0, 1}, {0, 2}}); },
                            std::string(continuation_not_canonical)},
        ContinuationRefusal{"NoCoordinates", [](const ContinuationInputs& in) { return continue_coordinates(in, {}); },
                            std::string(continuation_of_nothing)},
        ContinuationRefusal{"SpacesSwapped",
                            [](const ContinuationInputs& in) {
                              // The coordinate {0, 1} would be valid in either space, so the
                              // refusal has to come from matching the spaces with the relation.
                              return cohomology_continuation(in.new_space, in.old_space, in.relation,
                                                             std::vector<CoordinatePair>{{0, 1}});
                            },
                            std::string(continuation_elsewhere)},
        ContinuationRefusal{"OldSpaceTwice",
                            [](const ContinuationInputs& in) {
                              return cohomology_continuation(in.old_space, in.old_space, in.relation,
                                                             std::vector<CoordinatePair>{{0, 1}});
                            },
                            std::string(continuation_elsewhere)},
        ContinuationRefusal{"RelationOfAnotherNewRank",
                            [](const ContinuationInputs& in) {
                              // The inputs are const, so the case alters a copy. Its space ids
                              // stay right, which shows that the ranks are compared as well.
                              CohomologyRelation wrong_rank = in.relation;
                              wrong_rank.new_rank = 1;
                              return cohomology_continuation(in.old_space, in.new_space, wrong_rank,
                                                             std::vector<CoordinatePair>{{0, 1}});
                            },
                            std::string(continuation_elsewhere)},
        ContinuationRefusal{"RelationTermOfAnotherSpace",
                            [](const ContinuationInputs& in) {
                              CohomologyRelation foreign_term = in.relation;
                              // The added term carries the id of the new space itself, which names
                              // no class of the old space. The relation's own ids and ranks still
                              // fit, so the terms have to be looked at too.
                              foreign_term.vectors[0].old_terms.push_back({in.new_space.id, 1});
                              return cohomology_continuation(in.old_space, in.new_space, foreign_term,
                                                             std::vector<CoordinatePair>{{0, 1}});
                            },
                            std::string(continuation_elsewhere)},
        // An old space without classes takes nothing.
        ContinuationRefusal{"EmptyOldSpaceWithoutCoordinates",
                            [](const ContinuationInputs& in) {
                              return cohomology_continuation(in.empty_space, in.new_space, in.from_empty, {});
                            },
                            std::string(continuation_of_nothing)},
        ContinuationRefusal{"EmptyOldSpaceWithACoordinate",
                            [](const ContinuationInputs& in) {
                              // In a space with no classes even index 0 is out of range, so this
                              // fails as a bad coordinate and not as a missing one.
                              return cohomology_continuation(in.empty_space, in.new_space, in.from_empty,
                                                             std::vector<CoordinatePair>{{0, 1}});
                            },
                            std::string(continuation_not_canonical)}),
    kyven::testing_support::CaseName());

}  // namespace
