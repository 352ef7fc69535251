/*
 * Checks how pairs of cells of equal grade are cancelled out of a filtered chain complex, and the
 * maps that hold the cells meanwhile. Cell lists are turned into maps, a pair is chosen and
 * applied, which removes both cells and rewrites the boundaries that used the lower one, and the
 * maps are read back as lists. A small path with a triangle serves the cases with exact values.
 * Random flag complexes compare the incremental search with a full rescan, and the lists read in
 * place with lists made afresh. Other tests cover refusals, protected cells, repeated rewrites and
 * the work limit.
 */
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relative_interface/cancellation.hpp"
#include "relative_interface/chain.hpp"
#include "relative_interface/composition.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"

namespace {

namespace ri = kyven::relative_interface;
using kyven::testing_support::error_message;
using kyven::certificate::CertificateLimits;
using ri::CellLists;
using ri::InterfaceCancellation;
using ri::InterfaceCell;
namespace composition = ri::composition;
namespace cancellation = ri::cancellation;

// Two vertices u < v joined at weight 0.0, a third vertex w joined to both
// at 1.0, and the triangle, over Z/p.
CellLists path_and_triangle(std::uint32_t p) {
  // The boundary of an edge is its second vertex minus its first, with -1 written as p - 1. It
  // expects a < b, so that the terms come in key order.
  auto e = [&](std::uint64_t a, std::uint64_t b, double grade) {
    return InterfaceCell{{a, b}, grade, {{{a}, p - 1}, {{b}, 1}}};
  };
  // Lists are in cell order: by grade, and among equal grades the greater key first. So the
  // vertices run 2, 1, 0, and {1, 2} stands before {0, 2}.
  return {{{{2}, 0.0, {}}, {{1}, 0.0, {}}, {{0}, 0.0, {}}},
          {e(0, 1, 0.0), e(1, 2, 1.0), e(0, 2, 1.0)},
          {{{0, 1, 2}, 1.0, {{{0, 1}, 1}, {{0, 2}, p - 1}, {{1, 2}, 1}}}}};
}

composition::CellMaps maps_of(CellLists cells) {
  auto maps = composition::cells_to_maps(std::move(cells), CertificateLimits{});
  EXPECT_TRUE(maps.has_value());
  return std::move(*maps);
}

// Both ends of [0, 1] have its grade 0.0, and the pair takes the one that is last in cell order,
// [0], with its coefficient 4 over Z/5. [0, 2] has boundary 4[0] + 1[2]. Taking away 4[0] + 1[1]
// leaves -1[1] + 1[2], which is 4[1] + 1[2], so [0] is gone from it.
TEST(Cancellation, AZeroEdgeTakesItsFirstVertexAndMovesItsCofaces) {
  const std::uint32_t p = 5;
  auto maps = maps_of(path_and_triangle(p));
  const auto pair = cancellation::next_cancellation(maps, {});
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(*pair, (InterfaceCancellation{{0, 1}, {0}, p - 1}));
  ASSERT_EQ(error_message(cancellation::apply_cancellation(maps, *pair, {}, p)), "<succeeded>");
  auto cells = composition::maps_to_cells(std::move(maps));
  ASSERT_TRUE(cells.has_value());
  ASSERT_EQ((*cells)[0].size(), 2u);
  // [0, 2] (after [1, 2] in cell order) now runs from [1]: boundary [1]
  // p-1, [2] 1.
  const InterfaceCell moved{{0, 2}, 1.0, {{{1}, p - 1}, {{2}, 1}}};
  ASSERT_EQ((*cells)[1].size(), 2u);
  // The second place, because [1, 2] has the same grade and the greater key.
  EXPECT_EQ((*cells)[1][1], moved);
  // The triangle lost its term of [0, 1].
  EXPECT_EQ((*cells)[2][0].boundary.size(), 2u);
  // Cancelling must leave a chain complex. The triangle is now -[0, 2] + [1, 2], and both edges
  // run from [1] to [2], so their boundaries still cancel out.
  EXPECT_EQ(error_message(ri::chain::check_chain_complex(*cells, 1, p, CertificateLimits{})), "<succeeded>");
}

TEST(Cancellation, ProtectedVerticesStayAndProtectedCellsAreNotPaired) {
  auto maps = maps_of(path_and_triangle(3));
  // With [0] protected the edge falls back on its other end, [1], whose coefficient is 1. The edge
  // itself may go, as one protected end does not make it protected. Choosing a pair does not
  // change the maps, so the same ones serve the next case.
  EXPECT_EQ(*cancellation::next_cancellation(maps, {0}),
            (InterfaceCancellation{{0, 1}, {1}, 1}));
  // Both ends protected: the zero edge is protected; the triangle pairs with
  // its last edge of grade 1.0.
  EXPECT_EQ(*cancellation::next_cancellation(maps, {0, 1}),
            (InterfaceCancellation{{0, 1, 2}, {0, 2}, 2}));
}

TEST(Cancellation, NegativeZeroFacesAreNotPaired) {
  // The grades -0.0 and 0.0 compare equal, so this is a valid filtration, but their bits differ. A
  // pair needs the very same grade, so nothing may be cancelled.
  CellLists cells{{{{1}, -0.0, {}}, {{0}, -0.0, {}}}, {{{0, 1}, 0.0, {{{0}, 1}, {{1}, 1}}}}};
  ASSERT_EQ(error_message(ri::chain::check_chain_complex(cells, 0, 2, CertificateLimits{})), "<succeeded>");
  EXPECT_FALSE(cancellation::next_cancellation(maps_of(cells), {}).has_value());
}

struct ApplyCase {
  std::string name;
  InterfaceCancellation pair;
  ri::validation::ProtectedSet protected_set;
  std::string expected;
};

class ApplyCancellation : public testing::TestWithParam<ApplyCase> {};

// Reads the maps back after the refusal and compares them with maps made afresh. The checks must
// therefore all come before the first write, since a half-applied pair would leave a broken
// complex.
TEST_P(ApplyCancellation, RefusesWithoutChangingTheMaps) {
  const ApplyCase& c = GetParam();
  auto maps = maps_of(path_and_triangle(3));
  EXPECT_EQ(error_message(cancellation::apply_cancellation(maps, c.pair, c.protected_set, 3)),
            c.expected);
  auto cells = composition::maps_to_cells(std::move(maps));
  ASSERT_TRUE(cells.has_value());
  auto untouched = composition::maps_to_cells(maps_of(path_and_triangle(3)));
  EXPECT_EQ(*cells, *untouched);
}

// A case reaches its own check by passing those before it. CrossesAValue pairs an edge at 1.0 with
// a vertex at 0.0, which are incident but differ in grade. WrongCoefficient gives 1 where [0, 1]
// holds [0] with 2 over Z/3. UpperAboveTheTop has four vertices, while the lists end at triangles.
INSTANTIATE_TEST_SUITE_P(
    Texts, ApplyCancellation,
    testing::Values(
        ApplyCase{"EmptyUpper", {{}, {0}, 1}, {}, "relative cancellation has an empty upper cell"},
        ApplyCase{"VertexUpper", {{0}, {}, 1}, {},
                  "relative cancellation cells have incompatible dimensions"},
        ApplyCase{"LowerTooLong", {{0, 1}, {0, 1}, 1}, {},
                  "relative cancellation cells have incompatible dimensions"},
        ApplyCase{"UpperAboveTheTop", {{0, 1, 2, 3}, {0, 1, 2}, 1}, {},
                  "relative cancellation cells have incompatible dimensions"},
        ApplyCase{"ProtectedLower", {{0, 1}, {0}, 2}, {0},
                  "relative cancellation removes a protected separator cell"},
        ApplyCase{"AbsentUpper", {{0, 3}, {0}, 2}, {},
                  "relative cancellation upper cell is absent"},
        ApplyCase{"AbsentLower", {{0, 1}, {7}, 2}, {},
                  "relative cancellation lower cell is absent"},
        ApplyCase{"CrossesAValue", {{1, 2}, {1}, 2}, {},
                  "relative cancellation crosses a filtration value"},
        ApplyCase{"AbsentFaceOfTheTriangle", {{0, 1, 2}, {0, 3}, 1}, {},
                  "relative cancellation lower cell is absent"},
        ApplyCase{"WrongCoefficient", {{0, 1}, {0}, 1}, {},
                  "relative cancellation has the wrong incidence coefficient"}),
    kyven::testing_support::CaseName{});

TEST(Cancellation, NotIncidentCellsOfOneGrade) {
  // [2] is not a face of [0, 1]; grades equal.
  auto maps = maps_of(path_and_triangle(3));
  EXPECT_EQ(error_message(cancellation::apply_cancellation(maps, {{0, 1}, {2}, 1}, {}, 3)),
            "relative cancellation cells are not incident");
}

// A random filtered complex: a flag complex of few distinct weights with its
// cells' grades, so that many cells share grades.
CellLists random_flag_cells(std::mt19937_64& random, std::uint64_t n, std::uint32_t p,
                            std::uint64_t top) {
  std::uniform_int_distribution<int> weight(0, 3);
  std::bernoulli_distribution present(0.7);
  // A weight of -1.0 marks an absent edge. The drawn weights are 0.0 to 1.5, so a test for at
  // least 0.0 tells them apart.
  std::vector<std::vector<double>> w(n, std::vector<double>(n, -1.0));
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      if (present(random)) {
        w[i][j] = w[j][i] = weight(random) * 0.5;
      }
    }
  }
  // One list for each dimension up to top, including those that stay empty because the graph has
  // no clique that large.
  CellLists cells(top + 1);
  std::vector<std::vector<std::uint64_t>> layer;
  for (std::uint64_t v = 0; v < n; ++v) {
    layer.push_back({v});
  }
  // The layer at step d holds the cliques of d + 1 vertices. Each is extended by vertices above
  // its last one, so a clique is reached along a single path: {0, 2} may grow by 3 but not by 1.
  for (std::uint64_t d = 0; d <= top; ++d) {
    std::vector<std::vector<std::uint64_t>> next;
    for (const auto& key : layer) {
      // A cell appears with its longest edge, and a vertex, having none, at 0.0. No face is then
      // later than its cell, as a filtration needs.
      double grade = 0.0;
      for (std::size_t a = 0; a < key.size(); ++a) {
        for (std::size_t b = a + 1; b < key.size(); ++b) {
          grade = std::max(grade, w[key[a]][key[b]]);
        }
      }
      InterfaceCell cell{ri::CellKey(key.begin(), key.end()), grade, {}};
      if (d > 0) {
        // Leaves out the last vertex first, which gives the faces in key order. {0, 1, 2} yields
        // {0, 1} with 1, {0, 2} with p - 1 and {1, 2} with 1. The loop tests before it decrements,
        // as an unsigned counter cannot go below 0.
        for (std::uint64_t j = d + 1; j-- > 0;) {
          ri::CellKey face = cell.key;
          face.erase(face.begin() + static_cast<std::ptrdiff_t>(j));
          cell.boundary.push_back({face, j % 2 == 0 ? 1u : p - 1});
        }
      }
      cells[d].push_back(std::move(cell));
      // Reads the clique from the layer, because the cell and its key were moved away just above.
      for (std::uint64_t v = key.back() + 1; v < n; ++v) {
        bool clique = true;
        for (std::uint64_t u : key) {
          clique = clique && w[u][v] >= 0.0;
        }
        if (clique) {
          auto longer = key;
          longer.push_back(v);
          next.push_back(std::move(longer));
        }
      }
    }
    std::stable_sort(cells[d].begin(), cells[d].end(),
                     [](const InterfaceCell& a, const InterfaceCell& b) {
                       return ri::validation::cell_order(a, b);
                     });
    layer = std::move(next);
  }
  return cells;
}

// The kept-up search gives the very log the full rescan gives.
TEST(CancellationSearch, GivesTheLogOfTheFullScan) {
  std::mt19937_64 random(2024);
  for (int round = 0; round < 120; ++round) {
    // The modulus and the top dimension both follow the round modulo 3, so they come in fixed
    // pairs: 2 with 1, 3 with 2 and 5 with 3.
    const std::uint32_t p = std::array<std::uint32_t, 3>{2, 3, 5}[round % 3];
    const std::uint64_t top = 1 + round % 3;
    CellLists cells = random_flag_cells(random, 3 + round % 6, p, top);
    ri::validation::ProtectedSet protected_set;
    if (round % 4 == 1) {
      protected_set = {0, 2};
    }
    ASSERT_EQ(error_message(ri::chain::check_chain_complex(cells, top - 1, p, CertificateLimits{})), "<succeeded>");
    auto literal = maps_of(cells);
    std::vector<InterfaceCancellation> expected;
    // Ends because every applied pair takes two cells away. The search starts again from the
    // current maps each time, which is slow but plainly gives the order to match.
    while (auto pair = cancellation::next_cancellation(literal, protected_set)) {
      ASSERT_EQ(error_message(cancellation::apply_cancellation(literal, *pair, protected_set, p)), "<succeeded>");
      expected.push_back(*pair);
    }
    // The maps of the checked input, made from what its check built.
    auto checked = ri::chain::checked_complex(cells, top - 1, p, CertificateLimits{});
    ASSERT_TRUE(checked.has_value());
    auto kept_maps = composition::cells_to_maps(cells, *checked, CertificateLimits{});
    ASSERT_TRUE(kept_maps.has_value());
    auto kept = std::move(*kept_maps);
    // The search is set up over these maps and carried along with them. Pairs are applied through
    // the search from here on, not through the free function, so that it can follow the changes.
    auto search = cancellation::CancellationSearch::over(kept, protected_set);
    ASSERT_TRUE(search.has_value());
    std::vector<InterfaceCancellation> found;
    while (auto pair = search->next(kept)) {
      ASSERT_EQ(error_message(search->apply(kept, *pair, protected_set, p)), "<succeeded>");
      found.push_back(*pair);
    }
    // Compares the pairs with their coefficients and their order. The same core reached by another
    // order would still fail.
    ASSERT_EQ(found, expected) << "round " << round;
    auto core = composition::maps_to_cells(std::move(kept));
    ASSERT_TRUE(core.has_value());
    EXPECT_EQ(error_message(ri::chain::check_chain_complex(*core, top - 1, p, CertificateLimits{})),
              "<succeeded>");
  }
}

TEST(CellMaps, GiveTheirCellsInCellOrderWhateverTheListOrder) {
  // The two vertices at 0.0 stand in the wrong order on purpose. Cell order puts [1] before [0],
  // and [2] comes last for its grade 0.5.
  const CellLists listed{{{{0}, 0.0, {}}, {{1}, 0.0, {}}, {{2}, 0.5, {}}}, {}};
  auto cells = composition::maps_to_cells(maps_of(listed));
  ASSERT_TRUE(cells.has_value());
  const CellLists expected{{{{1}, 0.0, {}}, {{0}, 0.0, {}}, {{2}, 0.5, {}}}, {}};
  EXPECT_EQ(*cells, expected);
}

// The lists read off the maps in place are the lists made of them: the
// input as made after every cancellation, the core as it is now.
TEST(CellMaps, ReadInPlaceAreTheListsMade) {
  std::mt19937_64 random(77);
  for (int round = 0; round < 40; ++round) {
    const std::uint32_t p = std::array<std::uint32_t, 3>{2, 3, 5}[round % 3];
    const std::uint64_t top = 1 + round % 3;
    const CellLists cells = random_flag_cells(random, 3 + round % 6, p, top);
    auto maps = maps_of(cells);
    auto search = cancellation::CancellationSearch::over(maps, {});
    ASSERT_TRUE(search.has_value());
    std::uint64_t applied = 0;
    while (auto pair = search->next(maps)) {
      ASSERT_EQ(error_message(search->apply(maps, *pair, {}, p)), "<succeeded>");
      ++applied;
    }
    // The maps are passed without a move, since they are read several more times below.
    auto core = composition::maps_to_cells(maps);
    ASSERT_TRUE(core.has_value());
    EXPECT_TRUE(composition::holds_cells(maps, *core)) << "round " << round;
    // Without any cancellation the core is the input, and the difference looked for would not
    // exist.
    if (applied > 0) {
      EXPECT_FALSE(composition::holds_cells(maps, cells)) << "round " << round;
    }
    // The terms counted as the cancellations went are those the core holds.
    for (std::uint64_t d = 0; d < core->size(); ++d) {
      std::uint64_t terms = 0;
      for (const InterfaceCell& cell : (*core)[d]) {
        terms += cell.boundary.size();
      }
      // The count is kept up while boundaries are rewritten and cells removed, so it is compared
      // with a fresh count over the core.
      EXPECT_EQ(maps.dimensions[d].present_terms(), terms) << "round " << round << ", d " << d;
    }
    auto read = composition::maps_to_core(maps, p);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->cells, *core) << "round " << round;
    // The maps have been cancelled down to the core by now. The lists read after this call must be
    // the input all the same, with the removed cells and the first boundaries.
    maps.keep_as_made();
    auto input = composition::make_lists(composition::input_listed(maps), "cells", "cell");
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(*input, cells) << "round " << round;
  }
}

// The change is a plain function pointer, to which a lambda without captures converts.
struct HeldCase {
  std::string name;
  void (*change)(CellLists&);
};

class HoldsCells : public testing::TestWithParam<HeldCase> {};

// Every way lists can differ from what the maps hold is seen.
TEST_P(HoldsCells, SeesEveryDifference) {
  // One pair is cancelled first, so the lists are compared with maps whose cells have been removed
  // and rewritten. The comparison before the change shows that a later mismatch comes from the
  // change alone.
  auto maps = maps_of(path_and_triangle(3));
  ASSERT_EQ(error_message(cancellation::apply_cancellation(maps, {{0, 1}, {0}, 2}, {}, 3)),
            "<succeeded>");
  auto cells = composition::maps_to_cells(maps);
  ASSERT_TRUE(cells.has_value());
  ASSERT_TRUE(composition::holds_cells(maps, *cells));
  GetParam().change(*cells);
  EXPECT_FALSE(composition::holds_cells(maps, *cells));
}

// After the cancellation c[1][1] is [0, 2] with boundary 2[1] + 1[2]. AFace puts back [0], the
// face it had before, and ACoefficient turns the 2 into 1, so old contents must not pass for the
// present ones.
INSTANTIATE_TEST_SUITE_P(
    Changes, HoldsCells,
    testing::Values(
        HeldCase{"OneListMore", [](CellLists& c) { c.emplace_back(); }},
        HeldCase{"OneCellLess", [](CellLists& c) { c[0].pop_back(); }},
        HeldCase{"AKey", [](CellLists& c) { c[1][1].key = {1, 3}; }},
        HeldCase{"AGrade", [](CellLists& c) { c[1][1].grade = 0.5; }},
        HeldCase{"ATermLess", [](CellLists& c) { c[2][0].boundary.pop_back(); }},
        HeldCase{"AFace", [](CellLists& c) { c[1][1].boundary[0].key = {0}; }},
        HeldCase{"ACoefficient", [](CellLists& c) { c[1][1].boundary[0].coefficient = 1; }}),
    kyven::testing_support::CaseName{});

TEST(CellMaps, ProtectedCellsStayAsMade) {
  // These two vertices span [0], [1] and [0, 1], which have to stay as they were made. Cells with
  // another vertex are free to change.
  const ri::validation::ProtectedSet protected_set{0, 1};
  auto maps = maps_of(path_and_triangle(3));
  EXPECT_EQ(error_message(composition::check_protected_places(maps, protected_set)),
            "<succeeded>");
  // [0, 2] is not spanned: its boundary may change.
  const auto edge = maps.dimensions[1].find(std::vector<std::uint64_t>{0, 2});
  ASSERT_TRUE(edge.has_value());
  // Terms name faces by their place, which here follows the keys: place 1 is [1] and place 2 is
  // [2]. This is 2[1] + 1[2], the boundary [0, 2] gets when [0, 1] is cancelled with [0].
  const std::vector<kyven::zp::Term> moved{{1, 2}, {2, 1}};
  maps.rewrite(1, *edge, moved, {});
  EXPECT_EQ(error_message(composition::check_protected_places(maps, protected_set)),
            "<succeeded>");
  // [0, 1] is: a boundary rewritten to other terms, or the cell gone, is
  // refused.
  const auto spanned = maps.dimensions[1].find(std::vector<std::uint64_t>{0, 1});
  ASSERT_TRUE(spanned.has_value());
  // Drops the term of [0] from the boundary of [0, 1]. The damage is done on a copy, so that the
  // removal below is tested on its own.
  const std::vector<kyven::zp::Term> other{{1, 1}};
  auto rewritten = maps;
  rewritten.rewrite(1, *spanned, other, {});
  EXPECT_EQ(error_message(composition::check_protected_places(rewritten, protected_set)),
            "relative interface does not fix its protected subcomplex");
  auto removed = maps;
  removed.remove(0, 0);
  EXPECT_EQ(error_message(composition::check_protected_places(removed, protected_set)),
            "relative interface does not fix its protected subcomplex");
  // The same maps pass once nothing is protected, so it was the protection and not the missing
  // vertex that was refused.
  EXPECT_EQ(error_message(composition::check_protected_places(removed, {})), "<succeeded>");
}

// One step on the edges of path_and_triangle: a rewrite of the edge at
// place to size terms, or its removal.
struct EdgeStep {
  std::uint64_t place;
  std::uint64_t size;
  // When this is set the edge is taken away and the size is not used.
  bool remove = false;
};

struct RewriteCase {
  std::string name;
  std::vector<EdgeStep> steps;
};

class CellMapsRewrites : public testing::TestWithParam<RewriteCase> {};

// Each edge reads what was last written for it, however its rewrites grew,
// shrank or were taken away around it, and a copy of the maps reads the same.
TEST_P(CellMapsRewrites, ReadTheLastBoundaryWritten) {
  auto maps = maps_of(path_and_triangle(3));
  // A reference into the maps, so it shows every later write. The copy made after each step is
  // read beside it, to see that it holds the same boundaries.
  const auto& edges = maps.dimensions[1];
  // Begins with the boundaries as made, because an edge that no step has written must still read
  // as it did at first.
  std::vector<std::vector<kyven::zp::Term>> expected;
  for (std::uint64_t place = 0; place < edges.places(); ++place) {
    const auto terms = edges.boundary(place);
    expected.emplace_back(terms.begin(), terms.end());
  }
  std::uint32_t written = 0;
  for (const EdgeStep& step : GetParam().steps) {
    if (step.remove) {
      maps.remove(1, step.place);
    } else {
      // Terms told apart by every write.
      std::vector<kyven::zp::Term> terms;
      for (std::uint64_t t = 0; t < step.size; ++t) {
        terms.push_back({t, 1 + (++written % 2)});
        // The running number goes into the index, so no two writes look alike. The first write of
        // two terms gives the indices 100 and 201 with coefficients 2 and 1. These are not places
        // of real vertices, as only storing and reading back is tested.
        terms.back().index += 100 * written;
      }
      maps.rewrite(1, step.place, terms, {});
      expected[step.place] = terms;
    }
    const auto copy = maps;
    std::uint64_t held = 0;
    for (std::uint64_t place = 0; place < edges.places(); ++place) {
      // A removed edge has no boundary to read, and its terms must have left the running count as
      // well.
      if (!edges.present(place)) {
        continue;
      }
      held += expected[place].size();
      EXPECT_TRUE(std::ranges::equal(edges.boundary(place), expected[place]))
          << "place " << place << " after write " << written;
      EXPECT_TRUE(std::ranges::equal(copy.dimensions[1].boundary(place), expected[place]))
          << "copy, place " << place << " after write " << written;
    }
    EXPECT_EQ(edges.present_terms(), held) << "after write " << written;
  }
}

// Sizes 1, 2, 3 and so on for one edge, so that each write needs more room than the one before.
std::vector<EdgeStep> growing_on(std::uint64_t place, std::uint64_t times) {
  std::vector<EdgeStep> steps;
  for (std::uint64_t k = 1; k <= times; ++k) {
    steps.push_back({place, k});
  }
  return steps;
}

std::vector<EdgeStep> round_robin(std::uint64_t rounds) {
  std::vector<EdgeStep> steps;
  for (std::uint64_t k = 0; k < rounds; ++k) {
    // The sizes go 1, 3, 5, 2, 4 and repeat after five steps, while the edges repeat after three.
    // Every edge thus meets every size within 15 steps, growing and shrinking next to the others.
    steps.push_back({k % 3, 1 + (k * 7) % 5});
  }
  return steps;
}

// Removes edge 0 after it was rewritten, goes on writing edges 1 and 2 in turn, then removes edge
// 2 and leaves edge 1 alone. The space of a removed edge must not disturb those still written.
std::vector<EdgeStep> removed_among_rewrites() {
  std::vector<EdgeStep> steps{{0, 4}, {1, 3}, {0, 0, true}};
  for (std::uint64_t k = 0; k < 40; ++k) {
    steps.push_back({1 + k % 2, 2 + k % 4});
  }
  steps.push_back({2, 0, true});
  for (std::uint64_t k = 0; k < 20; ++k) {
    steps.push_back({1, 1 + k % 6});
  }
  return steps;
}

// RemovedUnwritten takes away an edge that still has the boundary it was made with, before the
// others are written for the first time.
INSTANTIATE_TEST_SUITE_P(
    Steps, CellMapsRewrites,
    testing::Values(RewriteCase{"OneWrite", {{1, 2}}},
                    RewriteCase{"ShorterThenLongerAgain", {{0, 5}, {0, 2}, {0, 4}, {0, 6}, {0, 1}}},
                    RewriteCase{"OneEdgeGrowingEveryTime", growing_on(2, 30)},
                    RewriteCase{"EdgesInTurn", round_robin(60)},
                    RewriteCase{"RemovedAmongRewrites", removed_among_rewrites()},
                    RewriteCase{"RemovedUnwritten", {{1, 0, true}, {0, 3}, {2, 5}, {0, 6}}}),
    kyven::testing_support::CaseName{});

TEST(CellMaps, RepeatedKeysAreRefused) {
  CellLists cells{{{{0}, 0.0, {}}, {{0}, 0.0, {}}}, {}};
  EXPECT_EQ(error_message(composition::cells_to_maps(cells, CertificateLimits{})),
            "relative interface repeats a cell");
}

TEST(CancellationBounds, HeldTermsAndWorkAreBounded) {
  // Cancelling [0, 1] with [0] rewrites [0, 2]: its two terms merged with
  // the two of [0, 1], the boundary keeping two terms.
  CertificateLimits limits;
  // Making the maps succeeds even with a limit of 0. The limit is met when a pair is applied,
  // because merging the boundaries is the work that is counted.
  limits.max_terms = 0;
  auto maps = composition::cells_to_maps(path_and_triangle(3), limits);
  ASSERT_TRUE(maps.has_value());
  EXPECT_EQ(error_message(cancellation::apply_cancellation(*maps, {{0, 1}, {0}, 2}, {}, 3)),
            "relative interface work exceeds the limit 0");
  limits.max_terms = 1;
  // The limit travels inside the maps, as applying a pair takes none, so a new limit needs new
  // maps.
  maps = composition::cells_to_maps(path_and_triangle(3), limits);
  EXPECT_EQ(error_message(cancellation::apply_cancellation(*maps, {{0, 1}, {0}, 2}, {}, 3)), "<succeeded>");
}

}  // namespace
