/*
 * Checks the map that restricts cohomology classes of a source graph to a target graph whose
 * active edges all belong to the source. The result has one column per source class, giving its
 * image in terms of target classes, and from these come the image rank, the test whether a target
 * class lies in the image, and the rank of the intersection with a given subspace. Random graphs
 * compare all of this with dense elimination modulo the coboundaries, small hand-made graphs fix
 * exact columns, and the refusal tables fix the error texts. Both spaces must be built from the
 * graphs they are passed with, before the restriction is asked for.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "fixtures.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"

namespace {

using namespace kyven::cohomology_test;
using kyven::cohomology::api::cohomology_restriction;
using kyven::cohomology::api::cohomology_space;
using kyven::cohomology::model::CohomologyRestriction;
using kyven::cohomology::model::CohomologySubspace;
using kyven::cohomology::model::CohomologySubspaceGenerator;
namespace dense_zp = kyven::testing_support::dense_zp;
using kyven::testing_support::error_display;

// A subspace of the space by generators as given: coefficient vectors over its
// classes, possibly dependent and not reduced.
CohomologySubspace subspace_of(const CohomologySpace& space, const Matrix& generators) {
  // The identity, modulus and class count are copied from the space, so a subspace made here
  // passes the check against its target until a test alters one of them.
  CohomologySubspace subspace{space.id, space.modulus, space.classes.size(), {}};
  for (const Vector& generator : generators) {
    CohomologySubspaceGenerator terms;
    for (std::size_t k = 0; k < generator.size(); ++k) {
      // Zeros are left out, but other values go in unreduced. A 3 over the field with three
      // elements stays 3, which the tests for malformed coordinates depend on.
      if (generator[k] != 0) terms.terms.emplace_back(space.classes[k].id, static_cast<std::uint32_t>(generator[k]));
    }
    subspace.generators.push_back(terms);
  }
  return subspace;
}

class BruteForceRestrictions : public testing::TestWithParam<FieldAndDimension> {};

TEST_P(BruteForceRestrictions, MatchDenseElimination) {
  const std::uint32_t p = GetParam().p;
  const std::uint64_t d = GetParam().dimension;
  std::mt19937_64 random(p * 1000 + d);
  int nonzero_images = 0;
  for (int trial = 0; trial < 120; ++trial) {
    const std::uint64_t n = 1 + random() % 8;
    auto triplets = random_graph(random, n, d);
    const auto source_graph = graph_of(n, triplets);
    // The target starts from the same triplets as the source, because a target with an active edge
    // that the source lacks would be refused.
    const auto target_graph = graph_of(n, thinned(random, triplets, d == 2 ? 0.05 : 0.25));
    const auto source = space_of(source_graph, d, p);
    const auto target = space_of(target_graph, d, p);
    auto restriction = cohomology_restriction(source_graph, source, target_graph, target);
    ASSERT_TRUE(restriction.has_value()) << restriction.error().display();
    // A source class keeps its column even when it maps to zero, so the count follows the source
    // and not the rank.
    ASSERT_EQ(restriction->columns.size(), source.classes.size());
    EXPECT_EQ(restriction->source_id, source.id);
    EXPECT_EQ(restriction->target_id, target.id);

    // The complex is that of the target. Taking the source rows over it is the restriction itself:
    // a cochain keeps its values on the simplices that are still there.
    const auto complex = CliqueComplex::of(n, active_set(target_graph, 1.0), d + 1);
    const std::size_t cochains = complex.count(d);
    const Matrix coboundaries = complex.coboundary_rows(d, p);
    const Matrix targets = class_rows(target, complex);
    const Matrix restricted = class_rows(source, complex);
    for (std::size_t i = 0; i < restricted.size(); ++i) {
      EXPECT_EQ(restriction->columns[i].source, source.classes[i].id);
      // Turns the column from class ids into row indices for the dense combination, checking on
      // the way that the classes rise strictly and the coefficients lie between 1 and p - 1.
      std::vector<std::pair<std::size_t, std::uint64_t>> image;
      std::size_t last = 0;
      for (const auto& [id, c] : restriction->columns[i].terms) {
        std::size_t k = 0;
        while (k < target.classes.size() && target.classes[k].id != id) ++k;
        ASSERT_LT(k, target.classes.size());
        EXPECT_TRUE(image.empty() || k > last);
        EXPECT_TRUE(c > 0 && c < p);
        last = k;
        image.push_back({k, c});
      }
      const Vector combination = dense_zp::combine(targets, image, cochains, p);
      // The column is right when the restricted class and the combination of target classes differ
      // by a coboundary; the two cochains need not be equal entry by entry.
      EXPECT_TRUE(dense_zp::in_span(coboundaries, dense_zp::subtract(restricted[i], combination, p), p))
          << "trial " << trial << " column " << i;
    }
    const std::uint64_t image_rank = rank_modulo(restricted, coboundaries, p);
    EXPECT_EQ(restriction->image_rank, image_rank);
    nonzero_images += image_rank > 0;

    for (std::size_t k = 0; k < targets.size(); ++k) {
      // A target class lies in the image exactly when adding its row to the restricted ones does
      // not raise the rank modulo the coboundaries.
      Matrix with = restricted;
      with.push_back(targets[k]);
      EXPECT_EQ(restriction->image_contains(target.classes[k].id), rank_modulo(with, coboundaries, p) == image_rank);
    }

    // Generators as a later decoder may hand them over: dependent, repeated,
    // scaled, not reduced.
    Matrix generators;
    // Zero to three random generators, and none when the target has no classes. The empty subspace
    // is thus covered as well.
    for (std::size_t g = random() % 4; g > 0 && !targets.empty(); --g) {
      Vector generator(targets.size(), 0);
      for (auto& c : generator) c = random() % p;
      generators.push_back(generator);
    }
    if (!generators.empty()) {
      // The first generator is repeated and then added once more multiplied by p - 1, which is its
      // negative. Neither raises the rank, so a count of generators would give a wrong answer. For
      // p = 2 the multiple is simply another copy.
      generators.push_back(generators.front());
      Vector scaled = generators.front();
      for (auto& c : scaled) c = c * (p - 1) % p;
      generators.push_back(scaled);
    }
    // Random coefficients can all come out as 0, and subspace_of would turn that into a generator
    // without terms, so such vectors are removed from this comparison.
    std::erase_if(generators, [](const Vector& g) { return std::all_of(g.begin(), g.end(), [](auto c) { return c == 0; }); });
    Matrix spanned;
    for (const Vector& g : generators) {
      std::vector<std::pair<std::size_t, std::uint64_t>> terms;
      for (std::size_t k = 0; k < g.size(); ++k) terms.push_back({k, g[k]});
      // Generators are coordinates over the target classes; combining the class rows puts them
      // into the same cochain space as the restricted source classes.
      spanned.push_back(dense_zp::combine(targets, terms, cochains, p));
    }
    Matrix both = restricted;
    both.insert(both.end(), spanned.begin(), spanned.end());
    // The dimension of an intersection is the sum of the two dimensions minus that of the joint
    // span, all modulo the coboundaries. An image of rank 1 and a subspace of rank 2 with joint
    // rank 2 give 1 + 2 - 2 = 1. The joint rank cannot exceed the sum, so the unsigned subtraction
    // does not wrap.
    const std::uint64_t expected = image_rank + rank_modulo(spanned, coboundaries, p) - rank_modulo(both, coboundaries, p);
    auto rank = restriction->image_intersection_rank(target, subspace_of(target, generators));
    ASSERT_TRUE(rank.has_value()) << rank.error().display();
    EXPECT_EQ(*rank, expected) << "trial " << trial;
    // Intersecting with the whole target space must return the full image, whatever generators
    // full_subspace uses.
    EXPECT_EQ(restriction->image_intersection_rank(target, target.full_subspace()).value(), image_rank);
  }
  EXPECT_GT(nonzero_images, 5) << "too few nonzero maps to mean anything";
}

INSTANTIATE_TEST_SUITE_P(
    Random, BruteForceRestrictions,
    testing::Values(FieldAndDimension{"p2_d0", 2, 0}, FieldAndDimension{"p3_d0", 3, 0},
                    FieldAndDimension{"p2_d1", 2, 1}, FieldAndDimension{"p3_d1", 3, 1},
                    FieldAndDimension{"p5_d1", 5, 1}, FieldAndDimension{"p2_d2", 2, 2},
                    FieldAndDimension{"p3_d2", 3, 2}),
    kyven::testing_support::CaseName());

// Square A (0-3) and square B (4-7); the source fills B with the diagonal
// 4-6, the target leaves it open. Source H1 = {A}, target H1 = {A, B}.
struct TwoSquares {
  SparseDistanceMatrix source_graph;
  SparseDistanceMatrix target_graph;
  CohomologySpace source;
  CohomologySpace target;
  CohomologyRestriction restriction;

  explicit TwoSquares(std::uint32_t p) {
    std::vector<Triplet> edges{{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0},
                               {4, 5, 1.0}, {5, 6, 1.0}, {6, 7, 1.0}, {4, 7, 1.0}};
    // The target is built before the diagonal is added, so it has the edges of the source except
    // 4-6 and is a subcomplex of it. The square edges sit exactly at the scale of 1.0 and still
    // count as active.
    target_graph = graph_of(8, edges);
    edges.push_back({4, 6, 0.5});
    source_graph = graph_of(8, edges);
    source = space_of(source_graph, 1, p);
    target = space_of(target_graph, 1, p);
    // Depends on all four members above, which the body has to fill in this order.
    restriction = cohomology_restriction(source_graph, source, target_graph, target).value();
  }
};

TEST(RestrictionTest, TwoSquares) {
  TwoSquares squares(3);
  ASSERT_EQ(squares.source.classes.size(), 1u);
  ASSERT_EQ(squares.target.classes.size(), 2u);
  EXPECT_EQ(squares.restriction.image_rank, 1u);
  // Square A is untouched by the diagonal, so its class restricts to the target's first class with
  // coefficient 1, and the image is the line spanned by (1, 0).
  EXPECT_EQ(squares.restriction.columns[0].terms,
            (std::vector<std::pair<kyven::bytes::Digest, std::uint32_t>>{{squares.target.classes[0].id, 1}}));
  EXPECT_TRUE(squares.restriction.image_contains(squares.target.classes[0].id));
  EXPECT_FALSE(squares.restriction.image_contains(squares.target.classes[1].id));
  EXPECT_FALSE(squares.restriction.image_contains(squares.source.classes[0].id)) << "a class of another space";
}

// The rank of a subspace is that of its generators, not their number: a
// subspace that arrives with dependent, unreduced generators still gives
// the true intersection.
TEST(RestrictionTest, IntersectionWithUnreducedGenerators) {
  TwoSquares squares(3);
  const auto& target = squares.target;
  // The image is spanned by (1, 0). Both generators are multiples of it, so the subspace has rank
  // 1 and the intersection is 1, not 2.
  EXPECT_EQ(squares.restriction.image_intersection_rank(target, subspace_of(target, {{1, 0}, {2, 0}})).value(), 1u);
  // Modulo 3, (2, 1) is twice (1, 2), so these three generators have rank 2 and fill the target: 1
  // + 2 - 2 = 1.
  EXPECT_EQ(squares.restriction.image_intersection_rank(target, subspace_of(target, {{2, 1}, {1, 2}, {0, 1}})).value(), 1u);
  // Both generators lie on the line of square B, which meets the image in zero alone: 1 + 1 - 2 =
  // 0.
  EXPECT_EQ(squares.restriction.image_intersection_rank(target, subspace_of(target, {{0, 1}, {0, 2}})).value(), 0u);
  EXPECT_EQ(squares.restriction.image_intersection_rank(target, subspace_of(target, {})).value(), 0u);
  EXPECT_EQ(squares.restriction.image_intersection_rank(target, target.full_subspace()).value(), 1u);

  // Coefficients 3 and 4 are outside 1 to 2 for this field. They are refused and not reduced,
  // although 4 would stand for the nonzero residue 1.
  for (const Matrix& malformed : std::vector<Matrix>{{{3, 0}}, {{1, 4}}}) {
    auto rank = squares.restriction.image_intersection_rank(target, subspace_of(target, malformed));
    ASSERT_FALSE(rank.has_value());
    EXPECT_EQ(rank.error().display(), "invalid input: cohomology subspace coordinates are not canonical");
  }
  // Both coefficients are nonzero so that there are two terms to swap. The classes then come in
  // falling order while the span stays the same, and the order alone causes the refusal.
  CohomologySubspace reversed = subspace_of(target, {{1, 1}});
  std::swap(reversed.generators[0].terms[0], reversed.generators[0].terms[1]);
  EXPECT_EQ(error_display(squares.restriction.image_intersection_rank(target, reversed)),
            "invalid input: cohomology subspace coordinates are not canonical");
  CohomologySubspace unknown = subspace_of(target, {{1, 0}});
  // The id of a space takes the place of a class id, so the term keeps a valid coefficient but
  // matches no class of the target.
  unknown.generators[0].terms[0].first = squares.source.id;
  EXPECT_EQ(error_display(squares.restriction.image_intersection_rank(target, unknown)),
            "invalid input: cohomology subspace names an unknown class");
}

TEST(RestrictionTest, SubspaceOfAnotherTarget) {
  TwoSquares squares(3);
  const std::string message = "invalid input: cohomology subspace belongs to a different restriction target";
  EXPECT_EQ(error_display(squares.restriction.image_intersection_rank(squares.target, squares.source.full_subspace())),
            message);
  // Space and subspace agree with each other here, but neither is the target of this restriction,
  // so comparing them with one another would not be enough.
  EXPECT_EQ(error_display(squares.restriction.image_intersection_rank(squares.source, squares.source.full_subspace())),
            message);
  CohomologySubspace wrong_dimension = squares.target.full_subspace();
  // The target has two classes. The space id and modulus remain right in this copy, so each field
  // is shown to be compared on its own.
  wrong_dimension.ambient_dimension = 1;
  EXPECT_EQ(error_display(squares.restriction.image_intersection_rank(squares.target, wrong_dimension)), message);
  CohomologySubspace wrong_modulus = squares.target.full_subspace();
  wrong_modulus.modulus = 5;
  EXPECT_EQ(error_display(squares.restriction.image_intersection_rank(squares.target, wrong_modulus)), message);
}

TEST(RestrictionTest, SameGraphIsTheIdentity) {
  // A graph is a subcomplex of itself, so using it on both sides is allowed. Two separate squares
  // give two classes, each mapping to itself with coefficient 1.
  const auto graph = unit_graph(8, {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6}, {6, 7}, {4, 7}});
  const auto space = space_of(graph, 1, 5);
  auto restriction = cohomology_restriction(graph, space, graph, space).value();
  ASSERT_EQ(restriction.columns.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(restriction.columns[i].terms,
              (std::vector<std::pair<kyven::bytes::Digest, std::uint32_t>>{{space.classes[i].id, 1}}));
  }
  EXPECT_EQ(restriction.image_rank, 2u);
}

TEST(RestrictionTest, EmptySpaces) {
  // Source: a filled triangle (no class); target: the triangle opened.
  const auto filled = unit_graph(3, {{0, 1}, {1, 2}, {0, 2}});
  const auto line = unit_graph(3, {{0, 1}, {1, 2}});
  const auto four_cycle = unit_graph(4, {{0, 1}, {1, 2}, {2, 3}, {0, 3}});
  const auto path = unit_graph(4, {{0, 1}, {1, 2}, {2, 3}});
  const auto source = space_of(filled, 1, 2);
  const auto target = space_of(line, 1, 2);
  // With no source class there are no columns, and every question about the image has to cope with
  // an empty map. The id asked for below is that of a space, not of a class, so it is not
  // contained either.
  auto none = cohomology_restriction(filled, source, line, target).value();
  EXPECT_TRUE(none.columns.empty());
  EXPECT_EQ(none.image_rank, 0u);
  EXPECT_FALSE(none.image_contains(source.id));
  EXPECT_EQ(none.image_intersection_rank(target, target.full_subspace()).value(), 0u);

  const auto cycle_space = space_of(four_cycle, 1, 2);
  auto to_nothing = cohomology_restriction(four_cycle, cycle_space, path, space_of(path, 1, 2)).value();
  // Dropping the edge 0-3 leaves a path without classes. The source class still has its column,
  // and an empty term list is how a zero image is written.
  ASSERT_EQ(to_nothing.columns.size(), 1u);
  EXPECT_TRUE(to_nothing.columns[0].terms.empty());
  EXPECT_EQ(to_nothing.image_rank, 0u);
}

TEST(RestrictionTest, ClassRestrictingToACoboundary) {
  // The source square 0-1-2-3 lives on in the target only through the path
  // 0-1-2-3 plus a separate square 4-7.
  const auto source_graph = unit_graph(8, {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6}, {6, 7}, {4, 7}});
  const auto target_graph = unit_graph(8, {{0, 1}, {1, 2}, {2, 3}, {4, 5}, {5, 6}, {6, 7}, {4, 7}});
  const auto source = space_of(source_graph, 1, 3);
  const auto target = space_of(target_graph, 1, 3);
  auto restriction = cohomology_restriction(source_graph, source, target_graph, target).value();
  ASSERT_EQ(restriction.columns.size(), 2u);
  // Without the edge 0-3 the first square is a path, where its cocycle is a coboundary, so the
  // column is empty. The second square is unchanged and accounts for the image rank of 1.
  EXPECT_TRUE(restriction.columns[0].terms.empty());
  EXPECT_EQ(restriction.columns[1].terms.size(), 1u);
  EXPECT_EQ(restriction.image_rank, 1u);
}

// A square at 0.5; a target with one edge above the scale, a graph with one
// more edge at the scale, and the square on five vertices.
struct RestrictionInputs {
  SparseDistanceMatrix source_graph = graph_of(4, {{0, 1, 0.5}, {1, 2, 0.5}, {2, 3, 0.5}, {0, 3, 0.5}});
  CohomologySpace source = space_of(source_graph, 1, 3);
  // The common edges have other distances than in the source, which does not matter: an edge has
  // to be active in both, not equally long. The edge 0-2 at 3.0 is stored but inactive at 1.0.
  SparseDistanceMatrix target_graph =
      graph_of(4, {{0, 1, 0.25}, {1, 2, 1.0}, {2, 3, 0.5}, {0, 3, 0.5}, {0, 2, 3.0}});
  CohomologySpace target = space_of(target_graph, 1, 3);
  // The diagonal 0-2 lies exactly at 1.0 and therefore is active, unlike the one stored at 3.0 in
  // the target above.
  SparseDistanceMatrix larger = graph_of(4, {{0, 1, 0.5}, {1, 2, 0.5}, {2, 3, 0.5}, {0, 3, 0.5}, {0, 2, 1.0}});
  // The same active edges as the source with one isolated vertex more, so the vertex count is all
  // that tells the two graphs apart.
  SparseDistanceMatrix five = graph_of(5, {{0, 1, 0.5}, {1, 2, 0.5}, {2, 3, 0.5}, {0, 3, 0.5}});
};

// An edge stored above the scale in the target is no part of it.
TEST(RestrictionTest, EdgeAboveTheScaleIsNoPartOfTheTarget) {
  const RestrictionInputs in;
  // If stored edges counted whatever their distance, 0-2 would be missing from the source and the
  // call would be refused as not a subcomplex.
  EXPECT_TRUE(cohomology_restriction(in.source_graph, in.source, in.target_graph, in.target).has_value());
}

using RestrictionRefusal = Refusal<RestrictionInputs, CohomologyRestriction>;

class RestrictionRefusals : public testing::TestWithParam<RestrictionRefusal> {};

TEST_P(RestrictionRefusals, SayWhichCheckFailed) {
  // Each case gets newly built inputs, and its call receives them as const, so the order of the
  // cases does not matter.
  const RestrictionInputs in;
  EXPECT_EQ(error_display(GetParam().call(in)), GetParam().message);
}

constexpr std::string_view restriction_not_a_subcomplex =
    "invalid input: cohomology restriction target is not an active subcomplex";
constexpr std::string_view restriction_bound = "invalid input: cohomology space is bound to a different active graph";
constexpr std::string_view restriction_incompatible =
    "invalid input: cohomology restriction requires one vertex set, dimension, scale, and field";

INSTANTIATE_TEST_SUITE_P(
    Checks, RestrictionRefusals,
    testing::Values(
        RestrictionRefusal{"LargerTarget",
                           [](const RestrictionInputs& in) {
                             // The space is built from the larger graph itself, so it is bound
                             // correctly and the call gets as far as comparing the edges.
                             return cohomology_restriction(in.source_graph, in.source, in.larger,
                                                           space_of(in.larger, 1, 3));
                           },
                           std::string(restriction_not_a_subcomplex)},
        // Even in a dimension the extra edge cannot change.
        RestrictionRefusal{"LargerTargetInDimensionTwo",
                           [](const RestrictionInputs& in) {
                             // The diagonal makes two triangles with one shared edge, so H2 is
                             // zero with or without it. The refusal rests on the active edges and
                             // not on whether the classes would change.
                             return cohomology_restriction(in.source_graph, space_of(in.source_graph, 2, 3),
                                                           in.larger, space_of(in.larger, 2, 3));
                           },
                           std::string(restriction_not_a_subcomplex)},
        RestrictionRefusal{"SourceSpaceOfAnotherGraph",
                           [](const RestrictionInputs& in) {
                             return cohomology_restriction(in.larger, in.source, in.target_graph, in.target);
                           },
                           std::string(restriction_bound)},
        RestrictionRefusal{"TargetSpaceOfAnotherGraph",
                           [](const RestrictionInputs& in) {
                             return cohomology_restriction(in.source_graph, in.source, in.larger, in.target);
                           },
                           std::string(restriction_bound)},
        RestrictionRefusal{"SourceGraphWithAnotherVertexCount",
                           [](const RestrictionInputs& in) {
                             // The active edges are identical in both graphs, so the refusal shows
                             // that a space is bound to the number of vertices as well as to the
                             // edges.
                             return cohomology_restriction(in.five, in.source, in.target_graph, in.target);
                           },
                           std::string(restriction_bound)},
        // Binding is checked before compatibility.
        RestrictionRefusal{"BindingBeforeCompatibility",
                           [](const RestrictionInputs& in) {
                             // Two things are wrong at once: the space belongs to another graph
                             // than the one passed with it, and its scale is 2.0 instead of 1.0.
                             // The text names the first.
                             return cohomology_restriction(in.source_graph, in.source, in.larger,
                                                           space_of(in.target_graph, 1, 3, 2.0));
                           },
                           std::string(restriction_bound)},
        RestrictionRefusal{"OtherScale",
                           [](const RestrictionInputs& in) {
                             // At 2.0 the target graph has the same active edges as at 1.0, since
                             // 0-2 lies at 3.0. The scale value itself is compared, not merely the
                             // complex it leads to.
                             return cohomology_restriction(in.source_graph, in.source, in.target_graph,
                                                           space_of(in.target_graph, 1, 3, 2.0));
                           },
                           std::string(restriction_incompatible)},
        RestrictionRefusal{"OtherDimension",
                           [](const RestrictionInputs& in) {
                             return cohomology_restriction(in.source_graph, in.source, in.target_graph,
                                                           space_of(in.target_graph, 0, 3));
                           },
                           std::string(restriction_incompatible)},
        RestrictionRefusal{"OtherField",
                           [](const RestrictionInputs& in) {
                             return cohomology_restriction(in.source_graph, in.source, in.target_graph,
                                                           space_of(in.target_graph, 1, 5));
                           },
                           std::string(restriction_incompatible)},
        RestrictionRefusal{"ZeroAgainstMinusZeroScale",
                           [](const RestrictionInputs& in) {
                             // The two zeros compare equal as floating point numbers and no edge
                             // is active at either, yet the spaces are refused as having different
                             // scales. An ordinary == on the scale would let this pair through.
                             return cohomology_restriction(in.source_graph, space_of(in.source_graph, 1, 3, 0.0),
                                                           in.source_graph, space_of(in.source_graph, 1, 3, -0.0));
                           },
                           std::string(restriction_incompatible)},
        RestrictionRefusal{"OtherVertexCount",
                           [](const RestrictionInputs& in) {
                             // Each space belongs to the graph it is passed with, so binding holds
                             // on both sides. What remains is five vertices against four, reported
                             // as incompatible and not as a wrong binding.
                             return cohomology_restriction(in.five, space_of(in.five, 1, 3), in.target_graph,
                                                           in.target);
                           },
                           std::string(restriction_incompatible)}),
    kyven::testing_support::CaseName());

}  // namespace
