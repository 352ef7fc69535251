// The working column against an ordered map of summed coefficients: a heap
// whose additions mostly cancel is compacted once it fills past
// compact_from, and gives the same pivots in the same order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "engine/column.hpp"
#include "engine/field.hpp"

namespace column_compaction_test {

using kyven::engine::column::WorkingColumn;
using kyven::engine::field::Fp;
using kyven::engine::field::Z2;
using kyven::engine::simplex::HeapEntry;
namespace simplex = kyven::engine::simplex;

struct Case {
  std::uint64_t modulus;
  // Additions pushed an entry at a time, or sorted and merged first (as a
  // gathered reducer enters the column).
  bool merged;
};

std::string name(const ::testing::TestParamInfo<Case>& info) {
  return "Z" + std::to_string(info.param.modulus) + (info.param.merged ? "Merged" : "Pushed");
}

// A simplex's diameter follows from its index, as in a filtration.
double diameter_of(std::uint64_t index) { return static_cast<double>(index % 997) / 8.0; }

// The reference: the coefficient each simplex sums to, and the pivot (the
// heap's top order: the smallest diameter, then the largest index).
struct Reference {
  std::map<std::uint64_t, std::uint64_t> sums;
  std::uint64_t modulus;

  void add(std::uint64_t index, std::uint64_t coefficient) {
    std::uint64_t& sum = sums[index];
    sum = (sum + coefficient) % modulus;
    if (sum == 0) {
      sums.erase(index);
    }
  }
  std::optional<std::pair<std::uint64_t, std::uint64_t>> pivot() const {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> best;
    for (const auto& [index, sum] : sums) {
      if (!best || simplex::heap_entry(diameter_of(index), index) >
                       simplex::heap_entry(diameter_of(best->first), best->first)) {
        best = {index, sum};
      }
    }
    return best;
  }
};

template <class Field>
void check(const Field& field, const Case& test) {
  std::mt19937_64 random(test.modulus * 7 + (test.merged ? 1 : 0));
  std::uniform_int_distribution<std::uint64_t> pick(0, 199'999);
  std::uniform_int_distribution<std::uint64_t> coefficient(1, test.modulus - 1);
  Reference reference{{}, test.modulus};
  WorkingColumn column;
  column.set_runs_from(WorkingColumn::never);
  column.set_compacts(true);
  auto entry = [&](std::uint64_t index, std::uint64_t c) {
    return simplex::heap_entry(diameter_of(index), field.pack(index, c));
  };
  auto add = [&](const std::vector<std::pair<std::uint64_t, std::uint64_t>>& terms) {
    std::vector<HeapEntry> entries;
    for (const auto& [index, c] : terms) {
      reference.add(index, c);
      entries.push_back(entry(index, c));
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
  // Each pivot is the reference's; cancelling it by an addition of its
  // negation leads to the next.
  for (int step = 0; step < 200; ++step) {
    const auto expected = reference.pivot();
    const auto found = column.pivot(field);
    ASSERT_EQ(found.has_value(), expected.has_value()) << "step " << step;
    if (!found) {
      break;
    }
    ASSERT_EQ(field.index(found->packed), expected->first) << "step " << step;
    ASSERT_EQ(field.coefficient(found->packed), field.coefficient(field.pack(0, expected->second)))
        << "step " << step;
    ASSERT_EQ(found->diameter, diameter_of(expected->first));
    add({{expected->first, field.negate(expected->second)}});
  }
}

class CompactionTest : public ::testing::TestWithParam<Case> {};

TEST_P(CompactionTest, CompactsAHeapThatMostlyCancelsWithTheSamePivots) {
  const Case test = GetParam();
  if (test.modulus == 2) {
    check(Z2{}, test);
  } else {
    check(Fp::create(test.modulus), test);
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, CompactionTest,
                         ::testing::Values(Case{2, false}, Case{2, true}, Case{3, false},
                                           Case{3, true}, Case{5, false}, Case{5, true}),
                         name);

}  // namespace column_compaction_test
