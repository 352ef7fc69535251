#pragma once

#include <cerrno>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/args/parser.hpp"
#include "cli/output.hpp"
#include "files/os_error.hpp"
#include "core/cancel.hpp"
#include "core/model.hpp"
#include "core/stop.hpp"

// The `kyven` command's entry (cli/cli.hpp lists the module's headers):
// run_cli hands the whole argument vector (program name first) to a
// subcommand's handler or to the main command and returns its exit status.
namespace kyven::cli::dispatch {

using Arguments = std::vector<std::string>;
using Handler = int (*)(Arguments arguments);
// A handler that writes through the given sink instead of the process's
// descriptors.
using SinkHandler = int (*)(Arguments arguments, output::Sink& sink);

// A subcommand's own argument vector ("kyven {name}" first) through its
// option table into its record, which is dropped: nothing when it parses,
// else the help, version or usage error the command would print.
using OptionsCheck = std::optional<args::ParseOutcome> (*)(std::span<const std::string> own);

// The handler whose name equals name exactly, or none.
Handler subcommand_handler(std::optional<std::string_view> name);

// 0 on success and for help and version, 1 for a failure after parsing, 2 for
// a usage error, interrupted_status when the run was interrupted.
int run_main_command(Arguments arguments);
int run_main_command(Arguments arguments, output::Sink& sink);

// One subcommand: its name and its handler, on the process's descriptors and
// on a given sink, and the parse of its options alone (none for a subcommand
// this build does not have).
struct Subcommand {
  std::string_view name;
  Handler handler;
  SinkHandler run;
  OptionsCheck options = nullptr;
};

// The status of a run stopped by an interrupt: the shell's 128 + SIGINT, so
// that scripts tell it from a failure.
inline constexpr int interrupted_status = 130;

// The failure line "kyven: {}" on standard error; returns 1. When the run was
// asked to stop (core/cancel.hpp), whatever error that left is reported as
// the one line "kyven: interrupted" with interrupted_status.
int report_failure(const Error& error, output::Sink& sink);

// Runs one command; running out of memory anywhere inside it is reported as
// a failure like any other instead of escaping into the host.
template <class Work>
int guarded(output::Sink& sink, Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return report_failure(files::io_error(ENOMEM), sink);
  } catch (core::stop::Stopped& stopped) {
    return report_failure(stopped.error, sink);
  }
}

template <SinkHandler run>
int on_process_streams(Arguments arguments) {
  output::DescriptorSink sink;
  return guarded(sink, [&] { return run(std::move(arguments), sink); });
}

template <auto parse>
std::optional<args::ParseOutcome> options_only(std::span<const std::string> own) {
  auto parsed = parse(own);
  if (parsed) {
    return std::nullopt;
  }
  return std::move(parsed.error());
}

// A subcommand joins the table with the handler that runs it and the parser
// of its own vector that the handler calls.
template <SinkHandler run, auto parse>
constexpr Subcommand subcommand(std::string_view name) {
  return {name, &on_process_streams<run>, run, &options_only<parse>};
}

// A subcommand the help lists that this build does not have.
template <SinkHandler run>
constexpr Subcommand unavailable_subcommand(std::string_view name) {
  return {name, &on_process_streams<run>, run, nullptr};
}

// The subcommands in lookup order.
std::span<const Subcommand> subcommands();

// The subcommand whose name equals name exactly, or none.
const Subcommand* subcommand_named(std::optional<std::string_view> name);

// The whole run of run_cli: the subcommand named by element 1, else the main
// command.
int run(Arguments arguments, output::Sink& sink);

// Prints help and version on standard output (status 0) and usage errors on
// standard error (status 2); a failed write is ignored.
int print_parse_error(args::ParseOutcome outcome, output::Sink& sink);
int print_parse_error(args::ParseOutcome outcome);

// The argument vector of a subcommand: "kyven {name}" followed by elements 2
// on of the received vector.
Arguments subcommand_arguments(std::string_view name, const Arguments& arguments);

// A subcommand's whole run: its own vector parsed into its record by parse,
// then run(record, sink); parse outcomes and failures after parsing are
// reported with their statuses.
template <auto parse, auto run>
int run_subcommand(std::string_view name, Arguments arguments, output::Sink& sink) {
  auto cli = parse(subcommand_arguments(name, arguments));
  if (!cli) {
    return print_parse_error(std::move(cli.error()), sink);
  }
  if (auto status = run(*cli, sink); !status) {
    return report_failure(status.error(), sink);
  }
  return 0;
}

}  // namespace kyven::cli::dispatch
