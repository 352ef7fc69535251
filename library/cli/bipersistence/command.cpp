#include "cli/bipersistence/command.hpp"

#include <algorithm>
#include <utility>

#include "bifiltration/degree_rips.hpp"
#include "bipersistence/artifact/build.hpp"
#include "bipersistence/queries.hpp"
#include "cli/bipersistence/input.hpp"
#include "cli/bipersistence/output.hpp"
#include "cli/input.hpp"

namespace kyven::cli::bipersistence {

namespace {

using bifiltration::DegreeRipsBifiltration;
using bifiltration::DegreeRipsParameters;
using input::ClassSelection;
namespace claims = ::kyven::bipersistence::artifact;

// The fixed limits of every run; only the artifact's byte limit, which also
// bounds its nested circular coordinates, is an option.
BipersistenceArtifactLimits command_limits(std::uint64_t max_artifact_bytes) {
  BipersistenceArtifactLimits limits;
  limits.bytes = max_artifact_bytes;
  limits.nested_circular_bytes = max_artifact_bytes;
  return limits;
}

// The bifiltration on the default grid, or on the declared one when both
// --scale and --minimum-degree are given.
Result<DegreeRipsBifiltration> command_bifiltration(const args::BipersistenceCli& cli,
                                                    const distances::SparseDistanceMatrix& graph,
                                                    const DegreeRipsParameters& parameters,
                                                    const BipersistenceArtifactLimits& limits) {
  if (cli.scales.empty() && cli.minimum_degrees.empty()) {
    return ::kyven::bipersistence::module_bifiltration(graph, std::nullopt, parameters,
                                                       limits.module);
  }
  if (cli.scales.empty() || cli.minimum_degrees.empty()) {
    return fail(
        Error::invalid_input("a declared grid needs both --scale and --minimum-degree values"));
  }
  return ::kyven::bipersistence::module_bifiltration(
      graph, ::kyven::bipersistence::DegreeRipsGrid{cli.scales, cli.minimum_degrees}, parameters,
      limits.module);
}

// Each rectangle in order, checked just before it is recorded.
Result<void> record_rectangles(const args::BipersistenceCli& cli, BipersistenceArtifact& artifact,
                               const BipersistenceModule& module,
                               const BipersistenceArtifactLimits& limits) {
  const auto& values = cli.rectangles;
  for (std::size_t k = 0; k + 4 <= values.size(); k += 4) {
    const bifiltration::Bigrade lower{values[k], values[k + 1]};
    const bifiltration::Bigrade upper{values[k + 2], values[k + 3]};
    if (auto recorded = claims::record_rectangle(artifact, module, lower, upper, limits);
        !recorded) {
      return recorded;
    }
  }
  return {};
}

// Each region file in order, read under the artifact's byte limit.
Result<void> record_regions(const args::BipersistenceCli& cli, BipersistenceArtifact& artifact,
                            const BipersistenceModule& module,
                            const BipersistenceArtifactLimits& limits) {
  for (const std::string& path : cli.regions) {
    auto grades = input::read_region(path, cli.max_artifact_bytes);
    if (!grades) {
      return fail(std::move(grades.error()));
    }
    auto region = ::kyven::bipersistence::BipersistenceRegion::create(std::move(*grades));
    if (!region) {
      return fail(std::move(region.error()));
    }
    if (auto recorded = claims::record_region(artifact, module, std::move(*region), limits);
        !recorded) {
      return recorded;
    }
  }
  return {};
}

// The --class selections, then the --class-cocycle ones, sorted with each
// distinct selection once.
Result<std::vector<ClassSelection>> class_selections(const args::BipersistenceCli& cli,
                                                     const BipersistenceModule& module) {
  std::vector<ClassSelection> selections;
  const auto& values = cli.classes;
  for (std::size_t k = 0; k + 3 <= values.size(); k += 3) {
    // The basis position is the library's to judge.
    selections.push_back(
        {{values[k], values[k + 1]},
         {{values[k + 2], 1}}});
  }
  auto cocycles = input::cocycle_selections(cli.class_cocycles, cli.modulus, module);
  if (!cocycles) {
    return fail(std::move(cocycles.error()));
  }
  selections.insert(selections.end(), std::make_move_iterator(cocycles->begin()),
                    std::make_move_iterator(cocycles->end()));
  std::stable_sort(selections.begin(), selections.end());
  selections.erase(std::unique(selections.begin(), selections.end()), selections.end());
  return selections;
}

}  // namespace

Result<void> run(const args::BipersistenceCli& cli, output::Sink& sink) {
  // Nothing is read before the outputs are known to be writable.
  if (auto writable = output::check_outputs(args::bipersistence_files(cli).outputs); !writable) {
    return writable;
  }
  const BipersistenceArtifactLimits limits = command_limits(cli.max_artifact_bytes);
  // The field is judged before the input is read.
  if (auto checked = ::kyven::bipersistence::check_module_modulus(cli.modulus, limits.module);
      !checked) {
    return checked;
  }
  DegreeRipsParameters parameters;
  parameters.threshold = cli.threshold;
  if (!parameters.threshold && !cli.scales.empty()) {
    parameters.threshold = cli.scales.back();
  }
  // A threshold the bifiltration refuses is refused before the input is
  // read, where a point cloud at an infinite one would give all its pairs.
  if (parameters.threshold) {
    if (auto checked = bifiltration::validate_degree_rips_params(0, 0.0, parameters); !checked) {
      return fail(std::move(checked.error()));
    }
  }
  // A vertex count the bifiltration refuses is refused before the graph's
  // rows are built.
  auto admit = [&parameters](std::uint64_t vertex_count) {
    return bifiltration::check_degree_rips_vertex_count(vertex_count, parameters);
  };
  auto graph =
      cli::input::read_proof_input(cli.input, cli.format, cli.threads, parameters.threshold, admit);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  auto bifiltration = command_bifiltration(cli, *graph, parameters, limits);
  if (!bifiltration) {
    return fail(std::move(bifiltration.error()));
  }
  auto built = BipersistenceArtifact::build(*bifiltration, cli.modulus, limits);
  if (!built) {
    return fail(std::move(built.error()));
  }
  auto& [artifact, module] = *built;
  if (auto recorded = record_rectangles(cli, artifact, module, limits); !recorded) {
    return recorded;
  }
  if (auto recorded = record_regions(cli, artifact, module, limits); !recorded) {
    return recorded;
  }
  auto selections = class_selections(cli, module);
  if (!selections) {
    return fail(std::move(selections.error()));
  }
  if (cli.circular && selections->empty()) {
    return fail(
        Error::invalid_input("--circular requires at least one --class or --class-cocycle"));
  }
  circular::model::CircularCoordinateOptions options;
  options.tolerance = cli.tolerance;
  options.max_iterations = cli.max_iterations;
  auto classes =
      input::record_class_claims(artifact, module, *selections, cli.circular, options, limits);
  if (!classes) {
    return fail(std::move(classes.error()));
  }
  if (cli.report) {
    write_report(sink, *cli.report, module, artifact.rectangles, artifact.regions,
                 classes->atlases, classes->families);
  }
  return write_artifact(sink, cli.output, artifact, limits);
}

}  // namespace kyven::cli::bipersistence

namespace kyven::cli::dispatch {

int bipersistence_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::parse_bipersistence, &bipersistence::run>(
      "bipersistence", std::move(arguments), sink);
}

}  // namespace kyven::cli::dispatch
