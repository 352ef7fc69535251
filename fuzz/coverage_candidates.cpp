// The --candidate values of `kyven cover` and `kyven cover-affine`: the
// input split at zero bytes into words, after a first byte that gives the
// number of states. Accepted actions come back ascending by sensor without
// a repeat, each state list strictly ascending, "all" written out as every
// state; a refusal has a message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/coverage.hpp"
#include "text/number.hpp"
#include "support/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  kyven::coverage::CoverageSpecification instance{
      *kyven::coverage::CoverageFence::create({0, 1, 2}), {}, {}, std::nullopt, 9, 1, 1, 0, 2};
  instance.states.resize(data[0] % 8);
  std::vector<std::string> values;
  std::string word;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      values.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 1) {
    values.push_back(std::move(word));
  }
  auto actions = kyven::cli::coverage::parse_coverage_actions(values, instance);
  if (!actions) {
    require(!actions.error().display().empty(), "a refusal without a message");
    return 0;
  }
  require(actions->size() * 3 == values.size(), "an action per triple");
  for (std::size_t k = 0; k < actions->size(); ++k) {
    const auto& action = (*actions)[k];
    require(k == 0 || (*actions)[k - 1].vertex < action.vertex, "actions not ascending by sensor");
    require(std::adjacent_find(action.states.begin(), action.states.end(),
                               [](std::uint64_t a, std::uint64_t b) { return a >= b; }) ==
                action.states.end(),
            "a state list not strictly ascending");
  }
  for (std::size_t k = 0; k + 2 < values.size(); k += 3) {
    const std::uint64_t vertex = *kyven::text::number::parse_u64(values[k]);
    const auto action = std::find_if(actions->begin(), actions->end(),
                                     [&](const auto& candidate) { return candidate.vertex == vertex; });
    require(action != actions->end(), "a candidate without its action");
    require(values[k + 2] != "all" || action->states.size() == instance.states.size(),
            "\"all\" is not every state");
  }
  return 0;
}
