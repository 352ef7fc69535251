#include "cli/dispatch.hpp"

#include <cstdio>

namespace kyven::cli::dispatch {

// Placeholders until the command line lands.
Handler subcommand_handler(std::optional<std::string_view>) { return nullptr; }

int run_main_command(Arguments) {
  std::fputs("kyven: the command line is not built yet\n", stderr);
  return 1;
}

}  // namespace kyven::cli::dispatch
