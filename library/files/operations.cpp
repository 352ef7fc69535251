/*
 * Wraps the system's file calls in a constant table and builds the publishers' first and last
 * steps on such a table. create_temporary claims a new file beside the target, trying the names
 * temporary_path gives it. After a rename, sync_directory can flush the directory that holds the
 * entry. Failures travel through errno, which must be read before another call can change it.
 */
#include "files/operations.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "files/os_error.hpp"
#include "files/path.hpp"
#include "text/utf8.hpp"

namespace kyven::files {

namespace {

int system_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

ssize_t system_write(int descriptor, const void* data, std::size_t size) {
  return ::write(descriptor, data, size);
}

int system_flush(int descriptor) {
#ifdef F_FULLFSYNC
  // When the full flush is refused, fsync decides both the result and errno.
  if (::fcntl(descriptor, F_FULLFSYNC) == 0) {
    return 0;
  }
#endif
  return ::fsync(descriptor);
}

int system_rename(const char* from, const char* to) { return ::rename(from, to); }
int system_unlink(const char* path) { return ::unlink(path); }
int system_mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int system_metadata(const char* path, struct stat* status) { return ::stat(path, status); }

int system_flush_directory(const char* path) {
  const int directory = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    return -1;
  }
  int flushed = 0;
  while ((flushed = system_flush(directory)) != 0 && errno == EINTR) {
  }
  // close may overwrite errno, which sync_directory reads to word its error.
  const int error = errno;
  ::close(directory);
  errno = error;
  return flushed;
}

constexpr FileOperations system_table{
    .open = &system_open,
    .write = &system_write,
    .flush = &system_flush,
    .rename = &system_rename,
    .unlink = &system_unlink,
    .mkdir = &system_mkdir,
    .metadata = &system_metadata,
    .flush_directory = &system_flush_directory,
};

}  // namespace

const FileOperations& system_operations() { return system_table; }

Result<void> sync_directory(const FileOperations& operations, const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return fail(Error::io(std::string(nul_in_path)));
  }
  if (operations.flush_directory(path.c_str()) != 0) {
    return fail(io_error(errno));
  }
  return {};
}

std::string temporary_path(std::string_view target, unsigned attempt) {
  const std::optional<std::string_view> name = file_name(target);
  // The directory part stays as written, so that the temporary file sits
  // beside its target however the target was named.
  std::string_view directory = target;
  if (name) {
    // The name is a view into target, so the pointer difference is the directory's length: for
    // "out/x.kdm" it is 4, which keeps "out/".
    directory = target.substr(0, static_cast<std::size_t>(name->data() - target.data()));
  }
  return fmt::format("{}.{}.{}.{}.tmp", directory, name ? text::utf8::lossy(*name) : "",
                     static_cast<long>(::getpid()), attempt);
}

std::expected<TemporaryFile, TemporaryRefusal> create_temporary(
    const FileOperations& operations, std::string_view target) {
  std::string path;
  for (unsigned attempt = 0; attempt < temporary_attempts; ++attempt) {
    path = temporary_path(target, attempt);
    // c_str() would end at the NUL and open a file of another, shorter name.
    if (path.find('\0') != std::string::npos) {
      return std::unexpected(TemporaryRefusal{std::move(path), EINVAL});
    }
    // O_EXCL makes the existence check and the creation one step, so two writers can't both get
    // the same file.
    const int created =
        operations.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created >= 0) {
      return TemporaryFile{std::move(path), created};
    }
    // Another name helps only against a collision; a missing directory, say, would refuse each one
    // alike.
    if (errno != EEXIST) {
      return std::unexpected(TemporaryRefusal{std::move(path), errno});
    }
  }
  // path still holds the last name tried, that of attempt 99.
  return std::unexpected(TemporaryRefusal{std::move(path), EEXIST});
}

}  // namespace kyven::files
