#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/guarded_map.hpp"
#include "search/model.hpp"

namespace kyven::search {

// The oracle's answers by selection, for one search. A selection's
// candidates are copied into blocks of storage that are filled in turn and
// never moved, and the map holds a view of them with the answer: an entry
// costs its candidates' words and a small slot, and no allocation of its
// own. A selection is looked up by reference to its candidates.
class Memo {
 public:
  // A selection asked, with its hash, worked out once for the lookup and
  // the insertion that may follow it.
  struct Asked {
    explicit Asked(std::span<const Candidate> candidates)
        : selection(candidates), hash(hash_of(candidates)) {}
    std::span<const Candidate> selection;
    std::size_t hash;
  };

  static std::size_t hash_of(std::span<const Candidate> selection);

  // The answer stored for a selection, if any.
  const bool* find(const Asked& asked) const { return map_.find(asked); }
  const bool* find(std::span<const Candidate> selection) const {
    return find(Asked(selection));
  }

  // Stores a selection's answer; it must not be stored yet. Growth passes
  // the memory gate.
  void remember(const Asked& asked, bool survives);
  void remember(std::span<const Candidate> selection, bool survives) {
    remember(Asked(selection), survives);
  }

  std::size_t size() const { return map_.size(); }
  // The candidates' storage taken so far, in bytes.
  std::uint64_t block_bytes() const { return block_bytes_; }
  // The bytes of one entry's slot in the map.
  static std::size_t slot_bytes();

 private:
  // A selection copied into the blocks, with the hash it was asked by: what
  // an entry is made from.
  struct Placed {
    const Candidate* data;
    std::size_t size;
    std::size_t hash;
  };
  struct Stored {
    explicit Stored(const Placed& placed) : data(placed.data), size(placed.size) {}
    const Candidate* data;
    std::size_t size;
    std::span<const Candidate> view() const { return {data, size}; }
  };
  // Selections hash and compare by their candidates, stored or asked.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const Asked& asked) const { return asked.hash; }
    std::size_t operator()(const Placed& placed) const { return placed.hash; }
    std::size_t operator()(const Stored& stored) const { return hash_of(stored.view()); }
  };
  struct Equal {
    using is_transparent = void;
    static std::span<const Candidate> view(const Asked& asked) { return asked.selection; }
    static std::span<const Candidate> view(const Placed& placed) {
      return {placed.data, placed.size};
    }
    static std::span<const Candidate> view(const Stored& stored) { return stored.view(); }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      const auto x = view(a);
      const auto y = view(b);
      return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
    }
  };
  using Map = core::GuardedMap<Stored, bool, Hash, Equal>;

  static constexpr std::size_t block_words = std::size_t{1} << 16;

  Map map_;
  std::vector<std::unique_ptr<Candidate[]>> blocks_;
  Candidate* next_ = nullptr;
  std::size_t free_ = 0;
  std::uint64_t block_bytes_ = 0;
  // The entry count at which the map next asks the memory gate.
  std::uint64_t gate_ = 0;
};

}  // namespace kyven::search
