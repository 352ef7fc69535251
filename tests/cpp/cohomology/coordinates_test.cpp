/*
 * Checks the conversions between cochains, class coordinates and subspaces of a cohomology space.
 * Small graphs with known classes become spaces; cocycles are then reduced to coordinates,
 * coordinates expanded to cocycles, and coordinate rows turned into subspaces and read back. Exact
 * error texts separate malformed input from input that is well formed but does not fit the space.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "support/case_name.hpp"

namespace {

using namespace kyven::cohomology_test;
using kyven::cohomology::api::cohomology_space;
using kyven::cohomology::model::CohomologySubspace;

// The square 0-1, 1-2, 2-3, 0-3 over Z/5 (diagonals inactive): its only class
// is ([2, 3], 1).
CohomologySpace square_space(std::uint32_t p = 5) {
  // The diagonals have distance 2.0, above the scale 1.0, so no triangle forms and the loop stays
  // open.
  auto space = cohomology_space(
      graph_of(4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}, {0, 2, 2.0}, {1, 3, 2.0}}), 1, 1.0, p, {});
  EXPECT_TRUE(space.has_value());
  return *space;
}

// Two squares glued at no vertex: two classes, and a filled triangle beside
// them, so that some cochains are not cocycles.
CohomologySpace two_squares_space(std::uint32_t p) {
  // Vertices 0 to 3 and 4 to 7 form the squares, 8 to 10 the triangle. The triangle is a clique
  // and so is filled: it adds no class.
  auto space = cohomology_space(unit_graph(11, {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6}, {6, 7}, {4, 7},
                                                {8, 9}, {9, 10}, {8, 10}}),
                                1, 1.0, p, {});
  EXPECT_TRUE(space.has_value());
  return *space;
}

struct CocycleCase {
  std::string name;
  std::vector<CochainTerm> terms;
  std::vector<CoordinatePair> coordinates;  // when accepted
  const char* display;                      // nullptr when accepted
};

class SquareCocycles : public testing::TestWithParam<CocycleCase> {};

TEST_P(SquareCocycles, Coordinates) {
  auto found = square_space().coordinates_of_cocycle(GetParam().terms);
  if (GetParam().display == nullptr) {
    ASSERT_TRUE(found.has_value()) << found.error().display();
    EXPECT_EQ(*found, GetParam().coordinates);
  } else {
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().display(), GetParam().display);
  }
}

// The coboundary of vertex 0 is -1, or 4 modulo 5, on both (0, 1) and (0, 3), so it has no
// coordinates. It also makes (0, 3) equivalent to minus (0, 1), which is why 3 on (0, 3) gives -3,
// or 2. MalformedBeforeInactive puts an inactive edge ahead of an out-of-order one and expects the
// order error, so the form of the whole list is checked before simplices are looked up. Reversed
// vertices pass the form check and fail at the lookup.
INSTANTIATE_TEST_SUITE_P(
    Z5, SquareCocycles,
    testing::Values(
        CocycleCase{"Empty", {}, {}, nullptr},
        CocycleCase{"TheClass", {{{2, 3}, 1}}, {{0, 1}}, nullptr},
        CocycleCase{"FirstEdge", {{{0, 1}, 1}}, {{0, 1}}, nullptr},
        CocycleCase{"ScaledEdge", {{{0, 3}, 3}}, {{0, 2}}, nullptr},
        CocycleCase{"CoboundaryOfVertexZero", {{{0, 1}, 4}, {{0, 3}, 4}}, {}, nullptr},
        CocycleCase{"OutOfOrder", {{{0, 3}, 4}, {{0, 1}, 4}}, {},
                    "invalid input: cohomology cocycle terms are not canonical"},
        CocycleCase{"Repeated", {{{0, 1}, 4}, {{0, 1}, 4}}, {},
                    "invalid input: cohomology cocycle terms are not canonical"},
        CocycleCase{"TriangleInDimensionOne", {{{0, 1, 2}, 1}}, {},
                    "invalid input: cohomology cocycle terms are not canonical"},
        CocycleCase{"CoefficientP", {{{0, 1}, 5}}, {},
                    "invalid input: cohomology cocycle terms are not canonical"},
        CocycleCase{"CoefficientZero", {{{0, 1}, 0}}, {},
                    "invalid input: cohomology cocycle terms are not canonical"},
        CocycleCase{"MalformedBeforeInactive", {{{1, 3}, 1}, {{0, 1}, 1}}, {},
                    "invalid input: cohomology cocycle terms are not canonical"},
        CocycleCase{"ReversedVertices", {{{1, 0}, 1}}, {},
                    "invalid input: cohomology cocycle uses an inactive simplex"},
        CocycleCase{"InactiveDiagonal", {{{1, 3}, 1}}, {},
                    "invalid input: cohomology cocycle uses an inactive simplex"}),
    kyven::testing_support::CaseName());

TEST(CoordinatesTest, NotACocycle) {
  // The coboundary of this edge is 1 on triangle {8, 9, 10}, since the other two edges have
  // coefficient 0.
  auto found = two_squares_space(3).coordinates_of_cocycle(std::vector<CochainTerm>{{{8, 9}, 1}});
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().display(), "invalid input: restricted cocycle is outside the target cohomology basis");
}

TEST(CoordinatesTest, NoSimplicesFailOnTheFirstTerm) {
  // A space without edges can still be built; the refusal comes only when a term is looked up.
  auto space = cohomology_space(unit_graph(3, {}), 1, 1.0, 3, {});
  ASSERT_TRUE(space.has_value());
  auto found = space->coordinates_of_cocycle(std::vector<CochainTerm>{{{0, 1}, 1}});
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().display(), "invalid input: cohomology cocycle uses an inactive simplex");
}

TEST(CoordinatesTest, ClassesAndUnitVectorsCorrespond) {
  const auto space = two_squares_space(3);
  ASSERT_EQ(space.classes.size(), 2u);
  for (std::uint64_t k = 0; k < 2; ++k) {
    EXPECT_EQ(space.coordinates_of_cocycle(space.classes[k].terms).value(), (std::vector<CoordinatePair>{{k, 1}}));
    // Expanding a unit vector must return the stored representative term by term, not just an
    // equivalent cocycle.
    EXPECT_EQ(space.cocycle_from_coordinates(std::vector<CoordinatePair>{{k, 1}}).value(), space.classes[k].terms);
  }
  EXPECT_TRUE(space.cocycle_from_coordinates({}).value().empty());
}

TEST(CoordinatesTest, ClassCoordinatesMustBeCanonical) {
  const auto space = two_squares_space(3);
  // In turn: descending indices, a repeated index, index 2 with only two classes, coefficient 0,
  // and coefficient 3, equal to the modulus.
  for (const auto& bad : std::vector<std::vector<CoordinatePair>>{
           {{1, 1}, {0, 1}}, {{0, 1}, {0, 2}}, {{2, 1}}, {{0, 0}}, {{0, 3}}}) {
    auto found = space.cocycle_from_coordinates(bad);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().display(), "invalid input: cohomology class coordinates are not canonical");
  }
}

TEST(SubspaceTest, FromCoordinates) {
  const auto space = square_space();
  const auto id = space.classes[0].id;
  // Generators are scaled to leading coefficient 1: 2 times its inverse 3 is 6, or 1 modulo 5.
  // They name classes by digest, not by index.
  EXPECT_EQ(space.subspace_from_coordinates(std::vector<std::vector<CoordinatePair>>{{{0, 2}}})->generators,
            (std::vector<kyven::cohomology::model::CohomologySubspaceGenerator>{{{{id, 1}}}}));
  // With a single class the two rows are multiples of each other, so one generator is left.
  EXPECT_EQ(space.subspace_from_coordinates(std::vector<std::vector<CoordinatePair>>{{{0, 1}}, {{0, 3}}})->generators.size(),
            1u);
  // No rows give the zero subspace, which still records the space it belongs to.
  auto none = space.subspace_from_coordinates({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->generators.empty());
  EXPECT_EQ(none->space_id, space.id);
  EXPECT_EQ(none->modulus, 5u);
  EXPECT_EQ(none->ambient_dimension, 1u);

  for (const auto& bad : std::vector<std::vector<CoordinatePair>>{{{0, 5}}, {{0, 0}}, {{1, 1}}}) {
    // The bad row follows a valid one, so checking just the first row would not be enough.
    auto found = space.subspace_from_coordinates(std::vector<std::vector<CoordinatePair>>{{{0, 1}}, bad});
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().display(), "invalid input: cohomology subspace coordinates are not canonical");
  }
}

TEST(SubspaceTest, SpanDecidesTheSubspace) {
  const auto space = two_squares_space(3);
  // Modulo 3 the row (2, 1) is twice (1, 2), so the first two rows span a line and (2, 0)
  // completes the plane. The second list spans the same plane, and equal spans must give equal
  // values.
  auto first = space.subspace_from_coordinates(
      std::vector<std::vector<CoordinatePair>>{{{0, 1}, {1, 2}}, {{0, 2}, {1, 1}}, {{0, 2}}});
  auto second = space.subspace_from_coordinates(std::vector<std::vector<CoordinatePair>>{{{1, 2}}, {{0, 1}}});
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(*first, space.full_subspace());

  // Doubling (2, 1) modulo 3 gives (1, 2), the form with leading coefficient 1 that is read back.
  auto line = space.subspace_from_coordinates(std::vector<std::vector<CoordinatePair>>{{{0, 2}, {1, 1}}});
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(space.subspace_coordinates(*line).value(),
            (std::vector<std::vector<CoordinatePair>>{{{0, 1}, {1, 2}}}));
}

TEST(SubspaceTest, FullSubspace) {
  const auto space = two_squares_space(3);
  const auto full = space.full_subspace();
  EXPECT_EQ(full.ambient_dimension, 2u);
  EXPECT_EQ(space.subspace_coordinates(full).value(),
            (std::vector<std::vector<CoordinatePair>>{{{0, 1}}, {{1, 1}}}));

  // A filled triangle has no class in dimension 1, so its full subspace is also the zero subspace.
  auto empty = cohomology_space(unit_graph(3, {{0, 1}, {1, 2}, {0, 2}}), 1, 1.0, 3, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->full_subspace().generators.empty());
  EXPECT_EQ(empty->full_subspace().ambient_dimension, 0u);
  EXPECT_TRUE(empty->subspace_coordinates(empty->full_subspace()).value().empty());
}

// A subspace that reaches a space from elsewhere is taken only when it
// belongs to it and names its classes canonically.
TEST(SubspaceTest, ForeignOrMalformedSubspaces) {
  const auto space = two_squares_space(3);
  // The second square sits on vertices 5 to 8 instead. Modulus 3 and ambient dimension 2 agree
  // with the first space, so those two fields cannot tell the spaces apart.
  const auto other = cohomology_space(unit_graph(11, {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {5, 6}, {6, 7}, {7, 8}, {5, 8}}),
                                      1, 1.0, 3, {});
  ASSERT_TRUE(other.has_value());
  ASSERT_EQ(other->classes.size(), 2u);
  auto foreign = space.subspace_coordinates(other->full_subspace());
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().display(), "invalid input: cohomology subspace belongs to a different ambient space");

  // Each bad value starts as a copy of a valid full subspace, so that only the altered part can
  // cause the refusal.
  CohomologySubspace wrong_modulus = space.full_subspace();
  wrong_modulus.modulus = 5;
  EXPECT_FALSE(space.subspace_coordinates(wrong_modulus).has_value());
  CohomologySubspace wrong_dimension = space.full_subspace();
  wrong_dimension.ambient_dimension = 3;
  EXPECT_FALSE(space.subspace_coordinates(wrong_dimension).has_value());

  CohomologySubspace unknown = space.full_subspace();
  // The space id stays right here, so the check must reach the class digests to notice the foreign
  // one.
  unknown.generators[1].terms[0].first = other->classes[1].id;
  auto unknown_found = space.subspace_coordinates(unknown);
  ASSERT_FALSE(unknown_found.has_value());
  EXPECT_EQ(unknown_found.error().display(), "invalid input: cohomology subspace names an unknown class");

  const auto a = space.classes[0].id;
  const auto b = space.classes[1].id;
  // In turn: coefficient 0, a coefficient equal to the modulus, a repeated class, and classes out
  // of the order the space lists them in.
  for (const auto& terms : std::vector<std::vector<std::pair<kyven::bytes::Digest, std::uint32_t>>>{
           {{a, 0}}, {{a, 3}}, {{a, 1}, {a, 1}}, {{b, 1}, {a, 1}}}) {
    CohomologySubspace malformed = space.full_subspace();
    malformed.generators[0].terms = terms;
    auto found = space.subspace_coordinates(malformed);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().display(), "invalid input: cohomology subspace coordinates are not canonical");
  }
}

}  // namespace
