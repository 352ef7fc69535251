#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bytes/model.hpp"
#include "bytes/reader.hpp"
#include "core/memory.hpp"
#include "core/model.hpp"
#include "core/stop.hpp"

// The one way a decoder reads its layout: section by section, in the order
// the bytes stand, each field an expectation that either gives its value or
// ends the whole reading with the family's error. Nothing after a failed
// check runs, so a decoder has no error branch per field, and read_sections
// is the one place the failure comes back out as a value.
namespace kyven::bytes {

// A family's error made from a message: the library error's InvalidInput
// for a family that reports through it (its wording names the family in
// every message), the family's own error (whose prefix is added where the
// error leaves the family) otherwise.
template <class Failure>
Failure failure_from(std::string message) {
  if constexpr (std::is_same_v<Failure, core::model::Error>) {
    return core::model::Error::invalid_input(std::move(message));
  } else {
    return Failure{std::move(message)};
  }
}

// A library error met inside a family's reading (the memory gate's) as the
// family's error: unchanged, or its display text as the family's message.
template <class Failure>
Failure failure_from(const core::model::Error& error) {
  if constexpr (std::is_same_v<Failure, core::model::Error>) {
    return error;
  } else {
    return Failure::from_error(error);
  }
}

// What a failed expectation throws up to read_sections. The library error
// travels as a stop, the way the family's other stops already travel.
template <class Failure>
struct Rejected {
  Failure failure;
};

template <class Failure>
[[noreturn]] void reject(Failure failure) {
  if constexpr (std::is_same_v<Failure, core::model::Error>) {
    core::stop::raise(std::move(failure));
  } else {
    throw Rejected<Failure>{std::move(failure)};
  }
}

// The shared reader with every operation an expectation. Failure is the
// family's error type and wording its texts of the reader's checks.
template <class Failure>
class Sections {
 public:
  explicit Sections(std::span<const std::uint8_t> bytes,
                    const ReaderWording& wording = shared_wording)
      : in_(bytes, wording) {}

  // The value, or the reading ends with the read failure as the family's
  // error.
  template <class T>
  T expect(ReadResult<T> value) {
    if (!value) {
      reject(failure_from<Failure>(std::move(value.error().message)));
    }
    if constexpr (!std::is_void_v<T>) {
      return std::move(*value);
    }
  }

  // The value of one of the family's own checks, or its error ends the
  // reading.
  template <class T>
  T expect(std::expected<T, Failure> value) {
    if (!value) {
      reject(std::move(value.error()));
    }
    if constexpr (!std::is_void_v<T>) {
      return std::move(*value);
    }
  }

  // Ends the reading with the family's message.
  [[noreturn]] void fail(std::string message) const {
    reject(failure_from<Failure>(std::move(message)));
  }
  template <class... Args>
  [[noreturn]] void fail(fmt::format_string<Args...> text, Args&&... args) const {
    fail(fmt::format(text, std::forward<Args>(args)...));
  }

  void check_size(std::uint64_t max_bytes) { expect(in_.check_size(max_bytes)); }
  void envelope(const Envelope& envelope) { expect(in_.envelope(envelope)); }
  std::span<const std::uint8_t> take(std::uint64_t width) { return expect(in_.take(width)); }
  std::uint8_t u8() { return expect(in_.u8()); }
  std::uint16_t u16() { return expect(in_.u16()); }
  std::uint32_t u32() { return expect(in_.u32()); }
  std::uint64_t u64() { return expect(in_.u64()); }
  std::int64_t i64() { return expect(in_.i64()); }
  double f64() { return expect(in_.f64()); }
  std::optional<double> optional_f64() { return expect(in_.optional_f64()); }
  std::optional<std::uint64_t> optional_u64() { return expect(in_.optional_u64()); }
  Digest digest() { return expect(in_.digest()); }
  std::uint64_t count(std::string_view name, std::uint64_t limit) {
    return expect(in_.count(name, limit));
  }
  void require(std::optional<std::uint64_t> need) { expect(in_.require(need)); }
  void require_records(std::uint64_t count, std::uint64_t record_bytes) {
    expect(in_.require_records(count, record_bytes));
  }
  std::vector<SparseTerm> sparse_column(std::string_view name, std::uint64_t max_terms) {
    return expect(in_.sparse_column(name, max_terms));
  }
  void finish() { expect(in_.finish()); }

  // Room for what the remaining bytes can hold of count records of at least
  // record_bytes each, through the memory gate; the list grows past it only
  // as records arrive.
  template <class T>
  void reserve(std::vector<T>& list, std::uint64_t count, std::uint64_t record_bytes,
               std::string_view what) {
    const std::uint64_t room = std::min(count, in_.remaining() / record_bytes);
    admit(room, sizeof(T), what);
    list.reserve(room);
  }

  // That count elements of element_bytes each may be allocated now; the
  // memory gate's error ends the reading otherwise.
  static void admit(std::uint64_t count, std::uint64_t element_bytes, std::string_view what) {
    if (auto allowed = core::memory::check_allocation(count, element_bytes, what); !allowed) {
      reject(failure_from<Failure>(allowed.error()));
    }
  }

  // The reader itself, for a step written over it (a family's shared
  // helper that returns its own errors).
  ByteReader& reader() { return in_; }
  std::uint64_t position() const { return in_.position(); }
  std::uint64_t remaining() const { return in_.remaining(); }

 private:
  ByteReader in_;
};

// Runs read, which reads with a Sections<Failure> and returns the decoded
// value, and gives that value or the family's error of the check that ended
// it. A stop of the call (its cancellation) passes through a family that
// has its own error, as it passes through every other step of the family,
// and is the outcome of a family that reports through the library error.
template <class Failure, class Read>
auto read_sections(Read&& read) -> std::expected<std::invoke_result_t<Read&>, Failure> {
  using Outcome = std::expected<std::invoke_result_t<Read&>, Failure>;
  if constexpr (std::is_same_v<Failure, core::model::Error>) {
    return core::stop::guard([&]() -> Outcome { return read(); });
  } else {
    try {
      return read();
    } catch (Rejected<Failure>& rejected) {
      return std::unexpected(std::move(rejected.failure));
    }
  }
}

}  // namespace kyven::bytes
