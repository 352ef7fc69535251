/*
 * Turns a finished collapse into bytes and back, tying the certificate to its reduced graph by one
 * digest of the input graph and one of the output graph. The input edges are not stored; they are
 * rebuilt from the output edges and the certificate whenever a digest is needed. from_result
 * computes the digests, encode derives them again and refuses to write if they differ, and decode
 * compares them after rebuilding the matrix. The layout is header, output edges, then steps with
 * their witness segments, so a change to the writing order in encode must be matched in
 * read_header, decode and decode_steps.
 */
#include <bit>
#include <utility>

#include <fmt/format.h>

#include "bytes/sections.hpp"
#include "bytes/writer.hpp"
#include "collapse/wire/model.hpp"
#include "collapse/wire/primitives.hpp"
#include "collapse/wire/validation.hpp"
#include "core/checked.hpp"

namespace kyven::collapse::wire {

namespace {

using model::ArtifactError;
using model::ArtifactResult;
using model::CollapseArtifact;
using model::CollapseArtifactLimits;

using collapse::model::CollapseCertificate;
using collapse::model::Completeness;
using collapse::model::PositionKind;
using collapse::model::RemovalStep;
using core::model::CollapseObjective;
using primitives::Edge;

// u, v, value.
constexpr std::uint64_t edge_bytes = 24;
// u, v, value, position tag and number, witness count.
constexpr std::uint64_t step_bytes = 41;
// Start level and apex.
constexpr std::uint64_t segment_bytes = 16;

// Leaves the value type open, so the same call can be returned from functions with different
// result types.
std::unexpected<ArtifactError> failure(std::string message) {
  return std::unexpected(ArtifactError{std::move(message)});
}

// Objective: 0 none, 1 h1, 2 h2.
std::uint8_t objective_tag(const std::optional<CollapseObjective>& objective) {
  // A missing objective has its own tag, so no separate presence byte is written. The numbers must
  // stay in step with read_header.
  if (!objective) {
    return 0;
  }
  return *objective == CollapseObjective::H1 ? 1 : 2;
}

// Position: 1 pass, 2 round, 3 sequence.
std::uint8_t position_tag(PositionKind kind) { return static_cast<std::uint8_t>(kind) + 1; }

// Keeps the exact bit pattern, so -0.0 and 0.0 stay apart, and a missing threshold stays distinct
// from a threshold of +infinity.
std::optional<std::uint64_t> bits_of(std::optional<double> value) {
  if (!value) {
    return std::nullopt;
  }
  return std::bit_cast<std::uint64_t>(*value);
}

// The two bindings a certificate and its reduced graph give.
struct Bindings {
  bytes::Digest input;
  bytes::Digest output;
  // The canonical edges that were hashed, kept so that encode writes that same list.
  std::vector<Edge> output_edges;
};

// The output comes first because the input is rebuilt from it together with the certificate. A
// failure in either step is passed on unchanged.
ArtifactResult<Bindings> derive_bindings(const CollapseCertificate& certificate,
                                         const distances::SparseDistanceMatrix& reduced) {
  auto output = validation::canonical_output(reduced);
  if (!output) {
    return std::unexpected(std::move(output.error()));
  }
  auto input = validation::reconstruct_input(*output, certificate);
  if (!input) {
    return std::unexpected(std::move(input.error()));
  }
  Bindings bindings;
  bindings.input = primitives::graph_digest(certificate.vertex_count, *input);
  bindings.output = primitives::graph_digest(certificate.vertex_count, *output);
  // Moved last, since both the rebuilding and the output digest read the list.
  bindings.output_edges = std::move(*output);
  return bindings;
}

// The header fields up to and including the two counts of the records.
struct Header {
  // Has no steps yet; decode fills them in once the edges have been read.
  CollapseCertificate certificate;
  bytes::Digest input_digest;
  bytes::Digest output_digest;
  // Kept apart from the certificate's own counts so that validate_record_counts can compare them
  // before any record is read.
  std::uint64_t step_count = 0;
  std::uint64_t encoded_edge_count = 0;
};

// The collapse family's section reader: a failed check ends the reading
// with a collapse artifact error.
using Sections = bytes::Sections<ArtifactError>;

// Reads the fields in exactly the order encode writes them. The counts are read together with the
// caller's limits, as they later size allocations.
Header read_header(Sections& in, const CollapseArtifactLimits& limits) {
  Header header;
  CollapseCertificate& certificate = header.certificate;
  in.envelope(CollapseArtifact::envelope);
  certificate.algorithm_version = in.u32();
  const std::uint8_t objective = in.u8();
  // Without this test every tag above 2 would be taken for H2 by the choice below.
  if (objective > 2) {
    in.fail("unknown objective tag {}", objective);
  }
  if (objective != 0) {
    certificate.objective = objective == 1 ? CollapseObjective::H1 : CollapseObjective::H2;
  }
  const std::uint8_t completeness = in.u8();
  // Any non-zero tag would otherwise read as BudgetLimited.
  if (completeness > 1) {
    in.fail("unknown completeness tag {}", completeness);
  }
  certificate.completeness =
      completeness == 0 ? Completeness::CompleteFixedPoint : Completeness::BudgetLimited;
  // The threshold travels as the bit pattern of an optional integer.
  if (const auto threshold = in.optional_u64()) {
    certificate.requested_threshold = std::bit_cast<double>(*threshold);
  }
  certificate.terminal_level = in.f64();
  certificate.vertex_count = in.count("vertex count", limits.max_vertices);
  certificate.input_edge_count = in.count("input edge count", limits.max_edges);
  certificate.output_edge_count = in.count("output edge count", limits.max_edges);
  certificate.work_limit = in.optional_u64();
  certificate.work = in.u64();
  header.input_digest = in.digest();
  header.output_digest = in.digest();
  header.step_count = in.count("step count", limits.max_steps);
  header.encoded_edge_count = in.count("encoded output edge count", limits.max_edges);
  return header;
}

}  // namespace

namespace decode {

// Each step removes one edge, so an input of 10 edges with 3 steps must leave 7.
ArtifactResult<void> validate_record_counts(const CollapseCertificate& certificate,
                                            std::uint64_t step_count,
                                            std::uint64_t encoded_edge_count) {
  if (encoded_edge_count != certificate.output_edge_count) {
    return failure(fmt::format("encoded output edge count {} differs from header {}",
                               encoded_edge_count, certificate.output_edge_count));
  }
  // The addition is checked because a sum that wrapped round could happen to equal the recorded
  // input count.
  auto total = core::checked::add(certificate.output_edge_count, step_count);
  if (!total || *total != certificate.input_edge_count) {
    return failure(fmt::format("input edge count {} differs from output {} plus {} steps",
                               certificate.input_edge_count, certificate.output_edge_count,
                               step_count));
  }
  return {};
}

// Reads the steps one after another; their length varies with the number of witness segments. The
// caller must have bounded step_count first, as it is reserved at once.
std::vector<RemovalStep> decode_steps(Sections& in, std::uint64_t step_count,
                                      const CollapseArtifactLimits& limits) {
  std::vector<RemovalStep> steps;
  steps.reserve(step_count);
  std::uint64_t total_segments = 0;
  for (std::uint64_t k = 0; k < step_count; ++k) {
    RemovalStep step;
    step.u = in.u64();
    step.v = in.u64();
    step.value = in.f64();
    const std::uint8_t tag = in.u8();
    const std::uint64_t number = in.u64();
    // Tags 1 to 3 become the kinds 0 to 2, the reverse of position_tag. The test precedes the cast
    // so that no other number becomes a PositionKind.
    if (tag < 1 || tag > 3) {
      in.fail("unknown schedule-position tag {}", tag);
    }
    step.position = {static_cast<PositionKind>(tag - 1), number};
    const std::uint64_t count = in.u64();
    // The sum runs over all steps, so the limit bounds the whole artifact: with a limit of 100,
    // steps of 60 and 50 segments fail at the second, with 110.
    auto total = core::checked::add(total_segments, count);
    if (!total) {
      in.fail("witness count overflows usize");
    }
    total_segments = *total;
    if (total_segments > limits.max_witness_segments) {
      in.fail("{} witness segments exceed the decoder limit {}", total_segments,
              limits.max_witness_segments);
    }
    // Three segments need 48 bytes. Comparing this with what remains before the reserve keeps a
    // huge count in a short input from causing a huge allocation.
    auto need = core::checked::mul(count, segment_bytes);
    if (!need) {
      in.fail("witness bytes overflow usize");
    }
    if (*need > in.remaining()) {
      in.fail("{} witness segments need {} bytes, only {} remain", count, *need, in.remaining());
    }
    step.witness.reserve(count);
    for (std::uint64_t s = 0; s < count; ++s) {
      const double start = in.f64();
      const std::uint64_t apex = in.u64();
      step.witness.push_back({start, apex});
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// Builds the matrix from the decoded edges and accepts the artifact only if both digests agree
// with the stored ones.
ArtifactResult<CollapseArtifact> assemble_artifact(Header header, std::vector<Edge> encoded) {
  CollapseArtifact artifact;
  artifact.certificate = std::move(header.certificate);
  artifact.input_digest = header.input_digest;
  artifact.output_digest = header.output_digest;
  auto reduced =
      distances::SparseDistanceMatrix::from_triplets(artifact.certificate.vertex_count, encoded);
  if (!reduced) {
    return failure(reduced.error().display());
  }
  artifact.reduced = std::move(*reduced);
  // Takes the edges back out of the finished matrix instead of reusing the decoded list, so the
  // digests cover what the caller will receive.
  auto output = validation::canonical_output(artifact.reduced);
  if (!output) {
    return std::unexpected(std::move(output.error()));
  }
  auto input = validation::reconstruct_input(*output, artifact.certificate);
  if (!input) {
    return std::unexpected(std::move(input.error()));
  }
  // This digest depends on the certificate as well as on the edges, since the input is rebuilt
  // from both.
  if (primitives::graph_digest(artifact.certificate.vertex_count, *input) !=
      artifact.input_digest) {
    return failure("input graph binding does not match");
  }
  if (primitives::graph_digest(artifact.certificate.vertex_count, *output) !=
      artifact.output_digest) {
    return failure("output graph binding does not match");
  }
  return artifact;
}

}  // namespace decode

namespace model {

namespace {

// Both bindings of a finished collapse, in an artifact that holds nothing
// else yet.
ArtifactResult<CollapseArtifact> bound(const collapse::model::CollapsedRips& result) {
  // Reads the result without changing it, so the callers can copy or move its parts afterwards.
  auto output = validation::canonical_output(result.reduced);
  if (!output) {
    return std::unexpected(std::move(output.error()));
  }
  // Compared before the input is rebuilt, so a wrong count is reported as such and not as a failed
  // reconstruction.
  if (output->size() != result.certificate.output_edge_count) {
    return failure(fmt::format("certificate records {} output edges, graph has {}",
                               result.certificate.output_edge_count, output->size()));
  }
  auto input = validation::reconstruct_input(*output, result.certificate);
  if (!input) {
    return std::unexpected(std::move(input.error()));
  }
  CollapseArtifact artifact;
  artifact.input_digest = primitives::graph_digest(result.certificate.vertex_count, *input);
  artifact.output_digest = primitives::graph_digest(result.certificate.vertex_count, *output);
  return artifact;
}

}  // namespace

// Copies both parts once the digests exist; on failure nothing is copied and the error is returned
// as it came.
ArtifactResult<CollapseArtifact> CollapseArtifact::from_result(
    const collapse::model::CollapsedRips& result) {
  auto artifact = bound(result);
  if (artifact) {
    artifact->certificate = result.certificate;
    artifact->reduced = result.reduced;
  }
  return artifact;
}

// Moves the parts only after bound has succeeded, so a failed call leaves the caller's result
// intact.
ArtifactResult<CollapseArtifact> CollapseArtifact::from_result(
    collapse::model::CollapsedRips&& result) {
  auto artifact = bound(result);
  if (artifact) {
    artifact->certificate = std::move(result.certificate);
    artifact->reduced = std::move(result.reduced);
  }
  return artifact;
}

// Writes the whole artifact in one pass after checking it against itself.
ArtifactResult<std::vector<std::uint8_t>> CollapseArtifact::encode(
    const CollapseArtifactLimits& limits) const {
  auto bindings = derive_bindings(certificate, reduced);
  if (!bindings) {
    return std::unexpected(std::move(bindings.error()));
  }
  // The certificate and the matrix can be changed after the digests were set; this stops such an
  // artifact from being written with digests that no longer belong to it.
  if (bindings->input != input_digest || bindings->output != output_digest) {
    return failure("stored graph binding does not match the certificate and output graph");
  }
  bytes::ByteWriter out;
  out.envelope(envelope)
      .u32(certificate.algorithm_version)
      .u8(objective_tag(certificate.objective))
      .u8(static_cast<std::uint8_t>(certificate.completeness))
      .optional_u64(bits_of(certificate.requested_threshold))
      .f64(certificate.terminal_level)
      .u64(certificate.vertex_count)
      .u64(certificate.input_edge_count)
      .u64(certificate.output_edge_count)
      .optional_u64(certificate.work_limit)
      .u64(certificate.work)
      .digest(input_digest)
      .digest(output_digest)
      .u64(certificate.steps.size())
      .u64(bindings->output_edges.size());
  // The edges go before the steps because decode reads and validates them first.
  for (const Edge& edge : bindings->output_edges) {
    out.u64(edge.i).u64(edge.j).f64(edge.d);
  }
  for (const RemovalStep& step : certificate.steps) {
    out.u64(step.u).u64(step.v).f64(step.value).u8(position_tag(step.position.kind))
        .u64(step.position.number)
        .u64(step.witness.size());
    // The segment count is already written, so the reader knows where this step ends and the next
    // begins.
    for (const auto& segment : step.witness) {
      out.f64(segment.start).u64(segment.apex);
    }
  }
  // The limit applies to the finished size, after everything has been written. A size equal to the
  // limit is accepted: with 100, 100 bytes pass and 101 fail.
  if (out.size() > limits.max_bytes) {
    return failure(fmt::format("collapse artifact exceeds its byte limit {}", limits.max_bytes));
  }
  return std::move(out).take();
}

ArtifactResult<CollapseArtifact> CollapseArtifact::decode(std::span<const std::uint8_t> input,
                                                          const CollapseArtifactLimits& limits) {
  // A failed check inside the lambda ends the reading, and its error comes back in read.
  auto read = bytes::read_sections<ArtifactError>([&] {
    Sections in(input);
    in.check_size(limits.max_bytes);
    Header header = read_header(in, limits);
    const std::uint64_t steps = header.step_count;
    const std::uint64_t edges = header.encoded_edge_count;
    // Must precede the size calculation, which relies on both counts.
    in.expect(decode::validate_record_counts(header.certificate, steps, edges));
    // The least room the records need: 2 edges and 3 steps take 2 * 24 + 3 * 41 = 171 bytes.
    // Witness segments are not included; decode_steps checks those step by step. need stays empty
    // if a product or the sum overflows.
    auto edge_room = core::checked::mul(edges, edge_bytes);
    auto step_room = core::checked::mul(steps, step_bytes);
    std::optional<std::uint64_t> need;
    if (edge_room && step_room) {
      need = core::checked::add(*edge_room, *step_room);
    }
    // Placed before the reserve, so the counts are held against the input before they size any
    // memory.
    in.require(need);
    std::vector<Edge> encoded;
    encoded.reserve(edges);
    for (std::uint64_t k = 0; k < edges; ++k) {
      const std::uint64_t u = in.u64();
      const std::uint64_t v = in.u64();
      encoded.push_back({u, v, in.f64()});
    }
    // The edges are checked before the steps are read, and before from_triplets is given them.
    in.expect(validation::validate_edges(header.certificate.vertex_count, encoded,
                                         "encoded output"));
    header.certificate.steps = decode::decode_steps(in, steps, limits);
    in.finish();
    return std::pair{std::move(header), std::move(encoded)};
  });
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  // Digests are compared last, once the sections have been read to the end.
  return decode::assemble_artifact(std::move(read->first), std::move(read->second));
}

}  // namespace model

}  // namespace kyven::collapse::wire
