/*
 * Holds a command's files back until its run has succeeded, then publishes them together and
 * prints their report lines to standard error. Text goes to the process's descriptors, directly or
 * through a fixed buffer that remembers its first write failure. Files and reports are staged in
 * pairs, so a command stages first and then calls publish or discard.
 */
#include "cli/output.hpp"

#include <cstring>

#include <unistd.h>

#include "core/cancel.hpp"
#include "files/descriptor.hpp"
#include "files/target.hpp"

namespace kyven::cli::output {

void Sink::stage(std::string path, std::vector<std::uint8_t> bytes, std::string report) {
  files_.add(std::move(path), std::move(bytes));
  reports_.push_back(std::move(report));
}

void Sink::stage(std::string path, std::string_view text, std::string report) {
  files_.add(std::move(path), text);
  reports_.push_back(std::move(report));
}

Result<void> Sink::publish() {
  // Moved out first, so that a refused publish also leaves no report line behind for a later one.
  std::vector<std::string> reports = std::move(reports_);
  reports_.clear();
  if (auto stopped = core::cancel::check(); !stopped) {
    files_.discard();
    return stopped;
  }
  if (auto published = files_.publish(); !published) {
    return published;
  }
  for (const std::string& report : reports) {
    if (!report.empty()) {
      (void)err(report);
    }
  }
  return {};
}

void Sink::discard() {
  files_.discard();
  reports_.clear();
}

Result<void> check_outputs(std::span<const std::optional<std::string>> paths) {
  for (const auto& path : paths) {
    if (path) {
      if (auto checked = files::check_output(*path); !checked) {
        return checked;
      }
    }
  }
  return {};
}

Result<void> DescriptorSink::out(std::string_view text) {
  return files::write_all(STDOUT_FILENO, text);
}

Result<void> DescriptorSink::err(std::string_view text) {
  return files::write_all(STDERR_FILENO, text);
}

BufferedOut::BufferedOut(Sink& sink) : sink_(sink), buffer_(new char[capacity]) {}

void BufferedOut::write(std::string_view text) {
  // With 65530 bytes used and 10 to write, 6 fill the buffer, the next pass flushes it, and the
  // last 4 start it afresh.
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
  // A kept failure skips the write, yet the buffer is still emptied, so the loop in write goes on
  // finding room and ends.
  if (status_ && used_ > 0) {
    status_ = sink_.out(std::string_view(buffer_.get(), used_));
  }
  used_ = 0;
  return status_;
}

}  // namespace kyven::cli::output
