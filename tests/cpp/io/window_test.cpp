/*
 * Checks that files and FIFOs are read as windows of whole lines, first through Windows itself and
 * then through for_each_window and read_point_cloud. windows_of drains a reader into a list that
 * can be joined and compared with the input, while Recorder notes the line number and text handed
 * to a step. The tests that take a thread count expect the same windows, line numbers and error
 * texts with and without extra threads. Files live in a TempFiles directory, which has to outlive
 * the readers and writers that use it.
 */
#include "io/window.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "io/points.hpp"
#include "files/os_error.hpp"
#include <fmt/format.h>

#include "temp_files.hpp"

namespace {

using kyven::Error;
using kyven::Result;
using kyven::io::Windows;
using kyven::io::WindowSizes;
namespace window = kyven::io::window;

// Reads until next_into reports the end or a failure. A failure is recorded with EXPECT because
// gtest's ASSERT macros can't be used in a function that returns a value, so the loop has to leave
// by itself.
std::vector<std::string> windows_of(const std::string& path, WindowSizes sizes = {}) {
  auto windows = Windows::open(path, sizes);
  EXPECT_TRUE(windows.has_value());
  std::vector<std::string> out;
  std::string buffer;
  while (true) {
    auto got = windows->next_into(buffer);
    EXPECT_TRUE(got.has_value());
    if (!got || !*got) {
      break;
    }
    out.push_back(buffer);
  }
  return out;
}

// The width includes the newline, and a line that would pass the byte count is left out. For 20
// MiB and width 100 that gives 20971500 bytes, 20 fewer than asked for.
std::string lines_of_width(std::size_t bytes, std::size_t width) {
  std::string text;
  while (text.size() + width <= bytes) {
    text.append(width - 1, 'x');
    text.push_back('\n');
  }
  return text;
}

TEST(WindowsTest, FullSizedWindowsEndAtLineEnds) {
  TempFiles files;
  const std::string exact = lines_of_width(std::size_t{16} << 20, 64);
  // 64 divides 16 MiB evenly, so this file fills one window to its last byte and must not be
  // followed by an empty second one.
  ASSERT_EQ(exact.size(), std::size_t{16} << 20);
  EXPECT_EQ(windows_of(files.write("exact.txt", exact)).size(), 1u);

  const std::string twenty = lines_of_width(std::size_t{20} << 20, 100);
  auto windows = windows_of(files.write("twenty.txt", twenty));
  ASSERT_EQ(windows.size(), 2u);
  // The first window ends after the last newline within its first 16 MiB.
  const std::size_t first = (std::size_t{16} << 20) / 100 * 100;
  // 16777216 / 100 is 167772 whole lines, so the first window holds 16777200 bytes and the 16
  // bytes read beyond them belong to the second.
  EXPECT_EQ(windows[0].size(), first);
  EXPECT_EQ(windows[0] + windows[1], twenty);
}

TEST(WindowsTest, SmallWindowsSplitAtLineEnds) {
  TempFiles files;
  const std::string text = "1 2\r\n33 44\r\n555 666 777 888 999\n# c\n7 8";
  auto windows = windows_of(files.write("small.txt", text), WindowSizes{8, 8, 1024});
  std::string joined;
  for (const auto& w : windows) {
    joined += w;
    // Compares addresses, not contents, to find the last window, the one that may lack a final
    // newline.
    if (&w != &windows.back()) {
      EXPECT_EQ(w.back(), '\n');
    }
  }
  EXPECT_EQ(joined, text);
  // The 29-byte line makes a longer window.
  EXPECT_EQ(windows[2], "555 666 777 888 999\n");
  // The last pass reaches the end: the rest of the file, whole.
  EXPECT_EQ(windows.back(), "# c\n7 8");
  EXPECT_TRUE(windows_of(files.write("empty.txt", "")).empty());
}

TEST(WindowsTest, LinesEndedByCarriageReturnsAreOneLine) {
  TempFiles files;
  auto windows = windows_of(files.write("cr.txt", "1 2\r3 4\r"), WindowSizes{4, 4, 1024});
  // '\n' alone ends a line, so with sizes of 4 the window has to grow until it holds all 8 bytes.
  EXPECT_EQ(windows, std::vector<std::string>{"1 2\r3 4\r"});
}

// Writes text into a FIFO from another thread: a file whose size is 0.
class FifoWriter {
 public:
  // The FIFO is made before the thread starts, so its path exists once the constructor returns.
  // The thread then waits in open until a reader opens the other end.
  FifoWriter(const std::string& path, std::string text) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    writer_ = std::thread([path, text = std::move(text)] {
      int fd = ::open(path.c_str(), O_WRONLY);
      std::size_t written = 0;
      // write may take fewer bytes than offered, so the loop goes on from the count already
      // written.
      while (fd >= 0 && written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
          break;
        }
        written += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  // Waits for the thread, which ends after the text is written or a call fails. A test must
  // therefore open the FIFO for reading, or this join would not return.
  ~FifoWriter() { writer_.join(); }

 private:
  std::thread writer_;
};

TEST(WindowsTest, ZeroSizedStreamIsReadInLargePasses) {
  TempFiles files;
  const std::string text = lines_of_width(300000, 6);
  const std::string fifo = files.path("fifo");
  // Declared after files, so it is destroyed first: the thread is joined before the directory is
  // removed.
  FifoWriter writer(fifo, text);
  auto windows = windows_of(fifo);
  // Passes of 64 KiB, 128 KiB, 256 KiB: a few windows, not one per line.
  EXPECT_LE(windows.size(), 4u);
  std::string joined;
  for (const auto& w : windows) {
    joined += w;
  }
  EXPECT_EQ(joined, text);
}

TEST(WindowsTest, PointsThroughAFifo) {
  for (std::uint64_t threads : {1, 8}) {
    // A new directory for each thread count, since mkfifo fails on a path that already exists.
    TempFiles files;
    std::string text;
    for (int k = 0; k < 30000; ++k) {
      text += fmt::format("{} {}\n", k, -k);
    }
    const std::string fifo = files.path("points");
    FifoWriter writer(fifo, text);
    auto points = kyven::io::points::read_point_cloud(fifo, threads);
    ASSERT_TRUE(points.has_value()) << points.error().display();
    ASSERT_EQ(points->size(), 30000u);
    EXPECT_EQ(points->point(29999)[0], 29999.0);
    EXPECT_EQ(points->point(29999)[1], -29999.0);
  }
}

// Records every window handed to the step.
struct Recorder {
  // Pairs of a window's first line number and a copy of its text. A window refused by fail_at_line
  // is not added.
  std::vector<std::pair<std::uint64_t, std::string>> seen;
  std::optional<std::uint64_t> fail_at_line;

  // Returns the window's newline count, which is also the step by which the tests expect the next
  // window's line number to grow.
  Result<std::uint64_t> operator()(std::uint64_t line, std::string_view text) {
    if (fail_at_line && line >= *fail_at_line) {
      return kyven::fail(Error::invalid_input("stop at {}", line));
    }
    seen.emplace_back(line, std::string(text));
    return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST(ForEachWindowTest, SameWindowsAndLinesOnEveryThreadCount) {
  TempFiles files;
  std::string text;
  for (int k = 0; k < 2000; ++k) {
    text += std::string(static_cast<std::size_t>(k % 37), 'a') + "\n";
  }
  const std::string path = files.write("lines.txt", text);
  const WindowSizes sizes{256, 64, 4096};
  Recorder serial;
  // std::ref keeps the records in this Recorder; passed by value, a copy would collect them.
  ASSERT_TRUE(window::for_each_window(path, 1, std::ref(serial), sizes).has_value());
  Recorder threaded;
  ASSERT_TRUE(window::for_each_window(path, 2, std::ref(threaded), sizes).has_value());
  EXPECT_EQ(serial.seen, threaded.seen);
  // Guards against an empty comparison: two runs that each gave one big window would also be
  // equal.
  ASSERT_GT(serial.seen.size(), 10u);
  std::uint64_t line = 1;
  std::string joined;
  for (const auto& [first, window] : serial.seen) {
    EXPECT_EQ(first, line);
    line += static_cast<std::uint64_t>(std::count(window.begin(), window.end(), '\n'));
    joined += window;
  }
  EXPECT_EQ(joined, text);

  // A failing step ends the read at once, with the reader thread too.
  const auto before = std::count_if(serial.seen.begin(), serial.seen.end(),
                                    [](const auto& w) { return w.first < 1000; });
  for (std::uint64_t threads : {1, 2}) {
    Recorder stopping;
    stopping.fail_at_line = 1000;
    auto result = window::for_each_window(path, threads, std::ref(stopping), sizes);
    ASSERT_FALSE(result.has_value());
    // rfind with position 0 is a prefix test. The number after the prefix depends on where a
    // window happens to start.
    EXPECT_EQ(result.error().message().rfind("stop at ", 0), 0u);
    EXPECT_EQ(static_cast<std::ptrdiff_t>(stopping.seen.size()), before);
  }
}

TEST(ForEachWindowTest, OverlongLineIsAnErrorNotAnEndlessWindow) {
  TempFiles files;
  const std::string path = files.write("long.txt", fmt::format("1\n2\n{}", std::string(5000, '7')));
  for (std::uint64_t threads : {1, 2}) {
    Recorder recorder;
    auto result = window::for_each_window(path, threads, std::ref(recorder), WindowSizes{64, 64, 1000});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              with_path("invalid input: {}:3: line is longer than 1000 bytes", path));
    // A line at the limit is fine.
    const std::string fits =
        files.write("fits.txt", fmt::format("1\n{}\n2\n", std::string(1000, '7')));
    EXPECT_TRUE(window::for_each_window(fits, threads, Recorder{}, WindowSizes{64, 64, 1000}));
  }
}

// The unfinished line is read only up to one byte past the limit, into a
// buffer of that size, not a doubled one.
TEST(WindowsTest, OverlongLineStopsOneBytePastTheLimit) {
  TempFiles files;
  const std::string path = files.write("long.txt", std::string(5000, '7'));
  auto windows = Windows::open(path, WindowSizes{600, 600, 1000});
  ASSERT_TRUE(windows.has_value());
  std::string buffer;
  auto got = windows->next_into(buffer);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, kyven::io::ReadFailure::Kind::LineTooLong);
  // With a limit of 1000, byte 1001 is enough to prove the line too long. Doubling the first 600
  // bytes would have asked for 1200, which the capacity check rules out.
  EXPECT_EQ(buffer.size(), 1001u);
  EXPECT_LT(buffer.capacity(), 1200u);
}

TEST(ForEachWindowTest, FileErrors) {
  TempFiles files;
  const std::string missing = files.path("missing.txt");
  const std::string invalid = files.write("invalid.txt", "1 x\n2 \xFF\n");
  const std::string odd_name = files.path("odd\xFF.txt");
  // Paths appear in messages in escaped form: a NUL as \0, a newline as \n and an invalid byte as
  // U+FFFD. The NUL case passes its length, 3, because a string built from the bare literal would
  // stop at "a".
  const std::pair<std::string, std::string> cases[] = {
      {missing, "io error: " + missing + ": No such file or directory (os error 2)"},
      {files.path(""), "io error: " + files.path("") + ": Is a directory (os error 21)"},
      {std::string("a\0b", 3), R"(io error: a\0b: file name contained an unexpected NUL byte)"},
      // Invalid UTF-8 wins over the parse error of an earlier line.
      {invalid, "io error: " + invalid + ": stream did not contain valid UTF-8"},
      {odd_name, "io error: " + files.path("odd\xEF\xBF\xBD.txt") +
                     ": No such file or directory (os error 2)"},
      {files.path("two\nlines.txt"),
       "io error: " + files.path(R"(two\nlines.txt)") + ": No such file or directory (os error 2)"},
  };
  for (std::uint64_t threads : {1, 4}) {
    for (const auto& [path, display] : cases) {
      auto points = kyven::io::points::read_point_cloud(path, threads);
      ASSERT_FALSE(points.has_value());
      EXPECT_EQ(points.error().display(), display);
    }
  }
}

TEST(WriterTest, OsErrorTexts) {
  EXPECT_EQ(kyven::files::os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(kyven::files::io_error(32).display(), "io error: Broken pipe (os error 32)");
}

}  // namespace
