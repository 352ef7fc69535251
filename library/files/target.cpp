#include "files/target.hpp"

#include <fcntl.h>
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

// The directories that list this process's open descriptors as links:
// /dev/fd leads to the first, /dev/stdout to a link inside it.
constexpr const char* descriptor_tables[] = {"/proc/self/fd", "/proc/thread-self/fd"};

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The descriptor that link names when it is an entry of this process's
// descriptor table and that descriptor holds the file the link leads to
// (followed); none for every other link. Such a link reads as the file's
// path, but the file is open here, perhaps for appending, perhaps no longer
// at that path.
std::optional<int> own_descriptor(const std::string& link, const struct stat& followed) {
  const auto name = file_name(link);
  if (!name || name->empty() || name->size() > 9) {
    return std::nullopt;
  }
  int number = 0;
  for (char c : *name) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    number = 10 * number + (c - '0');
  }
  struct stat directory {};
  if (::stat(parent_directory(link).c_str(), &directory) != 0) {
    return std::nullopt;
  }
  bool listed = false;
  for (const char* table : descriptor_tables) {
    struct stat status {};
    listed = listed || (::stat(table, &status) == 0 && same_inode(status, directory));
  }
  struct stat open {};
  if (!listed || ::fstat(number, &open) != 0 || !same_inode(open, followed)) {
    return std::nullopt;
  }
  return number;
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
  if (target->publication == Publication::Descriptor) {
    return Kind::Stream;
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
    const bool found = ::stat(current.c_str(), &followed) == 0;
    if (found && !S_ISREG(followed.st_mode)) {
      return OutputTarget{std::move(current), publication_of(followed.st_mode & S_IFMT)};
    }
    // A file open here is written through its descriptor, never replaced by
    // a rename at the path its link shows.
    if (const auto descriptor = found ? own_descriptor(current, followed) : std::nullopt) {
      const int flags = ::fcntl(*descriptor, F_GETFL);
      if (flags < 0 || ((flags & O_ACCMODE) != O_WRONLY && (flags & O_ACCMODE) != O_RDWR)) {
        return fail(Error::io("cannot write output file {}: {}", display_name(path),
                              os_error_text(EBADF)));
      }
      return OutputTarget{std::move(current), Publication::Descriptor, *descriptor};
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

Result<OutputTarget> output_target(const std::string& path) {
  if (!file_name(path)) {
    return fail(Error::invalid_input("output path {} has no file name", display_name(path)));
  }
  if (path.find('\0') != std::string::npos) {
    return fail(Error::io("cannot create output file {}: {}", display_name(path), nul_in_path));
  }
  auto target = resolve_output(path);
  if (!target) {
    return fail(std::move(target.error()));
  }
  if (target->publication == Publication::Refused) {
    return fail(refused_output(path));
  }
  if (target->publication == Publication::Atomic && !file_name(target->path)) {
    return fail(Error::invalid_input("output path {} has no file name", display_name(path)));
  }
  return target;
}

Result<void> check_output(const std::string& path) {
  auto target = output_target(path);
  if (!target) {
    return fail(std::move(target.error()));
  }
  if (target->publication != Publication::Atomic) {
    return {};
  }
  // The temporary file is made in the target's directory and renamed there.
  const std::string directory = parent_directory(target->path);
  struct stat status {};
  int error = 0;
  if (::stat(directory.c_str(), &status) != 0) {
    error = errno;
  } else if (!S_ISDIR(status.st_mode)) {
    error = ENOTDIR;
  } else if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    error = errno;
  }
  if (error != 0) {
    return fail(Error::io("cannot create output file {}: {}", display_name(path),
                          os_error_text(error)));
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
