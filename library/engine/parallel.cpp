#include "engine/parallel.hpp"

namespace kyven::engine::parallel {

std::uint64_t OwnerMap::size() const {
  std::uint64_t total = 0;
  for (const Shard& shard : shards_) {
    total += shard.owners.size();
  }
  return total;
}

OwnerMap::OwnerMap(std::uint64_t capacity) {
  // Many small shards: a lookup takes its shard's read lock, and with few
  // shards the lock words themselves become the contended cache lines.
  const std::uint64_t processors = std::max<std::uint64_t>(1, std::thread::hardware_concurrency());
  const std::uint64_t shards = std::bit_ceil(256 * processors);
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
