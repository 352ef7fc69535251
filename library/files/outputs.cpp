#include "files/outputs.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/cancel.hpp"
#include "files/descriptor.hpp"
#include "files/os_error.hpp"
#include "files/path.hpp"
#include "files/target.hpp"

namespace kyven::files {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One output on its way: where it goes, and for a replaced file the
// temporary file that holds it until the rename.
struct Pending {
  std::string shown;
  OutputTarget target;
  std::string temporary;
  std::unique_ptr<Descriptor> file;
};

Error write_failure(const std::string& shown, const Error& error) {
  return Error::io("cannot write output file {}: {}", shown, error.message());
}

// Where and how path is published, with the refusals that need no file.
Result<Pending> plan(const std::string& path) {
  auto target = output_target(path);
  if (!target) {
    return fail(std::move(target.error()));
  }
  return Pending{display_name(path), std::move(*target), {}, nullptr};
}

// The temporary file of a replaced output, created exclusively beside its
// target, written whole and synced.
Result<void> stage(const FileOperations& operations, Pending& pending,
                   std::span<const std::uint8_t> bytes) {
  auto created = create_temporary(operations, pending.target.path);
  if (!created) {
    if (created.error().error_number == EEXIST) {
      return fail(Error::io("cannot create a temporary file for output {}", pending.shown));
    }
    return fail(Error::io("cannot create output file {}: {}", pending.shown,
                          os_error_text(created.error().error_number)));
  }
  pending.temporary = std::move(created->path);
  pending.file = std::make_unique<Descriptor>(created->descriptor);
  auto written = write_all(operations, pending.file->get(), bytes);
  if (written) {
    written = sync_all(operations, pending.file->get());
  }
  if (!written) {
    return fail(write_failure(pending.shown, written.error()));
  }
  return {};
}

// A device or a FIFO takes the bytes as they are: no temporary file, no
// rename. Opening a FIFO waits for its reader; an interrupt ends the wait.
Result<void> write_stream(const FileOperations& operations, const Pending& pending,
                          std::span<const std::uint8_t> bytes) {
  int opened = -1;
  while ((opened = operations.open(pending.target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY,
                                   0)) < 0) {
    if (errno != EINTR) {
      return fail(write_failure(pending.shown, io_error(errno)));
    }
    if (core::cancel::Token* token = core::cancel::current();
        token != nullptr && token->stopping()) {
      return fail(core::cancel::interrupted());
    }
  }
  Descriptor stream(opened);
  if (auto written = write_all(operations, stream.get(), bytes); !written) {
    return fail(write_failure(pending.shown, written.error()));
  }
  return {};
}

// A file open on a descriptor of the process takes the bytes where the
// descriptor stands (at its end when it appends), as the process's own
// writes to it do.
Result<void> write_descriptor(const FileOperations& operations, const Pending& pending,
                              std::span<const std::uint8_t> bytes) {
  if (auto written = write_all(operations, pending.target.descriptor, bytes); !written) {
    return fail(write_failure(pending.shown, written.error()));
  }
  return {};
}

// Removes the temporary files still in place; their descriptors close when
// the pending list goes.
void remove_temporaries(const FileOperations& operations, std::vector<Pending>& pending,
                        std::size_t from) {
  for (std::size_t k = from; k < pending.size(); ++k) {
    if (!pending[k].temporary.empty()) {
      operations.unlink(pending[k].temporary.c_str());
      pending[k].temporary.clear();
    }
  }
}

// One output of a publish: its path and its bytes.
struct Item {
  const std::string& path;
  std::span<const std::uint8_t> bytes;
};

Result<void> publish_items(std::span<const Item> items, const FileOperations& operations) {
  // Handles close last, after the renames or the clean-up.
  std::vector<Pending> pending;
  pending.reserve(items.size());
  auto abandon = [&](Error error) -> Result<void> {
    remove_temporaries(operations, pending, 0);
    return fail(std::move(error));
  };
  for (const Item& item : items) {
    auto planned = plan(item.path);
    if (!planned) {
      return abandon(std::move(planned.error()));
    }
    pending.push_back(std::move(*planned));
    if (pending.back().target.publication == Publication::Atomic) {
      if (auto staged = stage(operations, pending.back(), item.bytes); !staged) {
        return abandon(std::move(staged.error()));
      }
    }
  }
  for (std::size_t k = 0; k < items.size(); ++k) {
    const Publication publication = pending[k].target.publication;
    if (publication == Publication::Stream || publication == Publication::Descriptor) {
      auto written = publication == Publication::Stream
                         ? write_stream(operations, pending[k], items[k].bytes)
                         : write_descriptor(operations, pending[k], items[k].bytes);
      if (!written) {
        return abandon(std::move(written.error()));
      }
    }
  }
  // A failed rename leaves whatever the output path held in place: removing
  // an existing file to retry would lose it whenever the second attempt fails
  // too, and on POSIX a rename that cannot replace a file cannot be helped by
  // deleting it first.
  for (std::size_t k = 0; k < pending.size(); ++k) {
    if (pending[k].temporary.empty()) {
      continue;
    }
    if (operations.rename(pending[k].temporary.c_str(), pending[k].target.path.c_str()) != 0) {
      const int error = errno;
      remove_temporaries(operations, pending, k);
      return fail(write_failure(pending[k].shown, io_error(error)));
    }
    pending[k].temporary.clear();
  }
  return {};
}

}  // namespace

void OutputSet::add(std::string path, std::vector<std::uint8_t> bytes) {
  entries_.push_back({std::move(path), std::move(bytes)});
}

void OutputSet::add(std::string path, std::string_view text) {
  const auto bytes = as_bytes(text);
  add(std::move(path), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

Result<void> OutputSet::publish() { return detail::publish(*this, system_operations()); }

namespace detail {

Result<void> publish(OutputSet& outputs, const FileOperations& operations) {
  const std::vector<OutputSet::Entry> entries = std::move(outputs.entries_);
  outputs.entries_.clear();
  std::vector<Item> items;
  items.reserve(entries.size());
  for (const auto& entry : entries) {
    items.push_back({entry.path, entry.bytes});
  }
  return publish_items(items, operations);
}

Result<void> write_via_temporary(const std::string& path, std::span<const std::uint8_t> bytes,
                                 const FileOperations& operations) {
  const Item one{path, bytes};
  return publish_items({&one, 1}, operations);
}

}  // namespace detail

Result<void> write_via_temporary(const std::string& path, std::span<const std::uint8_t> bytes) {
  return detail::write_via_temporary(path, bytes, system_operations());
}

Result<void> write_via_temporary(const std::string& path, std::string_view bytes) {
  return write_via_temporary(path, as_bytes(bytes));
}

}  // namespace kyven::files
