// The main command's option parsing: the input split at zero bytes into the
// words after the program name. Help, version and usage errors are texts
// with their statuses; a parsed record must convert to a run configuration.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/args/main.hpp"
#include "support/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
  auto parsed = kyven::cli::args::parse_main(argv);
  if (parsed) {
    auto parameters = kyven::cli::args::rips_parameters(*parsed);
    require(parameters.threads >= 1, "a run configuration without a thread");
  } else {
    require(!parsed.error().text.empty(), "a parse outcome without text");
    const int status = parsed.error().status();
    require(status == 0 || status == 2, "a parse outcome with another status");
  }
  return 0;
}
