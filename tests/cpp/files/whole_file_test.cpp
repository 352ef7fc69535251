/*
 * These tests cover two operations on whole files: a bounded read, which returns a file's bytes
 * only if they fit the caller's limit, and a publish, which stages the bytes in a temporary file
 * and renames it onto the target. The read tests use plain files, a directory, FIFOs and a device.
 * The publish tests check the target's content and then usually the directory listing, where a
 * leftover temporary would show up as an extra name. Failures come from real conditions, such as
 * taken names or a file-size limit, or from a replaced entry in the operations table.
 */
#include "files/whole_file.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/file_test.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kyven::files;
using kyven::testing_support::FileTest;
using kyven::testing_support::error_display;
using kyven::testing_support::error_message;

using BoundedReadTest = FileTest;

TEST_F(BoundedReadTest, FileOfExactlyTheLimitIsRead) {
  auto file = write("a.bin", "0123456789");
  auto bytes = read_bounded_artifact(file, 10, "persistence atlas");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "0123456789");
  // A limit of 0 still admits an empty file, since 0 bytes are not above 0.
  EXPECT_TRUE(read_bounded_artifact(write("empty", ""), 0, "persistence atlas")->empty());
  // At the largest 64-bit limit, limit + 1 would wrap to 0; the ten bytes must still come back.
  EXPECT_EQ(read_bounded_artifact(file, std::numeric_limits<std::uint64_t>::max(), "x")->size(),
            10u);
}

TEST_F(BoundedReadTest, OverTheLimitCountsLimitPlusOne) {
  // Both sizes report 11 bytes: the message carries limit + 1, not the size of the file.
  for (std::size_t size : {11, 100000}) {
    auto file = write("big.bin", std::string(size, 'x'));
    auto bytes = read_bounded_artifact(file, 10, "persistence atlas");
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().display(),
              "invalid input: persistence atlas has 11 bytes, above the limit 10");
  }
}

TEST_F(BoundedReadTest, LargeFileReadWhole) {
  std::string content;
  for (int k = 0; k < 300000; ++k) {
    // The 26-letter cycle does not divide 65536 evenly (the remainder is 16), so a lost or
    // repeated block of that size would shift the letters and fail the comparison.
    content += static_cast<char>('a' + k % 26);
  }
  auto bytes = read_bounded_artifact(write("large", content), 1073741824, "collapse artifact");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content);
}

TEST_F(BoundedReadTest, OpenAndReadFailures) {
  auto missing = read_bounded_artifact(path("missing"), 10, "interface shard");
  EXPECT_EQ(error_display(missing),
            "io error: cannot open interface shard " + path("missing") +
                ": No such file or directory (os error 2)");
  // On Linux a directory can be opened for reading and only the read fails, so this case reaches
  // the "cannot read" message instead of "cannot open".
  auto directory = read_bounded_artifact(dir_.string(), 10, "interface shard");
  EXPECT_EQ(error_display(directory),
            "io error: cannot read interface shard " + dir_.string() +
                ": Is a directory (os error 21)");
  // The NUL is shown escaped: a message never carries one.
  auto nul = read_bounded_artifact(std::string("a\0b", 3), 10, "interface shard");
  // The explicit length 3 keeps the NUL inside the string; without it the path would end after
  // "a". In the raw string the \0 is two characters, a backslash and a zero.
  EXPECT_EQ(error_message(nul),
            R"(cannot open interface shard a\0b: file name contained an unexpected NUL byte)");
}

// The writer offers size bytes. The whole content is expected when size <= limit, and a refusal
// otherwise.
struct PipedCase {
  std::string name;
  std::size_t size;
  std::uint64_t limit;
};

// FileTest already brings the testing::Test base, so only the parameter interface is added;
// TestWithParam would bring a second one.
class PipedReadTest : public FileTest, public testing::WithParamInterface<PipedCase> {};

// A FIFO does not say how large it is: it is read in pieces, joined only
// when the whole is within the limit. Sizes around the first piece and the
// pieces after it, each within and above its limit.
TEST_P(PipedReadTest, WholeOrRefused) {
  // A refused read closes the FIFO while the writer may still be writing. The default action of
  // SIGPIPE would end the test process; ignored, it becomes a failed write that the loop below can
  // see.
  std::signal(SIGPIPE, SIG_IGN);
  std::string content(GetParam().size, '\0');
  for (std::size_t k = 0; k < content.size(); ++k) {
    content[k] = static_cast<char>('a' + k % 23);
  }
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The writer stops at the first failed write: a refused read closes early.
  std::thread writer([&] {
    // Opening a FIFO for writing blocks until a reader opens it, so this has to run beside the
    // read and not before it.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    std::size_t done = 0;
    while (fd >= 0 && done < content.size()) {
      // A pipe may take fewer bytes than offered, so each write resumes at done.
      const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
      if (wrote <= 0) {
        break;
      }
      done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
  });
  auto bytes = read_bounded_artifact(fifo, GetParam().limit, "collapse artifact");
  // Join before any assertion: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the process.
  writer.join();
  if (GetParam().size <= GetParam().limit) {
    ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content);
  } else {
    ASSERT_FALSE(bytes.has_value());
    // The count is again limit + 1: 1000000 bytes against a limit of 70000 are reported as 70001.
    EXPECT_EQ(bytes.error().display(),
              fmt::format("invalid input: collapse artifact has {} bytes, above the limit {}",
                          GetParam().limit + 1, GetParam().limit));
  }
}

// OneByteOverZero needs a read attempt even at limit 0, or a non-empty FIFO would pass for an
// empty one. The 300001 bytes are tried against a limit one below, one equal and one well above.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipedReadTest,
    testing::Values(PipedCase{"Empty", 0, 0}, PipedCase{"OneByteOverZero", 1, 0},
                    PipedCase{"FirstPieceExactly", 65536, 65536},
                    PipedCase{"FirstPieceAndOne", 65537, 1 << 20},
                    PipedCase{"FirstPieceAndOneOverItsLimit", 65537, 65536},
                    PipedCase{"SeveralPieces", 300001, 1 << 20},
                    PipedCase{"SeveralPiecesAtTheLimit", 300001, 300001},
                    PipedCase{"SeveralPiecesOverTheLimit", 300001, 300000},
                    PipedCase{"FarOverTheLimit", 1000000, 70000}),
    kyven::testing_support::CaseName());

// A device that never ends is read up to one byte past the limit.
TEST_F(BoundedReadTest, EndlessDeviceIsRefusedAtTheLimit) {
  // The size in a device's file status says nothing about how much it yields, so only counting the
  // bytes read can refuse this one.
  auto bytes = read_bounded_artifact("/dev/zero", 3000000, "persistent class record");
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().display(),
            "invalid input: persistent class record has 3000001 bytes, above the limit 3000000");
}

using PublishTest = FileTest;

TEST_F(PublishTest, NewFileAndReplacementLeaveNoTemporary) {
  auto target = path("out.bin");
  ASSERT_TRUE(write_via_temporary(target, std::string_view("first")));
  EXPECT_EQ(read(target), "first");
  ASSERT_TRUE(write_via_temporary(target, std::string_view("second, longer")));
  EXPECT_EQ(read(target), "second, longer");
  // An empty payload is still a publish: the 14 bytes of the previous content must give way to a
  // file of length zero.
  ASSERT_TRUE(write_via_temporary(target, std::string_view("")));
  EXPECT_EQ(read(target), "");
  EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
}

TEST_F(PublishTest, ModeFollowsTheCreationMask) {
  // The mask is process-wide, so it is put back before the first assertion that could leave the
  // test early.
  mode_t previous = ::umask(027);
  auto published = write_via_temporary(path("masked"), std::string_view("x"));
  ::umask(previous);
  ASSERT_TRUE(published);
  struct stat info{};
  ASSERT_EQ(::stat(path("masked").c_str(), &info), 0);
  // A creation mode of 0666 with the bits of 027 cleared gives 0640.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(PublishTest, BareNameGoesToTheCurrentDirectory) {
  auto previous = fs::current_path();
  // The current directory belongs to the whole process too, and is restored before anything is
  // asserted.
  fs::current_path(dir_);
  auto published = write_via_temporary("bare.txt", std::string_view("here"));
  fs::current_path(previous);
  ASSERT_TRUE(published);
  EXPECT_EQ(read(path("bare.txt")), "here");
  EXPECT_EQ(names(), std::vector<std::string>{"bare.txt"});
}

TEST_F(PublishTest, PathsWithoutAFileName) {
  // std::filesystem takes "." and ".." as file names, so a check for an empty filename() would
  // catch only the first two of these five.
  for (std::string target : {std::string("/"), std::string(""), dir_.string() + "/..",
                             std::string("."), std::string("..")}) {
    auto published = write_via_temporary(target, std::string_view("x"));
    ASSERT_FALSE(published.has_value()) << target;
    EXPECT_EQ(published.error().display(),
              "invalid input: output path " + target + " has no file name");
  }
}

TEST_F(PublishTest, StaleTemporaryIsSkippedAndKept) {
  // This is the first name a publish of out.bin tries: the target's name, the process id and
  // attempt 0. The publish must move on to another name without touching a file it did not create.
  write(".out.bin." + std::to_string(::getpid()) + ".0.tmp", "stale");
  auto target = path("out.bin");
  ASSERT_TRUE(write_via_temporary(target, std::string_view("fresh")));
  EXPECT_EQ(read(target), "fresh");
  EXPECT_EQ(read(temporary("out.bin", 0)), "stale");
  EXPECT_EQ(names().size(), 2u);
}

TEST_F(PublishTest, AllTemporaryNamesTaken) {
  auto target = write("out.bin", "old");
  // Attempts 0 to 99 are all taken, so the publish gives up and leaves the target as it was.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ofstream(temporary("out.bin", attempt)) << "stale";
  }
  auto published = write_via_temporary(target, std::string_view("new"));
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error().display(),
            "io error: cannot create a temporary file for output " + target);
  EXPECT_EQ(read(target), "old");
  // The 100 stale files and the target remain.
  EXPECT_EQ(names().size(), 101u);
}

TEST_F(PublishTest, MissingDirectoryFailsAtCreation) {
  auto target = path("no-such-dir/out.bin");
  auto published = write_via_temporary(target, std::string_view("x"));
  ASSERT_FALSE(published.has_value());
  // The message names the target, not the temporary file whose creation failed.
  EXPECT_EQ(published.error().display(), "io error: cannot create output file " + target +
                                             ": No such file or directory (os error 2)");
  EXPECT_TRUE(names().empty());
}

// Fails as a rename across file systems would; the error text, with its number 18, comes from the
// errno set here.
int refuse_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

// A rename that fails over an existing file leaves that file alone: it is
// neither removed nor replaced, and the temporary file is gone.
TEST_F(PublishTest, FailedRenameKeepsTheExistingFile) {
  auto target = write("out.bin", "precious");
  // Only rename is replaced, so the temporary file is really created and written before the
  // failure.
  FileOperations operations = system_operations();
  operations.rename = &refuse_rename;
  auto published = detail::write_via_temporary(
      target, std::span(reinterpret_cast<const std::uint8_t*>("new"), 3), operations);
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error().display(), "io error: cannot write output file " + target +
                                             ": Invalid cross-device link (os error 18)");
  EXPECT_EQ(read(target), "precious");
  EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
}

TEST_F(PublishTest, DirectoryInTheWayIsReportedAndKept) {
  auto target = path("taken");
  // A file cannot be renamed over a directory. The inner directory shows that the contents survive
  // as well.
  fs::create_directories(dir_ / "taken" / "inner");
  auto published = write_via_temporary(target, std::string_view("x"));
  ASSERT_FALSE(published.has_value());
  // Only the start is compared, which leaves the system's reason open.
  EXPECT_TRUE(published.error().display().starts_with("io error: cannot write output file " +
                                                      target + ": "));
  EXPECT_TRUE(fs::is_directory(dir_ / "taken" / "inner"));
  EXPECT_EQ(names(), std::vector<std::string>{"taken"});
}

// A write that runs out of room fails the publish before the rename: the old
// output stays as it was. The file-size limit is set in a child process.
TEST_F(PublishTest, FailedWriteKeepsTheOutput) {
  auto target = write("out.bin", "old");
  auto publish_under_limit = [&target] {
    // Without this the signal would end the child before write could return its error.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 16 bytes. An unprivileged process cannot raise a hard limit
    // again, hence the child.
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto published = write_via_temporary(target, std::string(1000, 'x'));
    bool reported = !published.has_value() &&
                    published.error().display() == "io error: cannot write output file " +
                                                       target + ": File too large (os error 27)";
    // Leaves at once, without static destructors, and carries the verdict to the parent in the
    // exit code.
    std::_Exit(reported ? 0 : 1);
  };
  EXPECT_EXIT(publish_under_limit(),
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
}

// Every file-system call of a publish goes through the table it is given,
// in order: the temporary file created, written, flushed, renamed.
std::vector<std::string> publish_calls;

TEST_F(PublishTest, CallsGoThroughTheOperationsTable) {
  FileOperations operations = system_operations();
  // The replacements capture nothing and record into the namespace-scope vector, then forward to
  // the real call so that the publish still succeeds.
  operations.open = [](const char* path, int flags, mode_t mode) {
    publish_calls.push_back(std::string("open ") + path);
    return system_operations().open(path, flags, mode);
  };
  operations.write = [](int descriptor, const void* data, std::size_t size) {
    publish_calls.push_back("write");
    return system_operations().write(descriptor, data, size);
  };
  operations.flush = [](int descriptor) {
    publish_calls.push_back("flush");
    return system_operations().flush(descriptor);
  };
  operations.rename = [](const char* from, const char* to) {
    publish_calls.push_back(std::string("rename ") + from + " " + to);
    return system_operations().rename(from, to);
  };
  const std::string target = path("out.bin");
  const std::string staged = temporary("out.bin", 0);
  // The vector outlives the test, so a repeated run in one process would otherwise start with old
  // entries.
  publish_calls.clear();
  ASSERT_TRUE(detail::write_via_temporary(
      target, std::span(reinterpret_cast<const std::uint8_t*>("new"), 3), operations));
  // The flush has to precede the rename, or a crash could leave the target's name on data that
  // never reached the disk.
  EXPECT_EQ(publish_calls, (std::vector<std::string>{"open " + staged, "write", "flush",
                                                     "rename " + staged + " " + target}));
  EXPECT_EQ(read(target), "new");
}

}  // namespace
