#include "cli/dispatch.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "cli/args/main.hpp"
#include "cli/compute.hpp"
#include "cli/diagram.hpp"
#include "cli/input.hpp"
#include "cli/portfolio.hpp"
#include "cli/topology.hpp"
#include "cli/verify_collapse.hpp"

namespace kyven::cli::dispatch {

namespace {

// Each subcommand joins this table with subcommand<&its_handler>("name").
constexpr std::array<Subcommand, 4> table{
    subcommand<&verify_collapse_command>("verify-collapse"),
    subcommand<&topology::cohomology_command>("cohomology"),
    subcommand<&topology::circular_command>("circular"),
    subcommand<&collapse_portfolio_command>("collapse-portfolio"),
};

const Subcommand* find(std::optional<std::string_view> name) {
  if (!name) {
    return nullptr;
  }
  for (const auto& entry : table) {
    if (entry.name == *name) {
      return &entry;
    }
  }
  return nullptr;
}

std::optional<std::string_view> name_of(const Arguments& arguments) {
  if (arguments.size() < 2) {
    return std::nullopt;
  }
  return arguments[1];
}

Result<void> run_main(const args::Cli& cli, output::Sink& sink) {
  const args::InputFormat format = cli.format.value_or(input::infer_format(cli.input));
  if (auto checked = compute::check_combinations(cli); !checked) {
    return checked;
  }
  if (cli.atlas || cli.program) {
    return fail(Error::invalid_input(std::string(compute::atlas_program_unavailable)));
  }
  auto solved = compute::solve_input(cli, format, sink);
  if (!solved) {
    return fail(std::move(solved.error()));
  }
  // An interrupt that came as the last step finished still means no diagram.
  if (core::cancel::requested()) {
    return fail(core::cancel::interrupted());
  }
  return diagram::print(sink, solved->bars, solved->vertex_count, cli.dim, cli.output);
}

}  // namespace

std::span<const Subcommand> subcommands() { return table; }

Handler subcommand_handler(std::optional<std::string_view> name) {
  const Subcommand* entry = find(name);
  return entry ? entry->handler : nullptr;
}

int run(Arguments arguments, output::Sink& sink) {
  if (const Subcommand* entry = find(name_of(arguments))) {
    return guarded(sink, [&] { return entry->run(std::move(arguments), sink); });
  }
  return run_main_command(std::move(arguments), sink);
}

Arguments subcommand_arguments(std::string_view name, const Arguments& arguments) {
  Arguments result;
  result.reserve(arguments.size() > 1 ? arguments.size() - 1 : 1);
  result.push_back(fmt::format("kyven {}", name));
  for (std::size_t k = 2; k < arguments.size(); ++k) {
    result.push_back(arguments[k]);
  }
  return result;
}

int print_parse_error(args::ParseOutcome outcome, output::Sink& sink) {
  if (outcome.is_request()) {
    (void)sink.out(outcome.text);
  } else {
    (void)sink.err(outcome.text);
  }
  return outcome.status();
}

int print_parse_error(args::ParseOutcome outcome) {
  output::DescriptorSink sink;
  return print_parse_error(std::move(outcome), sink);
}

int report_failure(const Error& error, output::Sink& sink) {
  if (core::cancel::requested()) {
    (void)sink.err("kyven: interrupted\n");
    return interrupted_status;
  }
  (void)sink.err(fmt::format("kyven: {}\n", error.display()));
  return 1;
}

int run_main_command(Arguments arguments, output::Sink& sink) {
  return guarded(sink, [&] {
    auto cli = args::parse_main(arguments);
    if (!cli) {
      return print_parse_error(std::move(cli.error()), sink);
    }
    if (auto status = run_main(*cli, sink); !status) {
      return report_failure(status.error(), sink);
    }
    return 0;
  });
}

int run_main_command(Arguments arguments) {
  output::DescriptorSink sink;
  return run_main_command(std::move(arguments), sink);
}

}  // namespace kyven::cli::dispatch
