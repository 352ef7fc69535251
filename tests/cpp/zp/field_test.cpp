/*
 * Checks arithmetic modulo a prime: which moduli are accepted, inverses, elimination factors and
 * powers. Expected values come from independent routes, namely trial division, the dense inverse
 * helper, hand-worked tables, or multiplying a result back to see that it gives 1 or 0. Small
 * primes are tested exhaustively, while the large prime is sampled with a stride to keep the loops
 * short.
 */
#include "zp/field.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/dense_zp.hpp"

namespace {

namespace zp = kyven::zp;
namespace dense_zp = kyven::testing_support::dense_zp;
using kyven::testing_support::CaseName;

struct ModulusCase {
  std::string name;
  std::uint64_t p;
  bool supported;
};

class SupportedModulus : public testing::TestWithParam<ModulusCase> {};

TEST_P(SupportedModulus, TwoOrAnOddPrimeBelowTheBound) {
  EXPECT_EQ(zp::is_supported_modulus(GetParam().p), GetParam().supported);
}

// 181 * 181 = 32761 lies just below the bound and has no divisor smaller than 181, so a primality
// check that stops its divisors too early would accept it. 65537 is prime and is refused for its
// size alone.
INSTANTIATE_TEST_SUITE_P(
    Moduli, SupportedModulus,
    testing::Values(ModulusCase{"Zero", 0, false}, ModulusCase{"One", 1, false},
                    ModulusCase{"Two", 2, true}, ModulusCase{"Three", 3, true},
                    ModulusCase{"Four", 4, false}, ModulusCase{"Nine", 9, false},
                    ModulusCase{"SquareOfAPrime", 49, false}, ModulusCase{"Eleven", 11, true},
                    ModulusCase{"LargestBelowBound", 32749, true},
                    ModulusCase{"Bound", 32768, false},
                    ModulusCase{"PrimeAboveBound", 32771, false},
                    ModulusCase{"Fermat", 65537, false},
                    ModulusCase{"SquareBelowBound", 181 * 181, false},
                    ModulusCase{"Huge", ~std::uint64_t{0}, false}),
    CaseName());

// The rule against trial division by every smaller number.
TEST(SupportedModulusTest, AgreesWithTrialDivisionBelowTheBound) {
  // The range ends two past the bound so that it crosses the edge. 0 and 1 start as not prime, and
  // the inner loop ends at the first divisor found or once d * d exceeds p.
  for (std::uint64_t p = 0; p < zp::modulus_bound + 3; ++p) {
    bool prime = p >= 2;
    for (std::uint64_t d = 2; d * d <= p && prime; ++d) prime = p % d != 0;
    ASSERT_EQ(zp::is_supported_modulus(p), prime && p < zp::modulus_bound) << p;
  }
}

struct FieldCase {
  std::string name;
  std::uint32_t p;
};

class FieldArithmetic : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldArithmetic, TableAndSingleInverseAgreeWithSearch) {
  const std::uint32_t p = GetParam().p;
  const zp::Field field(p);
  ASSERT_EQ(field.modulus(), p);
  ASSERT_EQ(field.inverses().size(), p);
  // Zero has no inverse; its slot holds 0 so that the table can be indexed directly by residue.
  EXPECT_EQ(field.inverses()[0], 0u);
  // Every unit for a small field; a spread of them for a large one.
  const std::uint32_t step = p > 1000 ? 97 : 1;
  for (std::uint32_t c = 1; c < p; c += step) {
    const std::uint64_t expected = dense_zp::inverse(c, p);
    ASSERT_EQ(field.inverse(c), expected) << "c " << c;
    ASSERT_EQ(zp::inverse(c, p), expected) << "c " << c;
  }
  // p - 1 is its own inverse, and the stride of 97 steps over it for 32749, so it is checked here
  // separately.
  EXPECT_EQ(std::uint64_t{p - 1} * field.inverse(p - 1) % p, 1u % p);
}

TEST_P(FieldArithmetic, EliminationFactorCancelsThePivot) {
  const std::uint32_t p = GetParam().p;
  const zp::Field field(p);
  // For 32749 this leaves about 99 values each of c and w, instead of about a billion pairs.
  const std::uint32_t step = p > 1000 ? 331 : 1;
  for (std::uint32_t c = 1; c < p; c += step) {
    for (std::uint32_t w = 0; w < p; w += step) {
      // The factor is -w / c mod p. For p = 7, w = 3, c = 2 the inverse of 2 is 4, 3 * 4 = 5 mod
      // 7, so g = 2 and 3 + 2 * 2 = 7 = 0. At w = 0 the factor must be 0, not p, which the range
      // check enforces.
      const std::uint32_t g = field.elimination_factor(w, c);
      ASSERT_LT(g, p);
      ASSERT_EQ((w + std::uint64_t{g} * c) % p, 0u) << "w " << w << " c " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldArithmetic,
                         testing::Values(FieldCase{"p2", 2}, FieldCase{"p3", 3}, FieldCase{"p5", 5},
                                         FieldCase{"p7", 7}, FieldCase{"p251", 251},
                                         FieldCase{"p32749", 32749}),
                         CaseName());

TEST(FieldTest, InversesOverALargePrime) {
  const zp::Field field(32749);
  for (std::uint32_t c : {1u, 2u, 12345u, 32748u}) {
    // Tests the defining product itself, without relying on the dense helper.
    EXPECT_EQ(std::uint64_t{c} * field.inverse(c) % 32749, 1u);
  }
  EXPECT_EQ(zp::Field(2).inverse(1), 1u);
}

struct PowerCase {
  std::string name;
  std::uint64_t base;
  std::uint64_t exponent;
  std::uint64_t p;
  std::uint64_t expected;
};

class Power : public testing::TestWithParam<PowerCase> {};

TEST_P(Power, SquareAndMultiply) {
  EXPECT_EQ(zp::power(GetParam().base, GetParam().exponent, GetParam().p), GetParam().expected);
}

// An exponent of 0 gives 1, and a base above p is reduced even when the exponent is 1: 9 mod 7 =
// 2. 3^6 = 729 = 104 * 7 + 1 gives 1, and 2^15 = 32768 wraps once past 32749 to 19.
INSTANTIATE_TEST_SUITE_P(
    Cases, Power,
    testing::Values(PowerCase{"ExponentZero", 5, 0, 7, 1}, PowerCase{"BaseReduced", 9, 1, 7, 2},
                    PowerCase{"Fermat", 3, 6, 7, 1}, PowerCase{"ZeroBase", 0, 5, 7, 0},
                    PowerCase{"Z2", 1, 0, 2, 1}, PowerCase{"LargePrime", 2, 15, 32749, 32768 % 32749}),
    CaseName());

}  // namespace
