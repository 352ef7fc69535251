#include "files/target.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "files/outputs.hpp"
#include "support/case_name.hpp"
#include "support/file_test.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kyven::files;
using kyven::testing_support::FileTest;

struct DecisionCase {
  std::string name;
  std::optional<mode_t> type;
  Publication expected;
};

class PublicationDecisionTest : public testing::TestWithParam<DecisionCase> {};

TEST_P(PublicationDecisionTest, FollowsTheFileType) {
  EXPECT_EQ(publication_of(GetParam().type), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublicationDecisionTest,
    testing::Values(DecisionCase{"Missing", std::nullopt, Publication::Atomic},
                    DecisionCase{"RegularFile", S_IFREG, Publication::Atomic},
                    DecisionCase{"CharacterDevice", S_IFCHR, Publication::Stream},
                    DecisionCase{"Fifo", S_IFIFO, Publication::Stream},
                    DecisionCase{"Directory", S_IFDIR, Publication::Refused},
                    DecisionCase{"Socket", S_IFSOCK, Publication::Refused},
                    DecisionCase{"BlockDevice", S_IFBLK, Publication::Refused}),
    kyven::testing_support::CaseName());

// The read end of a FIFO, opened first without waiting, so that a writer
// in the same thread neither blocks on opening nor meets a closed pipe.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0) << std::strerror(errno);
  }
  ~FifoReader() { ::close(fd_); }

  std::string drain() const {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  int fd_ = -1;
};

class OutputTargetTest : public FileTest {
 protected:
  mode_t type_at(const std::string& name) const {
    struct stat status {};
    EXPECT_EQ(::lstat(path(name).c_str(), &status), 0) << name;
    return status.st_mode & S_IFMT;
  }

  void link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0) << std::strerror(errno);
  }

  std::string refusal(const std::string& name) const {
    return "io error: cannot write output file " + path(name) +
           ": not a regular file, device or FIFO";
  }
};

TEST_F(OutputTargetTest, FifoIsWrittenIntoAndStaysAFifo) {
  FifoReader reader(path("pipe"));
  ASSERT_TRUE(check_output(path("pipe")));
  ASSERT_TRUE(write_via_temporary(path("pipe"), std::string_view("0 0\n1 0.5\n")));
  EXPECT_EQ(reader.drain(), "0 0\n1 0.5\n");
  EXPECT_EQ(type_at("pipe"), S_IFIFO);
  EXPECT_EQ(names(), std::vector<std::string>{"pipe"});
}

// A device node is made only where the tests may make one; it has the
// numbers of the null device, so writing into it loses nothing.
TEST_F(OutputTargetTest, CharacterDeviceIsWrittenIntoAndStaysADevice) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a device node needs root";
  }
  ASSERT_EQ(::mknod(path("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0)
      << std::strerror(errno);
  ASSERT_TRUE(write_via_temporary(path("null"), std::string_view("lost")));
  EXPECT_EQ(type_at("null"), S_IFCHR);
  EXPECT_EQ(names(), std::vector<std::string>{"null"});
}

TEST_F(OutputTargetTest, LinkStaysALinkAndItsTargetIsReplaced) {
  fs::create_directory(dir_ / "store");
  write("store/data.bin", "old");
  link("store/data.bin", "relative");
  link(path("relative"), "absolute");
  ASSERT_TRUE(write_via_temporary(path("absolute"), std::string_view("new")));
  EXPECT_EQ(read(path("store/data.bin")), "new");
  EXPECT_EQ(type_at("absolute"), S_IFLNK);
  EXPECT_EQ(type_at("relative"), S_IFLNK);
  EXPECT_EQ(fs::read_symlink(path("absolute")), path("relative"));
  // The temporary file was made in the target's directory and is gone.
  EXPECT_EQ(names(), (std::vector<std::string>{"absolute", "relative", "store"}));
  EXPECT_EQ(fs::directory_iterator(dir_ / "store")->path().filename(), "data.bin");
}

TEST_F(OutputTargetTest, DanglingLinkGetsItsTargetMade) {
  fs::create_directory(dir_ / "store");
  link("store/new.bin", "link");
  ASSERT_TRUE(write_via_temporary(path("link"), std::string_view("made")));
  EXPECT_EQ(read(path("store/new.bin")), "made");
  EXPECT_EQ(type_at("link"), S_IFLNK);
}

TEST_F(OutputTargetTest, LinkToAFifoWritesIntoTheFifo) {
  FifoReader reader(path("pipe"));
  link("pipe", "link");
  ASSERT_TRUE(write_via_temporary(path("link"), std::string_view("through")));
  EXPECT_EQ(reader.drain(), "through");
  EXPECT_EQ(type_at("link"), S_IFLNK);
  EXPECT_EQ(type_at("pipe"), S_IFIFO);
}

// /dev/stdout is such a link: the system's, to a pipe that has no path.
TEST_F(OutputTargetTest, LinkToAPipeWithoutAPathWritesIntoThePipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  link(fmt::format("/proc/self/fd/{}", ends[1]), "stdout");
  ASSERT_TRUE(write_via_temporary(path("stdout"), std::string_view("piped")));
  ::close(ends[1]);
  char buffer[16] = {};
  EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer), "piped");
  ::close(ends[0]);
  EXPECT_EQ(type_at("stdout"), S_IFLNK);
}

TEST_F(OutputTargetTest, DirectorySocketAndLinkToADirectoryAreRefused) {
  fs::create_directory(dir_ / "directory");
  link("directory", "link");
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = path("socket");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const std::string name : {"directory", "socket", "link"}) {
    auto checked = check_output(path(name));
    ASSERT_FALSE(checked) << name;
    EXPECT_EQ(checked.error().display(), refusal(name));
    auto published = write_via_temporary(path(name), std::string_view("x"));
    ASSERT_FALSE(published) << name;
    EXPECT_EQ(published.error().display(), refusal(name));
  }
  ::close(socket);
  EXPECT_EQ(type_at("directory"), S_IFDIR);
  EXPECT_EQ(type_at("socket"), S_IFSOCK);
  EXPECT_EQ(names(), (std::vector<std::string>{"directory", "link", "socket"}));
}

// The file a redirection opened (">> run.log") is named by the process's
// descriptor links, whose text is the file's path: written through the
// descriptor, it keeps what it held and stays the same file, where a rename
// at that path would replace it.
TEST_F(OutputTargetTest, FileOnADescriptorIsWrittenThroughIt) {
  write("log", "earlier\n");
  const int log = ::open(path("log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(log, 0) << std::strerror(errno);
  struct stat before {};
  ASSERT_EQ(::fstat(log, &before), 0);
  link(fmt::format("/proc/self/fd/{}", log), "link");
  const std::string names_of_it[] = {fmt::format("/proc/self/fd/{}", log),
                                     fmt::format("/dev/fd/{}", log), path("link")};
  for (const std::string& name : names_of_it) {
    EXPECT_TRUE(check_output(name)) << name;
    ASSERT_TRUE(write_via_temporary(name, std::string_view(name + "\n"))) << name;
    // Another output of the run never counts as the same file.
    EXPECT_FALSE(same_file(name, path("log"))) << name;
  }
  EXPECT_EQ(read(path("log")), fmt::format("earlier\n{}\n{}\n{}\n", names_of_it[0],
                                           names_of_it[1], names_of_it[2]));
  struct stat after {};
  ASSERT_EQ(::stat(path("log").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(names(), (std::vector<std::string>{"link", "log"}));
  ::close(log);
}

// A descriptor the process may only read from is refused before anything is
// written, as writing to it would fail.
TEST_F(OutputTargetTest, DescriptorOpenForReadingIsRefused) {
  write("input", "kept");
  const int input = ::open(path("input").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(input, 0) << std::strerror(errno);
  const std::string name = fmt::format("/dev/fd/{}", input);
  const std::string refusal =
      "io error: cannot write output file " + name + ": Bad file descriptor (os error 9)";
  auto checked = check_output(name);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().display(), refusal);
  auto published = write_via_temporary(name, std::string_view("x"));
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().display(), refusal);
  EXPECT_EQ(read(path("input")), "kept");
  EXPECT_EQ(names(), std::vector<std::string>{"input"});
  ::close(input);
}

struct CheckCase {
  std::string name;
  // Inside the test's directory, which holds a regular file "file", a link
  // "dangling" to "missing/out" and a directory "locked" no one may write
  // to.
  std::string path;
  // "{}" stands for the path; empty when the output may be written.
  std::string refusal;
  bool needs_permissions = false;
  friend void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }
};

class CheckOutputTest : public OutputTargetTest, public testing::WithParamInterface<CheckCase> {};

// Before any work, an output is refused for what would fail its publication
// after the work: its directory missing, not a directory or not writable,
// or a path without a file name. Nothing is created.
TEST_P(CheckOutputTest, RefusesWhatThePublicationWouldMeet) {
  const CheckCase& c = GetParam();
  if (c.needs_permissions && ::geteuid() == 0) {
    GTEST_SKIP() << "permissions do not bind root";
  }
  write("file", "x");
  link("missing/out", "dangling");
  fs::create_directory(dir_ / "locked");
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const auto before = names();
  auto checked = check_output(path(c.path));
  if (c.refusal.empty()) {
    EXPECT_TRUE(checked) << checked.error().display();
  } else {
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().display(), fmt::format(fmt::runtime(c.refusal), path(c.path)));
  }
  EXPECT_EQ(names(), before);
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckOutputTest,
    testing::Values(
        CheckCase{"NewFile", "new", ""},
        CheckCase{"ExistingFile", "file", ""},
        CheckCase{"MissingDirectory", "missing/out",
                  "io error: cannot create output file {}: No such file or directory (os error 2)"},
        CheckCase{"DirectoryIsAFile", "file/out",
                  "io error: cannot create output file {}: Not a directory (os error 20)"},
        CheckCase{"LinkIntoAMissingDirectory", "dangling",
                  "io error: cannot create output file {}: No such file or directory (os error 2)"},
        CheckCase{"NoFileName", "..", "invalid input: output path {} has no file name"},
        CheckCase{"DirectoryNotWritable", "locked/out",
                  "io error: cannot create output file {}: Permission denied (os error 13)", true}),
    kyven::testing_support::CaseName());

TEST_F(OutputTargetTest, LinkLoopIsReported) {
  link("b", "a");
  link("a", "b");
  auto published = write_via_temporary(path("a"), std::string_view("x"));
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().display(), "io error: cannot write output file " + path("a") +
                                             ": Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(type_at("a"), S_IFLNK);
}

TEST_F(OutputTargetTest, SameFileByPathIdentityOrPlace) {
  write("file", "x");
  ASSERT_EQ(::link(path("file").c_str(), path("hard").c_str()), 0);
  link("file", "soft");
  fs::create_directory(dir_ / "sub");
  FifoReader reader(path("pipe"));
  EXPECT_TRUE(same_file(path("file"), path("file")));
  EXPECT_TRUE(same_file(path("file"), path("hard")));
  EXPECT_TRUE(same_file(path("soft"), path("file")));
  EXPECT_TRUE(same_file(path("sub/../file"), path("hard")));
  // Neither exists yet: one name in one directory.
  EXPECT_TRUE(same_file(path("new"), path("sub/../new")));
  EXPECT_TRUE(same_file("relative-name", "relative-name"));
  EXPECT_FALSE(same_file(path("new"), path("other")));
  EXPECT_FALSE(same_file(path("new"), path("sub/new")));
  EXPECT_FALSE(same_file(path("file"), path("new")));
  // A FIFO is written into, never replaced.
  EXPECT_FALSE(same_file(path("pipe"), path("pipe")));
}

using OutputSetTest = FileTest;

TEST_F(OutputSetTest, EveryFileOrNone) {
  write("first", "old first");
  write("second", "old second");
  OutputSet outputs;
  outputs.add(path("first"), std::string_view("new first"));
  outputs.add(path("missing/second"), std::string_view("lost"));
  auto published = outputs.publish();
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().display(), "io error: cannot create output file " +
                                             path("missing/second") +
                                             ": No such file or directory (os error 2)");
  EXPECT_EQ(read(path("first")), "old first");
  EXPECT_EQ(names(), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(outputs.empty());

  FifoReader reader(path("pipe"));
  outputs.add(path("first"), std::string_view("new first"));
  outputs.add(path("pipe"), std::string_view("streamed"));
  outputs.add(path("second"), std::string_view("new second"));
  ASSERT_TRUE(outputs.publish());
  EXPECT_EQ(read(path("first")), "new first");
  EXPECT_EQ(read(path("second")), "new second");
  EXPECT_EQ(reader.drain(), "streamed");
  EXPECT_EQ(names(), (std::vector<std::string>{"first", "pipe", "second"}));
}

// A stream that cannot take its bytes stops the publish before any rename:
// as root a device node with the numbers of the full device, else a FIFO
// that may not be opened.
TEST_F(OutputSetTest, FailedStreamPublishesNothing) {
  write("first", "old");
  std::string expected;
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod(path("stream").c_str(), S_IFCHR | 0666, ::makedev(1, 7)), 0)
        << std::strerror(errno);
    expected = ": No space left on device (os error 28)";
  } else {
    ASSERT_EQ(::mkfifo(path("stream").c_str(), 0), 0);
    expected = ": Permission denied (os error 13)";
  }
  OutputSet outputs;
  outputs.add(path("first"), std::string_view("new"));
  outputs.add(path("stream"), std::string_view("x"));
  auto published = outputs.publish();
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().display(),
            "io error: cannot write output file " + path("stream") + expected);
  EXPECT_EQ(read(path("first")), "old");
  EXPECT_EQ(names(), (std::vector<std::string>{"first", "stream"}));
}

int refuse_second_rename(const char* from, const char* to) {
  static int calls = 0;
  if (++calls % 2 == 0) {
    errno = EXDEV;
    return -1;
  }
  return ::rename(from, to);
}

// Past the first rename nothing can be taken back: the files renamed before
// a failed rename stay published, the others keep what they held.
TEST_F(OutputSetTest, FailedRenameKeepsWhatIsDone) {
  write("second", "old second");
  OutputSet outputs;
  outputs.add(path("first"), std::string_view("new first"));
  outputs.add(path("second"), std::string_view("new second"));
  FileOperations operations = system_operations();
  operations.rename = &refuse_second_rename;
  auto published = detail::publish(outputs, operations);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().display(), "io error: cannot write output file " +
                                             path("second") +
                                             ": Invalid cross-device link (os error 18)");
  EXPECT_EQ(read(path("first")), "new first");
  EXPECT_EQ(read(path("second")), "old second");
  EXPECT_EQ(names(), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
