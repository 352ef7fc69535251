#include "search/memo.hpp"

#include <algorithm>

#include <absl/hash/hash.h>
#include <absl/types/span.h>

#include "core/memory.hpp"

namespace kyven::search {

std::size_t Memo::hash_of(std::span<const Candidate> selection) {
  return absl::HashOf(absl::MakeConstSpan(selection.data(), selection.size()));
}

std::size_t Memo::slot_bytes() { return sizeof(std::pair<const Stored, bool>); }

void Memo::remember(const Asked& asked, bool survives) {
  const std::span<const Candidate> selection = asked.selection;
  // The map doubles its table as it fills: the gate is asked for the doubled
  // table when the map reaches the size at which it may next grow.
  if (map_.size() >= gate_) {
    const std::uint64_t room = std::max<std::uint64_t>(16, 2 * map_.size());
    core::memory::require(Map::bytes_for(room), 1, "monotone search memo");
    gate_ = room;
  }
  if (selection.size() > free_) {
    const std::size_t words = std::max(block_words, selection.size());
    core::memory::require(words, sizeof(Candidate), "monotone search memo");
    core::memory::make_room(blocks_, 1, "monotone search memo");
    blocks_.push_back(std::make_unique_for_overwrite<Candidate[]>(words));
    block_bytes_ += words * sizeof(Candidate);
    next_ = blocks_.back().get();
    free_ = words;
  }
  std::copy(selection.begin(), selection.end(), next_);
  map_.try_emplace(Placed{next_, selection.size(), asked.hash}, survives);
  next_ += selection.size();
  free_ -= selection.size();
}

}  // namespace kyven::search
