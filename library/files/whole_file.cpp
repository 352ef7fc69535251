#include "files/whole_file.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/checked.hpp"
#include "core/memory.hpp"
#include "files/descriptor.hpp"
#include "files/os_error.hpp"
#include "files/path.hpp"
#include "text/utf8.hpp"

namespace kyven::files {

namespace {

// Bytes read in the first step of a bounded read; the buffer doubles from
// there, so a small file costs a small buffer.
constexpr std::uint64_t first_read = 65536;

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

int system_rename(const char* from, const char* to) { return ::rename(from, to); }

}  // namespace

Result<std::vector<std::uint8_t>> read_bounded_artifact(const std::string& path,
                                                         std::uint64_t limit,
                                                         std::string_view label) {
  const std::string shown = display_name(path);
  if (has_nul(path)) {
    return fail(Error::io("cannot open {} {}: {}", label, shown, nul_in_path));
  }
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return fail(Error::io("cannot open {} {}: {}", label, shown, os_error_text(errno)));
  }
  const std::uint64_t most = core::checked::saturating_add(limit, 1);
  std::vector<std::uint8_t> bytes;
  std::uint64_t used = 0;
  while (used < most) {
    if (used == bytes.size()) {
      std::uint64_t grown = std::min(most, std::max(first_read, 2 * used));
      if (auto checked = core::memory::check_allocation(grown, 1, label); !checked) {
        return fail(std::move(checked.error()));
      }
      bytes.resize(grown);
    }
    ssize_t count = ::read(file.get(), bytes.data() + used, bytes.size() - used);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(Error::io("cannot read {} {}: {}", label, shown, os_error_text(errno)));
    }
    if (count == 0) {
      break;
    }
    used += static_cast<std::uint64_t>(count);
  }
  if (used > limit) {
    return fail(Error::invalid_input("{} has {} bytes, above the limit {}", label, used, limit));
  }
  bytes.resize(used);
  return bytes;
}

namespace detail {

Result<void> write_via_temporary(const std::string& path, std::span<const std::uint8_t> bytes,
                                 RenameFunction rename) {
  const std::string shown = display_name(path);
  auto name = file_name(path);
  if (!name) {
    return fail(Error::invalid_input("output path {} has no file name", shown));
  }
  if (has_nul(path)) {
    return fail(Error::io("cannot create output file {}: {}", shown, nul_in_path));
  }
  const std::string directory = parent_directory(path);
  const std::string separator = directory.ends_with('/') ? "" : "/";
  const auto process = static_cast<long>(::getpid());

  std::string temporary;
  int created = -1;
  for (int attempt = 0; attempt < 100 && created < 0; ++attempt) {
    temporary = fmt::format("{}{}.{}.{}.{}.tmp", directory, separator, text::utf8::lossy(*name),
                            process, attempt);
    created = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created < 0 && errno != EEXIST) {
      return fail(Error::io("cannot create output file {}: {}", shown, os_error_text(errno)));
    }
  }
  if (created < 0) {
    return fail(Error::io("cannot create a temporary file for output {}", shown));
  }
  // Closed last, after the rename or the clean-up.
  Descriptor file(created);

  auto published = write_all(file.get(), bytes);
  if (published) {
    published = sync_all(file.get());
  }
  // A failed rename leaves whatever the output path held in place: removing
  // an existing file to retry would lose it whenever the second attempt fails
  // too, and on POSIX a rename that cannot replace a file cannot be helped by
  // deleting it first.
  if (published && rename(temporary.c_str(), path.c_str()) != 0) {
    published = fail(io_error(errno));
  }
  if (!published) {
    ::unlink(temporary.c_str());
    return fail(Error::io("cannot write output file {}: {}", shown, published.error().message()));
  }
  return {};
}

}  // namespace detail

Result<void> write_via_temporary(const std::string& path, std::span<const std::uint8_t> bytes) {
  return detail::write_via_temporary(path, bytes, &system_rename);
}

Result<void> write_via_temporary(const std::string& path, std::string_view bytes) {
  return write_via_temporary(
      path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace kyven::files
