// Circular coordinates from raw cocycle rows on a small graph, with their
// continuation and artifacts, and the entry points that trust their caller
// fed with unchecked cocycles and lifts. Layout: n - 1 (mod 12), modulus
// (16 bits), scale, tolerance and iteration selectors, an edge count and
// (i, j, d) bytes per edge, then (u, v, coefficient) rows of four bytes.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "circular/api.hpp"
#include "circular/artifact/model.hpp"
#include "circular/lift.hpp"
#include "support/memory_file.hpp"

namespace {

using namespace kyven;

// A cursor over the fuzzer's buffer, which it does not own. The position only grows, so the order
// of the next() calls is the input layout: adding, dropping or moving a read changes what existing
// inputs mean.
struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  // Past the end this returns 0 without moving, so any input, even an empty one, yields a full
  // header. Loops that consume bytes must therefore test done() themselves.
  std::uint8_t next() { return at < size ? data[at++] : 0; }
  bool done() const { return at >= size; }
};

// Bytes 0 to 251 give sixteenths, so 40 becomes 2.5 and 251 becomes 15.6875. The top four bytes
// are kept for values that ordinary division would not produce.
double scale_of(std::uint8_t b) {
  switch (b) {
    case 255: return std::numeric_limits<double>::quiet_NaN();
    case 254: return -0.0;
    case 253: return std::numeric_limits<double>::infinity();
    case 252: return -1.0;
    default: return b / 16.0;
  }
}

// Below 253 the byte modulo 16 is a negative power of ten: 18 gives 1e-2, and the range runs from
// 1 down to 1e-15.
double tolerance_of(std::uint8_t b) {
  switch (b) {
    case 255: return 0.0;
    case 254: return std::numeric_limits<double>::quiet_NaN();
    case 253: return 1.0;
    default: return std::pow(10.0, -static_cast<double>(b % 16));
  }
}

void check_coordinate(const distances::SparseDistanceMatrix& graph, const circular::model::Cocycle& cocycle,
                      const circular::model::CircularCoordinate& c, const circular::model::CircularCoordinateOptions& options) {
  require(c.potential.size() == graph.n && c.phases.size() == graph.n, "one potential and phase per vertex");
  for (std::size_t i = 0; i < graph.n; ++i) {
    // A NaN phase fails here too, since both comparisons are false for it.
    require(c.phases[i] >= 0.0 && c.phases[i] < 1.0, "phase in [0, 1)");
    // Comparing bit patterns demands the identical double; plain equality would accept -0.0 for
    // 0.0.
    require(std::bit_cast<std::uint64_t>(c.phases[i]) ==
                std::bit_cast<std::uint64_t>(circular::harmonic::phase(c.potential[i])),
            "phase of the potential");
  }
  // With a NaN tolerance this comparison is always false, so no coordinate may be returned under
  // one.
  require(c.relative_residual <= options.tolerance, "certified residual");
  require(c.iterations <= options.max_iterations, "iterations within the bound");
  require(c.period >= 1 && !c.class_terms.empty(), "period and class");
  // The lift is checked again from the outside, against the cocycle and the multiplier that the
  // coordinate itself reports.
  require(circular::lift::check_integral_lift(graph, cocycle, c.multiplier, c.lift_terms).has_value(),
          "the lift passes its check");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{data, size};
  const std::uint64_t n = in.next() % 12 + 1;
  const std::uint32_t modulus = std::uint32_t{in.next()} << 8 | in.next();
  const double scale = scale_of(in.next());
  circular::model::CircularCoordinateOptions options;
  options.tolerance = tolerance_of(in.next());
  options.max_iterations = in.next();
  const std::uint8_t edges = in.next();
  std::vector<distances::Triplet> triplets;
  // The loop ends at the count or at the end of the input, whichever comes first; an edge cut
  // short is filled up with zeros.
  for (std::uint8_t k = 0; k < edges && !in.done(); ++k) {
    const std::uint64_t i = in.next() % n;
    const std::uint64_t j = in.next() % n;
    const double d = in.next() / 16.0;
    // A loop edge is dropped only after its three bytes are read, which keeps later edges aligned.
    // Repeated pairs and either vertex order go through to from_triplets.
    if (i != j) triplets.push_back({i, j, d});
  }
  std::vector<circular::model::CocycleRow> rows;
  while (!in.done()) {
    // The modulus n + 1 lets the index n through, one past the last vertex: with n = 4, byte 9
    // gives 4. Out-of-range rows are thus tried as well.
    const std::uint64_t u = in.next() % (n + 1);
    const std::uint64_t v = in.next() % (n + 1);
    const std::uint32_t coefficient = std::uint32_t{in.next()} << 8 | in.next();
    rows.push_back({u, v, coefficient});
  }
  auto graph = distances::SparseDistanceMatrix::from_triplets(n, triplets);
  if (!graph) {
    return 0;
  }

  // The trusting entry points with whatever the rows say, unnormalised.
  circular::model::Cocycle raw{{}, scale, modulus};
  std::vector<circular::model::IntegralCocycleTerm> lift;
  for (const auto& row : rows) {
    raw.terms.push_back({row.u, row.v, row.coefficient});
    // Shifts the 16-bit coefficient to -32768..32767, so that lifts have negative terms too.
    lift.push_back({row.u, row.v, static_cast<std::int64_t>(row.coefficient) - 32768});
  }
  (void)circular::lift::check_integral_lift(*graph, raw, modulus % 64, lift);
  (void)circular::api::circular_coordinate_from_checked_cocycle(*graph, raw, options);

  // From here on the cocycle is the one built from the rows, and a refusal is a normal end of the
  // run.
  auto cocycle = circular::api::cocycle_from_ripser_terms(*graph, modulus, rows, scale);
  if (!cocycle) {
    return 0;
  }
  (void)circular::api::circular_coordinate_from_checked_cocycle(*graph, *cocycle, options);
  auto coordinate = circular::api::circular_coordinate(*graph, *cocycle, options);
  if (!coordinate) {
    return 0;
  }
  check_coordinate(*graph, *cocycle, *coordinate, options);
  // Failure is no longer an accepted outcome here: a returned coordinate must be representable as
  // an artifact, and that artifact must encode.
  auto artifact = circular::artifact::CircularCoordinateArtifact::from_coordinate(*graph, *coordinate);
  require(artifact.has_value(), "a coordinate makes its artifact");
  require(artifact->encode().has_value(), "a built artifact encodes");

  // The graph without its first listed edge.
  auto other = distances::SparseDistanceMatrix::from_triplets(
      n, std::span<const distances::Triplet>(triplets).subspan(triplets.empty() ? 0 : 1));
  if (!other) {
    return 0;
  }
  auto continued = circular::api::continue_circular_coordinate(*graph, *coordinate, *other, options);
  if (!continued) {
    return 0;
  }
  // Checks both directions: a Unique continuation must carry a coordinate, and any other kind must
  // carry none.
  require(continued->coordinate.has_value() ==
              (continued->continuation.kind == cohomology::model::CohomologyContinuationKind::Unique),
          "a coordinate exactly for Unique");
  // Takes both graphs, the old coordinate and the result, with the same limits the continuation
  // ran under.
  auto pair = circular::artifact::CircularCoordinateArtifact::from_continuation(*graph, *coordinate, *other,
                                                                               *continued, options.limits);
  require(pair.has_value(), "a continuation makes its artifact");
  require(pair->encode().has_value(), "a built continuation artifact encodes");
  return 0;
}
