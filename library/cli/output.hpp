#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "files/outputs.hpp"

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

  // A file of the command's run and the line that reports it on standard
  // error once it is out (none when empty). A run's files are published together, once the
  // run has succeeded (publish), so that a run that fails leaves no new file
  // and every earlier file as it was.
  void stage(std::string path, std::vector<std::uint8_t> bytes, std::string report);
  void stage(std::string path, std::string_view text, std::string report);

  // Publishes the staged files (files::OutputSet), then prints their lines
  // in the order staged. An interrupt that came before publishes nothing.
  Result<void> publish();

  // Forgets the staged files: the run failed.
  void discard();

 private:
  files::OutputSet files_;
  std::vector<std::string> reports_;
};

// Refuses, before any work, an output that cannot be written at all
// (files::check_output), in the order given; absent paths are skipped.
Result<void> check_outputs(std::span<const std::optional<std::string>> paths);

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
