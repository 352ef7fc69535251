#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "certificate/reduction/repair.hpp"
#include "certificate/support.hpp"
#include "core/cancel.hpp"
#include "support/case_name.hpp"
#include "support/failing_allocation.hpp"

namespace {

using namespace kyven::certificate;
using namespace kyven::certificate::fixtures;
namespace cancel = kyven::core::cancel;
using kyven::testing_support::CaseName;
using kyven::testing_support::fail_each_allocation;

// About half the pairs of 12 vertices at weights 1 to 4 drawn with the seed:
// ties, cycles that die and cycles that live. Every seed lists the same
// pairs, so two draws are one graph at two weightings.
SparseDistanceMatrix drawn_graph(std::uint64_t seed) {
  std::mt19937_64 pairs(3);
  std::mt19937_64 weights(seed);
  std::vector<Triplet> edges;
  for (std::uint64_t i = 0; i < 12; ++i) {
    for (std::uint64_t j = i + 1; j < 12; ++j) {
      const double weight = static_cast<double>(1 + weights() % 4);
      if (pairs() % 2 == 0) {
        edges.push_back({i, j, weight});
      }
    }
  }
  return graph(12, edges);
}

const SparseDistanceMatrix& old_graph() {
  static const SparseDistanceMatrix g = drawn_graph(1);
  return g;
}

const SparseDistanceMatrix& new_graph() {
  static const SparseDistanceMatrix g = drawn_graph(2);
  return g;
}

const ReductionCertificate& old_certificate() {
  static const ReductionCertificate certificate =
      *ReductionCertificate::build(old_graph(), parameters(std::nullopt, 3), {});
  return certificate;
}

// An operation of the certificate: nothing when it succeeds, else its
// message.
using Outcome = std::optional<std::string>;

template <class T>
Outcome outcome(const CertificateResult<T>& result) {
  return result ? Outcome() : Outcome(result.error().message);
}

struct Operation {
  std::string name;
  std::function<Outcome()> run;

  friend void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }
};

class CertificateStopTest : public ::testing::TestWithParam<Operation> {};

// A stop asked at any poll of the operation ends it with the interruption as
// its error, raised nowhere: the reductions, the complex and the checks poll,
// and the operation guards what they raise.
TEST_P(CertificateStopTest, EveryPollEndsTheCallWithTheInterruption) {
  const Operation& operation = GetParam();
  // The shared inputs are made before any poll is counted.
  ASSERT_EQ(operation.run(), Outcome());
  std::uint64_t calls = 0;
  cancel::Token counting([&] { return ++calls == 0; }, std::chrono::nanoseconds(0));
  {
    cancel::Scope scope(&counting);
    EXPECT_EQ(operation.run(), Outcome());
  }
  const std::uint64_t polls = calls;
  ASSERT_GT(polls, 0u);
  for (std::uint64_t stop_at = 1; stop_at <= polls; ++stop_at) {
    calls = 0;
    cancel::Token token([&] { return ++calls == stop_at; }, std::chrono::nanoseconds(0));
    cancel::Scope scope(&token);
    Outcome stopped;
    EXPECT_NO_THROW(stopped = operation.run()) << "stopped at poll " << stop_at;
    EXPECT_EQ(stopped, Outcome("io error: operation interrupted")) << "stopped at poll " << stop_at;
  }
}

// Running out of memory at any allocation ends the operation with
// std::bad_alloc (the library's memory error where it is left), and the
// operation gives its result once memory is had again.
TEST_P(CertificateStopTest, EveryFailingAllocationEndsTheCallCleanly) {
  const Operation& operation = GetParam();
  // The shared inputs are made before any allocation fails.
  ASSERT_EQ(operation.run(), Outcome());
  Outcome last;
  EXPECT_GT(fail_each_allocation([&] { last = operation.run(); }), 50u);
  EXPECT_EQ(last, Outcome());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, CertificateStopTest,
    ::testing::Values(
        Operation{"build",
                  [] {
                    return outcome(
                        ReductionCertificate::build(old_graph(), parameters(std::nullopt, 3), {}));
                  }},
        Operation{"repair",
                  [] { return outcome(old_certificate().repair(old_graph(), new_graph(), {})); }},
        Operation{"reindex",
                  [] { return outcome(old_certificate().reindex(old_graph(), old_graph(), {})); }},
        Operation{"verify_parts",
                  [] { return outcome(old_certificate().verify_parts(old_graph(), {})); }}),
    CaseName());

// The repair reduces columns again: its reduction is among the polls above.
TEST(CertificateStopTest, TheRepairReducesAgain) {
  auto repaired = old_certificate().repair(old_graph(), new_graph(), {});
  ASSERT_TRUE(repaired) << repaired.error().message;
  EXPECT_GT(repaired->edge_reduced_columns + repaired->triangle_reduced_columns, 10u);
}

}  // namespace
