/*
 * File access for the store, with system calls going through a FileOperations table and failures
 * turned into the store's messages. Both writers run through publish, which fills and flushes a
 * temporary file, renames it onto the target and then flushes the parent directory. Reads are
 * bounded by a caller's limit, and publish uses the same read to compare contents when a rename
 * fails but the target exists. Directory creation reports which directories it made itself.
 */
#include "distributed/fs.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "files/descriptor.hpp"
#include "files/os_error.hpp"
#include "files/path.hpp"
#include "files/whole_file.hpp"

namespace kyven::distributed::fs {

namespace {

using files::os_error_text;

// The system calls take C strings, which end at the first NUL, so a path holding one would
// silently name a different, shorter path.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

std::string shown(const std::string& path) { return files::display_name(path); }

// A failed metadata call counts as not being a directory, and may overwrite errno, so callers save
// theirs first.
bool is_directory(const std::string& path, const FileOperations& operations) {
  struct stat status {};
  return operations.metadata(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The texts of the two kinds of atomic publication.
struct Wording {
  // Besides choosing the messages, this flag decides whether a failed rename may still succeed
  // because the target already holds the same bytes. Progress files never take that route.
  bool progress = false;
};

// The order is what protects the target: it is not touched until the complete contents have been
// written and flushed under another name.
DistributedResult<void> publish(const std::string& target, std::span<const std::uint8_t> bytes,
                                const FileOperations& operations, Wording wording) {
  auto created = files::create_temporary(operations, target);
  if (!created) {
    const files::TemporaryRefusal& refusal = created.error();
    // A NUL in the path is explained by its own text, since an error number would not describe it.
    const std::string reason = has_nul(refusal.path) ? std::string(files::nul_in_path)
                                                     : os_error_text(refusal.error_number);
    if (refusal.error_number == EEXIST) {
      return wording.progress ? distributed_failure("cannot reserve a progress temporary path")
                              : distributed_failure("cannot reserve an atomic temporary path");
    }
    return wording.progress ? distributed_failure("create progress: {}", reason)
                            : distributed_failure("create {}: {}", shown(refusal.path), reason);
  }
  // Closed last, on every path.
  const files::Descriptor file(created->descriptor);
  const std::string& temporary = created->path;
  auto written = files::write_all(operations, file.get(), bytes);
  // The flush must come before the rename; otherwise a crash could leave the target name on a file
  // whose contents never reached the disk.
  if (written) {
    written = files::sync_all(operations, file.get());
  }
  if (!written) {
    // The temporary file stays: it is never read, and its name is never
    // taken again.
    return wording.progress ? distributed_failure("write progress: {}", written.error().message())
                            : distributed_failure("write object: {}", written.error().message());
  }
  // On POSIX, rename replaces an existing target in one step, so a reader sees the old file or the
  // new one, never a mixture.
  if (operations.rename(temporary.c_str(), target.c_str()) == 0) {
    auto parent = parent_of(target);
    if (!parent) {
      return std::unexpected(std::move(parent.error()));
    }
    // The rename is an entry in the parent directory and survives a crash only once that directory
    // is flushed. An error here therefore comes back with the target already in place.
    return sync_directory(*parent, operations);
  }
  // Saved at once, because the metadata and unlink calls below can change errno before the message
  // is built.
  const int rename_error = errno;
  if (!wording.progress && is_regular_file(target, operations)) {
    operations.unlink(temporary.c_str());
    // A concurrent writer of the same content got there first.
    auto held = read_bounded(target, bytes.size(), operations);
    // The limit is the length of the new contents, so for 10 bytes an existing file of 11 is
    // refused as over the limit, while one of 9 is read and fails the comparison below.
    if (!held) {
      return std::unexpected(std::move(held.error()));
    }
    if (!std::ranges::equal(*held, bytes)) {
      return distributed_failure("atomic destination contains different bytes");
    }
    return {};
  }
  operations.unlink(temporary.c_str());
  return wording.progress
             ? distributed_failure("publish progress: {}", os_error_text(rename_error))
             : distributed_failure("publish {}: {}", shown(target), os_error_text(rename_error));
}

}  // namespace

DistributedResult<std::vector<std::uint8_t>> read_bounded(const std::string& path,
                                                          std::uint64_t limit,
                                                          const FileOperations& operations) {
  if (has_nul(path)) {
    return distributed_failure("read {}: {}", shown(path), files::nul_in_path);
  }
  const files::Descriptor file(operations.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (file.get() < 0) {
    return distributed_failure("read {}: {}", shown(path), os_error_text(errno));
  }
  auto bytes = files::read_bounded(file.get(), limit, "stored artifact");
  if (bytes) {
    return std::move(*bytes);
  }
  const files::BoundedReadFailure& failure = bytes.error();
  // The two kinds with a wording of the store's own return here. Refused leaves the switch, and
  // only then is the refusal dereferenced, so it must be set for that kind.
  switch (failure.kind) {
    case files::BoundedReadFailure::Kind::Read:
      return distributed_failure("read object: {}", os_error_text(failure.error_number));
    case files::BoundedReadFailure::Kind::AboveLimit:
      return distributed_failure("stored artifact exceeds the byte limit");
    case files::BoundedReadFailure::Kind::Refused:
      break;
  }
  return std::unexpected(DistributedInterfaceError::from_error(*failure.refusal));
}

DistributedResult<void> atomic_write(const std::string& target,
                                     std::span<const std::uint8_t> bytes,
                                     const FileOperations& operations) {
  return publish(target, bytes, operations, Wording{.progress = false});
}

DistributedResult<void> write_progress_file(const std::string& target,
                                            std::span<const std::uint8_t> bytes,
                                            const FileOperations& operations) {
  return publish(target, bytes, operations, Wording{.progress = true});
}

DistributedResult<void> sync_directory(const std::string& path,
                                       const FileOperations& operations) {
  if (auto synced = files::sync_directory(operations, path); !synced) {
    return distributed_failure("synchronize directory {}: {}", shown(path),
                               synced.error().message());
  }
  return {};
}

std::string temporary_path(const std::string& target, unsigned attempt) {
  return files::temporary_path(target, attempt);
}

// Returns the directories this call made, parents before children; those that already existed are
// left out. With only "a" present, "a/b/c" fails with ENOENT, "a/b" is made, "a/b/c" is tried
// again, and the result is {"a/b", "a/b/c"}. On failure the error number is returned without the
// list, though some parents may already exist.
std::expected<std::vector<std::string>, int> create_directories(
    const std::string& path, const FileOperations& operations) {
  std::vector<std::string> created;
  // Rust's create_dir_all, which the store's layout was first written with:
  // try the directory, and only when its parent is missing make the parent.
  auto make = [&](auto& self, const std::string& directory) -> int {
    if (directory.empty()) {
      return 0;
    }
    if (operations.mkdir(directory.c_str(), 0777) == 0) {
      created.push_back(directory);
      return 0;
    }
    const int error = errno;
    // An existing directory makes mkdir fail with EEXIST and is accepted. A regular file in its
    // place keeps mkdir's error.
    if (error != ENOENT) {
      return is_directory(directory, operations) ? 0 : error;
    }
    // Without a final component there is no parent to climb to, so the recursion ends with the
    // first error.
    if (!files::file_name(directory)) {
      return error;
    }
    if (const int parent = self(self, files::parent_directory(directory)); parent != 0) {
      return parent;
    }
    if (operations.mkdir(directory.c_str(), 0777) == 0) {
      created.push_back(directory);
      return 0;
    }
    // Another process may have made the directory since the first attempt; that counts as success,
    // but the directory is not listed as created here.
    const int again = errno;
    return is_directory(directory, operations) ? 0 : again;
  };
  // Checked before the first mkdir, so a refused path leaves nothing behind.
  if (has_nul(path)) {
    return std::unexpected(EINVAL);
  }
  if (const int error = make(make, path); error != 0) {
    return std::unexpected(error);
  }
  return created;
}

bool is_regular_file(const std::string& path, const FileOperations& operations) {
  struct stat status {};
  return !has_nul(path) && operations.metadata(path.c_str(), &status) == 0 &&
         S_ISREG(status.st_mode);
}

DistributedResult<std::string> parent_of(const std::string& path) {
  if (!files::file_name(path)) {
    return distributed_failure("durable path has no parent");
  }
  return files::parent_directory(path);
}

}  // namespace kyven::distributed::fs
