#include "files/target.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "files/os_error.hpp"
#include "files/path.hpp"

namespace kyven::files {

namespace {

// As many links as the system itself follows in one lookup.
constexpr int most_links = 40;

// The text of the link at path, or the errno of the failure.
std::optional<std::string> read_link(const std::string& path, int& error) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) {
      error = errno;
      return std::nullopt;
    }
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(2 * buffer.size());
  }
}

// What a path names for comparing the files of one run: an existing file by
// device and inode, a file still to be made by its directory's device and
// inode and its name.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;

  friend bool operator==(const Identity&, const Identity&) = default;
};

enum class Kind : std::uint8_t { Unknown, Stream, File };

Kind identify(const std::string& path, Identity& identity) {
  auto target = resolve_output(path);
  if (!target) {
    return Kind::Unknown;
  }
  struct stat status {};
  if (::stat(target->path.c_str(), &status) == 0) {
    if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) {
      return Kind::Stream;
    }
    identity = {status.st_dev, status.st_ino, {}};
    return Kind::File;
  }
  const auto name = file_name(target->path);
  if (errno != ENOENT || !name ||
      ::stat(parent_directory(target->path).c_str(), &status) != 0) {
    return Kind::Unknown;
  }
  identity = {status.st_dev, status.st_ino, std::string(*name)};
  return Kind::File;
}

}  // namespace

Publication publication_of(std::optional<mode_t> type) {
  if (!type || S_ISREG(*type)) {
    return Publication::Atomic;
  }
  if (S_ISCHR(*type) || S_ISFIFO(*type)) {
    return Publication::Stream;
  }
  return Publication::Refused;
}

Result<OutputTarget> resolve_output(const std::string& path) {
  // No system call takes such a path; the writer refuses it.
  if (path.find('\0') != std::string::npos) {
    return OutputTarget{path, Publication::Atomic};
  }
  std::string current = path;
  for (int link = 0; link <= most_links; ++link) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0) {
      // Missing, or not to be looked up: the creation of the temporary file
      // says what is wrong when something is.
      return OutputTarget{std::move(current), Publication::Atomic};
    }
    if (!S_ISLNK(status.st_mode)) {
      return OutputTarget{std::move(current), publication_of(status.st_mode & S_IFMT)};
    }
    // What the system finds at the end of the links decides unless it is a
    // file to replace, whose directory only the links' texts give: a link of
    // /proc such as /dev/stdout may name a pipe by no path at all.
    struct stat followed {};
    if (::stat(current.c_str(), &followed) == 0 && !S_ISREG(followed.st_mode)) {
      return OutputTarget{std::move(current), publication_of(followed.st_mode & S_IFMT)};
    }
    int error = 0;
    auto target = read_link(current, error);
    if (!target) {
      return fail(Error::io("cannot write output file {}: {}", display_name(path),
                            os_error_text(error)));
    }
    if (target->starts_with('/')) {
      current = std::move(*target);
    } else {
      std::string directory = parent_directory(current);
      current = directory.ends_with('/') ? directory + *target : directory + "/" + *target;
    }
  }
  return fail(
      Error::io("cannot write output file {}: {}", display_name(path), os_error_text(ELOOP)));
}

Error refused_output(std::string_view path) {
  return Error::io("cannot write output file {}: not a regular file, device or FIFO",
                   display_name(path));
}

Result<void> check_output(const std::string& path) {
  auto target = resolve_output(path);
  if (!target) {
    return fail(std::move(target.error()));
  }
  if (target->publication == Publication::Refused) {
    return fail(refused_output(path));
  }
  return {};
}

bool same_file(const std::string& a, const std::string& b) {
  Identity first;
  Identity second;
  const Kind kind_a = identify(a, first);
  const Kind kind_b = identify(b, second);
  if (kind_a == Kind::Stream || kind_b == Kind::Stream) {
    return false;
  }
  if (a == b) {
    return true;
  }
  return kind_a == Kind::File && kind_b == Kind::File && first == second;
}

}  // namespace kyven::files
