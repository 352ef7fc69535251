/*
 * Checks the atlas of a class, meaning its list of how the class extends at each grade above a
 * base, against answers found by independent and simpler means. Modules come from small graphs;
 * the brute force test enumerates candidate vectors, pushes them through the module's map with
 * apply, and compares the hits with the atlas entry, while flood_regions rebuilds the partition
 * into regions. Later tests feed an atlas into circular_coordinate_family and compare its entries
 * with coordinates computed step by step. The remaining ones solve one small system by hand, pin
 * error messages and interrupt a run.
 */
#include "bipersistence/atlas.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <set>

#include "bipersistence/fixtures.hpp"
#include "circular/api.hpp"
#include "core/cancel.hpp"

namespace {

using namespace kyven::bipersistence_test;
using kyven::bipersistence::BipersistenceTerm;
using kyven::bipersistence::ClassExtension;
using kyven::bipersistence::CohomologyClassAtlas;
using kyven::bipersistence::ExtensionKind;
using kyven::bipersistence::LinearMap;
using kyven::zp::SparseVector;

// Every vector of (Z/p)^dimension, each as its dense coefficients.
std::vector<std::vector<std::uint32_t>> every_vector(std::uint64_t dimension, std::uint32_t p) {
  // The seed is one empty prefix, not an empty list, so dimension 0 yields the single vector of
  // length zero. Each round multiplies the count by p: p = 3 and dimension 2 give 1, then 3, then
  // 9 vectors.
  std::vector<std::vector<std::uint32_t>> out{{}};
  for (std::uint64_t k = 0; k < dimension; ++k) {
    std::vector<std::vector<std::uint32_t>> next;
    for (const auto& prefix : out) {
      for (std::uint32_t c = 0; c < p; ++c) {
        next.push_back(prefix);
        next.back().push_back(c);
      }
    }
    out = std::move(next);
  }
  return out;
}

// Multiplies the sparse columns of m by y modulo p. y needs an entry for each column, and the
// result has the length of the codomain, so it compares equal to a target only when the two
// dimensions agree. The reduction after each term keeps the sums small for the moduli used here.
std::vector<std::uint32_t> apply(const LinearMap& m, const std::vector<std::uint32_t>& y, std::uint32_t p) {
  std::vector<std::uint32_t> out(m.codomain, 0);
  for (std::uint64_t j = 0; j < m.columns.size(); ++j)
    for (const auto& term : m.columns[j]) out[term.index] = (out[term.index] + term.coefficient * y[j]) % p;
  return out;
}

// Indices must be below dimension, since nothing checks them, and a repeated index would keep its
// last coefficient. With dimension 3, the terms (0, 2), (2, 1) become 2, 0, 1.
std::vector<std::uint32_t> dense(const std::vector<BipersistenceTerm>& terms, std::uint64_t dimension) {
  std::vector<std::uint32_t> out(dimension, 0);
  for (const auto& term : terms) out[term.index] = term.coefficient;
  return out;
}

// The pieces of equal (kind, ambiguity dimension) under unit steps, by a
// flood fill over the dense grid above the base, as sorted grade lists.
std::set<std::vector<Bigrade>> flood_regions(const CohomologyClassAtlas& atlas) {
  // The map points into atlas.extensions, so the atlas must stay unchanged while the fill runs.
  // Its sorted keys also make the scan for start grades deterministic.
  std::map<Bigrade, const ClassExtension*> at;
  for (const auto& e : atlas.extensions) at[e.grade] = &e;
  std::set<Bigrade> seen;
  std::set<std::vector<Bigrade>> regions;
  for (const auto& [start, extension] : at) {
    if (seen.contains(start)) continue;
    std::vector<Bigrade> piece{start}, stack{start};
    // Grades are marked when pushed, not when popped; otherwise a grade reached from two
    // neighbours would enter the piece twice and the sorted list would not match.
    seen.insert(start);
    while (!stack.empty()) {
      const Bigrade g = stack.back();
      stack.pop_back();
      for (const Bigrade n : {Bigrade{g.scale - 1, g.density}, Bigrade{g.scale + 1, g.density},
                              Bigrade{g.scale, g.density - 1}, Bigrade{g.scale, g.density + 1}}) {
        auto other = at.find(n);
        // A step off the grid, even one below index 0, finds nothing in the map and ends there.
        // Comparing the ambiguity size as well splits neighbours that are both Ambiguous but have,
        // say, one and two kernel vectors.
        if (other == at.end() || seen.contains(n) || other->second->kind != extension->kind ||
            other->second->ambiguity.size() != extension->ambiguity.size())
          continue;
        seen.insert(n);
        piece.push_back(n);
        stack.push_back(n);
      }
    }
    // The order of discovery depends on the stack, so the piece is sorted before it is compared as
    // a whole with a region's grades.
    std::sort(piece.begin(), piece.end());
    regions.insert(piece);
  }
  return regions;
}

// The parameter is the prime modulus p.
class AtlasBruteForce : public testing::TestWithParam<std::uint32_t> {};

// For a random nonzero class x at a base grade, the extensions to a higher grade are the vectors y
// there that the map sends back to x. The test counts these by trying each y: none means
// NoExtension, one means Unique, more means Ambiguous.
TEST_P(AtlasBruteForce, MatchesEnumeratedPreimages) {
  const std::uint32_t p = GetParam();
  // A fixed seed per modulus makes the graphs, grids and classes repeatable within a run of
  // trials.
  std::mt19937_64 random(40 + p);
  std::uint64_t seen_kind[3] = {0, 0, 0};
  for (int trial = 0; trial < 40; ++trial) {
    auto module = module_on_random_grid(small_random_graph(random), p, random);
    ASSERT_TRUE(module.has_value()) << error_message(module);
    for (const auto& node : module->nodes()) {
      // Rank 0 has to be skipped because the loop below draws until it has a nonzero term and
      // would never end. The upper bound keeps the work small.
      if (node.rank == 0 || node.rank > 3) continue;
      std::vector<BipersistenceTerm> x;
      while (x.empty())
        for (std::uint64_t k = 0; k < node.rank; ++k)
          if (const std::uint32_t c = random() % p; c != 0) x.push_back({k, c});
      auto atlas = module->class_atlas(node.grade, x);
      ASSERT_TRUE(atlas.has_value()) << error_message(atlas);
      EXPECT_EQ(atlas->class_terms, x);
      ASSERT_FALSE(atlas->extensions.empty());
      EXPECT_EQ(atlas->extensions.front().grade, node.grade);
      EXPECT_EQ(atlas->extensions.front().kind, ExtensionKind::Unique);
      EXPECT_EQ(atlas->extensions.front().coordinates, x);
      // Counted before the rank cut-off below, so grades too large to enumerate still take part in
      // the size check after the loop.
      std::uint64_t listed = 0;
      for (const auto& e : atlas->extensions) {
        EXPECT_TRUE(kyven::bifiltration::below(node.grade, e.grade));
        ++seen_kind[static_cast<int>(e.kind)];
        ++listed;
        const std::uint64_t rank = module->nodes()[module->node_index(e.grade)].rank;
        // Enumeration costs p to the power rank, at most 5^4 = 625 vectors at this bound.
        if (rank > 4) continue;
        // The map goes from the space at e.grade down to the space at the base: its inputs have
        // length rank and its outputs are compared with x, of length node.rank.
        auto m = module->linear_from_public(*module->map(node.grade, e.grade));
        ASSERT_TRUE(m.has_value());
        const auto target = dense(x, node.rank);
        std::vector<std::vector<std::uint32_t>> solutions;
        for (const auto& y : every_vector(rank, p))
          if (apply(*m, y, p) == target) solutions.push_back(y);
        if (solutions.empty()) {
          // This also covers a grade of rank 0: its one candidate, the empty vector, maps to zero,
          // which differs from the nonzero x.
          EXPECT_EQ(e.kind, ExtensionKind::NoExtension);
          EXPECT_TRUE(e.coordinates.empty() && e.ambiguity.empty());
        } else if (solutions.size() == 1) {
          EXPECT_EQ(e.kind, ExtensionKind::Unique);
          EXPECT_EQ(dense(e.coordinates, rank), solutions.front());
          EXPECT_TRUE(e.ambiguity.empty());
        } else {
          ASSERT_EQ(e.kind, ExtensionKind::Ambiguous);
          // The solutions form one particular vector plus the kernel, so k kernel vectors must
          // account for p^k of them; with p = 3 and two vectors that is 9.
          std::uint64_t count = 1;
          for (std::size_t k = 0; k < e.ambiguity.size(); ++k) count *= p;
          EXPECT_EQ(count, solutions.size());
          EXPECT_EQ(apply(*m, dense(e.coordinates, rank), p), target);
          for (const auto& row : e.ambiguity) {
            ASSERT_FALSE(row.empty());
            // The free position of a kernel vector is its last index, where
            // it holds 1 and the particular solution holds nothing.
            EXPECT_EQ(std::uint32_t{row.back().coefficient}, 1u);
            EXPECT_EQ(dense(e.coordinates, rank)[row.back().index], 0u);
            // A kernel vector must map to zero, so adding it to the particular solution gives
            // another extension of x.
            EXPECT_EQ(apply(*m, dense(row, rank), p), std::vector<std::uint32_t>(node.rank, 0));
          }
        }
      }
      // The atlas must list the whole rectangle from the base to the far corner. With 4 scales, 3
      // minimum degrees and base (1, 1), that is 3 * 2 = 6 grades.
      EXPECT_EQ(listed, (module->scales().size() - node.grade.scale) *
                            (module->minimum_degrees().size() - node.grade.density));
      std::set<std::vector<Bigrade>> regions;
      for (std::size_t k = 0; k < atlas->regions.size(); ++k) {
        const auto& region = atlas->regions[k];
        EXPECT_EQ(region.index, k);
        regions.insert(region.grades);
      }
      // Compared as sets, so the numbering of regions need not follow the order in which the flood
      // fill finds them.
      EXPECT_EQ(regions, flood_regions(*atlas));
      // Asking again with the same base and class must give an equal atlas.
      EXPECT_EQ(module->class_atlas(node.grade, x), atlas);
    }
  }
  // Each kind has to turn up at least once over the trials; otherwise a branch above could pass
  // without having been run.
  EXPECT_GT(seen_kind[0], 0u);
  EXPECT_GT(seen_kind[1], 0u);
  EXPECT_GT(seen_kind[2], 0u);
}

INSTANTIATE_TEST_SUITE_P(Moduli, AtlasBruteForce, testing::Values(2u, 3u, 5u),
                         [](const auto& info) { return fmt::format("p{}", info.param); });

// With the third unknown set to 0, the second row gives b = 3 and the first a = 2 - 3 = 4 modulo
// 5, which is the expected particular solution. With x = 0 and the third unknown 1, b = -1 = 4 and
// a = -4 = 1, which is the kernel vector.
TEST(AffineSolutionTest, EchelonReadOff) {
  using kyven::bipersistence::affine_solution;
  // Columns (1, 0), (1, 1), (0, 1) over Z/5 with x = (2, 3).
  const std::vector<SparseVector> columns{SparseVector{{0, 1}}, SparseVector{{0, 1}, {1, 1}},
                                          SparseVector{{1, 1}}};
  auto solved = affine_solution(columns, SparseVector{{0, 2}, {1, 3}}, 5);
  ASSERT_TRUE(solved.has_value());
  EXPECT_EQ(solved->particular, (SparseVector{{0, 4}, {1, 3}}));
  EXPECT_EQ(solved->kernel, (std::vector<SparseVector>{SparseVector{{0, 1}, {1, 4}, {2, 1}}}));
  // A single column (1, 0) cannot reach (0, 1), so there is no solution.
  EXPECT_FALSE(affine_solution(std::vector<SparseVector>{SparseVector{{0, 1}}}, SparseVector{{1, 1}}, 5));
  // No columns and a zero target is solvable, with nothing to choose, and must not be mistaken for
  // a failure.
  auto empty = affine_solution({}, SparseVector{}, 3);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->particular.empty() && empty->kernel.empty());
}

TEST(AtlasTest, RefusalsInOrderAndCorner) {
  auto module = module_of(four_cycle(), 3);
  ASSERT_TRUE(module.has_value());
  const std::uint64_t S = module->scales().size(), D = module->minimum_degrees().size();
  const Bigrade loop{S - 1, D - 1};
  // Rank 1 at the last corner is what gives the cases below their meaning: index 0 exists and
  // index 1 is out of range.
  ASSERT_EQ(module->nodes()[module->node_index(loop)].rank, 1u);
  struct Case {
    Bigrade base;
    std::vector<BipersistenceTerm> terms;
    const char* message;
  };
  // The grade is checked first: the second case also has no terms, yet reports the grid. The
  // middle cases break the canonical form in turn: a coefficient not below p = 3, a zero
  // coefficient, an index beyond the rank, and a repeated index. An empty list is canonical but
  // gives the zero class, which has its own message.
  for (const Case& c : std::vector<Case>{
           {{S, 0}, {{0, 1}}, "bipersistence grade is outside the finite parameter grid"},
           {{0, D}, {}, "bipersistence grade is outside the finite parameter grid"},
           {loop, {{0, 3}}, "bipersistence base class coordinates are not canonical"},
           {loop, {{0, 0}}, "bipersistence base class coordinates are not canonical"},
           {loop, {{1, 1}}, "bipersistence base class coordinates are not canonical"},
           {loop, {{0, 1}, {0, 1}}, "bipersistence base class coordinates are not canonical"},
           {loop, {}, "a bipersistence class atlas needs a nonzero base"},
       })
    EXPECT_EQ(error_message(module->class_atlas(c.base, c.terms)), c.message);
  // No grade lies above the last corner, so the atlas holds the base alone, in one region.
  auto corner = module->class_atlas(loop, std::vector<BipersistenceTerm>{{0, 2}});
  ASSERT_TRUE(corner.has_value());
  EXPECT_EQ(corner->extensions.size(), 1u);
  ASSERT_EQ(corner->regions.size(), 1u);
  EXPECT_EQ(corner->regions[0].grades, std::vector<Bigrade>{loop});
}

TEST(AtlasTest, Interrupted) {
  auto module = module_of(four_cycle(), 3);
  ASSERT_TRUE(module.has_value());
  const Bigrade loop{module->scales().size() - 1, module->minimum_degrees().size() - 1};
  std::uint64_t calls = 0;
  // The predicate says no on its first call and yes on its second, so the atlas has to poll again
  // after a first poll that let it go on. The module is built before the scope opens, so that its
  // construction cannot use up these calls.
  kyven::core::cancel::Token token([&] { return ++calls == 2; }, std::chrono::nanoseconds(0));
  kyven::core::cancel::Scope scope(&token);
  auto atlas = module->class_atlas(loop, std::vector<BipersistenceTerm>{{0, 1}});
  ASSERT_FALSE(atlas.has_value());
  EXPECT_EQ(atlas.error(), kyven::core::cancel::interrupted());
}

// Stricter than comparing doubles with ==: 0.0 and -0.0 differ here, while a NaN matches itself
// when its bits agree. The size test comes first because std::equal reads as many values from b as
// a has.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
           return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
         });
}

// The parameter is the modulus, odd in each instance since the families refuse 2.
class FamilyTest : public testing::TestWithParam<std::uint32_t> {};

TEST_P(FamilyTest, CoordinatesAtUniqueGrades) {
  const std::uint32_t p = GetParam();
  auto module = module_of(family_loops(), p);
  ASSERT_TRUE(module.has_value()) << error_message(module);
  kyven::circular::model::CircularCoordinateOptions options;
  std::uint64_t unique = 0;
  for (const auto& node : module->nodes()) {
    if (node.rank == 0) continue;
    // The first basis class, which exists at any grade of nonzero rank and has a canonical
    // coefficient for each modulus.
    auto atlas = module->class_atlas(node.grade, std::vector<BipersistenceTerm>{{0, 1}});
    ASSERT_TRUE(atlas.has_value());
    auto family = module->circular_coordinate_family(*atlas, options);
    ASSERT_TRUE(family.has_value()) << error_message(family);
    EXPECT_EQ(family->base, node.grade);
    EXPECT_EQ(family->class_terms, atlas->class_terms);
    // Entries are matched with extensions by position below, so the lengths must agree before
    // indexing.
    ASSERT_EQ(family->entries.size(), atlas->extensions.size());
    for (std::size_t k = 0; k < atlas->extensions.size(); ++k) {
      const auto& e = atlas->extensions[k];
      const auto& entry = family->entries[k];
      EXPECT_EQ(entry.grade, e.grade);
      EXPECT_EQ(entry.kind, e.kind);
      // A coordinate is present exactly where the extension is unique; elsewhere there is no
      // single class to compute it from.
      ASSERT_EQ(entry.coordinate.has_value(), e.kind == ExtensionKind::Unique);
      if (!entry.coordinate) continue;
      ++unique;
      const std::uint64_t index = module->node_index(e.grade);
      auto graph = module->node_graph(index);
      // The direct route: turn the extension's coordinates into a cocycle on the node's own graph,
      // then solve with the same options. The family must reproduce this result.
      auto cochain = module->spaces()[index].cocycle_from_coordinates(e.coordinates);
      ASSERT_TRUE(graph && cochain);
      std::vector<kyven::circular::model::CocycleRow> rows;
      for (const auto& term : *cochain) rows.push_back({term.simplex[0], term.simplex[1], term.coefficient});
      auto cocycle = kyven::circular::api::cocycle_from_ripser_terms(*graph, p, rows, 0.0);
      ASSERT_TRUE(cocycle.has_value());
      auto direct = kyven::circular::api::circular_coordinate(*graph, *cocycle, options);
      ASSERT_TRUE(direct.has_value());
      EXPECT_EQ(*entry.coordinate, *direct);
      // Equality of the results is followed by a comparison of bits, so even a changed sign of
      // zero counts as a difference.
      EXPECT_TRUE(same_bits(entry.coordinate->potential, direct->potential));
      EXPECT_TRUE(same_bits(entry.coordinate->phases, direct->phases));
    }
  }
  // Keeps the comparison above from passing with too few unique grades to test.
  EXPECT_GT(unique, 2u);
}

INSTANTIATE_TEST_SUITE_P(Moduli, FamilyTest, testing::Values(5u, 47u),
                         [](const auto& info) { return fmt::format("p{}", info.param); });

TEST(FamilyRefusalTest, InOrder) {
  auto module = module_of(family_loops(), 5);
  ASSERT_TRUE(module.has_value());
  // The lowest grade with a class: its atlas reaches over most of the grid.
  Bigrade base;
  for (const auto& node : module->nodes())
    if (node.rank > 0) {
      base = node.grade;
      break;
    }
  auto atlas = module->class_atlas(base, std::vector<BipersistenceTerm>{{0, 1}});
  ASSERT_TRUE(atlas.has_value());
  kyven::circular::model::CircularCoordinateOptions options;

  auto reordered = *atlas;
  // Reversing a single extension would leave the order intact, so in that case its grade is moved
  // instead.
  std::reverse(reordered.extensions.begin(), reordered.extensions.end());
  if (reordered.extensions.size() < 2) reordered.extensions.front().grade.density += 1;
  EXPECT_EQ(error_message(module->circular_coordinate_family(reordered, options)),
            "the class atlas is not in canonical grid order");
  auto edited = *atlas;
  // The extensions stay in grid order here, so the atlas gets past the order check and is refused
  // for content that the module would not produce.
  edited.regions.front().index = 7;
  EXPECT_EQ(error_message(module->circular_coordinate_family(edited, options)),
            "the class atlas belongs to a different bipersistence module");
  auto bad_class = *atlas;
  bad_class.class_terms = {{0, 0}};
  EXPECT_EQ(error_message(module->circular_coordinate_family(bad_class, options)),
            "bipersistence base class coordinates are not canonical");

  auto z2 = module_of(family_loops(), 2);
  ASSERT_TRUE(z2.has_value());
  // The grid is built from the graph before the modulus comes in, so base names the same grade
  // here. Modulus 2 is accepted for the atlas itself; the refusal belongs to the coordinates.
  auto z2_atlas = z2->class_atlas(base, std::vector<BipersistenceTerm>{{0, 1}});
  ASSERT_TRUE(z2_atlas.has_value());
  EXPECT_EQ(error_message(z2->circular_coordinate_family(*z2_atlas, options)),
            "automatic circular families require an odd prime modulus");

  // The last two cases pass the intact atlas and spoil one option each in a fresh copy, so each
  // message can be traced to a single setting.
  auto zero_tolerance = options;
  zero_tolerance.tolerance = 0.0;
  EXPECT_EQ(error_message(module->circular_coordinate_family(*atlas, zero_tolerance)),
            "circular residual tolerance must be finite and positive");
  auto no_iterations = options;
  no_iterations.max_iterations = 0;
  EXPECT_EQ(error_message(module->circular_coordinate_family(*atlas, no_iterations)),
            "circular maximum iteration count must be positive");
}

}  // namespace
