// The working column against an ordered map of summed coefficients: a heap
// whose additions mostly cancel is compacted once it fills past
// compact_from, and a column worked as runs grows past the storage taken
// from the allocator and gives its pages back as merges read them and as
// pivots are taken from its runs' ends; either way it gives the sum's
// pivots in the same order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.hpp"
#include "engine/column.hpp"
#include "engine/field.hpp"

namespace working_column_test {

using kyven::engine::column::WorkingColumn;
using kyven::engine::field::Fp;
using kyven::engine::field::Z2;
using kyven::engine::simplex::Entry;
using kyven::engine::simplex::HeapEntry;
namespace simplex = kyven::engine::simplex;

// A simplex's diameter follows from its index, as in a filtration.
double diameter_of(std::uint64_t index) { return static_cast<double>(index % 997) / 8.0; }

// The sum a column should hold: the coefficient of each simplex, keyed by
// its entry without a coefficient, so that the last key is the pivot (the
// heap's top order: the smallest diameter, then the largest index).
template <class Field>
struct Sum {
  const Field& field;
  std::uint64_t modulus;
  std::map<HeapEntry, std::uint64_t> sums;

  HeapEntry entry(std::uint64_t index, std::uint64_t c) const {
    return simplex::heap_entry(diameter_of(index), field.pack(index, c));
  }
  void add(std::uint64_t index, std::uint64_t c) {
    std::uint64_t& sum = sums[entry(index, 0)];
    sum = (sum + c) % modulus;
    if (sum == 0) {
      sums.erase(entry(index, 0));
    }
  }
  // The pivot's index and coefficient.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> pivot() const {
    if (sums.empty()) {
      return std::nullopt;
    }
    const auto& [key, c] = *sums.rbegin();
    return std::pair{field.index(simplex::heap_packed(key)), c};
  }
};

// Takes the column's pivot and checks it against the sum's; then cancels it
// in both. False when either is empty or they differ.
template <class Field>
bool take_pivot(WorkingColumn& column, Sum<Field>& sum, const std::string& where) {
  const std::optional<Entry> found = column.pivot(sum.field);
  const auto expected = sum.pivot();
  EXPECT_EQ(found.has_value(), expected.has_value()) << where;
  if (!found || !expected) {
    return false;
  }
  const auto [index, c] = *expected;
  EXPECT_EQ(sum.field.index(found->packed), index) << where;
  EXPECT_EQ(sum.field.coefficient(found->packed), sum.field.coefficient(sum.field.pack(0, c)))
      << where;
  EXPECT_EQ(found->diameter, diameter_of(index)) << where;
  const std::uint64_t negated = sum.field.negate(c);
  column.push(sum.entry(index, negated), sum.field);
  sum.add(index, negated);
  return sum.field.index(found->packed) == index;
}

struct CompactionCase {
  std::uint64_t modulus;
  // Additions pushed an entry at a time, or sorted and merged first (as a
  // gathered reducer enters the column).
  bool merged;
};

std::string name(const ::testing::TestParamInfo<CompactionCase>& info) {
  return "Z" + std::to_string(info.param.modulus) + (info.param.merged ? "Merged" : "Pushed");
}

template <class Field>
void check_compaction(const Field& field, const CompactionCase& test) {
  std::mt19937_64 random(test.modulus * 7 + (test.merged ? 1 : 0));
  std::uniform_int_distribution<std::uint64_t> pick(0, 199'999);
  std::uniform_int_distribution<std::uint64_t> coefficient(1, test.modulus - 1);
  Sum<Field> sum{field, test.modulus, {}};
  WorkingColumn column;
  column.set_runs_from(WorkingColumn::never);
  column.set_compacts(true);
  auto add = [&](const std::vector<std::pair<std::uint64_t, std::uint64_t>>& terms) {
    std::vector<HeapEntry> entries;
    for (const auto& [index, c] : terms) {
      sum.add(index, c);
      entries.push_back(sum.entry(index, c));
    }
    if (!test.merged) {
      for (HeapEntry e : entries) {
        column.push(e, field);
      }
      return;
    }
    std::sort(entries.begin(), entries.end());
    HeapEntry* first = entries.data();
    column.add_merged(first, field.merge_sorted(first, first + entries.size()), field);
  };
  // 300 entries that stay, then additions of 64 entries each followed soon
  // by their negation, until the heap has filled past compact_from.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
  for (int k = 0; k < 300; ++k) {
    kept.push_back({pick(random), coefficient(random)});
  }
  add(kept);
  std::uint64_t pushed = kept.size();
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> open;
  while (pushed < WorkingColumn::compact_from + WorkingColumn::compact_from / 4 * 3) {
    if (open.size() < 40 && random() % 3 != 0) {
      std::vector<std::pair<std::uint64_t, std::uint64_t>> terms;
      for (int k = 0; k < 64; ++k) {
        terms.push_back({pick(random), coefficient(random)});
      }
      add(terms);
      open.push_back(std::move(terms));
    } else if (!open.empty()) {
      const std::size_t at = random() % open.size();
      std::vector<std::pair<std::uint64_t, std::uint64_t>> negated = open[at];
      for (auto& [index, c] : negated) {
        c = field.negate(c);
      }
      add(negated);
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(at));
    }
    pushed += 64;
  }
  // Without compaction the heap would hold every entry pushed; with it,
  // what the first compact_from entries sum to and the entries since.
  EXPECT_LT(column.size() + WorkingColumn::compact_from / 2, pushed);
  // Each pivot is the sum's; cancelling it leads to the next.
  for (int step = 0; step < 200; ++step) {
    if (!take_pivot(column, sum, "step " + std::to_string(step))) {
      break;
    }
  }
}

class CompactionTest : public ::testing::TestWithParam<CompactionCase> {};

TEST_P(CompactionTest, CompactsAHeapThatMostlyCancelsWithTheSamePivots) {
  const CompactionCase test = GetParam();
  if (test.modulus == 2) {
    check_compaction(Z2{}, test);
  } else {
    check_compaction(Fp::create(test.modulus), test);
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, CompactionTest,
                         ::testing::Values(CompactionCase{2, false}, CompactionCase{2, true},
                                           CompactionCase{3, false}, CompactionCase{3, true},
                                           CompactionCase{5, false}, CompactionCase{5, true}),
                         name);

// Rounds of random entries (every simplex many times over, so that most
// cancel), the pivot taken and cancelled after each, then the whole column
// down to its oldest entries.
template <class Field>
void follow_sum(const Field& field, std::uint64_t modulus, std::uint64_t runs_from) {
  WorkingColumn column;
  column.set_runs_from(runs_from);
  Sum<Field> sum{field, modulus, {}};
  std::mt19937_64 random(modulus * 7 + runs_from);
  std::uniform_int_distribution<std::uint64_t> index_of(0, 200'000);
  std::uniform_int_distribution<std::uint64_t> coefficient_of(1, modulus - 1);
  const auto add = [&](std::uint64_t index, std::uint64_t c) {
    column.push(sum.entry(index, c), field);
    sum.add(index, c);
  };
  std::size_t longest = 0;
  for (int round = 0; round < 80; ++round) {
    for (int k = 0; k < 5000; ++k) {
      const std::uint64_t index = index_of(random);
      const std::uint64_t c = coefficient_of(random);
      add(index, c);
      // The first round cancels as it is taken off, as a column's first
      // additions often do: the column then turns into runs if it may.
      if (round == 0) {
        add(index, field.negate(c));
      }
    }
    longest = std::max(longest, column.size());
    take_pivot(column, sum, "round " + std::to_string(round));
    if (testing::Test::HasFailure()) {
      return;
    }
  }
  while (take_pivot(column, sum, "draining")) {
  }
  EXPECT_TRUE(sum.sums.empty());
  if (runs_from == 0 || runs_from == WorkingColumn::never) {
    EXPECT_EQ(column.runs(), runs_from == 0);
  }
  // Past the size mapped from the system, where merges give pages back.
  EXPECT_GT(longest * sizeof(HeapEntry), 4 * kyven::core::memory::mapped_bytes);
}

TEST(WorkingColumnTest, PivotIsTheTopOfTheSum) {
  for (const std::uint64_t runs_from :
       {std::uint64_t{0}, std::uint64_t{1} << 13, WorkingColumn::never}) {
    SCOPED_TRACE(runs_from);
    follow_sum(Z2{}, 2, runs_from);
    follow_sum(Fp::create(3), 3, runs_from);
    follow_sum(Fp::create(5), 5, runs_from);
  }
}

}  // namespace working_column_test
