#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bytes/model.hpp"
#include "core/model.hpp"

namespace kyven::bytes {

// The texts of the reader's checks. The defaults are the wording most
// families share; a family that words some checks its own way overrides just
// those, and extra arguments are allowed to go unshown:
//   constexpr ReaderWording wording{.truncated = "relative interface is truncated"};
struct ReaderWording {
  // (input length, limit)
  fmt::format_string<std::uint64_t, std::uint64_t> byte_limit =
      "{} bytes exceed the decoder limit {}";
  fmt::format_string<> wrong_magic = "wrong magic bytes";
  fmt::format_string<std::uint16_t> version = "unsupported wire version {}";
  fmt::format_string<std::uint8_t> scalar_codec = "unsupported scalar codec {}";
  // (position where the read started, bytes wanted)
  fmt::format_string<std::uint64_t, std::uint64_t> truncated =
      "truncated at byte {} while reading {} bytes";
  fmt::format_string<> position_overflow = "read position overflows usize";
  // (name of the count, value, limit)
  fmt::format_string<std::string_view, std::uint64_t, std::uint64_t> count_limit =
      "{} {} exceeds the decoder limit {}";
  fmt::format_string<> record_bytes_overflow = "minimum record bytes overflow usize";
  // (bytes needed, bytes remaining)
  fmt::format_string<std::uint64_t, std::uint64_t> records_exceed_input =
      "record counts need at least {} bytes, only {} remain";
  fmt::format_string<std::uint64_t> trailing = "{} trailing bytes after the envelope";
  fmt::format_string<std::uint8_t> optional_float_tag = "unknown optional-float tag {}";
  fmt::format_string<std::uint8_t> optional_integer_tag = "unknown optional-integer tag {}";
};

inline constexpr ReaderWording shared_wording{};

// A failed read: its message, without any family prefix.
struct ReadError {
  std::string message;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// The terms of a sparse column from their records, 12 bytes each (index,
// then coefficient), appended to out. bytes holds whole records.
void append_terms(std::span<const std::uint8_t> bytes, std::vector<SparseTerm>& out);

// A bounded big-endian reader over borrowed bytes: every read checks that its
// bytes are there, and counted records are checked against the bytes that
// remain before anything is allocated for them. The operations mirror the
// writer's fields.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes,
                      const ReaderWording& wording = shared_wording)
      : bytes_(bytes), wording_(&wording) {}

  // The whole input against the family's byte limit; checked first.
  ReadResult<void> check_size(std::uint64_t max_bytes) const;
  // Magic, version and, where the family has it, the scalar codec.
  ReadResult<void> envelope(const Envelope& envelope);

  ReadResult<std::span<const std::uint8_t>> take(std::uint64_t width);
  ReadResult<std::uint8_t> u8();
  ReadResult<std::uint16_t> u16();
  ReadResult<std::uint32_t> u32();
  ReadResult<std::uint64_t> u64();
  ReadResult<std::int64_t> i64();
  ReadResult<double> f64();
  ReadResult<std::optional<double>> optional_f64();
  ReadResult<std::optional<std::uint64_t>> optional_u64();
  ReadResult<Digest> digest();

  // A count no larger than limit.
  ReadResult<std::uint64_t> count(std::string_view name, std::uint64_t limit);
  // That the input still holds need bytes; an absent need is a size
  // computation that overflowed.
  ReadResult<void> require(std::optional<std::uint64_t> need) const;
  // That the input still holds count records of record_bytes each.
  ReadResult<void> require_records(std::uint64_t count, std::uint64_t record_bytes) const;
  // A term count no larger than max_terms, then the terms, allocated only
  // once the input is known to hold them.
  ReadResult<std::vector<SparseTerm>> sparse_column(std::string_view name,
                                                    std::uint64_t max_terms);

  // Nothing may be left once the family's layout is read.
  ReadResult<void> finish() const;

  std::uint64_t position() const { return position_; }
  std::uint64_t remaining() const { return bytes_.size() - position_; }

 private:
  template <class... Args>
  std::unexpected<ReadError> failure(fmt::format_string<Args...> text,
                                     const Args&... args) const {
    return std::unexpected(ReadError{fmt::vformat(text, fmt::make_format_args(args...))});
  }

  template <std::size_t width>
  ReadResult<std::uint64_t> unsigned_value();
  template <class T>
  ReadResult<std::optional<T>> optional_value(const fmt::format_string<std::uint8_t>& unknown_tag);

  std::span<const std::uint8_t> bytes_;
  const ReaderWording* wording_;
  std::uint64_t position_ = 0;
};

}  // namespace kyven::bytes
