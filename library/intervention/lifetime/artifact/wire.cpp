/*
 * Turns an intervention artifact into bytes and back, and holds the shape rule that both
 * directions enforce. Encoding checks the shape before it writes anything; decoding reads the same
 * fields in the same order and checks the shape last, on the finished value. Field order and
 * widths are therefore a contract between the two functions, and a change to one needs the
 * matching change to the other. Both poll for cancellation as they go through the edits.
 */
#include <bit>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "bytes/reader.hpp"
#include "bytes/sections.hpp"
#include "bytes/writer.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/stop.hpp"
#include "intervention/lifetime/artifact/model.hpp"

namespace kyven::intervention::lifetime {

namespace {

// This family words its checks its own way: every short read is a truncated
// envelope without a position, version and codec are refused without their
// values, and the edits and the trace are one record.
constexpr bytes::ReaderWording wording{
    .version = "unsupported wire version",
    .scalar_codec = "unsupported scalar codec",
    .truncated = "truncated envelope",
    .position_overflow = "byte position overflows usize",
    .count_limit = "{} {} exceeds the limit {}",
    .record_bytes_overflow = "record bytes overflow usize",
    .records_exceed_input = "record exceeds the remaining bytes",
};

using Sections = bytes::Sections<InterventionError>;

// Edits decoded between two polls of the call's cancellation.
constexpr std::uint64_t poll_edits = 4096;

// Copies eight bytes with memcpy because a record field may start at any address, where a cast
// pointer could be misaligned. The bytes 00 00 00 00 00 00 01 02 give 258 on either kind of host:
// a little-endian load sees them reversed and the swap puts them back. The caller must have eight
// readable bytes at field.
std::uint64_t big_endian(const std::uint8_t* field) {
  std::uint64_t value;
  std::memcpy(&value, field, sizeof value);
  if constexpr (std::endian::native == std::endian::little) {
    value = std::byteswap(value);
  }
  return value;
}

// NaN and both infinities fail the first test. Negative zero passes, since it compares equal to
// 0.0.
bool finite_non_negative(double value) { return std::isfinite(value) && value >= 0.0; }

}  // namespace

InterventionResult<void> InterventionArtifact::check_shape(const InterventionArtifact& artifact) {
  // The upper bound needs only a finiteness test of its own: it may not lie below the lower bound,
  // which is already known to be non-negative.
  if (!finite_non_negative(artifact.target) || !finite_non_negative(artifact.lower_bound) ||
      !std::isfinite(artifact.upper_bound) || artifact.lower_bound > artifact.upper_bound) {
    return intervention_failure("target scale or bounds are not canonical");
  }
  const std::vector<EdgeWeightEdit>& edits = artifact.edits;
  // Each pair must be strictly above the one before it, so a duplicate is refused as well as a
  // wrong order: (1, 2) followed by (1, 2) fails on equality. Lists of zero or one edit skip this
  // loop.
  for (std::size_t k = 1; k < edits.size(); ++k) {
    if (std::pair(edits[k - 1].u, edits[k - 1].v) >= std::pair(edits[k].u, edits[k].v)) {
      return intervention_failure("edge edits are not canonical strict decreases");
    }
  }
  for (const EdgeWeightEdit& edit : edits) {
    // With u < v no edit can be a self-loop, and a strict decrease to a non-negative weight means
    // the old weight is above zero. An infinite old weight, as for an absent edge, is refused
    // here.
    if (edit.u >= edit.v || !std::isfinite(edit.old_weight) ||
        !finite_non_negative(edit.new_weight) || !(edit.old_weight > edit.new_weight)) {
      return intervention_failure("edge edits are not canonical strict decreases");
    }
  }
  return {};
}

InterventionResult<std::vector<std::uint8_t>> InterventionArtifact::encode(bytes::NoLimits) const {
  return core::stop::guard([&]() -> InterventionResult<std::vector<std::uint8_t>> {
    if (auto shaped = check_shape(*this); !shaped) {
      return std::unexpected(std::move(shaped.error()));
    }
    // The trace is encoded before the writer starts because its byte length is written ahead of
    // the edits.
    auto trace_bytes = trace.encode();
    if (!trace_bytes) {
      return intervention_failure(trace_bytes.error());
    }
    bytes::ByteWriter writer;
    writer.envelope(envelope).raw(space.bytes);
    writer.f64(target).u8(static_cast<std::uint8_t>(status));
    writer.f64(lower_bound).f64(upper_bound);
    writer.u64(edits.size()).u64(trace_bytes->size());
    for (std::size_t k = 0; k < edits.size(); ++k) {
      if (k % poll_edits == 0) {
        core::cancel::poll();
      }
      const EdgeWeightEdit& edit = edits[k];
      // One record is four eight-byte fields; decode reads them back at offsets 0, 8, 16 and 24.
      writer.u64(edit.u).u64(edit.v).f64(edit.old_weight).f64(edit.new_weight);
    }
    writer.raw(*trace_bytes);
    return std::move(writer).take();
  });
}

InterventionResult<InterventionArtifact> InterventionArtifact::decode(
    std::span<const std::uint8_t> bytes, const InterventionLimits& limits,
    const certificate::CertificateLimits& certificate_limits) {
  return core::stop::guard([&] {
    return bytes::read_sections<InterventionError>([&] {
      Sections in(bytes, wording);
      in.check_size(limits.max_bytes);
      in.envelope(envelope);
      InterventionArtifact artifact;
      std::ranges::copy(in.take(artifact.space.bytes.size()), artifact.space.bytes.begin());
      artifact.target = in.f64();
      const std::uint8_t status = in.u8();
      // The raw byte is compared before the cast, so no value beyond the last enumerator gets into
      // the enum. A status added after BudgetLimited would need this bound moved.
      if (status > static_cast<std::uint8_t>(InterventionStatus::BudgetLimited)) {
        in.fail("unknown intervention-status tag {}", status);
      }
      artifact.status = static_cast<InterventionStatus>(status);
      artifact.lower_bound = in.f64();
      artifact.upper_bound = in.f64();
      const std::uint64_t edit_count = in.count("edge-edit count", limits.max_edits);
      const std::uint64_t trace_bytes = in.count("trace byte count", limits.max_trace_bytes);
      // Both counts come from the input, so the size is computed with checked arithmetic: an
      // overflow reaches require as an empty optional and not as a small wrapped number. The plain
      // product passed to take further down relies on this step having run first.
      const auto edit_bytes_total = core::checked::mul(edit_count, edit_bytes);
      in.require(edit_bytes_total ? core::checked::add(*edit_bytes_total, trace_bytes)
                                  : std::nullopt);
      in.reserve(artifact.edits, edit_count, edit_bytes, "intervention edits");
      // The room was checked: the records are read straight off one take.
      const std::span<const std::uint8_t> records = in.take(edit_count * edit_bytes);
      for (std::uint64_t k = 0; k < edit_count; ++k) {
        if (k % poll_edits == 0) {
          core::cancel::poll();
        }
        const std::uint8_t* record = records.data() + k * edit_bytes;
        artifact.edits.push_back({big_endian(record), big_endian(record + 8),
                                  std::bit_cast<double>(big_endian(record + 16)),
                                  std::bit_cast<double>(big_endian(record + 24))});
      }
      auto trace = program::trace::ProgramTraceArtifact::decode(in.take(trace_bytes), limits.trace,
                                                                certificate_limits);
      if (!trace) {
        if (core::cancel::requested()) {
          // A stop met inside the trace is the call's, not the trace's.
          core::stop::raise(core::cancel::interrupted());
        }
        in.fail(trace.error().display());
      }
      artifact.trace = std::move(*trace);
      in.finish();
      // The loop above copies bit patterns as they come, NaN and unsorted pairs included, so this
      // check is what gives a decoded artifact its ordered, finite edits.
      in.expect(check_shape(artifact));
      return artifact;
    });
  });
}

}  // namespace kyven::intervention::lifetime
