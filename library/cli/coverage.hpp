#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/coverage.hpp"
#include "cli/dispatch.hpp"
#include "cli/output.hpp"
#include "coverage/geometry/model.hpp"
#include "coverage/model.hpp"

// `kyven cover` and `kyven cover-affine`: the cheapest sensor activations
// that keep a fenced domain covered in every state under every allowed
// failure, certified as "DURIZERI", or as "KYVENGEO" when the sensors'
// positions are bound to it.
namespace kyven::cli::coverage {

using ::kyven::coverage::CoverageAction;
using ::kyven::coverage::CoverageSpecification;
using ::kyven::coverage::geometry::CoverageGeometry;

// The fixed limits of every coverage command.
inline constexpr ::kyven::coverage::CoverageLimits instance_limits{};
inline constexpr ::kyven::coverage::geometry::GeometryLimits geometry_limits{};

using ::kyven::coverage::coverage_base;

// The --candidate values, three per candidate (V, COST, STATES), as actions
// ascending by sensor; STATES "all" is every state of the instance.
// The first malformed value is refused, then a sensor named twice
// (coverage::candidate_actions).
Result<std::vector<CoverageAction>> parse_coverage_actions(
    std::span<const std::string> values, const CoverageSpecification& instance);

// What write_coverage_artifact reads besides the problem.
struct ArtifactRequest {
  std::uint64_t max_activations = 0;
  std::uint64_t oracle_limit = 0;
  std::uint64_t node_limit = 0;
  std::uint64_t max_artifact_bytes = 0;
  std::string output;
  // Names the coverage in the summary: "finite", "complete affine".
  std::string_view label;
};

// Synthesizes, encodes ("KYVENGEO" with a geometry, else "DURIZERI"),
// publishes the file, then prints the summary and, without a geometry, the
// physical-assumptions note.
Result<void> write_coverage_artifact(CoverageSpecification instance,
                                     std::vector<CoverageAction> actions,
                                     std::optional<CoverageGeometry> geometry,
                                     const ArtifactRequest& request, output::Sink& sink);

Result<void> run_coverage(const args::CoverageCli& cli, output::Sink& sink);
Result<void> run_affine_coverage(const args::AffineCoverageCli& cli, output::Sink& sink);

}  // namespace kyven::cli::coverage

namespace kyven::cli::dispatch {

int coverage_command(Arguments arguments, output::Sink& sink);
int affine_coverage_command(Arguments arguments, output::Sink& sink);

}  // namespace kyven::cli::dispatch
