/*
 * Picks the command to run from the second element of the argument vector and turns its outcome
 * into an exit status. A word that matches the table runs that subcommand; anything else,
 * including no word, goes to the main command, which parses and checks its options, solves,
 * publishes its files and prints the diagram. Files wait in the sink until publish, and
 * report_failure discards the pending ones before it prints the error.
 */
#include "cli/dispatch.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "cli/args/bipersistence.hpp"
#include "cli/args/coverage.hpp"
#include "cli/args/interface.hpp"
#include "cli/args/intervention.hpp"
#include "cli/args/main.hpp"
#include "cli/args/portfolio.hpp"
#include "cli/args/proof.hpp"
#include "cli/args/synthesis.hpp"
#include "cli/args/topology.hpp"
#include "cli/args/verify.hpp"
#include "cli/bipersistence/command.hpp"
#include "cli/compute.hpp"
#include "cli/coverage.hpp"
#include "cli/diagram.hpp"
#include "cli/index.hpp"
#include "cli/input.hpp"
#include "cli/interface.hpp"
#include "cli/intervene.hpp"
#include "cli/portfolio.hpp"
#include "cli/synthesis.hpp"
#include "cli/topology.hpp"
#include "cli/verify_atlas.hpp"
#include "cli/verify_collapse.hpp"
#include "cli/verify_program.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::cli::dispatch {

namespace {

// Each subcommand joins this table with
// subcommand<&its_handler, &its_parser>("name").
constexpr std::array<Subcommand, 22> table{
    subcommand<&bipersistence_command, &args::parse_bipersistence>("bipersistence"),
    subcommand<&collapse_portfolio_command, &args::parse_collapse_portfolio>(
        "collapse-portfolio"),
    subcommand<&topology::cohomology_command, &args::parse_cohomology>("cohomology"),
    subcommand<&topology::circular_command, &args::parse_circular>("circular"),
    subcommand<&topology::kinetic_command, &args::parse_kinetic>("kinetic"),
    subcommand<&coverage_command, &args::parse_coverage>("cover"),
    subcommand<&affine_coverage_command, &args::parse_affine_coverage>("cover-affine"),
    subcommand<&synthesis_command, &args::parse_synthesis>("synthesize"),
    subcommand<&kinetic_synthesis_command, &args::parse_kinetic_synthesis>("synthesize-kinetic"),
    subcommand<&cohomology_intervention_command, &args::parse_cohomology_intervention>(
        "intervene-cohomology"),
    subcommand<&link_plan_command, &args::parse_link_plan>("plan-links"),
    subcommand<&merge_interfaces_command, &args::parse_merge_interfaces>("merge-interfaces"),
    subcommand<&interface_command, &args::parse_interface>("interface"),
    subcommand<&index_command, &args::proof::parse_index>("index"),
    subcommand<&prove_command, &args::proof::parse_prove>("prove"),
    subcommand<&verify_program_command, &args::verify::parse_verify_program>("verify-program"),
    subcommand<&verify_program_trace_command, &args::verify::parse_verify_program_trace>(
        "verify-program-trace"),
    subcommand<&intervene_command, &args::parse_intervene>("intervene"),
    subcommand<&verify_intervention_command, &args::verify::parse_verify_intervention>(
        "verify-intervention"),
    subcommand<&verify_atlas_command, &args::verify::parse_verify_atlas>("verify-atlas"),
    subcommand<&verify_trajectory_command, &args::verify::parse_verify_trajectory>(
        "verify-trajectory"),
    subcommand<&verify_collapse_command, &args::verify::parse_verify>("verify-collapse"),
};

// Element 0 is the program name, so a vector of one element names no subcommand. The view points
// into arguments and must be used before they are moved.
std::optional<std::string_view> name_of(const Arguments& arguments) {
  if (arguments.size() < 2) {
    return std::nullopt;
  }
  return arguments[1];
}

Result<void> run_main(const args::Cli& cli, output::Sink& sink) {
  // A format given as an option wins; only without one is it inferred from the input.
  const args::InputFormat format = cli.format.value_or(input::infer_format(cli.input));
  if (auto checked = compute::check_combinations(cli); !checked) {
    return checked;
  }
  // Nothing is read before the outputs are known to be writable and the
  // run's parameters to be sound.
  if (auto writable = output::check_outputs(args::main_files(cli).outputs); !writable) {
    return writable;
  }
  if (auto checked = pipeline::check(args::rips_parameters(cli)); !checked) {
    return fail(std::move(checked.error()));
  }
  auto solved = compute::solve_input(cli, format, sink);
  if (!solved) {
    return fail(std::move(solved.error()));
  }
  // The run's files go out together once it has succeeded; an interrupt
  // that came as the last step finished still means no file and no diagram.
  if (auto published = sink.publish(); !published) {
    return published;
  }
  // The files are already out at this point, so a failed print makes the run fail without taking
  // them back.
  return diagram::print(sink, solved->bars, solved->vertex_count, cli.dim, cli.output);
}

}  // namespace

std::span<const Subcommand> subcommands() { return table; }

// Looks through the table in order for an exact match. The pointer refers to the constant table,
// so it stays valid for the whole run.
const Subcommand* subcommand_named(std::optional<std::string_view> name) {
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

Handler subcommand_handler(std::optional<std::string_view> name) {
  const Subcommand* entry = subcommand_named(name);
  return entry ? entry->handler : nullptr;
}

// The lookup is done before the arguments are moved, as name_of only gives a view of them. Only
// the subcommand is wrapped in guarded here, because run_main_command wraps itself.
int run(Arguments arguments, output::Sink& sink) {
  if (const Subcommand* entry = subcommand_named(name_of(arguments))) {
    return guarded(sink, [&] { return entry->run(std::move(arguments), sink); });
  }
  return run_main_command(std::move(arguments), sink);
}

// Joins program and subcommand into one element so that the parser again sees a program name
// first: "kyven", "cover", "x" become "kyven cover", "x", for which 3 - 1 = 2 places are reserved.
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
  // Comes first so that nothing staged by the failed run can be published later.
  sink.discard();
  if (core::cancel::requested()) {
    (void)sink.err("kyven: interrupted\n");
    return interrupted_status;
  }
  (void)sink.err(fmt::format("kyven: {}\n", error.display()));
  return 1;
}

// Parsing happens inside guarded, so running out of memory there is reported as well. The parser
// gets the vector as received; help, version and usage errors return their own status and skip
// report_failure.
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

// The sink is a local here and outlives the call, because the overload with a sink holds only a
// reference to it.
int run_main_command(Arguments arguments) {
  output::DescriptorSink sink;
  return run_main_command(std::move(arguments), sink);
}

}  // namespace kyven::cli::dispatch
