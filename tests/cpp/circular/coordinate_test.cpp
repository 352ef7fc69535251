#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "circular/api.hpp"
#include "circular/fixtures.hpp"
#include "circular/harmonic.hpp"
#include "classes/persistence.hpp"
#include "cohomology/api.hpp"
#include "support/case_name.hpp"

namespace kyven::circular_test {
namespace {

using circular::api::circular_coordinate;

TEST(CircularCoordinate, FourCycleSolvesExactly) {
  const auto graph = four_cycle();
  auto coordinate = circular_coordinate(graph, four_cycle_cocycle(), {});
  ASSERT_TRUE(coordinate) << coordinate.error().display();
  EXPECT_EQ(coordinate->modulus, 47u);
  EXPECT_EQ(coordinate->multiplier, 1u);
  EXPECT_EQ(coordinate->iterations, 3u);
  const std::vector<double> potential{0.0, -0.75, -0.5, -0.25};
  const std::vector<double> phases{0.0, 0.25, 0.5, 0.75};
  ASSERT_EQ(coordinate->potential.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(bits(coordinate->potential[i]), bits(potential[i])) << i;
    EXPECT_EQ(bits(coordinate->phases[i]), bits(phases[i])) << i;
  }
  EXPECT_EQ(coordinate->energy, 0.25);
  EXPECT_EQ(coordinate->max_residual, 0.0);
  EXPECT_EQ(coordinate->relative_residual, 0.0);
  EXPECT_EQ(coordinate->period, 1u);
  EXPECT_EQ(coordinate->tolerance, 1e-10);
  EXPECT_EQ(coordinate->lift_terms, (std::vector<IntegralCocycleTerm>{{0, 1, 1}}));
  EXPECT_EQ(coordinate->cocycle_terms, four_cycle_cocycle().terms);
  EXPECT_EQ(coordinate->class_terms, (std::vector<CircularClassTerm>{{0, 1}}));
  auto space = cohomology::api::cohomology_space(graph, 1, 1.0, 47, {});
  ASSERT_TRUE(space);
  EXPECT_EQ(coordinate->space_id, space->id);
}

}  // namespace
}  // namespace kyven::circular_test
