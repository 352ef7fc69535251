#include "cli/interface.hpp"

#include <utility>

#include <fmt/format.h>

#include "cli/input.hpp"
#include "relative_interface/model.hpp"

namespace kyven::cli::interface {

Result<void> run(const args::InterfaceCli& cli, output::Sink& sink) {
  // Nothing is read before the output is known to be writable.
  if (auto writable = output::check_outputs(args::interface_files(cli).outputs); !writable) {
    return writable;
  }
  const core::model::RipsParameters parameters =
      relative_interface::graph_build_parameters(cli.threshold, cli.dim, cli.modulus);
  const certificate::CertificateLimits limits = certificate::standard_limits;
  using relative_interface::RelativeInterfaceCertificate;
  // The dimension and the field are judged before the input is read (the
  // threshold is the reader's to judge first), and the vertex count, with
  // the protected vertices, before the graph's rows are built.
  if (auto checked = RelativeInterfaceCertificate::check_build_field(parameters, limits);
      !checked) {
    return fail(input::invalid_input(std::move(checked.error())));
  }
  auto admit = [&](std::uint64_t vertex_count) -> Result<void> {
    auto checked = RelativeInterfaceCertificate::check_build_request(
        vertex_count, parameters, cli.protected_vertices, limits);
    if (!checked) {
      return fail(input::invalid_input(std::move(checked.error())));
    }
    return {};
  };
  // --threads serves the reader alone: the reader's run has the call's one
  // pool, and the build's run, on one thread, builds none.
  auto graph = input::read_proof_input(cli.input, cli.format, cli.threads, cli.threshold, admit);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  auto built =
      RelativeInterfaceCertificate::build(*graph, parameters, cli.protected_vertices, limits);
  if (!built) {
    return fail(input::invalid_input(std::move(built.error())));
  }
  auto bytes = built->encode(limits);
  if (!bytes) {
    return fail(input::invalid_input(std::move(bytes.error())));
  }
  const std::uint64_t written = bytes->size();
  sink.stage(cli.output, std::move(*bytes), "");
  if (auto published = sink.publish(); !published) {
    return published;
  }
  return sink.out(fmt::format(
      "wrote relative interface through dimension {} with {} input cells, {} cancellations, {} "
      "retained cells, and {} bytes\n",
      cli.dim, built->input_cell_count, built->cancellation_count, built->retained_cell_count,
      written));
}

}  // namespace kyven::cli::interface

namespace kyven::cli::dispatch {

int interface_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::parse_interface, &interface::run>("interface", std::move(arguments),
                                                                 sink);
}

}  // namespace kyven::cli::dispatch
