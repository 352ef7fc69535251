/*
 * Reads a file as a series of windows that end at a line break, except perhaps the last, and
 * passes each to a caller's step. Windows does the reading and keeps the unfinished line between
 * calls, while Driver checks each window, runs the step and tracks the line number. With two or
 * more threads a reader thread fills buffers ahead while the calling thread runs the steps;
 * otherwise, or when that thread cannot start, the calling thread does both. Two channels pass the
 * buffers back and forth, so the steps run one at a time and in file order.
 */
#include "io/window.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <variant>

#include "io/channel.hpp"
#include "text/utf8.hpp"
#include "files/os_error.hpp"
#include "files/path.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/pool.hpp"
#include "core/stop.hpp"

namespace kyven::io {

std::string ReadFailure::text() const {
  switch (kind) {
    case Kind::NulInPath:
      return std::string(files::nul_in_path);
    case Kind::LineTooLong:
      return "line too long";
    case Kind::System:
      break;
  }
  return files::os_error_text(code);
}

namespace {

// A thread without a current token counts as not stopping.
bool stopping() {
  core::cancel::Token* token = core::cancel::current();
  return token != nullptr && token->stopping();
}

// Makes room for size bytes in a buffer whose unfinished line may grow up to
// limit bytes. Where doubling would pass the limit, the buffer moves once
// into one of exactly the limit's size, so a line that is refused never
// costs about twice the limit.
void make_room(std::string& buffer, std::uint64_t size, std::uint64_t limit) {
  // The product is taken in 128 bits so that doubling a huge capacity cannot wrap. With a limit of
  // 101, a capacity of 60 and a size of 80, doubling would give 120, so the buffer moves straight
  // to 101.
  if (size <= buffer.capacity() || 2 * static_cast<unsigned __int128>(buffer.capacity()) < limit) {
    return;
  }
  std::string larger;
  larger.reserve(std::max(size, limit));
  larger.append(buffer);
  buffer.swap(larger);
}

}  // namespace

std::expected<Windows, ReadFailure> Windows::open(const std::string& path, WindowSizes sizes) {
  // c_str() would end at the NUL byte, and a different, shorter path would be opened.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(ReadFailure{ReadFailure::Kind::NulInPath});
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(ReadFailure{ReadFailure::Kind::System, errno});
  }
  // If fstat fails, the hint stays at a full window. A reported size of 0, as pipes give, selects
  // the growing passes of unknown size instead.
  std::uint64_t size_hint = sizes.window;
  struct stat status;
  if (::fstat(fd, &status) == 0) {
    size_hint = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  }
  return Windows(fd, size_hint, sizes);
}

// The first unknown pass is raised to at least 1 before the window caps it, since doubling 0 would
// never grow it.
Windows::Windows(int fd, std::uint64_t size_hint, WindowSizes sizes)
    : fd_(fd),
      sizes_(sizes),
      size_hint_(size_hint),
      unknown_pass_(std::min(std::max<std::uint64_t>(sizes.unknown_pass, 1), sizes.window)) {}

Windows::Windows(Windows&& other) noexcept
    : fd_(other.fd_),
      carry_(std::move(other.carry_)),
      sizes_(other.sizes_),
      size_hint_(other.size_hint_),
      unknown_pass_(other.unknown_pass_),
      finished_(other.finished_) {
  // Leaves the moved-from object without a descriptor, so that just one destructor closes it.
  other.fd_ = -1;
}

Windows::~Windows() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::uint64_t Windows::pass_size() const {
  if (size_hint_ == 0) {
    return unknown_pass_;
  }
  // One byte more than expected, so that the end is seen in the same pass.
  return std::min(core::checked::saturating_add(size_hint_, 1), sizes_.window);
}

// Starts from the carried line and reads passes until one holds a newline, then cuts after the
// last newline and carries the rest. With "ab" carried and "c\nd" read, the window is "abc\n" and
// "d" is carried. False means the end was reached with nothing left to hand out.
std::expected<bool, ReadFailure> Windows::next_into(std::string& buffer) {
  buffer.clear();
  if (finished_) {
    return false;
  }
  try {
    buffer.append(carry_);
    carry_.clear();
    // An unfinished line is read up to one byte past the longest allowed,
    // which is enough to refuse it.
    const std::uint64_t limit = core::checked::saturating_add(sizes_.max_line, 1);
    while (true) {
      const std::size_t start = buffer.size();
      std::uint64_t wanted = pass_size();
      if (start < limit) {
        wanted = std::min<std::uint64_t>(wanted, limit - start);
      }
      make_room(buffer, start + wanted, limit);
      std::size_t got = 0;
      int error = 0;
      // The callback returns the length really filled, so the unread tail is dropped without being
      // zeroed first. The loop inside is needed because read may return fewer bytes than asked
      // before the end, as on a pipe.
      buffer.resize_and_overwrite(start + wanted, [&](char* data, std::size_t) {
        while (got < wanted) {
          const ssize_t n = ::read(fd_, data + start + got, wanted - got);
          if (n < 0) {
            // A read that waits (a pipe, a terminal) ends on Ctrl-C.
            if (errno == EINTR && !stopping()) {
              continue;
            }
            error = errno;
            break;
          }
          if (n == 0) {
            break;
          }
          got += static_cast<std::size_t>(n);
        }
        return start + got;
      });
      if (error != 0) {
        return std::unexpected(ReadFailure{ReadFailure::Kind::System, error});
      }
      size_hint_ -= std::min<std::uint64_t>(size_hint_, got);
      // Errors have returned above, so a short pass means read gave 0, the end of the file. A last
      // line without a newline is handed out here.
      if (got < wanted) {
        finished_ = true;
        return !buffer.empty();
      }
      // Grows only after a full pass of unknown size: 4 bytes, then 8, then 16, up to the window.
      // A pass shortened by the line limit does not count.
      if (size_hint_ == 0 && wanted == unknown_pass_) {
        unknown_pass_ = std::min(unknown_pass_ * 2, sizes_.window);
      }
      // Earlier passes of this window held no newline, nor did the carry.
      const auto* newline =
          static_cast<const char*>(::memrchr(buffer.data() + start, '\n', got));
      if (newline != nullptr) {
        const std::size_t cut = static_cast<std::size_t>(newline - buffer.data()) + 1;
        carry_.assign(buffer, cut);
        buffer.resize(cut);
        return true;
      }
      // No newline was found, so the whole buffer is one unfinished line.
      if (buffer.size() > sizes_.max_line) {
        return std::unexpected(ReadFailure{ReadFailure::Kind::LineTooLong});
      }
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(ReadFailure{ReadFailure::Kind::System, ENOMEM});
  }
}

namespace window {

namespace {

Error failure_error(const std::string& name, std::uint64_t line, const ReadFailure& failure,
                    const WindowSizes& sizes) {
  if (failure.kind == ReadFailure::Kind::LineTooLong) {
    return Error::invalid_input("{}:{}: line is longer than {} bytes", name, line, sizes.max_line);
  }
  return Error::io("{}: {}", name, failure.text());
}

// The line counter and the checks every window passes before its step.
class Driver {
 public:
  Driver(const std::string& name, const Step& step) : name_(name), step_(step) {}

  // Checking each window by itself is sound because a cut falls right after a newline byte, which
  // never lies inside a multi-byte UTF-8 character. The line number advances only after the step
  // succeeds.
  Result<void> handle(const std::string& window) {
    core::cancel::poll();
    if (!text::utf8::is_valid(window)) {
      return fail(Error::io("{}: stream did not contain valid UTF-8", name_));
    }
    auto newlines = step_(line_, window);
    if (!newlines) {
      return fail(std::move(newlines.error()));
    }
    line_ = core::checked::saturating_add(line_, *newlines);
    return {};
  }

  // line_ is the first line after the windows already handled. A line refused as too long begins
  // its window, so this is its own number.
  Error failure(const ReadFailure& failure, const WindowSizes& sizes) const {
    return failure_error(name_, line_, failure, sizes);
  }

 private:
  const std::string& name_;
  const Step& step_;
  std::uint64_t line_ = 1;
};

Result<void> read_on_caller(Windows& windows, Driver& driver, const WindowSizes& sizes) {
  std::string buffer;
  while (true) {
    auto got = windows.next_into(buffer);
    if (!got) {
      return fail(driver.failure(got.error(), sizes));
    }
    if (!*got) {
      return {};
    }
    if (auto handled = driver.handle(buffer); !handled) {
      return handled;
    }
  }
}

using Filled = std::variant<std::string, ReadFailure>;

// Nothing when the reader thread cannot be started: the caller then reads
// the windows itself.
std::optional<Result<void>> read_with_reader(Windows& windows, Driver& driver,
                                             const WindowSizes& sizes) {
  // Two strings circulate: the reader takes one from spare, fills it and sends it through filled,
  // and the caller returns it after its step. One can be filled while the other is parsed.
  BoundedChannel<Filled> filled(1);
  BoundedChannel<std::string> spare(2);
  spare.send(std::string());
  spare.send(std::string());

  auto read = [&] {
    core::pool::prepare_thread();
    try {
      while (auto buffer = spare.receive()) {
        auto got = windows.next_into(*buffer);
        if (!got) {
          filled.send(got.error());
          break;
        }
        if (!*got || !filled.send(std::move(*buffer))) {
          break;
        }
      }
    } catch (const std::bad_alloc&) {
      filled.send(ReadFailure{ReadFailure::Kind::System, ENOMEM});
    }
    // Closing is what ends the caller's receive loop at a normal end of file, where no final item
    // is sent.
    filled.close();
  };
  // The library's own thread: it starts only with memory left for its
  // per-thread data.
  std::optional<core::pool::Thread> reader;
  // When the start fails, read has not run, so windows still stands at the first byte and the
  // caller can read everything itself.
  try {
    reader.emplace(core::pool::Thread::start(read));
  } catch (const std::system_error&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  // Whatever ends the loop below, the reader is told to stop and waited for.
  struct Stop {
    BoundedChannel<Filled>& filled;
    BoundedChannel<std::string>& spare;
    std::optional<core::pool::Thread>& reader;
    // Both channels close before the reset, so a reader waiting on either one can leave its loop
    // before it is waited for. stop is declared after the channels and the thread, so it is
    // destroyed first, also when a step throws.
    ~Stop() {
      filled.close();
      spare.close();
      reader.reset();
    }
  } stop{filled, spare, reader};

  while (auto item = filled.receive()) {
    if (const auto* failure = std::get_if<ReadFailure>(&*item)) {
      return fail(driver.failure(*failure, sizes));
    }
    std::string& buffer = std::get<std::string>(*item);
    if (auto handled = driver.handle(buffer); !handled) {
      return handled;
    }
    // The buffer goes back only after its step, because the step's view points into it.
    spare.send(std::move(buffer));
  }
  return Result<void>{};
}

}  // namespace

std::string display_name(std::string_view path) { return files::display_name(path); }

Result<void> for_each_window(const std::string& path, std::uint64_t threads, const Step& step,
                             const WindowSizes& sizes) {
  const std::string name = display_name(path);
  auto windows = Windows::open(path, sizes);
  if (!windows) {
    return fail(failure_error(name, 1, windows.error(), sizes));
  }
  Driver driver(name, step);
  try {
    if (threads >= 2) {
      // An empty optional means no reader ran; a finished read, failed or not, returns here and
      // must not be repeated.
      if (auto done = read_with_reader(*windows, driver, sizes)) {
        return std::move(*done);
      }
    }
    return read_on_caller(*windows, driver, sizes);
  } catch (const std::bad_alloc&) {
    return fail(Error::io("{}: {}", name, files::os_error_text(ENOMEM)));
  } catch (core::stop::Stopped& stopped) {
    return fail(std::move(stopped.error));
  }
}

}  // namespace window

}  // namespace kyven::io
