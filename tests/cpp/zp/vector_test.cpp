/*
 * Checks that zp::monic multiplies the terms by the inverse mod p of the first coefficient, in
 * place, and returns that factor. One table of cases drives both tests: the first passes a vector
 * of the caller's own structs, the second a zp::SparseVector built from the same coefficients.
 */
#include "zp/vector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/case_name.hpp"

namespace {

namespace zp = kyven::zp;

// A term as a caller outside zp stores it: an edge with its coefficient.
struct EdgeTerm {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  std::uint32_t coefficient = 0;

  friend bool operator==(const EdgeTerm&, const EdgeTerm&) = default;
};

struct MonicCase {
  std::string name;
  std::uint64_t p;
  std::vector<EdgeTerm> terms;
  std::vector<EdgeTerm> monic;
  std::uint64_t factor;
  friend void PrintTo(const MonicCase& c, std::ostream* out) { *out << c.name; }
};

class Monic : public testing::TestWithParam<MonicCase> {};

TEST_P(Monic, ScalesTheFirstCoefficientToOne) {
  const MonicCase& c = GetParam();
  // A copy, because monic rewrites its argument and the parameter is const.
  std::vector<EdgeTerm> terms = c.terms;
  EXPECT_EQ(zp::monic(terms, c.p), c.factor);
  EXPECT_EQ(terms, c.monic);
}

TEST_P(Monic, AVectorTheSame) {
  const MonicCase& c = GetParam();
  zp::SparseVector vector;
  zp::SparseVector expected;
  for (std::size_t k = 0; k < c.terms.size(); ++k) {
    // The position k replaces the edge as index, so indices increase strictly whatever the edges
    // are.
    vector.push_back(k, c.terms[k].coefficient);
    expected.push_back(k, c.monic[k].coefficient);
  }
  EXPECT_EQ(zp::monic(vector, c.p), c.factor);
  EXPECT_EQ(vector, expected);
}

// In OneTerm, 32748 is -1 mod 32749 and so its own inverse: the factor equals the coefficient.
INSTANTIATE_TEST_SUITE_P(
    Cases, Monic,
    testing::Values(
        MonicCase{"AlreadyMonic", 7, {{0, 1, 1}, {0, 2, 6}}, {{0, 1, 1}, {0, 2, 6}}, 1},
        // 3 · 5 = 1 mod 7: every term times 5.
        MonicCase{"ByTheInverse", 7, {{0, 1, 3}, {0, 2, 6}, {1, 2, 1}},
                  {{0, 1, 1}, {0, 2, 2}, {1, 2, 5}}, 5},
        MonicCase{"OneTerm", 32749, {{4, 9, 32748}}, {{4, 9, 1}}, 32748},
        MonicCase{"OverZ2", 2, {{0, 1, 1}, {2, 3, 1}}, {{0, 1, 1}, {2, 3, 1}}, 1}),
    kyven::testing_support::CaseName());

}  // namespace
