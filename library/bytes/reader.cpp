/*
 * Decodes big-endian fields from borrowed bytes, keeping one read position that moves forward
 * only. Every read goes through take, which checks the bounds and advances the position; the
 * integer, float, digest and column reads are built on it. A failed check comes back as an error
 * worded by the reader's ReaderWording, and callers pass it up unchanged. Counts are held to a
 * limit and then to the bytes that remain, so a column is allocated only after both checks.
 */
#include "bytes/reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "core/checked.hpp"

namespace kyven::bytes {

namespace {

// A term of a sparse column: 64-bit index, 32-bit coefficient.
constexpr std::uint64_t term_bytes = 12;

// Narrowing loses nothing as long as the bits were read at T's own width. A double takes over the
// bit pattern rather than being converted from the number, and eight 0xff bytes read as i64 give
// -1.
template <class T>
ReadResult<T> as(ReadResult<std::uint64_t> bits) {
  if (!bits) {
    return std::unexpected(std::move(bits.error()));
  }
  if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<double>(*bits);
  } else {
    return static_cast<T>(*bits);
  }
}

}  // namespace

void append_terms(std::span<const std::uint8_t> bytes, std::vector<SparseTerm>& out) {
  const std::uint8_t* record = bytes.data();
  // Rounded down to whole records, since the loop stops only when record meets end exactly: 30
  // bytes give 30 / 12 * 12 = 24, so two terms.
  const std::uint8_t* const end = record + bytes.size() / term_bytes * term_bytes;
  for (; record != end; record += term_bytes) {
    std::uint64_t index;
    std::uint32_t coefficient;
    // Copied rather than read through a cast pointer, because a record may start at any address.
    std::memcpy(&index, record, sizeof index);
    std::memcpy(&coefficient, record + sizeof index, sizeof coefficient);
    if constexpr (std::endian::native == std::endian::little) {
      index = std::byteswap(index);
      coefficient = std::byteswap(coefficient);
    }
    out.push_back({index, coefficient});
  }
}

ReadResult<void> ByteReader::check_size(std::uint64_t max_bytes) const {
  const std::uint64_t length = bytes_.size();
  if (length > max_bytes) {
    return failure(wording_->byte_limit, length, max_bytes);
  }
  return {};
}

ReadResult<void> ByteReader::envelope(const Envelope& envelope) {
  auto magic = take(envelope.magic.size());
  if (!magic) {
    return std::unexpected(std::move(magic.error()));
  }
  if (!std::ranges::equal(*magic, envelope.magic)) {
    return failure(wording_->wrong_magic);
  }
  auto version = u16();
  if (!version) {
    return std::unexpected(std::move(version.error()));
  }
  if (*version != envelope.version) {
    return failure(wording_->version, *version);
  }
  // Without a codec the next byte stays unread, as it already belongs to the family's own layout.
  if (envelope.has_scalar_codec) {
    auto codec = u8();
    if (!codec) {
      return std::unexpected(std::move(codec.error()));
    }
    if (*codec != scalar_codec) {
      return failure(wording_->scalar_codec, *codec);
    }
  }
  return {};
}

ReadResult<std::span<const std::uint8_t>> ByteReader::take(std::uint64_t width) {
  const std::uint64_t start = position_;
  auto end = core::checked::add(start, width);
  // The sum is checked before it is compared: from position 8, a width of 2^64 - 4 would wrap to 4
  // and pass as inside the input.
  if (!end) {
    return failure(wording_->position_overflow);
  }
  if (*end > bytes_.size()) {
    return failure(wording_->truncated, start, width);
  }
  // Reached only on success, so a failed take leaves the position where it was.
  position_ = *end;
  return bytes_.subspan(start, width);
}

template <std::size_t width>
ReadResult<std::uint64_t> ByteReader::unsigned_value() {
  auto field = take(width);
  if (!field) {
    return std::unexpected(std::move(field.error()));
  }
  std::uint64_t value = 0;
  for (std::uint8_t byte : *field) {
    // Each step moves the earlier bytes up by one: 01 02 gives 1, then 1 << 8 | 2 = 258.
    value = value << 8 | byte;
  }
  return value;
}

ReadResult<std::uint8_t> ByteReader::u8() { return as<std::uint8_t>(unsigned_value<1>()); }
ReadResult<std::uint16_t> ByteReader::u16() { return as<std::uint16_t>(unsigned_value<2>()); }
ReadResult<std::uint32_t> ByteReader::u32() { return as<std::uint32_t>(unsigned_value<4>()); }
ReadResult<std::uint64_t> ByteReader::u64() { return unsigned_value<8>(); }
ReadResult<std::int64_t> ByteReader::i64() { return as<std::int64_t>(unsigned_value<8>()); }
ReadResult<double> ByteReader::f64() { return as<double>(unsigned_value<8>()); }

// The tag byte, then the 8-byte value only when the tag is 1.
template <class T>
ReadResult<std::optional<T>> ByteReader::optional_value(
    const fmt::format_string<std::uint8_t>& unknown_tag) {
  auto tag = u8();
  if (!tag) {
    return std::unexpected(std::move(tag.error()));
  }
  if (*tag > 1) {
    return failure(unknown_tag, *tag);
  }
  if (*tag == 0) {
    return std::optional<T>();
  }
  // If the value is cut short, the tag byte has still been consumed.
  auto value = as<T>(unsigned_value<8>());
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return std::optional<T>(*value);
}

ReadResult<std::optional<double>> ByteReader::optional_f64() {
  return optional_value<double>(wording_->optional_float_tag);
}

ReadResult<std::optional<std::uint64_t>> ByteReader::optional_u64() {
  return optional_value<std::uint64_t>(wording_->optional_integer_tag);
}

ReadResult<Digest> ByteReader::digest() {
  Digest digest;
  auto field = take(digest.bytes.size());
  if (!field) {
    return std::unexpected(std::move(field.error()));
  }
  std::ranges::copy(*field, digest.bytes.begin());
  return digest;
}

ReadResult<std::uint64_t> ByteReader::count(std::string_view name, std::uint64_t limit) {
  auto value = u64();
  // A value equal to the limit passes, and a failed read falls through to be returned with its own
  // error.
  if (value && *value > limit) {
    return failure(wording_->count_limit, name, *value, limit);
  }
  return value;
}

ReadResult<void> ByteReader::require(std::optional<std::uint64_t> need) const {
  if (!need) {
    return failure(wording_->record_bytes_overflow);
  }
  // A need equal to what remains is accepted.
  if (*need > remaining()) {
    const std::uint64_t left = remaining();
    return failure(wording_->records_exceed_input, *need, left);
  }
  return {};
}

ReadResult<void> ByteReader::require_records(std::uint64_t count,
                                             std::uint64_t record_bytes) const {
  return require(core::checked::mul(count, record_bytes));
}

ReadResult<std::vector<SparseTerm>> ByteReader::sparse_column(std::string_view name,
                                                              std::uint64_t max_terms) {
  auto terms = count(name, max_terms);
  if (!terms) {
    return std::unexpected(std::move(terms.error()));
  }
  // Five terms need 60 bytes, so with 48 left the read fails here, before the reserve. It also
  // rules out overflow in the product handed to take below.
  if (auto room = require_records(*terms, term_bytes); !room) {
    return std::unexpected(std::move(room.error()));
  }
  std::vector<SparseTerm> column;
  column.reserve(*terms);
  // The room was checked, so the take cannot fail.
  append_terms(*take(*terms * term_bytes), column);
  return column;
}

ReadResult<void> ByteReader::finish() const {
  if (remaining() != 0) {
    const std::uint64_t left = remaining();
    return failure(wording_->trailing, left);
  }
  return {};
}

}  // namespace kyven::bytes
