/*
 * Writes and reads the four kinds of records a step carries after its graph: events,
 * continuations, correspondences and bars. Counts come from the caller for the outer lists and
 * from the record itself for the inner ones. The readers multiply a count by a record size with
 * overflow checks and compare the result with the bytes left before they reserve. Some values with
 * a second spelling are refused, such as an unsorted term list or a bar born at -0.0. No reader
 * here recomputes a record from the graph.
 */
#include "program/trace/records.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"

namespace kyven::program::trace::records {

namespace {

using codec::Sections;

// a + b identifiers are bounded so that their bytes, with the transports',
// stay countable.
constexpr std::uint64_t max_group_identifiers = (std::uint64_t{1} << 59) - 1;
// Wire sizes, to be kept in step with the writers: a digest takes 32 bytes, a transport two
// digests and a 4-byte coefficient, 68, and a term one digest and a coefficient, 36.
constexpr std::uint64_t identifier_bytes = 32;
constexpr std::uint64_t transport_bytes = 68;
constexpr std::uint64_t term_bytes = 36;
// Both term counts and the smallest side of each: what a vector needs.
constexpr std::uint64_t min_vector_bytes = 16 + 2 * term_bytes;
// Records read between two polls of the call's cancellation.
constexpr std::uint64_t poll_records = 1 << 12;

// Polls at 0, 4096, 8192 and so on, so even a list of one record polls once.
void poll_every(std::uint64_t k) {
  if (k % poll_records == 0) {
    core::cancel::poll();
  }
}

// Zero is refused as well as anything not reduced: under modulus 5 the accepted values are 1 to 4.
bool in_field(std::uint32_t coefficient, std::uint32_t modulus) {
  return coefficient != 0 && coefficient < modulus;
}

// -0.0 passes the comparison with 0.0, so the sign bit is tested too; NaN fails the comparison and
// positive infinity passes.
bool canonical_non_negative(double value) { return value >= 0.0 && !std::signbit(value); }

// Only the death may be infinite. A bar from 0.5 to 0.5 is refused, since birth must lie strictly
// below death.
bool canonical_bar(const Bar& bar) {
  return bar.dim <= 1 && std::isfinite(bar.birth) && canonical_non_negative(bar.birth) &&
         canonical_non_negative(bar.death) && bar.birth < bar.death;
}

void write_terms(bytes::ByteWriter& writer, const std::vector<classes::CorrespondenceTerm>& terms) {
  for (const classes::CorrespondenceTerm& term : terms) {
    writer.digest(term.class_id).u32(term.coefficient);
  }
}

// The caller must have checked that the bytes are there, as read_continuation does for both groups
// at once. Order and repeats are not judged.
std::vector<bytes::Digest> read_identifiers(Sections& in, std::uint64_t count) {
  std::vector<bytes::Digest> identifiers;
  in.admit(count, sizeof(bytes::Digest), "trace group identifiers");
  identifiers.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    identifiers.push_back(in.digest());
  }
  return identifiers;
}

// Expects the caller to have charged the count to the totals and refused 0; here it is only held
// against the bytes left, 3 terms needing 108.
std::vector<classes::CorrespondenceTerm> read_terms(Sections& in, std::uint64_t count,
                                                    std::uint32_t modulus) {
  auto width = core::checked::mul(count, term_bytes);
  if (!width) {
    in.fail("correspondence term bytes overflow usize");
  }
  if (*width > in.remaining()) {
    in.fail("correspondence terms exceed the remaining bytes");
  }
  std::vector<classes::CorrespondenceTerm> terms;
  in.admit(count, sizeof(classes::CorrespondenceTerm), "trace correspondence terms");
  terms.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    classes::CorrespondenceTerm term;
    term.class_id = in.digest();
    term.coefficient = in.u32();
    if (!in_field(term.coefficient, modulus)) {
      in.fail("correspondence coefficient is outside the field");
    }
    // Class identifiers must rise strictly, which also refuses a repeated class, so a given set of
    // terms has one accepted order.
    if (!terms.empty() && !(terms.back().class_id < term.class_id)) {
      in.fail("correspondence terms are not canonical");
    }
    terms.push_back(term);
  }
  return terms;
}

ClassContinuation read_continuation(Sections& in, std::uint32_t modulus, codec::Totals& totals) {
  const std::uint8_t kind = in.u8();
  if (kind > static_cast<std::uint8_t>(ClassContinuationKind::Ambiguous)) {
    in.fail("unknown continuation-kind tag {}", kind);
  }
  const std::uint64_t old_count = in.u64();
  const std::uint64_t new_count = in.u64();
  const std::uint64_t transports = in.u64();
  totals.transports.add(in, transports);
  // Stays empty if any part overflows, so one test covers them all. Two old groups, one new and
  // three transports need 3 * 32 + 3 * 68 = 300 bytes.
  std::optional<std::uint64_t> need;
  auto groups = core::checked::add(old_count, new_count);
  auto transport_width = core::checked::mul(transports, transport_bytes);
  // The bound on groups keeps the unchecked product below in range: (2^59 - 1) * 32 is 2^64 - 32.
  if (groups && *groups <= max_group_identifiers && transport_width) {
    need = core::checked::add(*transport_width, *groups * identifier_bytes);
  }
  if (!need) {
    in.fail("continuation bytes overflow usize");
  }
  if (*need > in.remaining()) {
    in.fail("continuation exceeds the remaining bytes");
  }
  ClassContinuation continuation;
  continuation.kind = static_cast<ClassContinuationKind>(kind);
  continuation.old_groups = read_identifiers(in, old_count);
  continuation.new_groups = read_identifiers(in, new_count);
  in.admit(transports, sizeof(BasisTransport), "trace basis transports");
  continuation.transports.reserve(transports);
  for (std::uint64_t k = 0; k < transports; ++k) {
    BasisTransport transport;
    transport.old_class = in.digest();
    transport.new_class = in.digest();
    transport.coefficient = in.u32();
    if (!in_field(transport.coefficient, modulus)) {
      in.fail("continuation coefficient is outside the field");
    }
    continuation.transports.push_back(transport);
  }
  return continuation;
}

classes::ClassCorrespondence read_correspondence(Sections& in, std::uint32_t modulus,
                                                 codec::Totals& totals) {
  classes::ClassCorrespondence correspondence;
  correspondence.old_space = in.digest();
  correspondence.new_space = in.digest();
  correspondence.scale = in.f64();
  // -0.0 compares equal to 0 and is taken.
  if (!std::isfinite(correspondence.scale) || correspondence.scale < 0.0) {
    in.fail("correspondence scale must be finite and non-negative");
  }
  correspondence.old_basis_size = in.u64();
  correspondence.new_basis_size = in.u64();
  correspondence.old_image_vectors = in.u64();
  correspondence.new_image_vectors = in.u64();
  correspondence.correspondence_vectors = in.u64();
  const std::uint64_t vector_count = in.u64();
  const auto& c = correspondence;
  const std::uint64_t v = c.correspondence_vectors;
  // Each image must fit in its basis and the correspondence in the smaller image, and none may be
  // 0. With bases 3 and 2 and images 2 and 2, v may be 1 or 2, while 3 is refused. The rank and
  // the list length stand separately on the wire and must match.
  const bool consistent = c.old_basis_size >= 1 && c.new_basis_size >= 1 &&
                          c.old_image_vectors <= c.old_basis_size &&
                          c.new_image_vectors <= c.new_basis_size && v >= 1 &&
                          v <= std::min(c.old_image_vectors, c.new_image_vectors) &&
                          vector_count == v;
  if (!consistent) {
    in.fail("correspondence ranks are inconsistent");
  }
  totals.vectors.add(in, v);
  // A vector takes at least 88 bytes, two counts and one term a side; longer ones are checked
  // again in read_terms.
  auto width = core::checked::mul(v, min_vector_bytes);
  if (!width) {
    in.fail("correspondence basis bytes overflow usize");
  }
  if (*width > in.remaining()) {
    in.fail("correspondence basis exceeds the remaining bytes");
  }
  in.admit(v, sizeof(classes::CorrespondenceVector), "trace correspondence vectors");
  correspondence.vectors.reserve(v);
  for (std::uint64_t k = 0; k < v; ++k) {
    poll_every(k);
    const std::uint64_t old_terms = in.u64();
    const std::uint64_t new_terms = in.u64();
    if (old_terms == 0 || new_terms == 0) {
      in.fail("a correspondence vector has an empty side");
    }
    // Both sides count toward one total, so a vector of 2 old and 3 new terms adds 5. The charge
    // comes before either list is allocated.
    totals.terms.add(in, old_terms);
    totals.terms.add(in, new_terms);
    classes::CorrespondenceVector vector;
    vector.old_terms = read_terms(in, old_terms, modulus);
    vector.new_terms = read_terms(in, new_terms, modulus);
    correspondence.vectors.push_back(std::move(vector));
  }
  return correspondence;
}

}  // namespace

// An event without atom, edge or guard takes 4 bytes, one for each field; an edge adds 16.
void write_event(bytes::ByteWriter& writer, const ProgramEvent& event) {
  writer.u8(static_cast<std::uint8_t>(event.reason)).optional_u64(event.atom);
  writer.u8(event.edge ? 1 : 0);
  if (event.edge) {
    writer.u64(event.edge->u).u64(event.edge->v);
  }
  // The wire keeps 0 for no guard: a kind is its in-memory number plus one.
  writer.u8(event.guard ? static_cast<std::uint8_t>(*event.guard) + 1 : 0);
}

void write_continuation(bytes::ByteWriter& writer, const ClassContinuation& continuation) {
  writer.u8(static_cast<std::uint8_t>(continuation.kind));
  writer.u64(continuation.old_groups.size()).u64(continuation.new_groups.size());
  writer.u64(continuation.transports.size());
  for (const auto& group : continuation.old_groups) {
    writer.digest(group);
  }
  for (const auto& group : continuation.new_groups) {
    writer.digest(group);
  }
  for (const BasisTransport& transport : continuation.transports) {
    writer.digest(transport.old_class).digest(transport.new_class).u32(transport.coefficient);
  }
}

// The fixed part is 120 bytes; one vector with one term a side adds 88, which gives the 208 that
// read_correspondences counts as the least.
void write_correspondence(bytes::ByteWriter& writer,
                          const classes::ClassCorrespondence& correspondence) {
  writer.digest(correspondence.old_space).digest(correspondence.new_space);
  writer.f64(correspondence.scale);
  writer.u64(correspondence.old_basis_size).u64(correspondence.new_basis_size);
  writer.u64(correspondence.old_image_vectors).u64(correspondence.new_image_vectors);
  writer.u64(correspondence.correspondence_vectors).u64(correspondence.vectors.size());
  for (const classes::CorrespondenceVector& vector : correspondence.vectors) {
    writer.u64(vector.old_terms.size()).u64(vector.new_terms.size());
    write_terms(writer, vector.old_terms);
    write_terms(writer, vector.new_terms);
  }
}

void write_bar(bytes::ByteWriter& writer, const Bar& bar) {
  writer.u64(bar.dim).f64(bar.birth).f64(bar.death);
}

std::vector<ProgramEvent> read_events(Sections& in, std::uint64_t count, std::uint64_t n) {
  codec::require_records(in, count, codec::min_event_bytes, "trace event records");
  std::vector<ProgramEvent> events;
  in.reserve(events, count, codec::min_event_bytes, "trace events");
  for (std::uint64_t k = 0; k < count; ++k) {
    poll_every(k);
    ProgramEvent event;
    const std::uint8_t reason = in.u8();
    if (reason > static_cast<std::uint8_t>(AtomChangeReason::SeparatorContractChanged)) {
      in.fail("unknown event-kind tag {}", reason);
    }
    event.reason = static_cast<AtomChangeReason>(reason);
    event.atom = in.optional_u64();
    const std::uint8_t edge_tag = in.u8();
    if (edge_tag > 1) {
      in.fail("unknown optional-edge tag {}", edge_tag);
    }
    if (edge_tag == 1) {
      const std::uint64_t u = in.u64();
      const std::uint64_t v = in.u64();
      // The first test orders the pair, so the second bounds both ends: for n = 4, (1, 3) passes
      // while (3, 1) and (2, 4) do not. With n = 0 no edge passes.
      if (u >= v || v >= n) {
        in.fail("event edge endpoints are not canonical");
      }
      event.edge = EdgeKey{u, v};
    }
    const std::uint8_t guard = in.u8();
    if (guard > 2) {
      in.fail("unknown guard-kind tag {}", guard);
    }
    // Undoes the shift in write_event: tag 0 leaves the guard unset, tag 1 becomes kind 0 and tag
    // 2 kind 1.
    if (guard != 0) {
      event.guard = static_cast<certificate::ReductionGuardKind>(guard - 1);
    }
    core::memory::make_room(events, 1, "trace events");
    events.push_back(event);
  }
  return events;
}

// The count is held against 25 bytes a record, the size of a continuation with empty lists;
// read_continuation then checks the real size of each one.
std::vector<ClassContinuation> read_continuations(Sections& in, std::uint64_t count,
                                                  std::uint32_t modulus, codec::Totals& totals) {
  codec::require_records(in, count, codec::min_continuation_bytes, "trace continuation records");
  std::vector<ClassContinuation> continuations;
  in.reserve(continuations, count, codec::min_continuation_bytes, "trace continuations");
  for (std::uint64_t k = 0; k < count; ++k) {
    poll_every(k);
    core::memory::make_room(continuations, 1, "trace continuations");
    continuations.push_back(read_continuation(in, modulus, totals));
  }
  return continuations;
}

// read_step has already charged the number of records; only the vectors and terms inside them are
// added to the totals from here.
std::vector<classes::ClassCorrespondence> read_correspondences(Sections& in, std::uint64_t count,
                                                               std::uint32_t modulus,
                                                               codec::Totals& totals) {
  codec::require_records(in, count, codec::min_correspondence_bytes,
                         "trace correspondence records");
  std::vector<classes::ClassCorrespondence> correspondences;
  in.reserve(correspondences, count, codec::min_correspondence_bytes, "trace correspondences");
  for (std::uint64_t k = 0; k < count; ++k) {
    poll_every(k);
    core::memory::make_room(correspondences, 1, "trace correspondences");
    correspondences.push_back(read_correspondence(in, modulus, totals));
  }
  return correspondences;
}

// Bars have a fixed size, so the byte check is exact: 2 bars need 48 bytes.
std::vector<Bar> read_bars(Sections& in, std::uint64_t count) {
  auto width = core::checked::mul(count, codec::bar_bytes);
  if (!width) {
    in.fail("diagram bytes overflow usize");
  }
  if (*width > in.remaining()) {
    in.fail("diagram exceeds the remaining bytes");
  }
  std::vector<Bar> bars;
  in.admit(count, sizeof(Bar), "trace bars");
  bars.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t dim = in.u64();
    const double birth = in.f64();
    const Bar bar{dim, birth, in.f64()};
    if (!canonical_bar(bar)) {
      in.fail("diagram contains an invalid bar");
    }
    bars.push_back(bar);
  }
  // Order is judged once over the full list. Equal neighbours pass, so a bar may occur more than
  // once.
  if (!std::is_sorted(bars.begin(), bars.end(), core::model::CanonicalBarOrder{})) {
    in.fail("step bars are not canonical");
  }
  return bars;
}

}  // namespace kyven::program::trace::records
