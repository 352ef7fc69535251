// The option parsing of every command: the input split at zero bytes into
// the words after the program name. A first word that names a subcommand
// selects that subcommand's table, as the command's dispatch does, and
// otherwise the main command's. Help, version and usage errors are texts with
// their statuses; a parsed main record must convert to a run configuration.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args/main.hpp"
#include "cli/dispatch.hpp"
#include "support/memory_file.hpp"

namespace {

void check_outcome(const kyven::cli::args::ParseOutcome& outcome) {
  require(!outcome.text.empty(), "a parse outcome without text");
  const int status = outcome.status();
  require(status == 0 || status == 2, "a parse outcome with another status");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyven::cli;
  std::vector<std::string> argv{"kyven"};
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      argv.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) {
    argv.push_back(std::move(word));
  }
  const std::optional<std::string_view> first =
      argv.size() > 1 ? std::optional<std::string_view>(argv[1]) : std::nullopt;
  if (const dispatch::Subcommand* entry = dispatch::subcommand_named(first)) {
    if (entry->options) {
      const auto own = dispatch::subcommand_arguments(entry->name, argv);
      if (auto outcome = entry->options(own)) {
        check_outcome(*outcome);
      }
    }
    return 0;
  }
  auto parsed = args::parse_main(argv);
  if (parsed) {
    auto parameters = args::rips_parameters(*parsed);
    require(parameters.threads >= 1, "a run configuration without a thread");
  } else {
    check_outcome(parsed.error());
  }
  return 0;
}
