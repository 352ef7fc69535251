#include "cli/output.hpp"

#include <cstring>

#include <unistd.h>

#include "files/descriptor.hpp"

namespace kyven::cli::output {

Result<void> DescriptorSink::out(std::string_view text) {
  return files::write_all(STDOUT_FILENO, text);
}

Result<void> DescriptorSink::err(std::string_view text) {
  return files::write_all(STDERR_FILENO, text);
}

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
