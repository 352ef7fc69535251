/*
 * Turns runs of big-endian records into native integers and keeps the overflow-checked totals that
 * bound a program artifact while it is read.
 */
#include "program/wire/primitives.hpp"

#include <bit>
#include <cstring>

#include "core/checked.hpp"

namespace kyven::program::wire::primitives {

void append_u64s(std::span<const std::uint8_t> bytes, std::vector<std::uint64_t>& out) {
  const std::uint8_t* field = bytes.data();
  // Rounds down to whole records, so a tail shorter than 8 bytes is ignored: 20 bytes give two
  // values.
  const std::uint8_t* const end = field + bytes.size() / 8 * 8;
  for (; field != end; field += 8) {
    std::uint64_t value;
    std::memcpy(&value, field, sizeof value);
    if constexpr (std::endian::native == std::endian::little) {
      value = std::byteswap(value);
    }
    out.push_back(value);
  }
}

ProgramArtifactResult<std::uint64_t> grown_total(std::uint64_t total, std::uint64_t count,
                                                 std::string_view name, std::uint64_t limit) {
  auto grown = core::checked::add(total, count);
  if (!grown) {
    return program_failure("{} overflow usize", name);
  }
  // A total equal to the limit passes: 90 grown by 10 under a limit of 100 returns 100, while 11
  // fails.
  if (*grown > limit) {
    return program_failure("{} {} exceed the limit {}", *grown, name, limit);
  }
  return *grown;
}

}  // namespace kyven::program::wire::primitives
