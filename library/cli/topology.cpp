#include "cli/topology.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "circular/api.hpp"
#include "circular/workflow.hpp"
#include "classes/model.hpp"
#include "classes/record.hpp"
#include "cli/args/topology.hpp"
#include "cli/input.hpp"
#include "cohomology/api.hpp"
#include "core/float_text.hpp"
#include "core/order.hpp"
#include "files/path.hpp"

namespace kyven::cli::topology {

namespace {

using core::float_text::Shown;
using distances::SparseDistanceMatrix;

const cohomology::model::CohomologyLimits limits{};

// A graph input at a scale, through the pipeline's road.
Result<SparseDistanceMatrix> read_graph(const std::string& path,
                                        std::optional<args::InputFormat> format,
                                        std::uint64_t threads, double scale) {
  return input::read_proof_input(path, format, threads, scale);
}

// --- cohomology ---

std::string cocycle_text(const std::vector<cohomology::model::CochainTerm>& terms) {
  std::string text;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    text += fmt::format("{}[{}]:{}", k == 0 ? "" : ", ", fmt::join(terms[k].simplex, ", "),
                        terms[k].coefficient);
  }
  return text;
}

Result<void> run_cohomology(const args::CohomologyCli& cli, output::Sink& sink) {
  auto graph = read_graph(cli.input, cli.format, cli.threads, cli.scale);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  auto space =
      cohomology::api::cohomology_space(*graph, cli.dimension, cli.scale, cli.modulus, limits);
  if (!space) {
    return fail(std::move(space.error()));
  }
  std::string report =
      fmt::format("H{} at {} over Z/{} has rank {} and space id {}\n", cli.dimension,
                  Shown{cli.scale}, cli.modulus, space->classes.size(), bytes::to_hex(space->id));
  for (const auto& basis_class : space->classes) {
    report += fmt::format("basis {} {} [{}]\n", basis_class.index, bytes::to_hex(basis_class.id),
                          cocycle_text(basis_class.terms));
  }
  // The space stays printed whatever becomes of OTHER.
  if (auto printed = sink.out(report); !printed) {
    return printed;
  }
  if (!cli.other) {
    return {};
  }
  auto other = read_graph(*cli.other, cli.format, cli.threads, cli.scale);
  if (!other) {
    return fail(std::move(other.error()));
  }
  auto other_space =
      cohomology::api::cohomology_space(*other, cli.dimension, cli.scale, cli.modulus, limits);
  if (!other_space) {
    return fail(std::move(other_space.error()));
  }
  auto relation =
      cohomology::api::cohomology_relation(*graph, *space, *other, *other_space, limits);
  if (!relation) {
    return fail(std::move(relation.error()));
  }
  return sink.out(fmt::format(
      "relation rank {} from image ranks {} and {}, kernel ranks {} and {}; isomorphism {}\n",
      relation->relation_rank, relation->old_image_rank, relation->new_image_rank,
      relation->old_kernel_rank, relation->new_kernel_rank, relation->is_isomorphism()));
}

// --- circular ---

Error refused(std::string message) { return Error::invalid_input(std::move(message)); }

// The parts of the class a record's document selects, checked against the
// record.
Result<classes::record::ClassParts> selected_class(const args::CircularCli& cli) {
  const auto& positions = *cli.class_positions;
  if (positions.size() != 2) {
    return fail(refused("--class needs one class-space position and one basis position"));
  }
  auto bytes = input::read_bounded_artifact(cli.cocycle, cli.max_record_bytes,
                                            "persistent class record");
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  auto document = classes::record::decode(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!document) {
    return fail(Error::invalid_input("persistent class record {} is invalid JSON: {}",
                                     files::display_name(cli.cocycle), document.error()));
  }
  return classes::record::class_parts(*document, positions[0], positions[1]);
}

// The run of the selected class, which the options may only restate.
Result<circular::workflow::CircularRun> class_run(
    const args::CircularCli& cli, classes::record::ClassParts parts,
    const SparseDistanceMatrix& graph, const circular::model::CircularCoordinateOptions& options) {
  if (cli.scale && !core::order::same_bits(*cli.scale, parts.cocycle.scale)) {
    return fail(refused("--at differs from the selected persistent class scale"));
  }
  if (cli.modulus && *cli.modulus != parts.cocycle.modulus) {
    return fail(refused("--modulus differs from the selected persistent class field"));
  }
  return circular::workflow::CircularRun::of_class(
      graph, classes::record::persistent_class(std::move(parts)), options);
}

// The run of raw cocycle rows at the scale.
Result<circular::workflow::CircularRun> raw_run(
    const args::CircularCli& cli, double scale, const SparseDistanceMatrix& graph,
    const circular::model::CircularCoordinateOptions& options) {
  const std::uint32_t modulus = cli.modulus.value_or(circular::model::default_modulus);
  auto rows = input::read_circular_cocycle_bounded(cli.cocycle, modulus, cli.max_record_bytes);
  if (!rows) {
    return fail(std::move(rows.error()));
  }
  auto cocycle = circular::api::cocycle_from_ripser_terms(graph, modulus, *rows, scale);
  if (!cocycle) {
    return fail(std::move(cocycle.error()));
  }
  return circular::workflow::CircularRun::of_cocycle(graph, *cocycle, options);
}

Result<void> run_circular(const args::CircularCli& cli, output::Sink& sink) {
  circular::model::CircularCoordinateOptions options;
  options.limits = limits;
  options.tolerance = cli.tolerance;
  options.max_iterations = cli.max_iterations;

  std::optional<classes::record::ClassParts> parts;
  double scale = 0.0;
  if (cli.class_positions) {
    auto selected = selected_class(cli);
    if (!selected) {
      return fail(std::move(selected.error()));
    }
    parts = std::move(*selected);
    scale = parts->cocycle.scale;
  } else {
    if (!cli.scale) {
      return fail(refused("raw circular cocycle rows require --at"));
    }
    scale = *cli.scale;
  }
  auto graph = read_graph(cli.input, cli.format, cli.threads, scale);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  auto run = parts ? class_run(cli, std::move(*parts), *graph, options)
                   : raw_run(cli, scale, *graph, options);
  if (!run) {
    return fail(std::move(run.error()));
  }
  if (cli.phases) {
    if (auto written = input::write_phases(*cli.phases, run->coordinate().phases); !written) {
      return written;
    }
  }
  // The second graph lives as long as the run that borrows it.
  std::optional<SparseDistanceMatrix> other;
  if (cli.other) {
    auto read = read_graph(*cli.other, cli.format, cli.threads, scale);
    if (!read) {
      return fail(std::move(read.error()));
    }
    other = std::move(*read);
    auto continued = run->continue_to(*other);
    if (!continued) {
      return fail(std::move(continued.error()));
    }
    const auto kind = cohomology::model::debug_name((*continued)->continuation.kind);
    if (cli.continued_phases) {
      if (!(*continued)->coordinate) {
        return fail(
            Error::invalid_input("continued phases need a unique continuation, got {}", kind));
      }
      auto written = input::write_phases(*cli.continued_phases, (*continued)->coordinate->phases);
      if (!written) {
        return written;
      }
    }
    (void)sink.err(fmt::format("circular continuation: {}, ambiguity rank {}\n", kind,
                               (*continued)->continuation.ambiguity.size()));
  }
  auto encoded = run->encode();
  if (!encoded) {
    return fail(std::move(encoded.error()));
  }
  if (auto published = input::write_via_temporary(cli.output, encoded->bytes); !published) {
    return published;
  }
  const auto& summary = encoded->summary;
  return sink.out(fmt::format("wrote {} circular states, {} coordinates, and {} active edges to {}\n",
                              summary.states, summary.coordinates, summary.active_edges,
                              files::display_name(cli.output)));
}

}  // namespace

int cohomology_command(dispatch::Arguments arguments, output::Sink& sink) {
  return dispatch::run_subcommand<&args::parse_cohomology, &run_cohomology>(
      "cohomology", std::move(arguments), sink);
}

int circular_command(dispatch::Arguments arguments, output::Sink& sink) {
  return dispatch::run_subcommand<&args::parse_circular, &run_circular>(
      "circular", std::move(arguments), sink);
}

}  // namespace kyven::cli::topology
