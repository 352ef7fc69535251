/*
 * Checks cohomology_space, which computes the cohomology classes of a graph's clique complex at
 * one dimension, scale and prime modulus. The tests move from argument limits and their order,
 * through small spaces worked out by hand and the hashed identities, to random graphs compared
 * with dense elimination modulo p. The dense side rebuilds the complex from the active edges and
 * derives rank, coboundary basis and canonical basis itself, so its simplices must be listed in
 * the same order as the space's. The last part computes the same space serially and on worker
 * pools and demands equality. Generators are seeded with fixed values, and several tests also
 * require enough classes or simplices for the comparison to carry weight.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "bytes/digest.hpp"
#include "cohomology/digest.hpp"
#include "fixtures.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace {

using namespace kyven::cohomology_test;
using kyven::cohomology::api::cohomology_space;
using kyven::cohomology::api::is_supported_modulus;
namespace dense_zp = kyven::testing_support::dense_zp;

using kyven::testing_support::nan;
using kyven::testing_support::inf;

// One call on the complete graph with n vertices, with every edge at distance 0.5. A case that
// breaks several rules at once pins the order of the checks, because its display names just the
// first rule to refuse it.
struct ArgumentCase {
  std::string name;
  std::uint64_t n;
  std::uint64_t dimension;
  double scale;
  std::uint32_t modulus;
  // An empty {} takes the default limits; the DimensionNine case shows that these stop at
  // dimension 8.
  CohomologyLimits limits;
  const char* display;  // nullptr when accepted
};

// The four integers are positional and of one type, so swapping two still compiles. Cases set the
// limit under test close to the count and leave the others roomy: with(3, 100, 100, 8) can refuse
// three or four vertices only by the vertex cap.
CohomologyLimits with(std::uint64_t vertices, std::uint64_t simplices, std::uint64_t incidences,
                      std::uint64_t dimension) {
  return CohomologyLimits{vertices, simplices, incidences, dimension};
}

class SpaceArguments : public testing::TestWithParam<ArgumentCase> {};

// On the complete graph, so every dimension has simplices.
TEST_P(SpaceArguments, CheckedInOrder) {
  const ArgumentCase& c = GetParam();
  std::vector<Triplet> triplets;
  // Each pair is entered once, smaller vertex first. Ten vertices at scale 1.0 give DimensionEight
  // a simplex even in dimension 9, one above the requested dimension; at scale -0.0 the edges at
  // 0.5 drop out and three lone vertices remain.
  for (std::uint64_t i = 0; i < c.n; ++i) {
    for (std::uint64_t j = i + 1; j < c.n; ++j) triplets.push_back({i, j, 0.5});
  }
  // The simplex limit applies to each dimension separately: the triangle has 3 vertices, 3 edges
  // and 1 triangle, 7 in total, yet passes a limit of 3. Four vertices have 6 edges, so a limit of
  // 5 refuses dimension 1. Incidences are summed instead, and 9 of them fail a limit of 8.
  auto space = cohomology_space(graph_of(c.n, triplets), c.dimension, c.scale, c.modulus, c.limits);
  if (c.display == nullptr) {
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on an accepted space.
    EXPECT_TRUE(space.has_value()) << space.error().display();
  } else {
    // This must be an ASSERT: the next line reads error(), which needs a refused result.
    ASSERT_FALSE(space.has_value());
    EXPECT_EQ(space.error().display(), c.display);
  }
  // Without the graph: the vertex cap first, then the settings, as the
  // space itself refuses them.
  namespace api = kyven::cohomology::api;
  const auto request = api::check_space_request(c.n, c.dimension, c.scale, c.modulus, c.limits);
  const auto cap = api::check_vertex_count(c.n, c.limits);
  const auto settings = api::check_space_settings(c.dimension, c.scale, c.modulus, c.limits);
  // A passing cap hands the verdict to the settings; a failing cap is itself the verdict. With n =
  // 4, a cap of 3 and a bad dimension, scale and modulus, the request must therefore equal the
  // cap's error.
  EXPECT_EQ(request, cap ? settings : cap);
  // The reverse is not checked: a request can pass here while display is set, since simplex and
  // incidence counts are known only from the graph. SimplicesOverLimit is such a case.
  if (!request) {
    EXPECT_EQ(request.error().display(), c.display);
  }
}

// The filled triangle at d = 1 has 2 × 3 + 3 × 1 = 9 incidences.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SpaceArguments,
    testing::Values(
        ArgumentCase{"VerticesAtLimit", 3, 1, 1.0, 2, with(3, 100, 100, 8), nullptr},
        ArgumentCase{"VerticesOverLimit", 4, 1, 1.0, 2, with(3, 100, 100, 8),
                     "invalid input: cohomology vertex count exceeds the limit 3"},
        ArgumentCase{"VerticesBeforeDimension", 4, 9, nan, 4, with(3, 100, 100, 8),
                     "invalid input: cohomology vertex count exceeds the limit 3"},
        ArgumentCase{"DimensionEight", 10, 8, 1.0, 2, {}, nullptr},
        ArgumentCase{"DimensionNine", 10, 9, 1.0, 2, {},
                     "invalid input: cohomology dimension exceeds the limit 8"},
        ArgumentCase{"DimensionBeforeScale", 3, 9, nan, 0, {},
                     "invalid input: cohomology dimension exceeds the limit 8"},
        ArgumentCase{"ScaleNaN", 3, 1, nan, 2, {},
                     "invalid input: cohomology scale must be finite and non-negative"},
        ArgumentCase{"ScaleInfinite", 3, 1, inf, 2, {},
                     "invalid input: cohomology scale must be finite and non-negative"},
        ArgumentCase{"ScaleNegative", 3, 1, -0.5, 2, {},
                     "invalid input: cohomology scale must be finite and non-negative"},
        ArgumentCase{"ScaleNegativeZero", 3, 1, -0.0, 2, {}, nullptr},
        ArgumentCase{"ScaleBeforeModulus", 3, 1, -inf, 4, {},
                     "invalid input: cohomology scale must be finite and non-negative"},
        ArgumentCase{"ModulusNotPrime", 3, 1, 1.0, 9, {},
                     "invalid input: cohomology modulus must be a supported prime"},
        ArgumentCase{"SimplicesAtLimit", 3, 1, 1.0, 2, with(10, 3, 100, 8), nullptr},
        ArgumentCase{"SimplicesOverLimit", 4, 1, 1.0, 2, with(10, 5, 100, 8),
                     "invalid input: dimension 1 cohomology simplex count exceeds the limit 5"},
        ArgumentCase{"IncidencesAtLimit", 3, 1, 1.0, 2, with(10, 10, 9, 8), nullptr},
        ArgumentCase{"IncidencesOverLimit", 3, 1, 1.0, 2, with(10, 10, 8, 8),
                     "invalid input: cohomology incidence count exceeds the limit 8"}),
    kyven::testing_support::CaseName());

// 32749 is the largest prime below 2^15 = 32768. The primes 32771 and 65537 are refused for their
// size, while 9, 15, 25 and 49 are odd composites that a test for evenness alone would let
// through.
TEST(ModulusTest, SupportedPrimes) {
  for (std::uint64_t p : {2, 3, 5, 7, 11, 32749}) EXPECT_TRUE(is_supported_modulus(p)) << p;
  for (std::uint64_t p : {0, 1, 4, 9, 15, 25, 49, 32768, 32771, 65537}) EXPECT_FALSE(is_supported_modulus(p)) << p;
}

// An empty graph is a valid input with no classes, not an error. The counts still have d + 2
// entries, here dimensions 0 to 3 for d = 2, because the complex reaches one dimension above the
// cochains.
TEST(SpaceTest, NoVertices) {
  auto space = cohomology_space(graph_of(0, {}), 2, 1.0, 3, {});
  ASSERT_TRUE(space.has_value());
  EXPECT_TRUE(space->classes.empty());
  EXPECT_EQ(space->simplex_counts, (std::vector<std::uint64_t>{0, 0, 0, 0}));
}

// Vertices 0 and 1 are joined and 2 is alone, so there are two components. Each class is the
// indicator of one component, with coefficient 1 whatever the modulus. Nothing lies below
// dimension 0, hence the empty coboundary basis.
TEST(SpaceTest, ComponentsInDimensionZero) {
  for (std::uint32_t p : {2, 3, 5}) {
    auto space = cohomology_space(unit_graph(3, {{0, 1}}), 0, 1.0, p, {});
    ASSERT_TRUE(space.has_value());
    ASSERT_EQ(space->classes.size(), 2u);
    EXPECT_EQ(space->classes[0].terms, (std::vector<CochainTerm>{{{0}, 1}, {{1}, 1}}));
    EXPECT_EQ(space->classes[1].terms, (std::vector<CochainTerm>{{{2}, 1}}));
    EXPECT_TRUE(space->coboundary_basis.empty());
  }
}

TEST(SpaceTest, SquareAndFilledTriangle) {
  for (std::uint32_t p : {2, 3, 5, 7}) {
    // The sides lie exactly at the scale and count as active, while the diagonals at 2.0 do not.
    // Four edges, no triangles and a coboundary space of rank 4 - 1 = 3 leave one class.
    const auto square = graph_of(4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 1.0}, {0, 2, 2.0}, {1, 3, 2.0}});
    auto space = cohomology_space(square, 1, 1.0, p, {});
    ASSERT_TRUE(space.has_value());
    ASSERT_EQ(space->classes.size(), 1u);
    // The coboundary pivots are the first three edges, [0, 1], [0, 3] and [1, 2], which form a
    // spanning tree. The representative vanishes there, so it rests on [2, 3] alone.
    EXPECT_EQ(space->classes[0].terms, (std::vector<CochainTerm>{{{2, 3}, 1}}));
    EXPECT_EQ(space->simplex_counts, (std::vector<std::uint64_t>{4, 4, 0}));

    // Filling the triangle kills the class: 3 edges, less rank 1 for the triangle and rank 2 for
    // the coboundaries, leave 0.
    auto triangle = cohomology_space(unit_graph(3, {{0, 1}, {1, 2}, {0, 2}}), 1, 1.0, p, {});
    ASSERT_TRUE(triangle.has_value());
    EXPECT_TRUE(triangle->classes.empty());
  }
}

// The hollow octahedron is a sphere: 8 triangles, no tetrahedra, and coboundaries of rank 12 - 5 =
// 7, so 8 - 0 - 7 = 1 class.
TEST(SpaceTest, OctahedronInDimensionTwo) {
  auto space = cohomology_space(graph_of(6, octahedron()), 2, 1.0, 3, {});
  ASSERT_TRUE(space.has_value());
  EXPECT_EQ(space->classes.size(), 1u);
  EXPECT_EQ(space->simplex_counts, (std::vector<std::uint64_t>{6, 12, 8, 0}));
}

// The identities hash exactly the documented bytes.
TEST(SpaceTest, IdentityBytes) {
  const auto square = unit_graph(4, {{0, 1}, {1, 2}, {2, 3}, {0, 3}});
  auto space = cohomology_space(square, 1, 1.0, 5, {});
  ASSERT_TRUE(space.has_value());
  EXPECT_EQ(space->active_graph_digest, kyven::cohomology::digest::active_graph_digest(square, 1.0));
  // The tag, the field order and the integer widths are all part of the identity, so changing one
  // changes every stored id. The call's arguments and the graph digest come first, and the
  // representative, [2, 3] with coefficient 1, closes the sequence.
  kyven::bytes::DigestBuilder identity("kyven-cohomology-space-v1");
  identity.u64(4).u64(1).f64(1.0).u32(5).digest(space->active_graph_digest);
  identity.u64(1).u64(1).u64(2).u64(2).u64(3).u32(1);
  EXPECT_EQ(space->id, std::move(identity).finish());
  kyven::bytes::DigestBuilder class_identity("kyven-cohomology-class-v1");
  // [2, 3] is the fourth edge: [0, 1], [0, 3], [1, 2], [2, 3].
  class_identity.digest(space->id).u64(0).u64(1).u64(3).u32(1);
  EXPECT_EQ(space->classes[0].id, std::move(class_identity).finish());
  EXPECT_EQ(space->classes[0].index, 0u);
}

TEST(SpaceTest, IdentitiesFollowOnlyTheActiveGraph) {
  std::mt19937_64 random(5);
  for (int trial = 0; trial < 40; ++trial) {
    auto triplets = random_triplets(random, 7, 0.7, 0.6);
    auto space = cohomology_space(graph_of(7, triplets), 1, 1.0, 3, {});
    ASSERT_TRUE(space.has_value());

    // Neither the order of the triplets nor the order of the two ends within one may reach the
    // result. Whole spaces are compared at the end, identities included.
    std::shuffle(triplets.begin(), triplets.end(), random);
    for (auto& t : triplets) {
      if (random() % 2) std::swap(t.i, t.j);
      // Stay on the same side of the scale.
      t.d = t.d <= 1.0 ? (random() % 2 ? 1.0 : t.d / 2) : t.d + 1.0;
    }
    auto moved = cohomology_space(graph_of(7, triplets), 1, 1.0, 3, {});
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(*moved, *space);
  }
}

// -0.0 == 0.0, so edges at distance 0.0 are active at both scales and the four-edge cycle gives
// the same basis. The digests must still differ, since the sign of the scale is part of what is
// hashed. The bit casts are needed because comparing the doubles directly would not see the sign.
TEST(SpaceTest, NegativeZeroScale) {
  const auto graph = graph_of(4, {{0, 1, 0.0}, {1, 2, 0.0}, {2, 3, 0.0}, {0, 3, 0.0}});
  auto positive = cohomology_space(graph, 1, 0.0, 2, {});
  auto negative = cohomology_space(graph, 1, -0.0, 2, {});
  ASSERT_TRUE(positive.has_value() && negative.has_value());
  EXPECT_EQ(negative->basis, positive->basis);
  EXPECT_EQ(negative->classes.size(), 1u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(negative->scale), std::bit_cast<std::uint64_t>(-0.0));
  EXPECT_NE(negative->active_graph_digest, positive->active_graph_digest);
  EXPECT_NE(negative->id, positive->id);
  EXPECT_NE(negative->classes[0].id, positive->classes[0].id);
}

// Both graphs are a four-cycle with one isolated vertex, 4 in the first and 0 in the second. They
// are isomorphic and have equally many classes, but the ids depend on the vertex labels.
TEST(SpaceTest, VertexNumberingEntersTheIdentity) {
  auto first = cohomology_space(unit_graph(5, {{0, 1}, {1, 2}, {2, 3}, {0, 3}}), 1, 1.0, 2, {});
  auto shifted = cohomology_space(unit_graph(5, {{1, 2}, {2, 3}, {3, 4}, {1, 4}}), 1, 1.0, 2, {});
  ASSERT_TRUE(first.has_value() && shifted.has_value());
  EXPECT_EQ(first->classes.size(), shifted->classes.size());
  EXPECT_NE(first->id, shifted->id);
}

class BruteForceSpaces : public testing::TestWithParam<FieldAndDimension> {};

// Against dense elimination on many random graphs: the number of classes,
// the canonical bases themselves, and coordinates of random classes plus
// random coboundaries.
TEST_P(BruteForceSpaces, MatchDenseElimination) {
  const std::uint32_t p = GetParam().p;
  const std::uint64_t d = GetParam().dimension;
  std::mt19937_64 random(p * 100 + d);
  int with_classes = 0;
  for (int trial = 0; trial < 150; ++trial) {
    // Between 0 and 8 vertices, so empty graphs and graphs too small for any d-simplex are drawn
    // as well.
    const std::uint64_t n = random() % 9;
    const auto graph = graph_of(n, random_graph(random, n, d));
    auto space = cohomology_space(graph, d, 1.0, p, {});
    ASSERT_TRUE(space.has_value()) << space.error().display();
    // Dimension d + 1 is needed because the coboundary of a d-cochain takes its values on those
    // simplices.
    const auto complex = CliqueComplex::of(n, active_set(graph, 1.0), d + 1);

    const std::size_t cochains = complex.count(d);
    const Matrix delta = complex.coboundary(d, p);
    const Matrix coboundaries = complex.coboundary_rows(d, p);
    const std::uint64_t rank_d = dense_zp::rank(delta, p);
    const std::uint64_t rank_below = dense_zp::rank(coboundaries, p);
    // Cocycles have dimension cochains - rank_d, and dividing by the coboundaries removes
    // rank_below. For the unfilled square at d = 1 this is 4 - 0 - 3 = 1. The sizes must agree
    // before the loops below index the classes.
    ASSERT_EQ(space->classes.size(), cochains - rank_d - rank_below) << "trial " << trial;
    with_classes += !space->classes.empty();
    for (std::uint64_t k = 0; k <= d + 1; ++k) EXPECT_EQ(space->simplex_counts[k], complex.count(k));
    ASSERT_EQ(space->simplices.size(), cochains);
    // Dense columns are matched to sparse entries by position, so the two lists must agree in
    // order and not just as sets.
    for (std::size_t i = 0; i < cochains; ++i) {
      EXPECT_TRUE(std::ranges::equal(space->simplices[i], complex.simplices[d][i]));
    }

    // The coboundary basis is the reduced basis of the coboundaries, and the
    // canonical basis that of the cocycles vanishing at its pivots.
    const Matrix reduced_coboundaries = dense_zp::rref(coboundaries, p);
    ASSERT_EQ(space->coboundary_basis.size(), reduced_coboundaries.size());
    // Each unit row added below forces a zero at one coboundary pivot. Any cocycle can be cleared
    // at those pivots by subtracting basis coboundaries, so the nullspace keeps exactly one
    // representative of each class.
    Matrix constraints = delta;
    for (std::size_t k = 0; k < reduced_coboundaries.size(); ++k) {
      EXPECT_EQ(dense_of(space->coboundary_basis[k], cochains), reduced_coboundaries[k]);
      Vector unit(cochains, 0);
      unit[space->coboundary_basis[k].pivot()] = 1;
      constraints.push_back(unit);
    }
    // The nullspace routine may return any basis; its reduced row echelon form is unique, which
    // permits comparison vector by vector.
    const Matrix canonical = dense_zp::rref(dense_zp::nullspace(constraints, cochains, p), p);
    ASSERT_EQ(space->basis.size(), canonical.size());
    for (std::size_t k = 0; k < canonical.size(); ++k) {
      EXPECT_EQ(dense_of(space->basis[k], cochains), canonical[k]);
      EXPECT_EQ(dense_of(space->classes[k].terms, complex, d), canonical[k]);
    }
    // Each basis vector is a cocycle, and no nonzero combination of them is a
    // coboundary.
    for (const Vector& h : canonical) {
      for (const Vector& row : delta) {
        std::uint64_t dot = 0;
        for (std::size_t c = 0; c < cochains; ++c) dot += row[c] * h[c];
        EXPECT_EQ(dot % p, 0u);
      }
    }
    EXPECT_EQ(rank_modulo(canonical, coboundaries, p), canonical.size());

    // A random class plus a random coboundary has the class's coordinates,
    // and the coordinates give back the canonical representative.
    for (int sample = 0; sample < 4; ++sample) {
      std::vector<CoordinatePair> coordinates;
      std::vector<std::pair<std::size_t, std::uint64_t>> combination;
      for (std::size_t k = 0; k < canonical.size(); ++k) {
        // A zero coordinate is expressed by leaving its pair out, because the result is compared
        // with this list as a whole. If every index is skipped, the cocycle is a pure coboundary
        // and must give an empty list.
        if (random() % 2) continue;
        // The value lies in 1 to p - 1; for p = 2 it is always 1.
        const std::uint64_t c = 1 + random() % (p - 1);
        coordinates.push_back({k, static_cast<std::uint32_t>(c)});
        combination.push_back({k, c});
      }
      const Vector representative = dense_zp::combine(canonical, combination, cochains, p);
      std::vector<std::pair<std::size_t, std::uint64_t>> noise;
      for (std::size_t j = 0; j < coboundaries.size(); ++j) noise.push_back({j, random() % p});
      // Two subtractions make an addition: representative - (0 - noise). With p = 3 and entries 2
      // and 2, 0 - 2 is 1 and 2 - 1 is 1, the same as 4 modulo 3.
      const Vector cocycle = dense_zp::subtract(representative,
                                                dense_zp::subtract(Vector(cochains, 0),
                                                                   dense_zp::combine(coboundaries, noise, cochains, p), p),
                                                p);
      auto found = space->coordinates_of_cocycle(terms_of(cocycle, complex, d));
      ASSERT_TRUE(found.has_value()) << found.error().display();
      EXPECT_EQ(*found, coordinates);
      auto back = space->cocycle_from_coordinates(coordinates);
      ASSERT_TRUE(back.has_value());
      // The noise must be gone: coordinates determine the class, and what comes back is its
      // canonical representative, not the cocycle that was passed in.
      EXPECT_EQ(*back, terms_of(representative, complex, d));
    }
  }
  EXPECT_GT(with_classes, 10) << "too few graphs with classes to mean anything";
}

INSTANTIATE_TEST_SUITE_P(
    Random, BruteForceSpaces,
    testing::Values(FieldAndDimension{"p2_d0", 2, 0}, FieldAndDimension{"p3_d0", 3, 0},
                    FieldAndDimension{"p5_d0", 5, 0}, FieldAndDimension{"p2_d1", 2, 1},
                    FieldAndDimension{"p3_d1", 3, 1}, FieldAndDimension{"p5_d1", 5, 1},
                    FieldAndDimension{"p2_d2", 2, 2}, FieldAndDimension{"p3_d2", 3, 2},
                    FieldAndDimension{"p5_d2", 5, 2}),
    kyven::testing_support::CaseName());

// A separate suite, so that it can be instantiated with dimension 1 alone, where the cochains live
// on edges.
class SparseSpaces : public testing::TestWithParam<FieldAndDimension> {};

// The reference complex by growing each clique with larger common
// neighbours, for graphs too large to walk every vertex subset.
CliqueComplex cliques_of(std::uint64_t n, const EdgeSet& edges, std::uint64_t max_dim) {
  CliqueComplex complex;
  // One list for each dimension from 0 to max_dim, present even when the graph has no clique of
  // that size.
  complex.simplices.resize(max_dim + 1);
  // A lambda cannot name itself, so it receives itself as the first argument in order to recurse.
  auto grow = [&](auto& self, std::vector<std::uint64_t>& clique) -> void {
    complex.simplices[clique.size() - 1].push_back(clique);
    // The clique just stored already has dimension max_dim; growing it would index past the last
    // list. With max_dim = 2, a clique of 3 vertices is stored at index 2 and stops here.
    if (clique.size() > max_dim) return;
    // Adding only vertices above the last one builds each clique once, in ascending order. It also
    // makes v < w in the lookup, so edges must be stored with the smaller end first.
    for (std::uint64_t w = clique.back() + 1; w < n; ++w) {
      if (std::ranges::all_of(clique, [&](std::uint64_t v) { return edges.count({v, w}) > 0; })) {
        clique.push_back(w);
        self(self, clique);
        // The one vector is shared by the whole recursion and must be restored before the next w
        // is tried.
        clique.pop_back();
      }
    }
  };
  for (std::uint64_t v = 0; v < n; ++v) {
    std::vector<std::uint64_t> clique{v};
    grow(grow, clique);
  }
  // Lexicographic order fixes the column numbers of the dense matrices, which the basis
  // comparisons rely on.
  for (auto& list : complex.simplices) std::sort(list.begin(), list.end());
  return complex;
}

// Sparse graphs of a few dozen vertices: several components, isolated
// vertices and spanning trees with long paths between the ends of a cycle,
// where the coboundary basis and the canonical basis are read off the
// forest of the edges. Both are the reduced bases dense elimination gives.
TEST_P(SparseSpaces, MatchDenseElimination) {
  const std::uint32_t p = GetParam().p;
  const std::uint64_t d = GetParam().dimension;
  std::mt19937_64 random(p * 1000 + d);
  std::uint64_t classes = 0;
  for (int trial = 0; trial < 60; ++trial) {
    // Between 12 and 40 vertices.
    const std::uint64_t n = 12 + random() % 29;
    const auto graph = graph_of(n, random_triplets(random, n, 2.5 / static_cast<double>(n), 0.8));
    auto space = cohomology_space(graph, d, 1.0, p, {});
    ASSERT_TRUE(space.has_value()) << space.error().display();
    const auto complex = cliques_of(n, active_set(graph, 1.0), d + 1);
    const std::size_t cochains = complex.count(d);
    const Matrix reduced_coboundaries = dense_zp::rref(complex.coboundary_rows(d, p), p);
    ASSERT_EQ(space->coboundary_basis.size(), reduced_coboundaries.size()) << "trial " << trial;
    // The same construction as in the brute-force test: unit rows at the pivots select the
    // cocycles that vanish there.
    Matrix constraints = complex.coboundary(d, p);
    for (std::size_t k = 0; k < reduced_coboundaries.size(); ++k) {
      EXPECT_EQ(dense_of(space->coboundary_basis[k], cochains), reduced_coboundaries[k]) << "trial " << trial;
      Vector unit(cochains, 0);
      unit[space->coboundary_basis[k].pivot()] = 1;
      constraints.push_back(unit);
    }
    const Matrix canonical = dense_zp::rref(dense_zp::nullspace(constraints, cochains, p), p);
    ASSERT_EQ(space->basis.size(), canonical.size()) << "trial " << trial;
    for (std::size_t k = 0; k < canonical.size(); ++k) {
      EXPECT_EQ(dense_of(space->basis[k], cochains), canonical[k]) << "trial " << trial;
    }
    // This sums the classes over the trials, whereas the brute-force test counts graphs that have
    // at least one.
    classes += canonical.size();
  }
  EXPECT_GT(classes, 30u) << "too few classes to mean anything";
}

INSTANTIATE_TEST_SUITE_P(
    Random, SparseSpaces,
    testing::Values(FieldAndDimension{"p2_d1", 2, 1}, FieldAndDimension{"p3_d1", 3, 1},
                    FieldAndDimension{"p5_d1", 5, 1}),
    kyven::testing_support::CaseName());

}  // namespace

namespace {

// Points of a noisy annulus in the plane: many edges, triangles and
// tetrahedra at the scales below, and a class in dimension 1.
SparseDistanceMatrix annulus_graph(std::uint64_t n, double scale, std::uint64_t seed) {
  // The standard fixes the generator's output but not the algorithms of the distributions, so
  // points can differ between standard libraries. The size checks in the test below depend on
  // them; the comparison of spaces does not.
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
  std::normal_distribution<double> jitter(0.0, 0.1);
  std::vector<std::pair<double, double>> points;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double a = angle(random);
    points.emplace_back(std::cos(a) + jitter(random), std::sin(a) + jitter(random));
  }
  std::vector<Triplet> triplets;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      const double d = std::hypot(points[i].first - points[j].first, points[i].second - points[j].second);
      // Longer pairs are left out altogether, which keeps the graph small: 5000 points have
      // 12,497,500 pairs.
      if (d <= scale) triplets.push_back({i, j, d});
    }
  }
  return graph_of(n, triplets);
}

// A space computed on a pool is the serial one, bit for bit; graphs large
// enough that every dimension is grown in pieces, the equations are made in
// several windows and the quotient is split.
TEST(SpaceOnPool, EqualsTheSerialSpace) {
  auto pool = kyven::core::pool::WorkerPool::build(8);
  auto pair = kyven::core::pool::WorkerPool::build(2);
  ASSERT_TRUE(pool.has_value() && pair.has_value());
  struct Case {
    std::uint64_t n;
    double scale;
    std::uint64_t dimension;
    std::uint32_t modulus;
  };
  std::uint64_t most = 0;
  for (const Case& c : {Case{5000, 0.05, 1, 47}, Case{600, 0.3, 1, 3}, Case{300, 0.35, 2, 2},
                        Case{5000, 0.04, 0, 5}}) {
    // The point count doubles as the seed.
    const SparseDistanceMatrix graph = annulus_graph(c.n, c.scale, c.n);
    auto serial = cohomology_space(graph, c.dimension, c.scale, c.modulus, {});
    ASSERT_TRUE(serial.has_value()) << serial.error().display();
    // Eight and two threads share out the work differently, and neither split may show in the
    // result.
    for (auto* on : {&*pool, &*pair}) {
      auto beside = cohomology_space(graph, c.dimension, c.scale, c.modulus, {}, on);
      ASSERT_TRUE(beside.has_value()) << beside.error().display();
      EXPECT_EQ(*serial, *beside) << c.n << " points at " << c.scale << " on " << on->threads();
    }
    // The simplices one dimension above the cochains supply the equations, so too few of them
    // would leave little to divide among threads.
    EXPECT_GT(serial->simplex_counts[c.dimension + 1], 4096u);
    // The largest count over the cases must exceed 2u << 16 = 131072, so at least one case has to
    // be that large.
    most = std::max(most, serial->simplex_counts[c.dimension + 1]);
  }
  // Two windows of two pieces on the pair.
  EXPECT_GT(most, 2u << 16);
  // A dimension over its limit is refused with the serial message.
  const SparseDistanceMatrix graph = annulus_graph(5000, 0.05, 1);
  // The limit of 60000 is reached in dimension 2 although classes are asked for in dimension 1, as
  // the limit also covers the dimension above.
  auto serial = cohomology_space(graph, 1, 0.05, 47, CohomologyLimits{1000000, 60000, 200000000, 8});
  auto beside = cohomology_space(graph, 1, 0.05, 47, CohomologyLimits{1000000, 60000, 200000000, 8}, &*pool);
  ASSERT_FALSE(serial.has_value());
  ASSERT_FALSE(beside.has_value());
  EXPECT_EQ(beside.error().display(), serial.error().display());
  EXPECT_EQ(serial.error().display(), "invalid input: dimension 2 cohomology simplex count exceeds the limit 60000");
}

}  // namespace
