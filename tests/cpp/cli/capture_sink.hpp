#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/dispatch.hpp"
#include "cli/output.hpp"
#include "files/os_error.hpp"

namespace kyven::cli::fixtures {

// Keeps what a command writes; standard output can be made to fail from a
// given write on, as a closed pipe would.
class CaptureSink final : public output::Sink {
 public:
  std::vector<std::string> out_writes;
  std::string err_text;
  std::optional<std::size_t> fail_out_from;
  int fail_errno = EPIPE;

  Result<void> out(std::string_view text) override {
    if (fail_out_from && out_writes.size() >= *fail_out_from) {
      return fail(files::io_error(fail_errno));
    }
    out_writes.emplace_back(text);
    return {};
  }
  Result<void> err(std::string_view text) override {
    err_text += text;
    return {};
  }

  std::string out_text() const {
    std::string all;
    for (const auto& write : out_writes) {
      all += write;
    }
    return all;
  }
};

// What a command line gave: its status and its two streams.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// The whole command line (program name first), as run_cli runs it, on the
// given sink or on a fresh one.
inline RunResult run_captured(dispatch::Arguments arguments, CaptureSink& sink) {
  const int status = dispatch::run(std::move(arguments), sink);
  return {status, sink.out_text(), sink.err_text};
}
inline RunResult run_captured(dispatch::Arguments arguments) {
  CaptureSink sink;
  return run_captured(std::move(arguments), sink);
}

}  // namespace kyven::cli::fixtures
