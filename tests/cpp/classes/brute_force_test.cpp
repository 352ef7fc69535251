// Explained persistence against first principles on many small graphs with
// tied distances: the bars against a textbook reduction, the classes
// against dense linear algebra over Z/p on the clique complexes at their
// scale, birth and death.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "classes/canonical.hpp"
#include "classes/persistence.hpp"
#include "classes/validation.hpp"
#include "engine/solver.hpp"
#include "fixtures.hpp"
#include "brute_force.hpp"
#include "support/constants.hpp"
#include "support/reference.hpp"

namespace {

using kyven::classes::Cocycle;
using kyven::classes::ExplainedDiagram;
using kyven::classes::PersistentClassSpace;
using kyven::core::model::Diagram;
using kyven::core::model::RipsParameters;
using kyven::distances::SparseDistanceMatrix;
using namespace kyven::classes_test;
using namespace kyven::classes_test::brute_force;

using kyven::testing_support::inf;

// The parameter is the field's modulus p. It also enters the graph seeds below, so each field
// works through its own 60 graphs.
class BruteForce : public testing::TestWithParam<std::uint32_t> {};

TEST_P(BruteForce, SmallGraphsWithTies) {
  const std::uint32_t p = GetParam();
  std::mt19937_64 random(p);
  std::size_t multiple = 0;
  std::size_t finite = 0;
  for (std::uint64_t seed = 0; seed < 60; ++seed) {
    // The vertex count runs from 4 to 9 with period 6 and the density from 0.55 to 0.75 with
    // period 5, so 30 consecutive seeds meet every pairing. The threshold has period 3, which
    // divides 6, so it falls on graphs of 5 and 8 vertices only.
    const std::uint64_t n = 4 + seed % 6;
    const auto graph = graph_of(n, random_triplets(seed * 31 + p, n, 3, 0.55 + 0.05 * (seed % 5)));
    RipsParameters parameters;
    parameters.max_dim = 2;
    parameters.modulus = p;
    if (seed % 3 == 1) parameters.threshold = 2.0;
    SCOPED_TRACE(fmt::format("seed {} n {} threshold {}", seed, n, parameters.threshold.value_or(inf)));
    auto explained = kyven::classes::persistence::rips_persistence_with_classes_sparse(graph, parameters);
    ASSERT_TRUE(explained) << explained.error().display();

    const Diagram expected = kyven::testing_support::brute_force_persistence(
        dense_of(graph), parameters.threshold.value_or(inf), 2, p);
    EXPECT_EQ(explained->bars, expected);
    EXPECT_EQ(explained->bars, kyven::engine::solver::compute_in(graph, parameters).value());

    std::size_t h1 = 0;
    // Counts bars with multiplicity. Dimension-one bars (1,2), (1,2), (1,3) give h1 = 3, and they
    // should appear as two spaces holding two classes and one class.
    for (const auto& bar : explained->bars) h1 += bar.dim == 1 ? 1 : 0;
    std::size_t classes = 0;
    for (std::size_t s = 0; s < explained->spaces.size(); ++s) {
      const auto& space = explained->spaces[s];
      // The strict comparison demands more than sorted output: two neighbouring spaces that
      // compare equal fail as well.
      if (s > 0) {
        EXPECT_TRUE(kyven::classes::canonical::space_order(explained->spaces[s - 1], space) < 0);
      }
      // Equal bars share one space, so the number of copies of its bar in the diagram is the
      // dimension the space must have.
      const auto bars = std::count(explained->bars.begin(), explained->bars.end(), space.bar);
      EXPECT_EQ(space.bar.dim, 1u);
      EXPECT_EQ(space.classes.size(), static_cast<std::size_t>(bars));
      EXPECT_EQ(space.critical_pairs.size(), static_cast<std::size_t>(bars));
      classes += space.classes.size();
      multiple += space.classes.size() > 1 ? 1 : 0;
      finite += std::isinf(space.bar.death) ? 0 : 1;
      const double scale = space.classes.front().cocycle.scale;
      if (std::isinf(space.bar.death)) {
        // A class that never dies is represented where the filtration ends. With threshold 2 and
        // largest distance 3 that is 2; without a threshold it is 3.
        EXPECT_EQ(scale, std::min(parameters.threshold.value_or(inf), graph.max_distance));
      } else {
        EXPECT_LT(scale, space.bar.death);
        // The scale is the last double before death. For death 2 the edges of length 1 are active
        // there and those of length 2 are not, so the class is still alive.
        EXPECT_EQ(std::nextafter(scale, inf), space.bar.death);
      }
      for (const auto& item : space.classes) {
        EXPECT_TRUE(item.validate_provenance(graph));
        EXPECT_EQ(item.bar, space.bar);
        // Canonical form: each basis cocycle starts at its own pivot with 1,
        // and no other basis cocycle has a term there.
        EXPECT_EQ(item.cocycle.terms.front().coefficient, 1u);
        for (const auto& other : space.classes) {
          // Identity is decided by address, not by value, so two equal cocycles in one basis are
          // still compared and fail on their shared pivot.
          if (&other == &item) continue;
          for (const auto& term : other.cocycle.terms) {
            EXPECT_FALSE(term.u == item.cocycle.terms.front().u && term.v == item.cocycle.terms.front().v);
          }
        }
      }
      check_space(graph, space, p);
      check_canonical(graph, space, p, random);
      check_pairs(graph, space);
    }
    EXPECT_EQ(classes, h1);
  }
  // The graphs exercise groups of several bars and finite bars.
  EXPECT_GT(multiple, 0u);
  // Both counters add up over all seeds. Without these checks, graphs that no longer produced ties
  // or deaths would leave the branches above unused and the test would still pass.
  EXPECT_GT(finite, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fields, BruteForce, testing::Values(2u, 3u, 5u),
                         [](const auto& info) { return fmt::format("Z{}", info.param); });

}  // namespace
