#include "files/whole_file.hpp"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "files/descriptor.hpp"
#include "files/os_error.hpp"
#include "files/path.hpp"
#include "text/utf8.hpp"

namespace kyven::files {

namespace {

// Bytes read in the first step of a bounded read of a file that does not say
// its size; the pieces double from there, so a small file costs a small
// buffer.
constexpr std::uint64_t first_read = 65536;

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// A piece of a read must leave the reserve every computation leaves free:
// the pieces are filled, and they are as large as the file.
Result<void> admit_piece(std::uint64_t size, std::string_view label) {
  return core::stop::guard([&]() -> Result<void> {
    core::memory::require(size, 1, label);
    return {};
  });
}

}  // namespace

std::expected<std::vector<std::uint8_t>, BoundedReadFailure> read_bounded(
    int descriptor, std::uint64_t limit, std::string_view what) {
  using Kind = BoundedReadFailure::Kind;
  auto refused = [](Error error) {
    return std::unexpected(BoundedReadFailure{Kind::Refused, 0, 0, std::move(error)});
  };
  const std::uint64_t most = core::checked::saturating_add(limit, 1);
  // A regular file says how large it is, so its bytes usually fit the first
  // piece, one byte larger, in which the end is seen. Anything else (a pipe,
  // a device) is read in pieces that double, each its own allocation, so
  // that nothing is copied while the file grows: at most most bytes are held
  // however large the file, and the pieces are joined only for a file
  // within the limit.
  std::uint64_t first = first_read;
  struct stat status {};
  if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    first = core::checked::saturating_add(static_cast<std::uint64_t>(status.st_size), 1);
  }
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::unique_ptr<std::uint8_t[]>, std::uint64_t>> pieces;
  std::uint8_t* piece = nullptr;
  std::uint64_t room = 0;
  std::uint64_t used = 0;
  std::uint64_t in_first = 0;
  std::uint64_t largest = 0;
  while (used < most) {
    if (room == 0) {
      const std::uint64_t size =
          std::min(most - used, used == 0 ? first : std::max(first_read, used));
      if (auto admitted = admit_piece(size, what); !admitted) {
        return refused(std::move(admitted.error()));
      }
      largest = std::max(largest, size);
      if (used == 0) {
        bytes.resize(size);
        piece = bytes.data();
      } else {
        pieces.emplace_back(std::make_unique_for_overwrite<std::uint8_t[]>(size), 0);
        piece = pieces.back().first.get();
      }
      room = size;
    }
    ssize_t count = ::read(descriptor, piece, room);
    if (count < 0) {
      if (errno == EINTR) {
        // A read that waits (a pipe, a terminal) ends on Ctrl-C.
        if (auto stopped = core::cancel::check(); !stopped) {
          return refused(std::move(stopped.error()));
        }
        continue;
      }
      return std::unexpected(BoundedReadFailure{Kind::Read, errno, 0, std::nullopt});
    }
    if (count == 0) {
      break;
    }
    const auto got = static_cast<std::uint64_t>(count);
    used += got;
    piece += got;
    room -= got;
    (pieces.empty() ? in_first : pieces.back().second) += got;
  }
  if (used > limit) {
    return std::unexpected(BoundedReadFailure{Kind::AboveLimit, 0, used, std::nullopt});
  }
  if (pieces.empty()) {
    bytes.resize(used);
    return bytes;
  }
  // Every piece is let go as soon as it is copied, so the join holds at most
  // one piece more than the file.
  if (auto admitted = admit_piece(largest, what); !admitted) {
    return refused(std::move(admitted.error()));
  }
  try {
    std::vector<std::uint8_t> whole;
    whole.reserve(used);
    whole.insert(whole.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(in_first));
    bytes = {};
    for (auto& [held, length] : pieces) {
      whole.insert(whole.end(), held.get(), held.get() + length);
      held.reset();
    }
    return whole;
  } catch (const std::bad_alloc&) {
    return std::unexpected(BoundedReadFailure{Kind::Read, ENOMEM, 0, std::nullopt});
  }
}

Result<std::vector<std::uint8_t>> read_bounded_artifact(const std::string& path,
                                                         std::uint64_t limit,
                                                         std::string_view label) {
  const std::string shown = display_name(path);
  if (has_nul(path)) {
    return fail(Error::io("cannot open {} {}: {}", label, shown, nul_in_path));
  }
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return fail(Error::io("cannot open {} {}: {}", label, shown, os_error_text(errno)));
  }
  auto bytes = read_bounded(file.get(), limit, label);
  if (bytes) {
    return std::move(*bytes);
  }
  BoundedReadFailure& failure = bytes.error();
  switch (failure.kind) {
    case BoundedReadFailure::Kind::Read:
      return fail(Error::io("cannot read {} {}: {}", label, shown,
                            os_error_text(failure.error_number)));
    case BoundedReadFailure::Kind::AboveLimit:
      return fail(Error::invalid_input("{} has {} bytes, above the limit {}", label,
                                       failure.size, limit));
    case BoundedReadFailure::Kind::Refused:
      break;
  }
  return fail(std::move(*failure.refusal));
}

}  // namespace kyven::files
