// "KYVENDLT" read back: the reader's checks in their order on a small trace
// whose step carries one record of every kind, each case one change of the
// model (the writer writes what it is given) or of the bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "program/trace/fixtures.hpp"
#include "support/case_name.hpp"

namespace kyven::program_trace_test::decode_cases {

using program::AtomChangeReason;
using program::BasisTransport;
using program::ClassContinuation;
using program::ClassContinuationKind;
using program::ProgramEvent;
using program::ProgramUpdateKind;
using program::trace::ProgramTraceStep;
using program::trace::TraceLimits;

// Tests the trace decoder by breaking one sample trace in many ways and comparing the error. The
// sample is encoded once to learn where its fields stand; each case then changes the model before
// encoding, the bytes after it, or the limits given to the decoder, and names the message it
// expects. Further tests read good traces back and encode them again, cut and flip the bytes of a
// small trace, and replay what still decodes. A disabled test writes such traces out as fuzzing
// seeds.
constexpr double inf = std::numeric_limits<double>::infinity();
// Used in two ways: as a limit so high that a count gets past its limit check and reaches the
// checks after it, and, divided, as a count whose byte size overflows 64 bits.
constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();

// Digests made here are told apart by their first byte, so each identifier in the sample gets a
// different number.
bytes::Digest digest(std::uint8_t first) {
  bytes::Digest d;
  d.bytes[0] = first;
  return d;
}

// The triangle's program and one step on its own graph carrying one event
// (atom, edge and guard), one continuation, one correspondence and the
// program's bars: decodable, though no replay would agree.
ProgramTraceArtifact sample() {
  ProgramTraceArtifact trace = trace_of(triangle(), {triangle()}, std::nullopt);
  // at() throws if the trace came back without its step, where plain indexing would be undefined.
  ProgramTraceStep& step = trace.steps.at(0);
  // Atom, edge and guard are all present, which gives the event record its full length; layout_of
  // counts on that.
  step.events = {ProgramEvent{0, program::EdgeKey{1, 2}, certificate::ReductionGuardKind::Pivot,
                              AtomChangeReason::GuardFailed}};
  step.continuations = {ClassContinuation{{digest(1)}, {digest(2)}, {BasisTransport{digest(3), digest(4), 1}},
                                          ClassContinuationKind::Isomorphism}};
  classes::ClassCorrespondence correspondence;
  correspondence.old_space = digest(5);
  correspondence.new_space = digest(6);
  correspondence.scale = 1.0;
  // One vector on each side keeps the ranks consistent: basis, image and correspondence are all 1.
  // Cases then break one of these numbers at a time.
  correspondence.old_basis_size = correspondence.new_basis_size = 1;
  correspondence.old_image_vectors = correspondence.new_image_vectors = 1;
  correspondence.correspondence_vectors = 1;
  // One vector with one term a side, each with coefficient 1, the only nonzero value when the
  // modulus is 2. Two terms in all is what TermsOverTheirLimit counts against its limit of 1.
  correspondence.vectors = {{{{digest(7), 1}}, {{digest(8), 1}}}};
  step.correspondences = {correspondence};
  return trace;
}

// Where the sample's fields stand.
struct Layout {
  std::uint64_t size = 0;
  std::uint64_t program_bytes = 0;
  std::uint64_t program = 0;
  std::uint64_t step = 0;
  std::uint64_t step_graph = 0;
  std::uint64_t event = 0;
  std::uint64_t continuation = 0;
  std::uint64_t correspondence = 0;
  std::uint64_t bars = 0;
};

// Adds up the offsets from the record sizes and the counts found in the bytes. It holds for the
// record counts of sample(): with more events, continuations or terms, the offsets behind them
// would be wrong, while those up to the first event remain right.
Layout layout_of(const Bytes& bytes) {
  Layout at;
  at.size = bytes.size();
  // The head is 27 bytes long: the codec byte at 10, the step count at 11 and the length of the
  // initial program at 19, the last two of 8 bytes each.
  at.program_bytes = get_u64(bytes, 19);
  // A graph record is two counts of 8 bytes and then 24 bytes an edge. The initial graph starts at
  // 27, so its edge count stands at 35 and its first edge at 43. With the triangle's four edges
  // the program starts at 27 + 16 + 96 = 139.
  at.program = 27 + 16 + 24 * get_u64(bytes, 35);
  at.step = at.program + at.program_bytes;
  // The step's head ends in five counts of 8 bytes: events at 81, continuations at 89,
  // correspondences at 97, bars at 105 and checkpoint bytes at 113, which brings it to 121. The
  // cases overwrite these by the same offsets.
  at.step_graph = at.step + 121;
  // The edge count is the second number of the step graph's record, 8 bytes in, as in the initial
  // graph.
  at.event = at.step_graph + 16 + 24 * get_u64(bytes, at.step_graph + 8);
  // An event with an atom and an edge: four tags, 8 and 16 bytes.
  at.continuation = at.event + 28;
  // One identifier a side and one transport.
  at.correspondence = at.continuation + 25 + 64 + 68;
  // The correspondence's head, one vector of one term a side.
  at.bars = at.correspondence + 120 + 16 + 72;
  return at;
}

// One way to break the sample. The three changes default to doing nothing, so a case spells out
// only what it needs; name and message have to be given. The message is a function of the layout
// because several errors quote sizes that are known only once the sample is encoded.
struct DecodeCase {
  const char* name;
  std::function<void(ProgramTraceArtifact&)> model = [](ProgramTraceArtifact&) {};
  std::function<void(Bytes&, const Layout&)> bytes = [](Bytes&, const Layout&) {};
  std::function<std::string(const Layout&)> message;
  std::function<void(TraceLimits&, const Layout&)> limit = [](TraceLimits&, const Layout&) {};
};

// Wraps a fixed message in the shape of those that depend on the layout. The string is captured by
// value, as the case outlives the call.
auto text(std::string message) {
  return [message](const Layout&) { return message; };
}

// Overwrites 8 bytes at an offset from a field of the layout. The field is passed as a pointer to
// member because the cases are built before any layout exists; it is looked up when the case runs.
auto at_field(std::uint64_t Layout::*field, std::uint64_t offset, std::uint64_t value) {
  return [=](Bytes& b, const Layout& at) { put_u64(b, at.*field + offset, value); };
}

// The one-byte counterpart, for tags. Access through at() throws if an offset lies outside the
// bytes.
auto byte_at(std::uint64_t Layout::*field, std::uint64_t offset, std::uint8_t value) {
  return [=](Bytes& b, const Layout& at) { b.at(at.*field + offset) = value; };
}

class TraceDecode : public testing::TestWithParam<DecodeCase> {};

// Each case must be refused by exactly the check it names. Besides its own change the trace is
// good, so an earlier check firing instead shows up as a different message.
TEST_P(TraceDecode, RefusesWithTheFirstFailingCheck) {
  ProgramTraceArtifact trace = sample();
  // The layout is taken from the unchanged sample, before the model is altered. A case that
  // changes lengths in the model must therefore not count on offsets behind that change.
  const Layout at = layout_of(trace_bytes(trace));
  GetParam().model(trace);
  // The trace is encoded a second time so that the change to the model reaches the bytes; the
  // change to the bytes is made on top.
  Bytes bytes = trace_bytes(trace);
  GetParam().bytes(bytes, at);
  // A copy, so that a limit lowered by one case does not carry over into the next.
  TraceLimits limits = standard_trace_limits;
  GetParam().limit(limits, at);
  auto decoded = ProgramTraceArtifact::decode(bytes, limits, standard_certificates);
  // error() below may be read only on a failed result, so a trace that decodes has to end the test
  // here.
  ASSERT_FALSE(decoded.has_value());
  // A nested reader's or the graph constructor's message is named by its
  // prefix alone.
  const std::string expected = GetParam().message(at);
  // An expected text that ends in a colon and a space is compared as a prefix, so the wording of
  // the nested error is free to change. Other texts must match in full.
  if (expected.ends_with(": ")) {
    EXPECT_EQ(decoded.error().message.substr(0, expected.size()), expected) << decoded.error().message;
  } else {
    EXPECT_EQ(decoded.error().message, expected);
  }
}

// Cuts the encoded trace to its first bytes. At ten bytes the magic and version are whole and the
// codec byte is the first one missing.
const auto truncate_to = [](std::uint64_t size) {
  return [size](Bytes& b, const Layout&) { b.resize(size); };
};

// Cases on overflow or missing bytes raise the matching limit to max64, since the limit is checked
// first and would hide them. GraphEdgeBytesOverflow sets max64 / 16 edges: at 24 bytes each that
// is about one and a half times 2^64. Cases that cast an enum or alter a field in the model rely
// on the writer putting out bad values unchanged.
INSTANTIATE_TEST_SUITE_P(
    Trace, TraceDecode,
    testing::Values(
        DecodeCase{.name = "OverTheByteLimit",
                   .message = [](const Layout& at) {
                     // The limit is one byte under the real size, the closest value that must
                     // still be refused.
                     return fmt::format("{} bytes exceed the decoder limit {}", at.size, at.size - 1);
                   },
                   .limit = [](TraceLimits& l, const Layout& at) { l.max_bytes = at.size - 1; }},
        DecodeCase{.name = "SevenBytes", .bytes = truncate_to(7), .message = text("truncated envelope")},
        DecodeCase{.name = "EightBytes", .bytes = truncate_to(8), .message = text("truncated envelope")},
        DecodeCase{.name = "WrongMagic", .bytes = [](Bytes& b, const Layout&) { b[0] = 'k'; },
                   .message = text("wrong magic bytes")},
        DecodeCase{.name = "Version1", .bytes = [](Bytes& b, const Layout&) { b[9] = 1; },
                   .message = text("unsupported wire version")},
        DecodeCase{.name = "TenBytes", .bytes = truncate_to(10), .message = text("truncated envelope")},
        DecodeCase{.name = "Codec0", .bytes = [](Bytes& b, const Layout&) { b[10] = 0; },
                   .message = text("unsupported scalar codec")},
        DecodeCase{.name = "StepCountOverItsLimit",
                   .message = text("step count 1 exceeds the limit 0"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_steps = 0; }},
        DecodeCase{.name = "ProgramBytesOverTheirLimit",
                   .message = [](const Layout& at) {
                     // The length is compared with the limit before the program is read, so the
                     // error gives the size from the head and not an error of the program reader.
                     return fmt::format("initial program byte count {} exceeds the limit {}",
                                        at.program_bytes, at.program_bytes - 1);
                   },
                   .limit = [](TraceLimits& l, const Layout& at) { l.max_program_bytes = at.program_bytes - 1; }},
        DecodeCase{.name = "GraphVerticesOverTheirLimit",
                   .message = text("graph vertex count 4 exceeds the limit 3"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_graph_vertices = 3; }},
        // Four edges in each graph: the step graph's pass the limit.
        DecodeCase{.name = "EdgesOfAllGraphsOverTheirLimit",
                   .message = text("8 embedded graph edges exceed the limit 7"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_graph_edges = 7; }},
        DecodeCase{.name = "GraphEdgeBytesOverflow", .bytes = [](Bytes& b, const Layout&) { put_u64(b, 35, max64 / 16); },
                   .message = text("graph record bytes overflow usize"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_graph_edges = max64; }},
        DecodeCase{.name = "GraphPastTheEnd",
                   .bytes = [](Bytes& b, const Layout& at) { put_u64(b, 35, at.size / 24); },
                   .message = text("graph record exceeds the remaining bytes")},
        DecodeCase{.name = "GraphSelfLoop",
                   .bytes = [](Bytes& b, const Layout&) { put_u64(b, 51, 0); },
                   .message = text("invalid input: ")},
        DecodeCase{.name = "BrokenInitialProgram", .bytes = byte_at(&Layout::program, 0, 'k'),
                   .message = text("program artifact: wrong magic bytes")},
        DecodeCase{.name = "StepRecordBytesOverflow",
                   .bytes = [](Bytes& b, const Layout&) { put_u64(b, 11, max64 / 100); },
                   .message = text("trace step records bytes overflow usize"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_steps = max64; }},
        DecodeCase{.name = "StepRecordsPastTheEnd",
                   .bytes = [](Bytes& b, const Layout& at) { put_u64(b, 11, (at.size - at.step) / 137 + 1); },
                   .message = [](const Layout& at) {
                     // The smallest step record is 137 bytes: 121 for its head and 16 for a graph
                     // without edges. Dividing the rest of the envelope by 137 and adding one
                     // gives the least count of steps that cannot fit.
                     return fmt::format("{} trace step records exceed the remaining envelope",
                                        (at.size - at.step) / 137 + 1);
                   }},
        DecodeCase{.name = "ModeTag3",
                   .model = [](ProgramTraceArtifact& t) { t.steps[0].mode = static_cast<ProgramUpdateKind>(3); },
                   .message = text("unknown update-mode tag 3")},
        DecodeCase{.name = "EventsOverTheirLimit", .message = text("1 events exceed the limit 0"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_events = 0; }},
        DecodeCase{.name = "ContinuationsOverTheirLimit", .message = text("1 continuations exceed the limit 0"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_continuations = 0; }},
        DecodeCase{.name = "CorrespondencesOverTheirLimit",
                   .message = text("1 correspondences exceed the limit 0"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_correspondences = 0; }},
        DecodeCase{.name = "BarsOverTheirLimit",
                   .message = [](const Layout& at) {
                     // The bars are the last thing in the sample, as its step has no checkpoint,
                     // so the bytes from there to the end divided by 24 are their number.
                     return fmt::format("{} bars exceed the limit 1", (at.size - at.bars) / 24);
                   },
                   .limit = [](TraceLimits& l, const Layout&) { l.max_bars = 1; }},
        DecodeCase{.name = "CheckpointBytesOverTheirLimit",
                   .bytes = at_field(&Layout::step, 113, 1),
                   .message = [](const Layout& at) {
                     // Checkpoints draw on the same allowance as the initial program. The limit
                     // equals the program's size, so the program passes, and the single checkpoint
                     // byte claimed by the step head takes the sum one over.
                     return fmt::format("{} checkpoint bytes exceed the limit {}", at.program_bytes + 1,
                                        at.program_bytes);
                   },
                   .limit = [](TraceLimits& l, const Layout& at) { l.max_program_bytes = at.program_bytes; }},
        DecodeCase{.name = "EventRecordBytesOverflow", .bytes = at_field(&Layout::step, 81, max64),
                   .message = text("trace event records bytes overflow usize"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_events = max64; }},
        DecodeCase{.name = "EventRecordsPastTheEnd", .bytes = at_field(&Layout::step, 81, 1u << 30),
                   .message = text("1073741824 trace event records exceed the remaining envelope"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_events = max64; }},
        DecodeCase{.name = "EventKindTag7",
                   .model = [](ProgramTraceArtifact& t) {
                     // The reasons have the values 0 to 6, so 7 is the first tag without a
                     // meaning.
                     t.steps[0].events[0].reason = static_cast<AtomChangeReason>(7);
                   },
                   .message = text("unknown event-kind tag 7")},
        DecodeCase{.name = "AtomTag2", .bytes = byte_at(&Layout::event, 1, 2),
                   .message = text("unknown optional-integer tag 2")},
        DecodeCase{.name = "EdgeTag2", .bytes = byte_at(&Layout::event, 10, 2),
                   .message = text("unknown optional-edge tag 2")},
        DecodeCase{.name = "EdgeOfOneVertex",
                   .model = [](ProgramTraceArtifact& t) { t.steps[0].events[0].edge = program::EdgeKey{3, 3}; },
                   .message = text("event edge endpoints are not canonical")},
        DecodeCase{.name = "EdgeOutsideTheGraph",
                   .model = [](ProgramTraceArtifact& t) { t.steps[0].events[0].edge = program::EdgeKey{2, 4}; },
                   .message = text("event edge endpoints are not canonical")},
        DecodeCase{.name = "GuardTag3",
                   .model = [](ProgramTraceArtifact& t) {
                     // The tag is one more than the enumerator, because 0 stands for no guard.
                     // Casting 2 therefore puts 3 on the wire, the first unknown tag.
                     t.steps[0].events[0].guard = static_cast<certificate::ReductionGuardKind>(2);
                   },
                   .message = text("unknown guard-kind tag 3")},
        DecodeCase{.name = "ContinuationKindTag7",
                   .model = [](ProgramTraceArtifact& t) {
                     // Unlike the guard, the kind is always present, so its value goes out without
                     // a shift and 7 is read back as 7.
                     t.steps[0].continuations[0].kind = static_cast<ClassContinuationKind>(7);
                   },
                   .message = text("unknown continuation-kind tag 7")},
        DecodeCase{.name = "ContinuationRecordsPastTheEnd", .bytes = at_field(&Layout::step, 89, 1u << 30),
                   .message = text("1073741824 trace continuation records exceed the remaining envelope"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_continuations = max64; }},
        DecodeCase{.name = "TransportsOverTheirLimit", .message = text("1 basis transports exceed the limit 0"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_basis_transports = 0; }},
        // 2^59 identifiers are past the bound even before their bytes are
        // counted; one fewer is counted and found missing.
        DecodeCase{.name = "GroupIdentifiersPastTheirBound",
                   .bytes = at_field(&Layout::continuation, 1, std::uint64_t{1} << 59),
                   .message = text("continuation bytes overflow usize")},
        DecodeCase{.name = "GroupIdentifiersWithinTheirBound",
                   .bytes = [](Bytes& b, const Layout& at) {
                     // With one identifier more and one transport: 32 and
                     // 68 bytes short of 2^64.
                     put_u64(b, at.continuation + 1, (std::uint64_t{1} << 59) - 4);
                   },
                   .message = text("continuation exceeds the remaining bytes")},
        DecodeCase{.name = "TransportBytesOverflow",
                   .bytes = at_field(&Layout::continuation, 17, max64 / 64),
                   .message = text("continuation bytes overflow usize"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_basis_transports = max64; }},
        DecodeCase{.name = "TransportCoefficient0",
                   .model = [](ProgramTraceArtifact& t) { t.steps[0].continuations[0].transports[0].coefficient = 0; },
                   .message = text("continuation coefficient is outside the field")},
        DecodeCase{.name = "TransportCoefficientOfTheModulus",
                   .model = [](ProgramTraceArtifact& t) { t.steps[0].continuations[0].transports[0].coefficient = 2; },
                   .message = text("continuation coefficient is outside the field")},
        DecodeCase{.name = "CorrespondenceRecordsPastTheEnd", .bytes = at_field(&Layout::step, 97, 1u << 30),
                   .message = text("1073741824 trace correspondence records exceed the remaining envelope"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_correspondences = max64; }},
        DecodeCase{.name = "NegativeScale",
                   .model = [](ProgramTraceArtifact& t) { t.steps[0].correspondences[0].scale = -1.0; },
                   .message = text("correspondence scale must be finite and non-negative")},
        DecodeCase{.name = "InfiniteScale",
                   .model = [](ProgramTraceArtifact& t) { t.steps[0].correspondences[0].scale = inf; },
                   .message = text("correspondence scale must be finite and non-negative")},
        DecodeCase{.name = "NoVectors",
                   .model = [](ProgramTraceArtifact& t) {
                     // The stated count and the list are emptied together, so the two agree and
                     // the refusal is for having no vectors at all.
                     t.steps[0].correspondences[0].correspondence_vectors = 0;
                     t.steps[0].correspondences[0].vectors.clear();
                   },
                   .message = text("correspondence ranks are inconsistent")},
        DecodeCase{.name = "ImageAboveTheBasis",
                   .model = [](ProgramTraceArtifact& t) { t.steps[0].correspondences[0].new_image_vectors = 2; },
                   .message = text("correspondence ranks are inconsistent")},
        DecodeCase{.name = "VectorCountOtherThanV",
                   .model = [](ProgramTraceArtifact& t) {
                     // Only the list grows. The stated count remains 1 against two vectors, which
                     // is the disagreement being tested.
                     t.steps[0].correspondences[0].vectors.push_back(t.steps[0].correspondences[0].vectors[0]);
                   },
                   .message = text("correspondence ranks are inconsistent")},
        DecodeCase{.name = "VectorsOverTheirLimit", .message = text("1 correspondence vectors exceed the limit 0"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_correspondence_vectors = 0; }},
        DecodeCase{.name = "AnEmptySide",
                   .model = [](ProgramTraceArtifact& t) { t.steps[0].correspondences[0].vectors[0].old_terms.clear(); },
                   .message = text("a correspondence vector has an empty side")},
        DecodeCase{.name = "TermsOverTheirLimit", .message = text("2 correspondence terms exceed the limit 1"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_correspondence_terms = 1; }},
        DecodeCase{.name = "TermBytesOverflow",
                   .bytes = at_field(&Layout::correspondence, 120, max64 / 32),
                   .message = text("correspondence term bytes overflow usize"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_correspondence_terms = max64; }},
        DecodeCase{.name = "TermsPastTheEnd",
                   .bytes = at_field(&Layout::correspondence, 120, 1u << 30),
                   .message = text("correspondence terms exceed the remaining bytes"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_correspondence_terms = max64; }},
        DecodeCase{.name = "TermCoefficient0",
                   .model = [](ProgramTraceArtifact& t) {
                     // A coefficient has to lie from 1 up to the modulus less one; with modulus 2
                     // that leaves 1 alone. The old side remains good, so the reader gets past it
                     // to the new one.
                     t.steps[0].correspondences[0].vectors[0].new_terms[0].coefficient = 0;
                   },
                   .message = text("correspondence coefficient is outside the field")},
        DecodeCase{.name = "EqualTermIdentifiers",
                   .model = [](ProgramTraceArtifact& t) {
                     auto& terms = t.steps[0].correspondences[0].vectors[0].old_terms;
                     // The same identifier twice on one side: terms must be strictly ascending, so
                     // a repeat is refused just as a wrong order would be.
                     terms.push_back(terms[0]);
                     t.steps[0].correspondences[0].vectors[0].old_terms = terms;
                   },
                   .message = text("correspondence terms are not canonical")},
        DecodeCase{.name = "DiagramBytesOverflow", .bytes = at_field(&Layout::step, 105, max64 / 16),
                   .message = text("diagram bytes overflow usize"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_bars = max64; }},
        DecodeCase{.name = "DiagramPastTheEnd", .bytes = at_field(&Layout::step, 105, 1u << 30),
                   .message = text("diagram exceeds the remaining bytes"),
                   .limit = [](TraceLimits& l, const Layout&) { l.max_bars = max64; }},
        DecodeCase{.name = "BarOfNoLength",
                   .model = [](ProgramTraceArtifact& t) { t.steps[0].bars.back() = {1, 0.5, 0.5}; },
                   .message = text("diagram contains an invalid bar")},
        DecodeCase{.name = "BarsOutOfOrder",
                   .model = [](ProgramTraceArtifact& t) { t.steps[0].bars = {{1, 0.2, 0.9}, {0, 0.0, inf}}; },
                   .message = text("step bars are not canonical")},
        DecodeCase{.name = "BrokenCheckpoint",
                   .model = [](ProgramTraceArtifact& t) {
                     // Repaired is a mode that must carry a checkpoint, so mode and checkpoint
                     // agree here and the flipped byte is the only thing wrong.
                     t.steps[0].mode = ProgramUpdateKind::Repaired;
                     // The checkpoint is the last part of the last step, so the final byte of the
                     // envelope belongs to it. Flipping one bit there damages the checkpoint and
                     // leaves the initial program intact.
                     t.steps[0].checkpoint = t.initial;
                   },
                   .bytes = [](Bytes& b, const Layout&) { b[b.size() - 1] ^= 1; },
                   .message = text("program artifact: ")},
        DecodeCase{.name = "RepairedWithoutCheckpoint",
                   .model = [](ProgramTraceArtifact& t) { t.steps[0].mode = ProgramUpdateKind::Repaired; },
                   .message = text("a repaired or recompiled step has no checkpoint")},
        DecodeCase{.name = "ReusedWithCheckpoint",
                   .model = [](ProgramTraceArtifact& t) { t.steps[0].checkpoint = t.initial; },
                   .message = text("a reused step contains a redundant checkpoint")},
        DecodeCase{.name = "OneTrailingByte", .bytes = [](Bytes& b, const Layout&) { b.push_back(0); },
                   .message = text("1 trailing bytes after the envelope")}),
    testing_support::CaseName());

// What the reader takes: the sample as written, guard tags 0 to 2, a -0.0
// scale, no steps at all.
TEST(TraceDecodeTaken, ReadsBackWhatWasWritten) {
  // Starts from the sample with its one event of every field and adds events with fewer, so that
  // both present and absent optionals are read back.
  ProgramTraceArtifact trace = sample();
  // A scale of -0.0 passes the test for non-negative, as it is not less than zero, and its sign
  // must survive the trip.
  trace.steps[0].correspondences[0].scale = -0.0;
  // With no atom, edge or guard the record shrinks to its four tags, and the reader must find the
  // next event by the tags and not by a fixed length.
  trace.steps[0].events.push_back({std::nullopt, std::nullopt, std::nullopt, AtomChangeReason::AtomRebuilt});
  trace.steps[0].events.push_back(
      {1, std::nullopt, certificate::ReductionGuardKind::ChangeOfBasis, AtomChangeReason::SeparatorContractChanged});
  const Bytes bytes = trace_bytes(trace);
  auto decoded = ProgramTraceArtifact::decode(bytes, standard_trace_limits, standard_certificates);
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(decoded->steps[0].events, trace.steps[0].events);
  EXPECT_EQ(decoded->steps[0].continuations, trace.steps[0].continuations);
  EXPECT_EQ(decoded->steps[0].correspondences, trace.steps[0].correspondences);
  // Checked apart from the comparison above, because == on doubles takes -0.0 and +0.0 as equal.
  EXPECT_TRUE(std::signbit(decoded->steps[0].correspondences[0].scale));
  // Encoding the decoded trace must give the same bytes again, which also covers the fields not
  // compared one by one.
  EXPECT_EQ(trace_bytes(*decoded), bytes);
  // The guard tags as they stand on the wire.
  const Layout at = layout_of(bytes);
  // The guard tag is the last of the first event's 28 bytes. That event has Pivot, whose tag is 2.
  EXPECT_EQ(bytes[at.event + 27], 2);

  // No steps is a valid trace: what remains is the head, the initial graph and the program.
  ProgramTraceArtifact empty = trace_of(triangle(), {}, std::nullopt);
  const Bytes head = trace_bytes(empty);
  const Bytes program = encoded(empty.initial);
  // For the triangle's four edges this is 27 + 16 + 96 = 139 bytes and the program, with nothing
  // after it.
  EXPECT_EQ(head.size(), 27 + 16 + 24 * 4 + program.size());
  EXPECT_TRUE(ProgramTraceArtifact::decode(head, standard_trace_limits, standard_certificates));
}

// Unsorted or repeated triplets are judged by the graph constructor alone.
TEST(TraceDecodeTaken, GraphRecordsAsTheConstructorTakesThem) {
  ProgramTraceArtifact trace = trace_of(triangle(), {}, std::nullopt);
  // Edge records start at byte 43, behind the head of 27 and two counts of 8. The first takes
  // bytes 43 to 66 and the second 67 to 90, so exchanging these ranges alters the order of the
  // edges and nothing else.
  Bytes bytes = trace_bytes(trace);
  // Swap the first two edge records of the initial graph.
  std::swap_ranges(bytes.begin() + 43, bytes.begin() + 67, bytes.begin() + 67);
  auto decoded = ProgramTraceArtifact::decode(bytes, standard_trace_limits, standard_certificates);
  ASSERT_TRUE(decoded) << decoded.error().display();
  // The graph constructor sorts out the order, so the decoded graph equals the one that was
  // written.
  EXPECT_EQ(decoded->graph.edges(), trace.graph.edges());
  // Written back canonically.
  EXPECT_EQ(trace_bytes(*decoded), trace_bytes(trace));
}

// Every truncation of a small trace is refused; every single-byte change is
// refused, or read to a trace that encodes to the changed bytes and whose
// replay either refuses it or agrees with it.
TEST(TraceDecodeMutations, NothingBrokenIsTaken) {
  // One step on the triangle with its weights scaled by 1.5. A small trace matters here, since it
  // is decoded once for each length and three times for each byte.
  const ProgramTraceArtifact trace = trace_of(triangle(), {scaled(triangle(), 1.5)}, std::nullopt);
  const Bytes bytes = trace_bytes(trace);
  // The loop stops short of the full size, the only length that should decode.
  for (std::uint64_t size = 0; size < bytes.size(); ++size) {
    const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    // ASSERT ends the test at the first prefix that is taken, and the message gives its length.
    ASSERT_FALSE(ProgramTraceArtifact::decode(cut, standard_trace_limits, standard_certificates))
        << "cut at " << size;
  }
  for (std::uint64_t at = 0; at < bytes.size(); ++at) {
    // The lowest bit, the highest bit and all eight bits. No mask is zero, so the byte differs
    // from the original each time.
    for (const std::uint8_t flip : {0x01, 0x80, 0xff}) {
      // A fresh copy for each flip, so that exactly one byte differs and changes do not add up.
      Bytes changed = bytes;
      changed[at] ^= flip;
      auto decoded = ProgramTraceArtifact::decode(changed, standard_trace_limits, standard_certificates);
      // Refusal is the usual outcome, and any message will do as long as there is one; which check
      // fires depends on the byte.
      if (!decoded) {
        EXPECT_FALSE(decoded.error().message.empty());
        continue;
      }
      // Some changes still decode, and the replay then has the say. If it refuses the trace, that
      // counts as caught and nothing more is asked.
      auto verified = decoded->verify(standard_certificates);
      if (verified) {
        // Reached only when both reader and replay accept. Then the trace must encode to the
        // changed bytes, so that no altered byte is silently dropped or normalised.
        EXPECT_EQ(trace_bytes(*decoded), changed) << "byte " << at << " ^ " << int(flip);
      }
    }
  }
}

}  // namespace kyven::program_trace_test::decode_cases

namespace kyven::program_trace_test::decode_cases {

// Writes the fuzzing seeds: run with --gtest_also_run_disabled_tests and
// KYVEN_SEED_DIR set to the corpus folder.
TEST(TraceDecodeSeeds, DISABLED_WriteFuzzSeeds) {
  // getenv gives null when the variable is unset.
  const char* dir = std::getenv("KYVEN_SEED_DIR");
  // Has to stop the test here, since building a std::string from a null pointer below is
  // undefined.
  ASSERT_NE(dir, nullptr);
  // The name of each seed becomes its file name. Together they cover a trace without steps, a
  // plain reuse, one record of every kind, and a run mixing the update modes.
  const std::vector<std::pair<std::string, Bytes>> seeds{
      {"no_steps", trace_bytes(trace_of(triangle(), {}, std::nullopt))},
      {"reused", trace_bytes(trace_of(triangle(), {scaled(triangle(), 1.5)}, std::nullopt))},
      {"records", trace_bytes(sample())},
      {"reused_repaired_recompiled", trace_bytes(trace_of(three_cycles(), mixed_run(), std::nullopt))},
  };
  for (const auto& [name, bytes] : seeds) {
    // Binary mode keeps the bytes as they are on platforms that translate line ends in text mode.
    // The stream creates the file but not the folder, which must already exist.
    std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace kyven::program_trace_test::decode_cases
