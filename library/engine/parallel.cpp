#include "engine/parallel.hpp"

namespace kyven::engine::parallel {

std::uint64_t OwnerMap::size() const {
  std::uint64_t total = 0;
  for (const Shard& shard : shards_) {
    total += shard.owners.size();
  }
  return total;
}

OwnerMap::OwnerMap(std::uint64_t capacity, std::uint64_t workers) {
  // Many small shards: a lookup takes its shard's read lock, and with few
  // shards the lock words themselves become the contended cache lines. But
  // not more shards than a few dozen owners each fill: every shard is a
  // table of its own, and a nearly empty one costs more than its owners.
  const std::uint64_t contended = std::bit_ceil(256 * std::max<std::uint64_t>(1, workers));
  const std::uint64_t filled = std::bit_ceil(std::max<std::uint64_t>(1, capacity / 32));
  const std::uint64_t shards = std::min(contended, filled);
  core::memory::require(shards, IndexMap<Owner>::bytes_for(capacity / shards + 1), "pivot map");
  shards_ = std::vector<Shard>(shards);
  mask_ = shards - 1;
  for (Shard& shard : shards_) {
    shard.owners.reserve(capacity / shards + 1);
  }
}

std::pair<Claim, std::uint64_t> OwnerMap::claim(std::uint64_t pivot, Owner owner) {
  Shard& shard = shard_of(pivot);
  std::unique_lock lock(shard.lock);
  auto [slot, inserted] = shard.owners.try_emplace(pivot, owner);
  if (inserted) {
    return {Claim::Won, 0};
  }
  const std::uint64_t existing = slot->column_position;
  if (existing < owner.column_position) {
    return {Claim::Lost, existing};
  }
  *slot = owner;
  return {Claim::Replaced, existing};
}

}  // namespace kyven::engine::parallel
