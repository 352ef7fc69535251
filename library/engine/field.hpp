#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/heap.hpp"
#include "engine/simplex.hpp"

// The coefficient fields over which the engine is generic. A packed value is
// index << bits | coefficient; over Z/2 bits is 0 and every coefficient is 1.
namespace kyven::engine::field {

using heap::Heap;
using simplex::Entry;
using simplex::HeapEntry;

// What the engine asks of a coefficient field, and all it asks: everything
// else of the reduction is the same over every field.
//   holds_index(i)            whether index i fits above the coefficient bits
//   index(x), coefficient(x)  the two parts of a packed value x
//   pack(i, c)                the packed value of index i with coefficient c
//   negate(c), multiply(a, b) the field's arithmetic on coefficients
//   signed_coefficient(c, k)  c as a cofacet at position k enters the
//                             coboundary: c for even k, its negation for odd
//   elimination_factor(w, c)  the factor g with w + g c = 0, which cancels a
//                             working pivot of coefficient w by a reducer whose
//                             pivot has coefficient c
//   pop_pivot(column)         takes the pivot off a working column, merging
//                             the occurrences of each simplex before it;
//                             none for a column that sums to zero
//   merge_sorted(first, last) merges the occurrences of each simplex in a
//                             sorted run of entries by the same rule, in
//                             place, dropping those that sum to zero; returns
//                             the end of what is left
template <class F>
concept Coeffs = std::movable<F> && requires(const F& field, std::uint64_t a, std::uint64_t b,
                                             Heap& column, HeapEntry* entries) {
  { field.holds_index(a) } -> std::same_as<bool>;
  { field.index(a) } -> std::same_as<std::uint64_t>;
  { field.coefficient(a) } -> std::same_as<std::uint64_t>;
  { field.pack(a, b) } -> std::same_as<std::uint64_t>;
  { field.negate(a) } -> std::same_as<std::uint64_t>;
  { field.multiply(a, b) } -> std::same_as<std::uint64_t>;
  { field.signed_coefficient(a, b) } -> std::same_as<std::uint64_t>;
  { field.elimination_factor(a, b) } -> std::same_as<std::uint64_t>;
  { field.pop_pivot(column) } -> std::same_as<std::optional<Entry>>;
  { field.merge_sorted(entries, entries) } -> std::same_as<HeapEntry*>;
};

struct Z2 {
  static constexpr std::uint32_t bits = 0;
  static constexpr std::uint64_t modulus = 2;

  // Indices are stored bare: every index fits.
  static bool holds_index(std::uint64_t) { return true; }
  static std::uint64_t index(std::uint64_t packed) { return packed; }
  static std::uint64_t coefficient(std::uint64_t) { return 1; }
  static std::uint64_t pack(std::uint64_t index, std::uint64_t) { return index; }
  static std::uint64_t negate(std::uint64_t) { return 1; }
  static std::uint64_t multiply(std::uint64_t, std::uint64_t) { return 1; }
  // Sign of a cofacet at position k of a simplex with coefficient c.
  static std::uint64_t signed_coefficient(std::uint64_t, std::uint64_t) { return 1; }
  static std::uint64_t elimination_factor(std::uint64_t, std::uint64_t) { return 1; }

  // Equal entries cancel in pairs; the first survivor is the pivot.
  std::optional<Entry> pop_pivot(Heap& heap) const {
    while (!heap.empty()) {
      HeapEntry top = heap.pop();
      if (!heap.empty() && heap.top() == top) {
        heap.pop();
        continue;
      }
      return Entry{simplex::heap_diameter(top), simplex::heap_packed(top)};
    }
    return std::nullopt;
  }

  // Runs of equal entries keep one entry when odd, none when even.
  static HeapEntry* merge_sorted(HeapEntry* first, HeapEntry* last) {
    HeapEntry* out = first;
    while (first != last) {
      HeapEntry* run = first + 1;
      while (run != last && *run == *first) {
        ++run;
      }
      if (((run - first) & 1) != 0) {
        *out++ = *first;
      }
      first = run;
    }
    return out;
  }
};

struct Fp {
  std::vector<std::uint64_t> inverses;
  std::uint64_t modulus = 3;
  std::uint32_t bits = 2;

  // p is an odd prime below 32768, already validated.
  static Fp create(std::uint64_t p);

  bool holds_index(std::uint64_t index) const { return (index >> (64 - bits)) == 0; }
  std::uint64_t index(std::uint64_t packed) const { return packed >> bits; }
  std::uint64_t coefficient(std::uint64_t packed) const {
    return packed & ((std::uint64_t{1} << bits) - 1);
  }
  std::uint64_t pack(std::uint64_t index, std::uint64_t c) const { return (index << bits) | c; }
  std::uint64_t negate(std::uint64_t c) const { return c == 0 ? 0 : modulus - c; }
  std::uint64_t multiply(std::uint64_t a, std::uint64_t b) const { return a * b % modulus; }
  std::uint64_t signed_coefficient(std::uint64_t c, std::uint64_t position) const {
    return (position & 1) == 0 ? c : negate(c);
  }
  std::uint64_t elimination_factor(std::uint64_t w, std::uint64_t c) const {
    return negate(multiply(w, inverses[c]));
  }

  // Occurrences of one simplex are summed; a simplex whose sum is zero gives
  // way to the next one in heap order.
  std::optional<Entry> pop_pivot(Heap& heap) const {
    if (heap.empty()) {
      return std::nullopt;
    }
    HeapEntry candidate = heap.pop();
    std::uint64_t sum = coefficient(simplex::heap_packed(candidate));
    while (true) {
      if (heap.empty()) {
        if (sum == 0) {
          return std::nullopt;
        }
        break;
      }
      HeapEntry top = heap.top();
      if (index(simplex::heap_packed(top)) == index(simplex::heap_packed(candidate))) {
        heap.pop();
        sum = (sum + coefficient(simplex::heap_packed(top))) % modulus;
        continue;
      }
      if (sum != 0) {
        break;
      }
      candidate = heap.pop();
      sum = coefficient(simplex::heap_packed(candidate));
    }
    return Entry{simplex::heap_diameter(candidate),
                 pack(index(simplex::heap_packed(candidate)), sum)};
  }

  // The occurrences of one simplex, adjacent in a sorted run, become one
  // entry with their summed coefficient, or none when it is zero.
  HeapEntry* merge_sorted(HeapEntry* first, HeapEntry* last) const {
    const HeapEntry coefficient_bits = (HeapEntry{1} << bits) - 1;
    HeapEntry* out = first;
    while (first != last) {
      const HeapEntry simplex_part = *first & ~coefficient_bits;
      std::uint64_t sum = 0;
      for (; first != last && (*first & ~coefficient_bits) == simplex_part; ++first) {
        sum += coefficient(simplex::heap_packed(*first));
      }
      sum %= modulus;
      if (sum != 0) {
        *out++ = simplex_part | sum;
      }
    }
    return out;
  }
};

static_assert(Coeffs<Z2> && Coeffs<Fp>);

}  // namespace kyven::engine::field
