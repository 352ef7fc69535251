/*
 * Checks the byte form of a synthesis artifact: a Reader takes the encoded bytes in order, decode
 * rebuilds the artifact from them, and the result must equal the original. Another test compares
 * chosen runs of bytes with literal values, and the rest pin the byte limit and the handling of
 * the stored digest. The order of the reads in decode is the layout itself, so a change to the
 * encoding has to be made there too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes/digest.hpp"
#include "coverage/synthesis/problems.hpp"
#include "coverage/synthesis/synthesis.hpp"
#include "kinetic/model.hpp"
#include "support/error_text.hpp"

namespace synthesis_wire_cases {
namespace {

using kyven::coverage::AffineCoverageSource;
using kyven::coverage::CoverageAction;
using kyven::coverage::CoverageEdge;
using kyven::coverage::CoverageFence;
using kyven::coverage::CoverageSpecification;
using kyven::coverage::CoverageState;
using kyven::coverage::CoverageSynthesisLimits;
using kyven::coverage::synthesis::CoverageEvaluationSummary;
using kyven::coverage::synthesis::CoverageSynthesisArtifact;
using kyven::coverage::synthesis::CoverageSynthesisStatus;
using kyven::coverage_test::cone_edges;
using kyven::coverage_test::cones;
using kyven::coverage_test::limits_with;
using kyven::search::proof::BlockerLeaf;
using kyven::search::proof::Branch;
using kyven::search::proof::CostLeaf;
using kyven::search::proof::MaximalSurvivalLeaf;
using kyven::search::proof::ProofNode;
using kyven::search::proof::SelectionLimitLeaf;
using kyven::testing_support::error_message;
using Bytes = std::vector<std::uint8_t>;
using List = std::vector<std::uint64_t>;

const CoverageSynthesisLimits limits{};

// The layout read back field by field, written for these tests alone.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Numbers are big-endian: the bytes 1E 84 80 build up as 0x1E, 0x1E84 and 0x1E8480, which is
  // 2000000. The width must be at most 8, or the leading bytes would be shifted out.
  std::uint64_t number(int width) {
    // Throwing makes a short encoding fail the test rather than read past the span.
    if (at_ + width > bytes_.size()) throw std::out_of_range("truncated");
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | bytes_[at_++];
    return value;
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(number(1)); }
  std::uint64_t u64() { return number(8); }
  double f64() { return std::bit_cast<double>(u64()); }
  // An absent value takes one byte, a present one nine.
  std::optional<std::uint64_t> optional() {
    const std::uint8_t tag = u8();
    if (tag > 1) throw std::invalid_argument("optional tag");
    return tag == 1 ? std::optional(u64()) : std::nullopt;
  }
  List list() {
    List values(u64());
    for (auto& value : values) value = u64();
    return values;
  }
  std::vector<List> family() {
    std::vector<List> blockers(u64());
    for (auto& blocker : blockers) blocker = list();
    return blockers;
  }
  CoverageEvaluationSummary summary() {
    CoverageEvaluationSummary summary;
    summary.covered = u8() == 1;
    summary.checks = u64();
    summary.smallest_witness = optional();
    return summary;
  }
  // Reads a node and then its children in order by calling itself, so a parent is stored ahead of
  // its subtrees. Tags 1 to 3 have no data after them.
  ProofNode proof() {
    switch (u8()) {
      case 1:
        return {CostLeaf{}};
      case 2:
        return {MaximalSurvivalLeaf{}};
      case 3:
        return {SelectionLimitLeaf{}};
      case 4: {
        // The kind is written one higher than it is held, so byte 1 means kind 0.
        const std::uint8_t kind = u8();
        return {BlockerLeaf{static_cast<std::uint8_t>(kind - 1), family()}};
      }
      case 5: {
        Branch branch;
        branch.blocker = list();
        branch.children.resize(u64());
        for (auto& child : branch.children) child = proof();
        return {std::move(branch)};
      }
    }
    throw std::invalid_argument("proof tag");
  }
  std::size_t at() const { return at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

CoverageSynthesisArtifact decode(const Bytes& bytes) {
  Reader in(bytes);
  const std::string magic(bytes.begin(), bytes.begin() + 8);
  EXPECT_EQ(magic, "DURIZERI");
  // The magic was compared straight from the bytes, so the reader still has to step over it.
  for (int i = 0; i < 8; ++i) in.u8();
  EXPECT_EQ(in.number(2), 1u);
  EXPECT_EQ(in.u8(), 1u);
  const std::uint64_t vertex_count = in.u64();
  const double broadcast = in.f64();
  const double sensing = in.f64();
  const auto modulus = static_cast<std::uint32_t>(in.number(4));
  auto fence = *CoverageFence::create(in.list());
  const List failable = in.list();
  const std::uint64_t budget = in.u64();
  std::optional<AffineCoverageSource> source;
  if (in.u8() == 1) {
    source.emplace();
    source->scenario = in.u64();
    source->start = in.f64();
    source->end = in.f64();
    source->edges.resize(in.u64());
    for (auto& edge : source->edges) {
      edge.u = in.u64();
      edge.v = in.u64();
      edge.intercept = in.f64();
      edge.velocity = in.f64();
    }
  }
  std::vector<CoverageState> states(in.u64());
  for (auto& state : states) {
    state.scenario = in.u64();
    state.step = in.u64();
    state.base = in.list();
    state.edges.resize(in.u64());
    // Braces evaluate their parts from left to right, which guarantees that u is read before v.
    for (auto& edge : state.edges) edge = CoverageEdge{in.u64(), in.u64()};
  }
  // Built directly and not through create, so the fields are compared as they were read. The
  // member order differs from the wire order, which is why the parts are read into locals first.
  CoverageSpecification instance{std::move(fence), failable, std::move(states), std::move(source), vertex_count,
                                      broadcast, sensing, budget, modulus};
  std::vector<CoverageAction> actions(in.u64());
  for (auto& action : actions) {
    action.vertex = in.u64();
    action.cost = in.u64();
    action.states = in.list();
  }
  CoverageSynthesisArtifact artifact{.instance = std::move(instance), .actions = std::move(actions)};
  artifact.max_activations = in.u64();
  artifact.oracle_limit = in.u64();
  artifact.node_limit = in.u64();
  artifact.status = static_cast<CoverageSynthesisStatus>(in.u8() - 1);
  artifact.selection = in.list();
  artifact.lower_bound = in.optional();
  artifact.upper_bound = in.optional();
  artifact.oracle_calls = in.u64();
  artifact.nodes = in.u64();
  artifact.cache_hits = in.u64();
  artifact.root_blockers = in.family();
  artifact.base_evaluation = in.summary();
  artifact.plan_evaluation = in.summary();
  if (in.u8() == 1) artifact.proof = in.proof();
  artifact.proof_nodes = in.u64();
  artifact.proof_checks = in.u64();
  artifact.proof_terms = in.u64();
  for (auto& byte : artifact.digest.bytes) byte = in.u8();
  // Together with the equality check in the caller, this shows that the encoder wrote nothing that
  // decode does not read.
  EXPECT_EQ(in.at(), bytes.size()) << "bytes after the digest";
  return artifact;
}

// One centre may fail, so two are needed, and the cheapest two cost 2 + 3 = 5.
CoverageSynthesisArtifact optimal() {
  return *CoverageSynthesisArtifact::build(cones(3, 1), {{4, 2, {0}}, {5, 3, {0}}, {6, 4, {0}}}, 3, limits);
}

// A schedule whose weights stay below the radius: one state of the cones.
CoverageSpecification affine() {
  // The weights are linear in time and reach 0.25 + 0.5 = 0.75 at the end of the interval from 0
  // to 1. That is under the radius of 1.0, so no edge drops out and the schedule keeps a single
  // state.
  std::vector<kyven::kinetic::KineticEdge> edges;
  for (const CoverageEdge& edge : cone_edges(2)) edges.push_back({edge.u, edge.v, 0.25, 0.5});
  auto filtration = *kyven::kinetic::KineticFiltration::create(6, edges, {}, 0.0, 1.0);
  auto instance = CoverageSpecification::from_kinetic(filtration, 7, 2, *CoverageFence::create({0, 1, 2, 3}),
                                                           {4, 5}, 1.0, 1.0, 0, {0, 1, 2, 3}, {});
  EXPECT_TRUE(instance.has_value()) << error_message(instance);
  return *instance;
}

// The four artifacts are chosen so that the source and the proof each occur both present and
// absent, which takes decode through both sides of those flags.
TEST(Encode, EveryFieldReadsBack) {
  std::vector<CoverageSynthesisArtifact> artifacts;
  artifacts.push_back(optimal());
  // Infeasible with root blockers and a selection-limit root.
  artifacts.push_back(
      *CoverageSynthesisArtifact::build(cones(3, 1), {{4, 2, {0}}, {5, 3, {0}}, {6, 4, {0}}}, 0, limits));
  // Incomplete, no proof.
  artifacts.push_back(*CoverageSynthesisArtifact::build(cones(3, 1), {{4, 2, {0}}, {5, 3, {0}}, {6, 4, {0}}}, 3,
                                                        limits_with(2000000, 1)));
  auto sourced = CoverageSynthesisArtifact::build(affine(), {{4, 1, {0}}, {5, 2, {0}}}, 1, limits);
  ASSERT_TRUE(sourced.has_value()) << error_message(sourced);
  ASSERT_TRUE(sourced->instance.source.has_value());
  artifacts.push_back(*sourced);
  for (const auto& artifact : artifacts) {
    auto bytes = artifact.encode(limits);
    ASSERT_TRUE(bytes.has_value()) << error_message(bytes);
    EXPECT_EQ(decode(*bytes), artifact);
    // The digest is the plain SHA-256 of the bytes before it.
    const auto payload = std::span(*bytes).first(bytes->size() - 32);
    EXPECT_EQ(kyven::bytes::sha256(payload), artifact.digest);
    EXPECT_EQ(Bytes(payload.begin(), payload.end()), CoverageSynthesisArtifact::encode_payload(artifact));
  }
}

// The bytes from a given offset.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  // The range must lie within bytes; the casts are there because iterator offsets are signed.
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// A round trip still passes if the encoder and decode change alike, so literal bytes hold the
// format fixed here.
TEST(Encode, GoldenRows) {
  auto instance = cones(3, 1);
  instance.broadcast_radius = 0.5;
  instance.sensing_radius = 0.5;
  auto built =
      CoverageSynthesisArtifact::build(instance, {{4, 2, {0}}, {5, 3, {0}}, {6, 4, {0}}}, 3,
                                       limits_with(2000000, 1));
  ASSERT_TRUE(built.has_value()) << error_message(built);
  const Bytes bytes = *built->encode(limits);
  // Magic, version 1, codec 1, seven vertices.
  EXPECT_EQ(slice(bytes, 0, 19), (Bytes{'D', 'U', 'R', 'I', 'Z', 'E', 'R', 'I', 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 7}));
  // Both radii 0.5 as their bit patterns, modulus 3, the fence counted.
  EXPECT_EQ(slice(bytes, 19, 8), (Bytes{0x3F, 0xE0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(slice(bytes, 27, 8), (Bytes{0x3F, 0xE0, 0, 0, 0, 0, 0, 0}));
  // The offsets are sums of the widths before them: 8 + 2 + 1 + 8 = 19, two doubles to 35, the
  // modulus to 39 and the fence count to 47. The source flag is then at 47 + 32 + 8 + 24 + 8 =
  // 119.
  EXPECT_EQ(slice(bytes, 35, 4), (Bytes{0, 0, 0, 3}));
  EXPECT_EQ(slice(bytes, 39, 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 4}));
  // After the fence (4), the failable list (3) and the budget: no source.
  EXPECT_EQ(bytes[47 + 32 + 8 + 24 + 8], 0);
  // No proof: the byte 0, then three zero counters, then the digest.
  const std::size_t tail = bytes.size() - 32 - 25;
  EXPECT_EQ(slice(bytes, tail, 25), Bytes(25, 0));
  // The status byte is the status + 1: search incomplete is 3. It follows
  // max_activations, oracle_limit and node_limit (3, 2000000, 1).
  const Bytes limits_and_status{0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0x1E, 0x84, 0x80,
                                0, 0, 0, 0, 0, 0, 0, 1, 3};
  // Found by search, since the states and actions before it vary in length with the instance. The
  // middle limit shows as 0x1E8480, which is 2000000.
  const auto found = std::search(bytes.begin(), bytes.end(), limits_and_status.begin(), limits_and_status.end());
  ASSERT_NE(found, bytes.end());
  // The selection {0, 1}, then the lower bound 3 and the upper bound 5.
  const auto after = static_cast<std::size_t>(found - bytes.begin()) + limits_and_status.size();
  EXPECT_EQ(slice(bytes, after, 24), (Bytes{0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // Both bounds are a tag of 1 and eight bytes, 18 in all. The 3 is the cheaper cost in the root
  // blocker {1, 2}, and the 5 is the cost of the incumbent.
  EXPECT_EQ(slice(bytes, after + 24, 18), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 5}));
}

TEST(Encode, TheByteLimitAllowsExactlyTheLength) {
  const auto artifact = optimal();
  const Bytes bytes = *artifact.encode(limits);
  CoverageSynthesisLimits exact;
  exact.max_bytes = bytes.size();
  // A refused encoding turns into an empty vector, so the failure shows as a mismatch and no error
  // is dereferenced.
  EXPECT_EQ(artifact.encode(exact).value_or(Bytes{}), bytes);
  --exact.max_bytes;
  EXPECT_EQ(error_message(artifact.encode(exact)), "coverage artifact exceeds its byte limit");
}

// Verification does not read the digest, so encode accepts the filled one and does not recompute
// it.
TEST(Encode, TheStoredDigestIsWrittenAsItIs) {
  auto artifact = optimal();
  artifact.digest.bytes.fill(0xAB);
  const Bytes bytes = *artifact.encode(limits);
  EXPECT_EQ(slice(bytes, bytes.size() - 32, 32), Bytes(32, 0xAB));
  // Encoding again gives the same bytes, so the output depends on the artifact and limits and not
  // on an earlier call.
  EXPECT_EQ(*artifact.encode(limits), bytes);
}

}  // namespace
}  // namespace synthesis_wire_cases
