/*
 * Takes real artifacts, made by solving fixture graphs, and damages them at three depths. Altered
 * bytes or tightened limits must be refused by the decoder, ill-formed fields by the shape check
 * that encode and verify both apply, and well-formed but false claims by verify. Every table case
 * damages its own freshly built artifact and expects an exact message, which pins the order of the
 * checks. The closing tests flip bits in each byte of one encoding, replay whatever still
 * verifies, and stop decode and verify at their polls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "intervention/lifetime/artifact/model.hpp"
#include "intervention/lifetime/fixtures.hpp"
#include "support/case_name.hpp"
#include "support/stops.hpp"

namespace kyven::lifetime_artifact_test {

using namespace kyven::lifetime_test;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Field offsets of "KYVENINT" version 1.
constexpr std::uint64_t at_version = 8;
// The version is two bytes, high byte first, at 8 and 9; the codec is a single byte.
constexpr std::uint64_t at_codec = 10;
constexpr std::uint64_t at_space = 11;
constexpr std::uint64_t at_target = 43;
constexpr std::uint64_t at_status = 51;
constexpr std::uint64_t at_lower = 52;
constexpr std::uint64_t at_upper = 60;
constexpr std::uint64_t at_edit_count = 68;
constexpr std::uint64_t at_trace_count = 76;
// Each edit takes 32 bytes, with the old weight at 16 and the new weight at 24 inside it, so the
// trace starts at 84 + 32 * count: 148 for two edits.
constexpr std::uint64_t at_edits = 84;

// Writes big-endian, the order of the wire: 1 << 59 becomes the byte 0x08 followed by seven zeros.
// A position past the end throws through at().
inline void put_u64(Bytes& bytes, std::uint64_t at, std::uint64_t value) {
  for (int k = 0; k < 8; ++k) bytes.at(at + k) = static_cast<std::uint8_t>(value >> (56 - 8 * k));
}

// The certified intervention of the graph's class space [birth, death) at
// the target before.
inline InterventionArtifact certified(const Graph& g, double birth, double death, double before) {
  const auto program = program_of(g);
  for (const auto& space : program.explained.spaces) {
    // Birth and death must equal the given doubles exactly; a space that misses either is passed
    // over.
    if (space.bar.birth != birth || space.bar.death != death) continue;
    auto outcome = kill_h1_before(program, space.id, 1, before);
    EXPECT_TRUE(outcome) << outcome.error().display();
    // A successful outcome may still carry no artifact, so the two are tested apart. After either
    // failure the search goes on and can end in the empty artifact below.
    EXPECT_TRUE(outcome && outcome->artifact);
    if (outcome && outcome->artifact) return *outcome->artifact;
  }
  ADD_FAILURE() << "no certified intervention";
  return {};
}

// One edit, reused.
inline InterventionArtifact square_artifact() { return certified(square(), 1, 2, 1.5); }
// Two edits, reused.
inline InterventionArtifact two_edit_artifact() { return certified(two_edits(), 7, 9, 8); }
// Repaired.
inline InterventionArtifact repaired_artifact() { return certified(repaired(), 7, 11, 8.2); }

inline Bytes encoded(const InterventionArtifact& a) {
  auto bytes = a.encode();
  EXPECT_TRUE(bytes) << bytes.error().display();
  return bytes ? *bytes : Bytes{};
}

// ---- round trip ----

TEST(InterventionArtifactWire, RoundTripsFieldForFieldAndByteForByte) {
  for (const InterventionArtifact& a :
       {square_artifact(), two_edit_artifact(), repaired_artifact()}) {
    const Bytes bytes = encoded(a);
    ASSERT_GT(bytes.size(), at_edits);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "KYVENINT");
    auto back = InterventionArtifact::decode(bytes, standard_intervention_limits);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->edits, a.edits);
    EXPECT_EQ(back->space, a.space);
    // Compared by bits since == cannot tell 0.0 from -0.0, and the verifier does tell them apart
    // in a lower bound.
    EXPECT_TRUE(same_bits(back->target, a.target));
    EXPECT_TRUE(same_bits(back->lower_bound, a.lower_bound));
    EXPECT_TRUE(same_bits(back->upper_bound, a.upper_bound));
    EXPECT_EQ(back->status, a.status);
    // Encoding again also covers the trace, which has no comparison of its own above.
    EXPECT_EQ(encoded(*back), bytes);
    auto verified = InterventionArtifact::verify(*back, {});
    ASSERT_TRUE(verified) << verified.error().display();
    EXPECT_EQ(verified->edits, a.edits);
    EXPECT_EQ(verified->status, a.status);
  }
}

// ---- the decoder's checks, in order ----

struct Corruption {
  const char* name;
  std::function<void(Bytes&, InterventionLimits&)> apply;
  const char* message;
};

class DecodeRefusal : public testing::TestWithParam<Corruption> {};

// The bytes start out valid, so the message shows which check fires first for this one change. The
// limits are a local copy, and a case that loosens them affects no other.
TEST_P(DecodeRefusal, GivesTheFirstFailingCheck) {
  Bytes bytes = encoded(two_edit_artifact());
  InterventionLimits limits = standard_intervention_limits;
  GetParam().apply(bytes, limits);
  auto decoded = InterventionArtifact::decode(bytes, limits);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().display(), std::string("intervention artifact: ") + GetParam().message);
}

void cut(Bytes& b, std::uint64_t size) { b.resize(size); }

// The cut sizes sit at field edges: 7 is one short of the magic, 9 splits the version, 10 leaves
// no codec, 42 is one short of the space and 43 leaves no target. Later cases keep the earlier
// fields valid so that decoding gets as far as the check they aim at. Cutting at 84 + 32 leaves
// room for one of the two announced edits, and 84 + 64 is the first byte of the trace, whose own
// error arrives behind a "program trace" prefix.
INSTANTIATE_TEST_SUITE_P(
    Envelope, DecodeRefusal,
    testing::Values(
        Corruption{"seven_bytes", [](Bytes& b, InterventionLimits&) { cut(b, 7); },
                   "truncated envelope"},
        Corruption{"wrong_magic", [](Bytes& b, InterventionLimits&) { b[7] = 'X'; },
                   "wrong magic bytes"},
        Corruption{"nine_bytes", [](Bytes& b, InterventionLimits&) { cut(b, 9); },
                   "truncated envelope"},
        Corruption{"version", [](Bytes& b, InterventionLimits&) { b[at_version + 1] = 2; },
                   "unsupported wire version"},
        Corruption{"ten_bytes", [](Bytes& b, InterventionLimits&) { cut(b, 10); },
                   "truncated envelope"},
        Corruption{"codec", [](Bytes& b, InterventionLimits&) { b[at_codec] = 2; },
                   "unsupported scalar codec"},
        Corruption{"forty_two_bytes", [](Bytes& b, InterventionLimits&) { cut(b, 42); },
                   "truncated envelope"},
        Corruption{"forty_three_bytes", [](Bytes& b, InterventionLimits&) { cut(b, 43); },
                   "truncated envelope"},
        Corruption{"status_tag", [](Bytes& b, InterventionLimits&) { b[at_status] = 3; },
                   "unknown intervention-status tag 3"},
        Corruption{"edit_limit", [](Bytes&, InterventionLimits& l) { l.max_edits = 1; },
                   "edge-edit count 2 exceeds the limit 1"},
        Corruption{"record_overflow",
                   [](Bytes& b, InterventionLimits& l) {
                     // Lifting the limit lets the huge count past the edit-limit check; 2^59
                     // records of 32 bytes are 2^64, one more than 64 bits can hold.
                     l.max_edits = ~std::uint64_t{0};
                     put_u64(b, at_edit_count, std::uint64_t{1} << 59);
                   },
                   "record bytes overflow usize"},
        Corruption{"edits_beyond_the_rest",
                   [](Bytes& b, InterventionLimits&) { cut(b, at_edits + 32); },
                   "record exceeds the remaining bytes"},
        Corruption{"trace_beyond_the_rest",
                   [](Bytes& b, InterventionLimits&) { b.pop_back(); },
                   "record exceeds the remaining bytes"},
        Corruption{"trailing_byte", [](Bytes& b, InterventionLimits&) { b.push_back(0); },
                   "1 trailing bytes after the envelope"},
        Corruption{"nested_trace_magic",
                   [](Bytes& b, InterventionLimits&) { b[at_edits + 2 * 32] = 'X'; },
                   "program trace: wrong magic bytes"},
        Corruption{"edit_not_a_decrease",
                   [](Bytes& b, InterventionLimits&) {
                     // The first edit's new weight raised to its old one.
                     for (int k = 0; k < 8; ++k) b[at_edits + 24 + k] = b[at_edits + 16 + k];
                   },
                   "edge edits are not canonical strict decreases"},
        Corruption{"edits_repeated",
                   [](Bytes& b, InterventionLimits&) {
                     for (int k = 0; k < 32; ++k) b[at_edits + 32 + k] = b[at_edits + k];
                   },
                   "edge edits are not canonical strict decreases"},
        Corruption{"lower_above_upper",
                   [](Bytes& b, InterventionLimits&) {
                     // 100.0 is above the fixture's upper bound and otherwise a legal bound, so
                     // the relation between the two is what fails.
                     put_u64(b, at_lower, std::bit_cast<std::uint64_t>(100.0));
                   },
                   "target scale or bounds are not canonical"}),
    testing_support::CaseName{});

// The two limit messages name the sizes, which the fixture decides.
TEST(InterventionArtifactWire, LimitMessagesNameTheSizes) {
  const Bytes bytes = encoded(two_edit_artifact());
  InterventionLimits limits = standard_intervention_limits;
  limits.max_bytes = bytes.size() - 1;
  auto decoded = InterventionArtifact::decode(bytes, limits);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message, std::to_string(bytes.size()) +
                                         " bytes exceed the decoder limit " +
                                         std::to_string(bytes.size() - 1));
  // Restoring the byte limit is needed, or the first refusal would fire again before the trace is
  // looked at.
  limits = standard_intervention_limits;
  limits.max_trace_bytes = 100;
  decoded = InterventionArtifact::decode(bytes, limits);
  ASSERT_FALSE(decoded);
  // The trace is what remains after the 84 header bytes and two 32-byte edits.
  EXPECT_EQ(decoded.error().message,
            "trace byte count " + std::to_string(bytes.size() - at_edits - 64) +
                " exceeds the limit 100");
}

// ---- the shape check ----

struct Shape {
  const char* name;
  std::function<void(InterventionArtifact&)> apply;
  const char* message;
};

class ShapeRefusal : public testing::TestWithParam<Shape> {};

// All three entry points must give the same message, so a malformed artifact can be neither
// written nor verified.
TEST_P(ShapeRefusal, EncodeAndVerifyRefuseIt) {
  InterventionArtifact a = two_edit_artifact();
  // Some cases index edits[1], so two edits must be present before apply runs.
  ASSERT_EQ(a.edits.size(), 2u);
  GetParam().apply(a);
  const std::string expected = GetParam().message;
  auto shape = InterventionArtifact::check_shape(a);
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error().message, expected);
  auto bytes = a.encode();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, expected);
  auto verified = InterventionArtifact::verify(a, {});
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message, expected);
}

constexpr const char* bounds = "target scale or bounds are not canonical";
constexpr const char* edits = "edge edits are not canonical strict decreases";

// The value -1e-300 shows that negative numbers get no tolerance, and doubling the upper bound
// relies on it being positive. Equal weights are refused because an edit must strictly lower the
// weight. In reversed_pair both endpoints become u while 3.0 to 1.0 is a proper decrease, so the
// pair alone is at fault.
INSTANTIATE_TEST_SUITE_P(
    Fields, ShapeRefusal,
    testing::Values(
        Shape{"target_nan", [](InterventionArtifact& a) { a.target = nan; }, bounds},
        Shape{"target_negative", [](InterventionArtifact& a) { a.target = -1e-300; }, bounds},
        Shape{"target_infinite", [](InterventionArtifact& a) { a.target = inf; }, bounds},
        Shape{"lower_negative", [](InterventionArtifact& a) { a.lower_bound = -0.5; }, bounds},
        Shape{"lower_nan", [](InterventionArtifact& a) { a.lower_bound = nan; }, bounds},
        Shape{"upper_infinite", [](InterventionArtifact& a) { a.upper_bound = inf; }, bounds},
        Shape{"lower_above_upper",
              [](InterventionArtifact& a) { a.lower_bound = a.upper_bound * 2; }, bounds},
        Shape{"repeated_edit", [](InterventionArtifact& a) { a.edits[1] = a.edits[0]; }, edits},
        Shape{"descending_edits",
              [](InterventionArtifact& a) { std::swap(a.edits[0], a.edits[1]); }, edits},
        Shape{"equal_weights",
              [](InterventionArtifact& a) { a.edits[0].new_weight = a.edits[0].old_weight; },
              edits},
        Shape{"reversed_pair",
              [](InterventionArtifact& a) { a.edits[0] = {a.edits[0].u, a.edits[0].u, 3.0, 1.0}; },
              edits},
        Shape{"old_infinite", [](InterventionArtifact& a) { a.edits[1].old_weight = inf; }, edits},
        Shape{"new_negative", [](InterventionArtifact& a) { a.edits[1].new_weight = -1.0; }, edits},
        Shape{"new_nan", [](InterventionArtifact& a) { a.edits[1].new_weight = nan; }, edits}),
    testing_support::CaseName{});

// ---- the verifier's checks ----

struct Claim {
  const char* name;
  std::function<void(InterventionArtifact&)> apply;
  const char* message;
};

class VerifyRefusal : public testing::TestWithParam<Claim> {};

TEST_P(VerifyRefusal, ShapeHoldsButTheClaimIsRefused) {
  InterventionArtifact a = two_edit_artifact();
  // The cases on bounds rely on an optimal artifact, whose lower and upper bounds match.
  ASSERT_EQ(a.status, InterventionStatus::Optimal);
  ASSERT_EQ(a.edits.size(), 2u);
  GetParam().apply(a);
  // Shows that the refusal comes from a check beyond the shape, which verify applies first.
  ASSERT_TRUE(InterventionArtifact::check_shape(a));
  auto verified = InterventionArtifact::verify(a, {});
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().display(), std::string("intervention artifact: ") + GetParam().message);
}

// The fixture's space lives from 7 to 9 with target 8. So 6.5 falls before its birth, 9.0 is
// refused because the end is excluded, and the nearest double below 8 is refused because the
// edited space dies at 8 and not sooner. The nextafter cases leave no rounding margin: one
// representable step is enough to break the claim.
INSTANTIATE_TEST_SUITE_P(
    Claims, VerifyRefusal,
    testing::Values(
        Claim{"second_update",
              [](InterventionArtifact& a) {
                // The same edited graph given twice yields a properly built trace with two steps,
                // so the count of updates is the thing refused.
                const SparseDistanceMatrix edited = a.trace.steps[0].graph;
                const SparseDistanceMatrix updates[] = {edited, edited};
                a.trace = program::trace::ProgramTraceArtifact::build(
                              a.trace.graph, updates, program_parameters(std::nullopt, 1), {})
                              .value();
              },
              "intervention trace must contain exactly one update"},
        Claim{"no_update", [](InterventionArtifact& a) { a.trace.steps.clear(); },
              "intervention trace must contain exactly one update"},
        Claim{"absent_edge",
              [](InterventionArtifact& a) {
                // Ascending pairs and falling weights satisfy the shape check; the refusal comes
                // from naming an edge that the graph lacks.
                a.edits[0] = {1, 2, 9.0, 0.5};
                a.edits[1] = {3, 4, 9.0, 0.5};
              },
              "invalid input: intervention edit names an absent edge"},
        Claim{"edit_left_out", [](InterventionArtifact& a) { a.edits.pop_back(); },
              "edge edits do not reproduce the traced graph"},
        Claim{"other_space", [](InterventionArtifact& a) { a.space.bytes[0] ^= 1; },
              "target space is absent initially"},
        Claim{"target_below_birth", [](InterventionArtifact& a) { a.target = 6.5; },
              "target scale is outside the finite target interval"},
        Claim{"target_at_death", [](InterventionArtifact& a) { a.target = 9.0; },
              "target scale is outside the finite target interval"},
        Claim{"target_below_the_edit",
              [](InterventionArtifact& a) { a.target = std::nextafter(a.target, 0.0); },
              "the continued target space does not die by the requested scale"},
        Claim{"upper_off",
              [](InterventionArtifact& a) { a.upper_bound = std::nextafter(a.upper_bound, 9.0); },
              "upper bound differs from the applied edit"},
        Claim{"budget_limited",
              [](InterventionArtifact& a) { a.status = InterventionStatus::BudgetLimited; },
              "a budget-limited search has no feasible artifact"},
        Claim{"bounded_gap_negative_zero",
              [](InterventionArtifact& a) {
                a.status = InterventionStatus::BoundedGap;
                // Equal to 0.0 under == and accepted by the shape check, yet refused, so the zero
                // must be the positive one.
                a.lower_bound = -0.0;
              },
              "bounded-gap lower bound must be zero"},
        Claim{"bounded_gap_positive",
              [](InterventionArtifact& a) { a.status = InterventionStatus::BoundedGap; },
              "bounded-gap lower bound must be zero"},
        Claim{"optimal_lower_off_by_a_bit",
              [](InterventionArtifact& a) {
                // Still below the upper bound, so the shape holds, but an optimal claim needs the
                // two bounds equal.
                a.lower_bound = std::nextafter(a.lower_bound, 0.0);
              },
              "optimal edit or matching bound is not canonical"}),
    testing_support::CaseName{});

// The same edits under a weaker claim: with a lower bound of positive zero nothing is said about
// optimality, so matching bounds are not required.
TEST(InterventionArtifactVerify, BoundedGapWithZeroLowerBoundIsAccepted) {
  InterventionArtifact a = two_edit_artifact();
  a.status = InterventionStatus::BoundedGap;
  a.lower_bound = 0.0;
  auto verified = InterventionArtifact::verify(a, {});
  ASSERT_TRUE(verified) << verified.error().display();
  EXPECT_EQ(verified->status, InterventionStatus::BoundedGap);
}

// ---- every single-byte change and every truncation ----

// Whether an artifact that verified is sound by the test's own replay: its
// edits applied to the traced initial graph give the traced update, and a
// fresh computation kills the target's classes by the target.
bool sound_by_replay(const InterventionArtifact& a) {
  // Compiled afresh from the traced graph, so the answer does not rest on results stored in the
  // trace.
  auto initial = program::PersistenceProgram::compile(a.trace.graph, program_parameters(std::nullopt, 1), {});
  if (!initial) return false;
  const classes::PersistentClassSpace* space = nullptr;
  for (const auto& s : initial->explained.spaces)
    if (s.id == a.space) space = &s;
  // The target must lie strictly inside the bar; at the death itself there is nothing left to
  // kill.
  if (space == nullptr || !(space->bar.birth < a.target && a.target < space->bar.death)) return false;
  auto edited = apply_edits(a.trace.graph, a.edits);
  // The at(0) throws when the trace has no step; the caller passes artifacts that verify has
  // accepted, and verify demands exactly one.
  if (!edited || edited->distances != a.trace.steps.at(0).graph.distances) return false;
  return fresh_classes_die_by(*space, *edited, program_parameters(std::nullopt, 1), a.target);
}

TEST(InterventionArtifactWire, EveryByteChangeAndTruncationIsRefusedOrSound) {
  const Bytes bytes = encoded(square_artifact());
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(InterventionArtifact::decode(cut, standard_intervention_limits)) << size;
  }
  std::uint64_t accepted = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    Bytes changed = bytes;
    // 0x5a flips four bits, so the byte is sure to differ: 0x00 becomes 0x5a and 0xff becomes
    // 0xa5. One pattern is tried per byte, not all 255.
    changed[at] ^= 0x5a;
    auto decoded = InterventionArtifact::decode(changed, standard_intervention_limits);
    if (!decoded) continue;
    auto verified = InterventionArtifact::verify(*decoded, {});
    if (!verified) continue;
    ++accepted;
    EXPECT_TRUE(sound_by_replay(*decoded)) << "byte " << at << " changed and still accepted";
  }
  // Without a digest some changes may verify (a program's own slack); each
  // one that does was judged above.
  RecordProperty("accepted_changes", static_cast<int>(accepted));
}

TEST(InterventionArtifactWire, DecodeAndVerifyStopAtEveryPoll) {
  const Bytes bytes = encoded(square_artifact());
  testing_support::expect_stops_at_every_poll(
      [&] { return InterventionArtifact::decode(bytes, standard_intervention_limits); });
  auto decoded = InterventionArtifact::decode(bytes, standard_intervention_limits);
  // The lambda below dereferences decoded, so a failed decode has to end the test here.
  ASSERT_TRUE(decoded);
  testing_support::expect_stops_at_every_poll(
      [&] { return InterventionArtifact::verify(*decoded, {}); });
}

}  // namespace kyven::lifetime_artifact_test
