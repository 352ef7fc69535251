#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace kyven::cli::fixtures
