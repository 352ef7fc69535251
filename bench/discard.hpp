#pragma once

// Where a command's text goes when a benchmark runs it: nowhere.

#include <string_view>

#include "cli/output.hpp"

namespace kyven::bench {

class Discard final : public cli::output::Sink {
 public:
  Result<void> out(std::string_view) override { return {}; }
  Result<void> err(std::string_view) override { return {}; }
};

}  // namespace kyven::bench
