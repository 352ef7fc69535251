#pragma once

// A file-operations table that records every call the store makes, in
// order, and can fail one of them or end the process at one of them.

#include <csignal>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "files/operations.hpp"

namespace kyven::distributed_test {

struct Call {
  std::string op;
  std::string path;

  friend bool operator==(const Call&, const Call&) = default;
};

struct Seam {
  std::vector<Call> calls;
  // The call (by its index) that fails with fail_errno.
  std::optional<std::size_t> fail_at;
  int fail_errno = EIO;
  // The call at which the process kills itself.
  std::optional<std::size_t> kill_at;
  // Told of every call before it is made.
  std::function<void(const Call&)> observe;
  // Open descriptors by the path they were opened with.
  std::map<int, std::string> open_paths;

  void reset() { *this = Seam{}; }
};

inline Seam& seam() {
  static Seam instance;
  return instance;
}

// Records the call; false when it is to fail (errno set).
inline bool enter(const char* op, std::string path) {
  Seam& s = seam();
  const std::size_t index = s.calls.size();
  s.calls.push_back({op, std::move(path)});
  if (s.observe) s.observe(s.calls.back());
  if (s.kill_at && *s.kill_at == index) {
    ::kill(::getpid(), SIGKILL);
  }
  if (s.fail_at && *s.fail_at == index) {
    errno = s.fail_errno;
    return false;
  }
  return true;
}

inline std::string path_of(int descriptor) {
  auto found = seam().open_paths.find(descriptor);
  return found == seam().open_paths.end() ? "?" : found->second;
}

inline const files::FileOperations& recording_operations() {
  static const files::FileOperations table{
      .open =
          [](const char* path, int flags, mode_t mode) {
            if (!enter("open", path)) return -1;
            const int descriptor = files::system_operations().open(path, flags, mode);
            if (descriptor >= 0) seam().open_paths[descriptor] = path;
            return descriptor;
          },
      .write =
          [](int descriptor, const void* data, std::size_t size) -> ssize_t {
            if (!enter("write", path_of(descriptor))) return -1;
            return files::system_operations().write(descriptor, data, size);
          },
      .flush =
          [](int descriptor) {
            if (!enter("flush", path_of(descriptor))) return -1;
            return files::system_operations().flush(descriptor);
          },
      .rename =
          [](const char* from, const char* to) {
            if (!enter("rename", to)) return -1;
            return files::system_operations().rename(from, to);
          },
      .unlink =
          [](const char* path) {
            if (!enter("unlink", path)) return -1;
            return files::system_operations().unlink(path);
          },
      .mkdir =
          [](const char* path, mode_t mode) {
            if (!enter("mkdir", path)) return -1;
            return files::system_operations().mkdir(path, mode);
          },
      .metadata =
          [](const char* path, struct stat* status) {
            if (!enter("metadata", path)) return -1;
            return files::system_operations().metadata(path, status);
          },
      .flush_directory =
          [](const char* path) {
            if (!enter("flush_directory", path)) return -1;
            return files::system_operations().flush_directory(path);
          },
  };
  return table;
}

}  // namespace kyven::distributed_test
