/*
 * Turns the parsed options of the two coverage commands into a coverage problem, has sensor
 * activations for it synthesized and certified, and stores the result as one file. The finite
 * command reads one sparse matrix file per state, while the affine one derives its instance from
 * kinetic edges. Both parse the candidates only once the instance exists and then meet in
 * write_coverage_artifact, which takes the problem over by move. A failed step normally returns
 * its error at once, so later steps can rely on the earlier ones.
 */
#include "cli/coverage.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "cli/coverage_geometry.hpp"
#include "cli/input.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "coverage/geometry/artifact/model.hpp"
#include "coverage/synthesis/model.hpp"
#include "files/path.hpp"
#include "io/matrices.hpp"
#include "kinetic/model.hpp"
#include "text/number.hpp"

namespace kyven::cli::coverage {

namespace {

namespace library = ::kyven::coverage;
using library::CoverageFence;
using library::CoverageState;
using library::PlanarCoverageModel;
using library::geometry::GeometryBoundCoverageArtifact;
using library::synthesis::CoverageSynthesisArtifact;

constexpr std::string_view assumptions_note =
    "physical coverage requires the declared planar domain, sensor placement, fence, and "
    "communication assumptions\n";

const kinetic::KineticLimits kinetic_limits{};

// "Some(5)" or "None".
std::string optional_text(const std::optional<std::uint64_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

// Parses one number of a candidate; what names its part in the error. A cost of "x" gives
// "candidate cost x is not an integer".
Result<std::uint64_t> label(std::string_view text, std::string_view what) {
  auto value = text::number::parse_u64(text);
  if (!value) {
    return fail(Error::invalid_input("candidate {} {} is not an integer", what, text));
  }
  return *value;
}

// One V COST STATES triple; STATES "all" is every state.
Result<library::CandidateActivation> parse_candidate(std::string_view vertex,
                                                     std::string_view cost,
                                                     std::string_view states) {
  library::CandidateActivation candidate;
  auto v = label(vertex, "vertex");
  if (!v) {
    return fail(std::move(v.error()));
  }
  auto c = label(cost, "cost");
  if (!c) {
    return fail(std::move(c.error()));
  }
  candidate.vertex = *v;
  candidate.cost = *c;
  // "all" returns with the optional list still unset, which keeps it apart from an explicit list.
  if (states == "all") {
    return candidate;
  }
  candidate.states.emplace();
  std::size_t from = 0;
  // Cuts the list at its commas. For "0,2" the first round finds the comma at 1, takes "0" and
  // moves from to 2; the second finds none, takes the rest and returns. No piece is skipped, so a
  // trailing comma hands an empty piece to label.
  while (true) {
    const std::size_t comma = states.find(',', from);
    const std::string_view piece =
        states.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    auto state = label(piece, "state");
    if (!state) {
      return fail(std::move(state.error()));
    }
    candidate.states->push_back(*state);
    if (comma == std::string_view::npos) {
      return candidate;
    }
    from = comma + 1;
  }
}

}  // namespace

Result<std::vector<CoverageAction>> parse_coverage_actions(
    std::span<const std::string> values, const CoverageSpecification& instance) {
  // The loop below reads three values at a time without a bounds check, so 4 values (4 % 3 = 1)
  // must be refused here. No values at all pass and give an empty candidate list.
  if (values.size() % 3 != 0) {
    return fail(Error::invalid_input("--candidate requires V COST STATES"));
  }
  std::vector<library::CandidateActivation> candidates;
  candidates.reserve(values.size() / 3);
  for (std::size_t k = 0; k < values.size(); k += 3) {
    auto candidate = parse_candidate(values[k], values[k + 1], values[k + 2]);
    if (!candidate) {
      return fail(std::move(candidate.error()));
    }
    candidates.push_back(std::move(*candidate));
  }
  // Two layers come back: a failed result carries its own error, while a successful one that holds
  // nothing means a sensor was named twice. Only after both checks may the list be taken out with
  // the double dereference.
  auto actions = library::candidate_actions(std::move(candidates),
                                            instance.states.size(), instance_limits);
  if (!actions) {
    return fail(std::move(actions.error()));
  }
  if (!*actions) {
    return fail(Error::invalid_input("--candidate repeats a sensor vertex"));
  }
  return std::move(**actions);
}

Result<void> write_coverage_artifact(CoverageSpecification instance,
                                     std::vector<CoverageAction> actions,
                                     std::optional<CoverageGeometry> geometry,
                                     const ArtifactRequest& request, output::Sink& sink) {
  library::CoverageSynthesisLimits limits;
  limits.max_bytes = request.max_artifact_bytes;
  limits.oracle_limit = request.oracle_limit;
  limits.node_limit = request.node_limit;
  auto artifact = CoverageSynthesisArtifact::build(std::move(instance), std::move(actions),
                                                   request.max_activations, limits);
  if (!artifact) {
    return fail(std::move(artifact.error()));
  }
  const CoverageSynthesisArtifact& result = *artifact;
  const std::uint64_t states = result.instance.states.size();
  // Formatted now because result refers to the artifact itself, which the geometric branch below
  // moves away; its fields must not be read after that.
  const std::string summary_head = fmt::format(
      "certified {} relative coverage across {} states and failure budget {}: {}, {} "
      "activations, cost bounds {} to {}, {} producer topology calls, {} proof topology checks",
      request.label, states, result.instance.failure_budget, status_text(result.status),
      result.selection.size(), optional_text(result.lower_bound),
      optional_text(result.upper_bound), result.oracle_calls, result.proof_checks);
  const bool bound = geometry.has_value();
  Result<std::vector<std::uint8_t>> bytes = [&]() -> Result<std::vector<std::uint8_t>> {
    if (!bound) {
      return result.encode(limits);
    }
    auto geometric = GeometryBoundCoverageArtifact::build(std::move(*artifact),
                                                          std::move(*geometry), limits,
                                                          geometry_limits);
    if (!geometric) {
      return fail(std::move(geometric.error()));
    }
    return geometric->encode(limits, geometry_limits, request.max_artifact_bytes);
  }();
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  const std::uint64_t written = bytes->size();
  sink.stage(request.output, std::move(*bytes), "");
  // Publishing comes before the summary, so "wrote N bytes" is printed only for a file that went
  // out. If printing then fails, the command fails although the file is already published.
  if (auto published = sink.publish(); !published) {
    return published;
  }
  if (auto printed = sink.out(fmt::format("{}, wrote {} bytes\n", summary_head, written));
      !printed) {
    return printed;
  }
  if (!bound) {
    (void)sink.err(assumptions_note);
  }
  return {};
}

// Output paths are tested first, so an unwritable one stops the run before any state file is read.
// The candidates and positions come last because both are checked against the instance.
Result<void> run_coverage(const args::CoverageCli& cli, output::Sink& sink) {
  if (auto writable = output::check_outputs(args::coverage_files(cli).outputs); !writable) {
    return writable;
  }
  auto model = PlanarCoverageModel::create(cli.broadcast_radius, cli.sensing_radius);
  if (!model) {
    return fail(std::move(model.error()));
  }
  auto fence = CoverageFence::create(cli.fence);
  if (!fence) {
    return fail(std::move(fence.error()));
  }
  // Taken while the fence is still whole, since it is moved into the instance below; each state is
  // created with this same base.
  const std::vector<std::uint64_t> base = coverage_base(fence->vertices(), cli.base);
  if (auto room = core::memory::check_allocation(cli.states.size(), sizeof(CoverageState),
                                                 "coverage states");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<CoverageState> states;
  states.reserve(cli.states.size());
  for (std::size_t k = 0; k < cli.states.size(); ++k) {
    if (auto going = core::cancel::check(); !going) {
      return fail(std::move(going.error()));
    }
    const std::string& path = cli.states[k];
    // A graph on more sensors than an instance takes is not built: the
    // instance refuses the count once every state has been judged.
    std::optional<Error> held;
    // Judges the sensor count for the reader. A count above --vertices is an ordinary error and
    // ends the run. A count beyond the instance limits is refused too, but a copy of that error is
    // kept in held so that it can be told from other read failures.
    auto admit = [&](std::uint64_t count) -> Result<void> {
      if (count > cli.vertices) {
        return fail(Error::invalid_input("state {} uses a vertex above --vertices {}",
                                         files::display_name(path), cli.vertices));
      }
      auto judged = library::check_vertex_count(count, instance_limits);
      if (!judged) {
        held = judged.error();
      }
      return judged;
    };
    auto graph = io::matrices::read_sparse_matrix(path, cli.threads, admit);
    // True only when the read failed with the very error that admit kept; a file that fails for
    // another reason still ends the run here.
    const bool oversized = !graph && held && graph.error() == *held;
    if (!graph && !oversized) {
      return fail(std::move(graph.error()));
    }
    // Checks the --vertices count itself with an empty entry list, because the graph just read may
    // have fewer sensors than that.
    if (auto checked = distances::SparseDistanceMatrix::check_triplets(cli.vertices, {});
        !checked) {
      return fail(std::move(checked.error()));
    }
    // Every state has --vertices sensors; its graph keeps only the sensors
    // the file names, as the state needs no more.
    auto state = CoverageState::create(0, k, cli.vertices,
                                       oversized ? distances::SparseDistanceMatrix{} : *graph,
                                       base, model->broadcast_radius());
    if (!state) {
      return fail(std::move(state.error()));
    }
    states.push_back(std::move(*state));
  }
  auto instance = CoverageSpecification::create(
      cli.vertices, cli.modulus, std::move(*fence), cli.failable, cli.failure_budget,
      model->broadcast_radius(), model->sensing_radius(), std::move(states),
      instance_limits);
  if (!instance) {
    return fail(std::move(instance.error()));
  }
  auto actions = parse_coverage_actions(cli.candidates, *instance);
  if (!actions) {
    return fail(std::move(actions.error()));
  }
  auto geometry =
      coverage_geometry::read_coverage_geometry(cli.coordinates, *instance, cli.threads);
  if (!geometry) {
    return fail(std::move(geometry.error()));
  }
  // The request is filled by position. Its first four fields share one integer type, so swapping
  // two of them would go unnoticed by the types; keep the order of ArtifactRequest.
  return write_coverage_artifact(
      std::move(*instance), std::move(*actions), std::move(*geometry),
      {cli.max_activations, cli.oracle_limit, cli.node_limit, cli.max_artifact_bytes, cli.output,
       "finite"},
      sink);
}

// Differs from run_coverage in where the states come from: the edges become a kinetic filtration
// from start to end, and from_kinetic derives the instance from it. No coordinates are read, so
// the assumptions note is printed on success.
Result<void> run_affine_coverage(const args::AffineCoverageCli& cli, output::Sink& sink) {
  if (auto writable = output::check_outputs(args::affine_coverage_files(cli).outputs);
      !writable) {
    return writable;
  }
  auto edges = input::read_kinetic_edges(cli.input, cli.max_artifact_bytes);
  if (!edges) {
    return fail(std::move(edges.error()));
  }
  auto filtration = kinetic::KineticFiltration::create(cli.vertices, std::move(*edges),
                                                       kinetic_limits, cli.start, cli.end);
  if (!filtration) {
    return fail(std::move(filtration.error()));
  }
  auto model = PlanarCoverageModel::create(cli.broadcast_radius, cli.sensing_radius);
  if (!model) {
    return fail(std::move(model.error()));
  }
  auto fence = CoverageFence::create(cli.fence);
  if (!fence) {
    return fail(std::move(fence.error()));
  }
  // Not const, unlike in run_coverage, so that it can be moved into the instance; it must be
  // computed before the fence is moved.
  std::vector<std::uint64_t> base = coverage_base(fence->vertices(), cli.base);
  auto instance = CoverageSpecification::from_kinetic(
      *filtration, 0, cli.modulus, std::move(*fence), cli.failable, model->broadcast_radius(),
      model->sensing_radius(), cli.failure_budget, std::move(base), instance_limits);
  if (!instance) {
    return fail(std::move(instance.error()));
  }
  auto actions = parse_coverage_actions(cli.candidates, *instance);
  if (!actions) {
    return fail(std::move(actions.error()));
  }
  return write_coverage_artifact(
      std::move(*instance), std::move(*actions), std::nullopt,
      {cli.max_activations, cli.oracle_limit, cli.node_limit, cli.max_artifact_bytes, cli.output,
       "complete affine"},
      sink);
}

}  // namespace kyven::cli::coverage

namespace kyven::cli::dispatch {

// The name becomes the first element, "kyven cover", of the vector the parser sees; the dispatch
// table lists the command under the same name.
int coverage_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::parse_coverage, &coverage::run_coverage>("cover",
                                                                       std::move(arguments), sink);
}

int affine_coverage_command(Arguments arguments, output::Sink& sink) {
  return run_subcommand<&args::parse_affine_coverage, &coverage::run_affine_coverage>(
      "cover-affine", std::move(arguments), sink);
}

}  // namespace kyven::cli::dispatch
