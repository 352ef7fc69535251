#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The entry of the command line: run_cli hands the whole argument vector
// (program name first) to a subcommand's handler or to the main command and
// returns its exit status.
namespace kyven::cli::dispatch {

using Arguments = std::vector<std::string>;
using Handler = int (*)(Arguments arguments);

// The handler whose name equals name exactly, or none.
Handler subcommand_handler(std::optional<std::string_view> name);

// 0 on success and for help and version, 1 for a failure after parsing, 2 for
// a usage error.
int run_main_command(Arguments arguments);

}  // namespace kyven::cli::dispatch
