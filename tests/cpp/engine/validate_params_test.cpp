/*
 * Pins down which parameters the solver accepts and the exact text it refuses the others with. On
 * success validate_params returns the modulus, and on failure an error that names the offending
 * value. The modulus cases run as one parameterized test, while the threshold cases loop inside a
 * single test. The last test sets two bad values at once to fix the order of the checks.
 */
#include <gtest/gtest.h>

#include <limits>

#include "engine/solver.hpp"
#include "support/error_text.hpp"

namespace {

using kyven::core::model::RipsParameters;

using kyven::testing_support::error_message;

// The pair is a modulus and whether it must be accepted.
class ModulusTest : public testing::TestWithParam<std::pair<std::uint32_t, bool>> {};

TEST_P(ModulusTest, PrimeRule) {
  RipsParameters parameters;
  parameters.modulus = GetParam().first;
  auto result = kyven::engine::solver::validate_params(parameters);
  if (GetParam().second) {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, GetParam().first);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              fmt::format("invalid input: modulus must be a prime below 32768, got {}",
                          GetParam().first));
  }
}

// The values sit on both sides of the rule. 32749 is the largest prime below 32768, while 32771 is
// prime too and so is refused for its size alone. 9 and 15 are odd composites, which a test for
// evenness would let through, and 4294967295 is the largest 32-bit value.
INSTANTIATE_TEST_SUITE_P(Moduli, ModulusTest,
                         testing::Values(std::pair{0u, false}, std::pair{1u, false},
                                         std::pair{4u, false}, std::pair{9u, false},
                                         std::pair{15u, false}, std::pair{32768u, false},
                                         std::pair{32771u, false}, std::pair{4294967295u, false},
                                         std::pair{2u, true}, std::pair{3u, true},
                                         std::pair{5u, true}, std::pair{7u, true},
                                         std::pair{11u, true}, std::pair{32749u, true}),
                         [](const auto& info) {
                           return fmt::format("Modulus{}_{}", info.param.first,
                                              info.param.second ? "Accepted" : "Rejected");
                         });

TEST(ThresholdTest, NonNegativeRule) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN needs its own case: each ordered comparison with it is false, so a check written as
  // threshold < 0 would accept it.
  for (auto [threshold, message] :
       {std::pair{-1.0, "threshold must be non-negative, got -1"},
        std::pair{nan, "threshold must be non-negative, got NaN"}}) {
    RipsParameters parameters;
    parameters.threshold = threshold;
    auto result = kyven::engine::solver::validate_params(parameters);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), message);
  }
  // Negative zero compares equal to zero, so it counts as non-negative despite its sign bit.
  // Infinity is accepted as well.
  for (double threshold : {-0.0, 0.0, inf}) {
    RipsParameters parameters;
    parameters.threshold = threshold;
    EXPECT_TRUE(kyven::engine::solver::validate_params(parameters).has_value());
  }
  EXPECT_TRUE(kyven::engine::solver::validate_params(RipsParameters{}).has_value());
}

// Both values are invalid here, since 4 is composite, yet only the threshold is reported.
TEST(ThresholdTest, ThresholdIsCheckedBeforeModulus) {
  RipsParameters parameters;
  parameters.threshold = -2.0;
  parameters.modulus = 4;
  EXPECT_EQ(error_message(kyven::engine::solver::validate_params(parameters)),
            "threshold must be non-negative, got -2");
}

}  // namespace
