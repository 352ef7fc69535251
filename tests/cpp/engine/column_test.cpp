// A working column against a plain sum of its entries: long enough that its
// runs outgrow the storage taken from the allocator and are merged in mapped
// storage given back as the merges read it.

#include "engine/column.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>

#include "core/memory.hpp"
#include "engine/field.hpp"

namespace {

using kyven::engine::column::WorkingColumn;
using kyven::engine::simplex::Entry;
using kyven::engine::simplex::heap_entry;
using kyven::engine::simplex::HeapEntry;

// Each simplex has one diameter, a few simplices to each.
double diameter_of(std::uint64_t index) { return static_cast<double>(index % 4099) / 8.0; }

// Adds rounds of random entries (every simplex many times over, so that
// most cancel), takes the pivot after each round and cancels it; the pivot
// is always the top of the plain sum.
template <class Field>
void follow_sum(const Field& field, std::uint64_t modulus, std::uint64_t runs_from) {
  WorkingColumn column;
  column.set_runs_from(runs_from);
  // The sum, keyed by the simplex's entry with no coefficient.
  std::map<HeapEntry, std::uint64_t> sum;
  std::mt19937_64 random(modulus * 7 + runs_from);
  std::uniform_int_distribution<std::uint64_t> index_of(0, 200'000);
  std::uniform_int_distribution<std::uint64_t> coefficient_of(1, modulus - 1);
  const auto add = [&](std::uint64_t index, std::uint64_t c) {
    column.push(heap_entry(diameter_of(index), field.pack(index, c)));
    const HeapEntry key = heap_entry(diameter_of(index), field.pack(index, 0));
    const std::uint64_t total = (sum[key] + c) % modulus;
    if (total == 0) {
      sum.erase(key);
    } else {
      sum[key] = total;
    }
  };
  // The pivot is the top of the sum; it is then cancelled.
  const auto take_pivot = [&](int round) {
    const std::optional<Entry> pivot = column.pivot(field);
    EXPECT_EQ(pivot.has_value(), !sum.empty()) << "round " << round;
    if (!pivot || sum.empty()) {
      return false;
    }
    const auto [key, c] = *sum.rbegin();
    const std::uint64_t index = field.index(kyven::engine::simplex::heap_packed(key));
    EXPECT_EQ(field.index(pivot->packed), index) << "round " << round;
    EXPECT_EQ(field.coefficient(pivot->packed), c) << "round " << round;
    EXPECT_EQ(pivot->diameter, diameter_of(index));
    add(index, field.negate(c));
    return field.index(pivot->packed) == index;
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
    take_pivot(round);
    if (testing::Test::HasFailure()) {
      return;
    }
  }
  // Then the whole column, down to its oldest entries.
  while (take_pivot(-1)) {
  }
  EXPECT_TRUE(sum.empty());
  if (runs_from == 0 || runs_from == WorkingColumn::never) {
    EXPECT_EQ(column.runs(), runs_from == 0);
  }
  // Past the size mapped from the system, where merges give pages back.
  EXPECT_GT(longest * sizeof(HeapEntry), 4 * kyven::core::memory::mapped_bytes);
}

TEST(WorkingColumnTest, PivotIsTheTopOfTheSum) {
  for (const std::uint64_t runs_from : {std::uint64_t{0}, std::uint64_t{1} << 13, WorkingColumn::never}) {
    SCOPED_TRACE(runs_from);
    follow_sum(kyven::engine::field::Z2{}, 2, runs_from);
    follow_sum(kyven::engine::field::Fp::create(3), 3, runs_from);
    follow_sum(kyven::engine::field::Fp::create(5), 5, runs_from);
  }
}

}  // namespace
