#include "cli/output.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "files/os_error.hpp"

namespace kyven::cli::output {

Result<void> write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(files::io_error(errno));
    }
    if (written == 0) {
      return fail(Error::io("failed to write whole buffer"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> DescriptorSink::out(std::string_view text) { return write_all(STDOUT_FILENO, text); }

Result<void> DescriptorSink::err(std::string_view text) { return write_all(STDERR_FILENO, text); }

BufferedOut::BufferedOut(Sink& sink) : sink_(sink), buffer_(new char[capacity]) {}

void BufferedOut::write(std::string_view text) {
  while (!text.empty()) {
    if (used_ == capacity) {
      (void)flush();
    }
    std::size_t take = std::min(text.size(), capacity - used_);
    std::memcpy(buffer_.get() + used_, text.data(), take);
    used_ += take;
    text.remove_prefix(take);
  }
}

char* BufferedOut::reserve(std::size_t length) {
  if (capacity - used_ < length) {
    (void)flush();
  }
  return buffer_.get() + used_;
}

void BufferedOut::commit(char* end) { used_ = static_cast<std::size_t>(end - buffer_.get()); }

Result<void> BufferedOut::flush() {
  if (status_ && used_ > 0) {
    status_ = sink_.out(std::string_view(buffer_.get(), used_));
  }
  used_ = 0;
  return status_;
}

}  // namespace kyven::cli::output
