#pragma once

#include <memory>
#include <string_view>

#include "core/model.hpp"

// Where a command's text goes. Commands write to the process's descriptors 1
// and 2 directly, not through C stdio or the host interpreter's streams;
// tests hand in a sink of their own.
namespace kyven::cli::output {

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of text to standard output; a failure is Io with the system's
  // text.
  virtual Result<void> out(std::string_view text) = 0;
  // Writes all of text to standard error; the caller ignores failures.
  virtual Result<void> err(std::string_view text) = 0;
};

// The process's standard output and standard error.
class DescriptorSink final : public Sink {
 public:
  Result<void> out(std::string_view text) override;
  Result<void> err(std::string_view text) override;
};

// Standard output through one buffer of 65536 bytes: text is passed on only
// when the buffer is full and at flush. After the first failure nothing more
// is written and the failure is kept for flush to report.
class BufferedOut {
 public:
  static constexpr std::size_t capacity = 65536;

  explicit BufferedOut(Sink& sink);

  void write(std::string_view text);
  // Room for at least length bytes at the end of the buffer, flushing first
  // when needed; length must not exceed capacity.
  char* reserve(std::size_t length);
  void commit(char* end);
  Result<void> flush();

 private:
  Sink& sink_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  Result<void> status_;
};

}  // namespace kyven::cli::output
