#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/model.hpp"

namespace kyven::io {

// Sizes of the window reader. Only tests change them.
struct WindowSizes {
  // A window is this many bytes rounded down to whole lines.
  std::uint64_t window = std::uint64_t{16} << 20;
  // The first pass when the remaining size is unknown (a pipe reports 0); it
  // doubles with every full pass up to a window, so a small stream costs a
  // small buffer and a large one is still read in whole windows.
  std::uint64_t unknown_pass = std::uint64_t{64} << 10;
  // Longest line: a file without line ends must not grow a window forever.
  std::uint64_t max_line = std::uint64_t{1} << 30;
};

// Why reading stopped short.
struct ReadFailure {
  enum class Kind : std::uint8_t { System, NulInPath, LineTooLong };
  Kind kind = Kind::System;
  int code = 0;  // errno, for System

  // The I/O error's text: "No such file or directory (os error 2)".
  std::string text() const;
};

// The window reader of one open file: hands out windows of whole lines of
// about WindowSizes::window bytes, the last one the rest of the file.
class Windows {
 public:
  static std::expected<Windows, ReadFailure> open(const std::string& path, WindowSizes sizes = {});

  Windows(Windows&& other) noexcept;
  Windows& operator=(Windows&&) = delete;
  ~Windows();

  // Replaces the buffer's contents by the next window (never empty): false
  // when the file is exhausted. The buffer keeps its capacity between calls.
  std::expected<bool, ReadFailure> next_into(std::string& buffer);

 private:
  Windows(int fd, std::uint64_t size_hint, WindowSizes sizes);

  std::uint64_t pass_size() const;

  int fd_;
  std::string carry_;  // the bytes after the last newline of the previous window
  WindowSizes sizes_;
  std::uint64_t size_hint_;  // bytes still expected
  std::uint64_t unknown_pass_;
  bool finished_ = false;
};

namespace window {

// Called with (first line number, window text); returns the number of
// newline bytes in the text.
using Step = std::function<Result<std::uint64_t>(std::uint64_t, std::string_view)>;

// The path as messages show it (files::display_name): the name in every
// message of the readers.
std::string display_name(std::string_view path);

// Reads the file's windows in order and hands each, checked to be UTF-8, to
// step; stops at the first error. With two or more threads a reader thread
// reads the next window while this thread runs step on the current one.
Result<void> for_each_window(const std::string& path, std::uint64_t threads, const Step& step,
                             const WindowSizes& sizes = {});

}  // namespace window

}  // namespace kyven::io
