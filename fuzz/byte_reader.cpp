// The shared artifact reader driven by a script. Input: one byte n, then n
// operation bytes, then the bytes to read. An operation byte's low four bits
// choose the read, its high four bits a parameter (a limit, a width, an
// envelope). Every read either succeeds and moves exactly over its field or
// fails with a message; a failure does not stop the script.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bytes/reader.hpp"
#include "support/memory_file.hpp"

namespace {

using namespace kyven::bytes;

// A family that words its checks its own way, with unshown arguments.
constexpr ReaderWording own_wording{
    .byte_limit = "relative interface has {} bytes, above the limit {}",
    .truncated = "relative interface is truncated",
    .count_limit = "relative {} {} exceeds the limit {}",
    .trailing = "relative interface has trailing bytes",
};

constexpr std::array<Envelope, 4> envelopes{Envelope{magic("KYVENCC"), 1},
                                            Envelope{magic("KYVENCOL"), 1},
                                            Envelope{magic("KYVENDM"), 1, false},
                                            Envelope{magic("KYVENATL"), 2}};

std::uint64_t limit_for(unsigned parameter) {
  return parameter == 15 ? UINT64_MAX : std::uint64_t{1} << (3 * parameter);
}

// A read of a fixed width: on success the position moved by exactly that.
template <class Read>
void fixed(ByteReader& reader, std::uint64_t width, Read&& read) {
  const std::uint64_t before = reader.position();
  auto value = read();
  require(value ? reader.position() == before + width : !value.error().message.empty(),
          "a fixed-width read moved wrongly or failed without a message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t script_size = std::min<std::size_t>(data[0] & 0x7f, size - 1);
  const std::span<const std::uint8_t> script(data + 1, script_size);
  const std::span<const std::uint8_t> input(data + 1 + script_size, size - 1 - script_size);
  ByteReader reader(input, data[0] & 0x80 ? own_wording : shared_wording);

  for (std::uint8_t op : script) {
    const unsigned parameter = op >> 4;
    const std::uint64_t before = reader.position();
    switch (op & 0x0f) {
      case 0: {
        auto status = reader.check_size(input.size() - std::min<std::size_t>(parameter, input.size()));
        require(status.has_value() == (parameter == 0 || input.empty()),
                "the byte limit judged wrongly");
        break;
      }
      case 1: {
        auto status = reader.envelope(envelopes[parameter % envelopes.size()]);
        require(status || !status.error().message.empty(), "an envelope failure without text");
        break;
      }
      case 2: {
        const std::uint64_t width = parameter == 15 ? UINT64_MAX : parameter;
        fixed(reader, width, [&] { return reader.take(width); });
        break;
      }
      case 3: fixed(reader, 1, [&] { return reader.u8(); }); break;
      case 4: fixed(reader, 2, [&] { return reader.u16(); }); break;
      case 5: fixed(reader, 4, [&] { return reader.u32(); }); break;
      case 6: fixed(reader, 8, [&] { return reader.u64(); }); break;
      case 7: fixed(reader, 8, [&] { return reader.i64(); }); break;
      case 8: fixed(reader, 8, [&] { return reader.f64(); }); break;
      case 9: {
        auto value = reader.optional_f64();
        require(!value || reader.position() == before + (value->has_value() ? 9 : 1),
                "an optional float moved wrongly");
        break;
      }
      case 10: {
        auto value = reader.optional_u64();
        require(!value || reader.position() == before + (value->has_value() ? 9 : 1),
                "an optional integer moved wrongly");
        break;
      }
      case 11: fixed(reader, 32, [&] { return reader.digest(); }); break;
      case 12: {
        auto value = reader.count("count", limit_for(parameter));
        require(!value || *value <= limit_for(parameter), "a count over its limit passed");
        break;
      }
      case 13: {
        const std::uint64_t record = parameter + 1;
        auto status = reader.require_records(reader.remaining() / record + (parameter & 1), record);
        require(status.has_value() == !(parameter & 1), "the room check judged wrongly");
        require(reader.position() == before, "the room check moved the reader");
        break;
      }
      case 14: {
        auto column = reader.sparse_column("term count", limit_for(parameter));
        require(!column || reader.position() == before + 8 + 12 * column->size(),
                "a sparse column moved wrongly");
        break;
      }
      case 15: {
        auto status = reader.finish();
        require(status.has_value() == (reader.remaining() == 0), "the end judged wrongly");
        break;
      }
    }
    require(reader.position() <= input.size(), "the reader passed the end of its input");
  }
  return 0;
}
