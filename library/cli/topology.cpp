#include "cli/topology.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "circular/api.hpp"
#include "circular/artifact/model.hpp"
#include "classes/model.hpp"
#include "classes/record.hpp"
#include "cli/args/topology.hpp"
#include "cli/input.hpp"
#include "cohomology/api.hpp"
#include "core/float_text.hpp"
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

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool same_death(const std::optional<double>& given, double death) {
  if (!std::isfinite(death)) {
    return !given.has_value();
  }
  return given.has_value() && same_bits(*given, death);
}

Error refused(std::string message) { return Error::invalid_input(std::move(message)); }

// The class a record's document selects, checked against the record.
Result<classes::PersistentClass> selected_class(const args::CircularCli& cli) {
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
  if (document->format != classes::record::format_tag) {
    return fail(Error::invalid_input("persistent class record format must be {}",
                                     classes::record::format_tag));
  }
  const std::uint64_t space_position = positions[0];
  const std::uint64_t basis_position = positions[1];
  if (space_position >= document->spaces.size()) {
    return fail(Error::invalid_input("persistent class space index {} is outside 0..{}",
                                     space_position, document->spaces.size()));
  }
  const auto& space = document->spaces[space_position];
  if (space.essential != !space.death.has_value()) {
    return fail(refused("persistent class space has inconsistent essential status"));
  }
  if (space.multiplicity != space.basis.size()) {
    return fail(refused("persistent class space multiplicity differs from its basis"));
  }
  if (basis_position >= space.basis.size()) {
    return fail(Error::invalid_input("persistent class basis index {} is outside 0..{}",
                                     basis_position, space.basis.size()));
  }
  const auto& basis = space.basis[basis_position];
  if (basis.index != basis_position) {
    return fail(Error::invalid_input("persistent class basis position {} declares index {}",
                                     basis_position, basis.index));
  }
  const double death = space.death.value_or(std::numeric_limits<double>::infinity());
  if (!basis.provenance) {
    return fail(refused("selected persistent class has no scalar source provenance"));
  }
  const auto& provenance = *basis.provenance;
  const bool agrees = provenance.schema == classes::record::provenance_schema &&
                      provenance.interval.index == 1 &&
                      same_bits(provenance.interval.birth, space.birth) &&
                      same_death(provenance.interval.death, death) &&
                      same_bits(provenance.birth, space.birth) &&
                      same_death(provenance.death, death) && provenance.modulus == basis.modulus &&
                      same_bits(provenance.scale, basis.scale);
  if (!agrees) {
    return fail(refused("persistent class provenance differs from its class record"));
  }
  bytes::Digest digests[4];
  const std::pair<const std::string*, std::string_view> fields[4] = {
      {&provenance.class_digest, "class digest"},
      {&basis.id, "class id"},
      {&space.id, "class space id"},
      {&provenance.active_graph_digest, "active graph digest"}};
  for (std::size_t k = 0; k < 4; ++k) {
    auto parsed = classes::record::parse_digest(*fields[k].first, fields[k].second);
    if (!parsed) {
      return fail(std::move(parsed.error()));
    }
    digests[k] = *parsed;
  }
  classes::PersistentClass persistent;
  persistent.group_id = digests[2];
  persistent.id = digests[1];
  persistent.index = basis.index;
  persistent.bar = core::model::Bar{1, space.birth, death};
  persistent.cocycle = classes::Cocycle{basis.terms, basis.scale, basis.modulus};
  classes::PersistentClassProvenance source;
  source.active_graph_digest = digests[3];
  source.class_digest = digests[0];
  source.interval = core::model::Bar{1, space.birth, death};
  source.scale = basis.scale;
  source.modulus = basis.modulus;
  persistent.provenance = source;
  return persistent;
}

Result<circular::model::CircularCoordinate> class_coordinate(
    const args::CircularCli& cli, const classes::PersistentClass& persistent,
    const SparseDistanceMatrix& graph, const circular::model::CircularCoordinateOptions& options) {
  if (cli.scale && !same_bits(*cli.scale, persistent.cocycle.scale)) {
    return fail(refused("--at differs from the selected persistent class scale"));
  }
  if (cli.modulus && *cli.modulus != persistent.cocycle.modulus) {
    return fail(refused("--modulus differs from the selected persistent class field"));
  }
  if (auto valid = persistent.validate_provenance(graph); !valid) {
    return fail(std::move(valid.error()));
  }
  return circular::api::circular_coordinate(graph, persistent.cocycle, options);
}

Result<circular::model::CircularCoordinate> raw_coordinate(
    const args::CircularCli& cli, double scale, const SparseDistanceMatrix& graph,
    const circular::model::CircularCoordinateOptions& options) {
  const std::uint32_t modulus = cli.modulus.value_or(47);
  auto rows = input::read_circular_cocycle_bounded(cli.cocycle, modulus, cli.max_record_bytes);
  if (!rows) {
    return fail(std::move(rows.error()));
  }
  std::vector<circular::model::CocycleRow> oriented;
  oriented.reserve(rows->size());
  for (const auto& row : *rows) {
    oriented.push_back({row.u, row.v, row.coefficient});
  }
  auto cocycle = circular::api::cocycle_from_ripser_terms(graph, modulus, oriented, scale);
  if (!cocycle) {
    return fail(std::move(cocycle.error()));
  }
  return circular::api::circular_coordinate(graph, *cocycle, options);
}

Result<void> run_circular(const args::CircularCli& cli, output::Sink& sink) {
  using circular::artifact::CircularCoordinateArtifact;
  circular::model::CircularCoordinateOptions options;
  options.limits = limits;
  options.tolerance = cli.tolerance;
  options.max_iterations = cli.max_iterations;

  std::optional<classes::PersistentClass> persistent;
  double scale = 0.0;
  if (cli.class_positions) {
    auto selected = selected_class(cli);
    if (!selected) {
      return fail(std::move(selected.error()));
    }
    persistent = std::move(*selected);
    scale = persistent->cocycle.scale;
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
  auto coordinate = persistent ? class_coordinate(cli, *persistent, *graph, options)
                               : raw_coordinate(cli, scale, *graph, options);
  if (!coordinate) {
    return fail(std::move(coordinate.error()));
  }
  if (cli.phases) {
    if (auto written = input::write_phases(*cli.phases, coordinate->phases); !written) {
      return written;
    }
  }
  Result<CircularCoordinateArtifact> artifact;
  if (cli.other) {
    auto other = read_graph(*cli.other, cli.format, cli.threads, scale);
    if (!other) {
      return fail(std::move(other.error()));
    }
    auto continued =
        circular::api::continue_circular_coordinate(*graph, *coordinate, *other, options);
    if (!continued) {
      return fail(std::move(continued.error()));
    }
    const auto kind = cohomology::model::debug_name(continued->continuation.kind);
    if (cli.continued_phases) {
      if (!continued->coordinate) {
        return fail(
            Error::invalid_input("continued phases need a unique continuation, got {}", kind));
      }
      auto written = input::write_phases(*cli.continued_phases, continued->coordinate->phases);
      if (!written) {
        return written;
      }
    }
    (void)sink.err(fmt::format("circular continuation: {}, ambiguity rank {}\n", kind,
                               continued->continuation.ambiguity.size()));
    artifact = CircularCoordinateArtifact::from_continuation(*graph, *coordinate, *other,
                                                             *continued, limits);
  } else {
    artifact = CircularCoordinateArtifact::from_coordinate(*graph, *coordinate);
  }
  if (!artifact) {
    return fail(std::move(artifact.error()));
  }
  auto bytes = artifact->encode();
  if (!bytes) {
    return fail(input::invalid_input(std::move(bytes.error())));
  }
  if (auto published = input::write_via_temporary(cli.output, *bytes); !published) {
    return published;
  }
  const auto summary = artifact->summary();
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
