/*
 * Runs several collapse schedules on one input graph, turns the resulting portfolio into an
 * artifact, and checks its encoded bytes, its selected candidate and its refusal messages. The
 * helpers form a chain: portfolio_of runs the schedules, portfolio_artifact_of wraps the result,
 * portfolio_bytes_of encodes it, and read_back parses the bytes so that a test can compare them
 * with the portfolio. The change and byte-limit tests start from the artifact of built, alter it
 * or tighten a limit, and read the error text through encode_message. The run tests stop at the
 * selection call. Entries keep the order of the candidate list, so tests address them by index.
 */
#include "collapse/portfolio/model.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bytes/digest.hpp"
#include "bytes/reader.hpp"
#include "collapse/fixtures.hpp"
#include "collapse/portfolio/selection.hpp"
#include "collapse/verify/input.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace {

namespace selection = kyven::collapse::portfolio::selection;
using namespace kyven::collapse::portfolio::model;
using kyven::collapse::fixtures::graph;
using kyven::collapse::wire::model::CollapseArtifact;
using kyven::collapse::wire::model::CollapseArtifactLimits;
using kyven::core::model::CollapseObjective;
using kyven::distances::SparseDistanceMatrix;

using Bytes = std::vector<std::uint8_t>;

using kyven::testing_support::u64_max;
const CollapseArtifactLimits nested_limits{1073741824, 10000000, 50000000, 50000000, 100000000};
const PortfolioArtifactLimits portfolio_command_limits{1073741824, 16, nested_limits};

// The order matters: the change cases below edit entries by position and rely on 0 being serial, 1
// rounds and 2 adaptive. The adaptive candidate has no work limit, so a case can make it claim
// one.
const std::vector<PortfolioCandidate> three_candidates{
    PortfolioCandidate::serial(), PortfolioCandidate::rounds(3),
    PortfolioCandidate::adaptive(CollapseObjective::H1, std::nullopt)};

// The candidate count and dimension are set to exactly what the caller uses, so both bounds are
// met with nothing to spare. The last value caps the cliques counted for a score;
// CliqueLimitEndsThePortfolio sets it by hand to reach it.
PortfolioLimits limits_for(std::uint64_t candidates, const PortfolioScore& score) {
  return {candidates, score.dimension, 100000000};
}

CollapsePortfolio portfolio_of(const SparseDistanceMatrix& input, std::optional<double> threshold,
                               const std::vector<PortfolioCandidate>& candidates,
                               const PortfolioScore& score) {
  auto portfolio = selection::collapse_sparse_portfolio(input, threshold, candidates, score,
                                                        limits_for(candidates.size(), score));
  // A function that returns a value cannot use ASSERT_TRUE, which returns void. The streamed text
  // is evaluated only when the expectation fails, so error() is not called on a successful result.
  EXPECT_TRUE(portfolio.has_value()) << portfolio.error().display();
  return std::move(*portfolio);
}

CollapsePortfolioArtifact portfolio_artifact_of(const CollapsePortfolio& portfolio,
                                      std::uint64_t candidates) {
  auto artifact =
      CollapsePortfolioArtifact::from_portfolio(portfolio, limits_for(candidates, portfolio.score));
  EXPECT_TRUE(artifact.has_value()) << artifact.error().display();
  return std::move(*artifact);
}

// An empty string stands for success, so one EXPECT_EQ can check either acceptance or an exact
// refusal text. The candidate bound is taken from the artifact as it stands, after any change a
// test has made to it.
std::string encode_message(const CollapsePortfolioArtifact& artifact,
                           const PortfolioArtifactLimits& artifact_limits = portfolio_command_limits) {
  auto bytes =
      artifact.encode({limits_for(artifact.entries.size(), artifact.score), artifact_limits});
  return bytes ? std::string() : bytes.error().display();
}

Bytes portfolio_bytes_of(const CollapsePortfolioArtifact& artifact) {
  auto bytes = artifact.encode(
      {limits_for(artifact.entries.size(), artifact.score), portfolio_command_limits});
  EXPECT_TRUE(bytes.has_value()) << bytes.error().display();
  // After a failed encode the test goes on with an empty vector, which read_back reports as having
  // no digest.
  return bytes ? std::move(*bytes) : Bytes{};
}

// The tests' own reader of the format, independent of the encoder.
struct ReadEntry {
  // 1 is serial, 2 rounds, 3 adaptive for H1 and 4 adaptive for H2. The tag decides which of the
  // two optional fields below follows it in the bytes.
  std::uint8_t tag = 0;
  std::optional<std::uint64_t> workers;
  // The outer optional says whether this kind of entry has the field at all, the inner one whether
  // a limit was set. An adaptive entry without a limit is therefore an engaged outer optional
  // holding an empty one.
  std::optional<std::optional<std::uint64_t>> work_limit;
  Score score;
  Bytes nested;
};

struct ReadPortfolio {
  std::uint8_t score_tag = 0;
  // Stays empty for score tag 1 (edges), where the format leaves the dimension out and the entry
  // count follows the tag directly.
  std::optional<std::uint64_t> dimension;
  std::uint64_t selected = 0;
  std::vector<ReadEntry> entries;
  kyven::bytes::Digest digest;
};

// Records a failure and hands back a default value instead of reading a missing one, so read_back
// can carry on parsing and report further mismatches.
template <class T>
T must(kyven::bytes::ReadResult<T> value) {
  EXPECT_TRUE(value.has_value()) << value.error().message;
  return value ? std::move(*value) : T{};
}

// The sequence of reads is the format itself: envelope, score tag, dimension for tag 2, entry
// count, selected index, then the entries. Moving one read would shift every later field.
ReadPortfolio read_back(const Bytes& bytes) {
  ReadPortfolio read;
  // The sizes are unsigned, so without this return the subtraction of 32 below would wrap around
  // for a shorter input.
  if (bytes.size() < 32) {
    ADD_FAILURE() << "no digest";
    return read;
  }
  const std::span<const std::uint8_t> payload(bytes.data(), bytes.size() - 32);
  kyven::bytes::ByteReader reader(payload);
  EXPECT_TRUE(reader.envelope(CollapsePortfolioArtifact::envelope).has_value());
  read.score_tag = must(reader.u8());
  if (read.score_tag == 2) {
    read.dimension = must(reader.u64());
  }
  const std::uint64_t count = must(reader.u64());
  read.selected = must(reader.u64());
  // Stopping when the payload runs out keeps a wrong, huge count from looping on failed reads. The
  // comparison of the entry count after the loop then reports the shortfall.
  for (std::uint64_t k = 0; k < count && reader.remaining() > 0; ++k) {
    ReadEntry entry;
    entry.tag = must(reader.u8());
    if (entry.tag == 2) {
      entry.workers = must(reader.u64());
    } else if (entry.tag == 3 || entry.tag == 4) {
      entry.work_limit = must(reader.optional_u64());
    }
    const std::uint64_t length = must(reader.u64());
    for (std::uint64_t s = 0; s < length; ++s) {
      entry.score.push_back(must(reader.u64()));
    }
    const std::uint64_t nested = must(reader.u64());
    auto taken = must(reader.take(nested));
    entry.nested.assign(taken.begin(), taken.end());
    read.entries.push_back(std::move(entry));
  }
  EXPECT_TRUE(reader.finish().has_value());
  EXPECT_EQ(read.entries.size(), count);
  std::copy(bytes.end() - 32, bytes.end(), read.digest.bytes.begin());
  // The hash covers the payload alone, since the last 32 bytes are the stored digest itself.
  EXPECT_EQ(read.digest, kyven::bytes::sha256(payload)) << "digest of the payload";
  return read;
}

// Triangle 0, 1, 2 with d(0, 1) = 3 removed through apex 2: its serial
// "KYVENCOL" artifact is 244 bytes, so the edges portfolio of serial alone
// is 27 header bytes, 1 + 8 + 8 + 8 + 244 entry bytes and the digest.
TEST(PortfolioArtifactTest, TriangleLayout) {
  const auto input = graph(3, {{0, 1, 3}, {0, 2, 1}, {1, 2, 2}});
  const std::vector<PortfolioCandidate> serial{PortfolioCandidate::serial()};
  const auto portfolio = portfolio_of(input, std::nullopt, serial, PortfolioScore::edges());
  const Bytes bytes = portfolio_bytes_of(portfolio_artifact_of(portfolio, 1));
  // Integers are big-endian, so each check below looks at the last byte of its field. The header
  // is 8 magic bytes, 2 for the version, 1 score tag, 8 for the count (11 to 18) and 8 for the
  // selected index (19 to 26), 27 in all. The entry takes 269 and the digest 32, giving 328.
  ASSERT_EQ(bytes.size(), 328u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "KYVENPOR");
  EXPECT_EQ(bytes[9], 1u);   // version
  EXPECT_EQ(bytes[10], 1u);  // edges, so no dimension
  EXPECT_EQ(bytes[18], 1u);  // one entry
  EXPECT_EQ(bytes[26], 0u);  // selected
  EXPECT_EQ(bytes[27], 1u);  // serial
  EXPECT_EQ(bytes[35], 1u);  // score length
  EXPECT_EQ(bytes[43], 2u);  // two surviving edges
  // The nested length fills bytes 44 to 51. As 244 is below 256 it fits in the last of them, and
  // the nested artifact starts at byte 52.
  EXPECT_EQ(bytes[51], 244u);
  EXPECT_EQ(std::string(bytes.begin() + 52, bytes.begin() + 60), "KYVENCOL");
}

// Every entry of a read-back artifact is the candidate asked for, its score
// is that of the portfolio, and its nested artifact decodes and verifies
// against the input.
TEST(PortfolioArtifactTest, ReadBackVerifiesEveryCandidate) {
  std::mt19937_64 random(41);
  for (int trial = 0; trial < 12; ++trial) {
    // Sizes run through 9 to 12 with period 4 and scores through edges, columns(1) and columns(2)
    // with period 3, so the 12 trials meet each pairing once. The threshold follows the parity of
    // the trial: sizes 9 and 11 run without one, 10 and 12 with 2.0.
    const auto input = kyven::collapse::fixtures::random_graph(random, 9 + trial % 4, 0.6, 3);
    const std::optional<double> threshold =
        trial % 2 == 0 ? std::optional<double>() : std::optional<double>(2.0);
    const auto score = trial % 3 == 0 ? PortfolioScore::edges()
                                      : PortfolioScore::columns(static_cast<std::uint64_t>(trial % 3));
    std::vector<PortfolioCandidate> candidates = three_candidates;
    // Adds the one kind missing from three_candidates, tag 4, and gives it a work limit, so both
    // states of the inner optional are read back.
    candidates.push_back(PortfolioCandidate::adaptive(CollapseObjective::H2, 4));
    const auto portfolio = portfolio_of(input, threshold, candidates, score);
    const auto artifact = portfolio_artifact_of(portfolio, candidates.size());
    const Bytes bytes = portfolio_bytes_of(artifact);
    const ReadPortfolio read = read_back(bytes);
    EXPECT_EQ(read.score_tag, score.kind == ScoreKind::Edges ? 1 : 2);
    EXPECT_EQ(read.dimension.has_value(), score.kind == ScoreKind::Columns);
    EXPECT_EQ(read.selected, portfolio.selected);
    ASSERT_EQ(read.entries.size(), 4u);
    EXPECT_EQ(read.entries[0].tag, 1);
    EXPECT_EQ(read.entries[1].tag, 2);
    EXPECT_EQ(read.entries[1].workers, 3u);
    EXPECT_EQ(read.entries[2].tag, 3);
    // The wrapping is needed to say "field present, no limit set"; a bare empty optional could be
    // taken for a missing field.
    EXPECT_EQ(read.entries[2].work_limit, std::make_optional(std::optional<std::uint64_t>()));
    EXPECT_EQ(read.entries[3].tag, 4);
    EXPECT_EQ(read.entries[3].work_limit, std::make_optional(std::optional<std::uint64_t>(4)));
    std::vector<Score> scores;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto& entry = portfolio.entries[k];
      EXPECT_EQ(read.entries[k].score, entry.score);
      scores.push_back(read.entries[k].score);
      auto nested = CollapseArtifact::decode(read.entries[k].nested, nested_limits);
      ASSERT_TRUE(nested.has_value()) << nested.error().message;
      auto verified =
          kyven::collapse::verify::input::verify_sparse_artifact(input, threshold, *nested);
      EXPECT_TRUE(verified.has_value()) << verified.error().display();
      EXPECT_EQ(nested->reduced.edges(), entry.collapsed.reduced.edges());
      if (score.kind == ScoreKind::Edges) {
        EXPECT_EQ(entry.score, Score{entry.collapsed.reduced.edge_count()});
      } else {
        // A columns score holds one count per dimension from the edges up: dimension 1 gives two
        // numbers, edges and triangles.
        EXPECT_EQ(entry.score.size(), score.dimension + 1);
        EXPECT_EQ(entry.score.front(), entry.collapsed.reduced.edge_count());
      }
    }
    // Selecting again from the scores read out of the bytes must give the stored index, so the
    // artifact carries enough to check its own choice.
    EXPECT_EQ(selection::select(scores), read.selected);
  }
}

// The rounds schedule gives the same result at every worker count, so only
// the recorded worker count differs.
TEST(PortfolioArtifactTest, ResultDoesNotDependOnTheWorkerCount) {
  std::mt19937_64 random(5);
  const auto input = kyven::collapse::fixtures::random_graph(random, 40, 0.5, 4);
  std::vector<std::vector<std::uint64_t>> scores;
  std::vector<Bytes> nested;
  // Each count gets its own one-candidate portfolio. The nested artifacts are compared byte for
  // byte below, so the worker count must not leak into them; it belongs in the portfolio entry
  // alone.
  for (std::uint64_t workers : {1, 2, 5}) {
    const std::vector<PortfolioCandidate> rounds{PortfolioCandidate::rounds(workers)};
    const auto portfolio = portfolio_of(input, 3.0, rounds, PortfolioScore::columns(2));
    const ReadPortfolio read = read_back(portfolio_bytes_of(portfolio_artifact_of(portfolio, 1)));
    ASSERT_EQ(read.entries.size(), 1u);
    scores.push_back(read.entries[0].score);
    nested.push_back(read.entries[0].nested);
  }
  EXPECT_EQ(scores[0], scores[1]);
  EXPECT_EQ(scores[0], scores[2]);
  EXPECT_EQ(nested[0], nested[1]);
  EXPECT_EQ(nested[0], nested[2]);
}

TEST(PortfolioRunTest, ScheduleErrorsPassUnchanged) {
  const auto input = graph(3, {{0, 1, 3}, {0, 2, 1}, {1, 2, 2}});
  auto portfolio = selection::collapse_sparse_portfolio(
      input, -1.0, three_candidates, PortfolioScore::edges(), limits_for(3, PortfolioScore::edges()));
  ASSERT_FALSE(portfolio.has_value());
  // The text lacks the "collapse portfolio: " part that the portfolio's own refusals carry, which
  // shows that the schedule's error was not wrapped.
  EXPECT_EQ(portfolio.error().display(), "invalid input: threshold must be non-negative, got -1");
}

TEST(PortfolioRunTest, CliqueLimitEndsThePortfolio) {
  // A square: no edge has a common neighbour, so nothing is removed and
  // every schedule counts 4 edges and no triangle.
  const auto input = graph(4, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1}});
  const PortfolioScore score = PortfolioScore::columns(1);
  // The third limit is the clique count. Each candidate counts 4 + 0 = 4, so a limit of 4 is just
  // met and 3 is one short. Together the three candidates count 12, yet 4 is enough, so the limit
  // applies to each candidate separately.
  auto fits = selection::collapse_sparse_portfolio(input, std::nullopt, three_candidates, score,
                                                   {3, 1, 4});
  ASSERT_TRUE(fits.has_value()) << fits.error().display();
  EXPECT_EQ(fits->entries[0].score, (Score{4, 0}));
  auto refused = selection::collapse_sparse_portfolio(input, std::nullopt, three_candidates, score,
                                                      {3, 1, 3});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "invalid input: collapse portfolio: portfolio clique count exceeds its candidate "
            "limit");
}

// --- each structure message, by changing a built artifact ---

struct ChangeCase {
  const char* name;
  std::function<void(CollapsePortfolioArtifact&)> change;
  // Holds the part after the common prefix, which EncodeRefuses puts in front.
  std::string message;
};

class PortfolioChangeTest : public testing::TestWithParam<ChangeCase> {};

// The three_candidates schedules on a random graph at a threshold, scored by columns.
CollapsePortfolioArtifact built() {
  // The fixed seed makes each call build the same artifact, so tests can change their copy freely.
  // Scoring by columns(1) gives every score two numbers, which the cases editing score[0] and
  // score[1] depend on.
  std::mt19937_64 random(17);
  const auto input = kyven::collapse::fixtures::random_graph(random, 10, 0.6, 3);
  return portfolio_artifact_of(portfolio_of(input, 2.0, three_candidates, PortfolioScore::columns(1)), 3);
}

TEST_P(PortfolioChangeTest, EncodeRefuses) {
  CollapsePortfolioArtifact artifact = built();
  // Shows that the untouched artifact encodes, so the refusal below comes from the change.
  ASSERT_EQ(encode_message(artifact), "");
  GetParam().change(artifact);
  const std::string& message = GetParam().message;
  EXPECT_EQ(encode_message(artifact), "invalid input: collapse portfolio: " + message);
}

// Changes to the payload also leave the stored digest stale, yet the cases expect the more
// specific message, so those checks must come before the digest check. Each change is also chosen
// to pass the checks it is not about: SerialClaimsRounds uses 9 workers because rounds(3) would
// repeat entry 1, and SelectedNotTheMinimum switches between 0 and 1 to stay inside the three
// entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortfolioChangeTest,
    testing::Values(
        ChangeCase{"RepeatedCandidate",
                   [](auto& a) { a.entries[2].candidate = a.entries[0].candidate; },
                   "portfolio contains a duplicate candidate"},
        ChangeCase{"SelectedOutside", [](auto& a) { a.selected = 3; },
                   "selected candidate is outside the portfolio"},
        ChangeCase{"SerialClaimsRounds",
                   [](auto& a) { a.entries[0].candidate = PortfolioCandidate::rounds(9); },
                   "candidate metadata does not match its certificate"},
        ChangeCase{"AdaptiveClaimsAWorkLimit",
                   [](auto& a) { a.entries[2].candidate.work_limit = 10; },
                   "candidate metadata does not match its certificate"},
        ChangeCase{"AdaptiveClaimsH2",
                   [](auto& a) { a.entries[2].candidate.objective = CollapseObjective::H2; },
                   "candidate metadata does not match its certificate"},
        ChangeCase{"OtherInputBinding",
                   [](auto& a) { a.entries[1].artifact.input_digest.bytes[0] ^= 1; },
                   "candidate artifacts do not bind one thresholded input"},
        ChangeCase{"OtherThreshold",
                   [](auto& a) { a.entries[2].artifact.certificate.requested_threshold = -0.0; },
                   "candidate artifacts do not bind one thresholded input"},
        ChangeCase{"ChangedEdgeCount", [](auto& a) { a.entries[1].score[0] += 1; },
                   "candidate score does not match its graph"},
        ChangeCase{"ChangedTriangleCount", [](auto& a) { a.entries[0].score[1] -= 1; },
                   "candidate score does not match its graph"},
        ChangeCase{"ScoreTooLong", [](auto& a) { a.entries[0].score.push_back(0); },
                   "candidate score does not match its graph"},
        ChangeCase{"SelectedNotTheMinimum",
                   [](auto& a) { a.selected = a.selected == 0 ? 1 : 0; },
                   "selected candidate is not the exact minimum"},
        ChangeCase{"DigestChanged", [](auto& a) { a.digest.bytes[31] ^= 0x80; },
                   "portfolio digest does not match its payload"},
        ChangeCase{"NestedBindingBroken",
                   [](auto& a) { a.entries[1].artifact.output_digest.bytes[5] ^= 1; },
                   "collapse artifact: stored graph binding does not match the certificate and "
                   "output graph"}),
    kyven::testing_support::CaseName());

TEST(PortfolioArtifactTest, ByteLimitAtTheExactSize) {
  const CollapsePortfolioArtifact artifact = built();
  const Bytes bytes = portfolio_bytes_of(artifact);
  PortfolioArtifactLimits limits = portfolio_command_limits;
  // This size includes the 32 digest bytes, and the limit is inclusive: the exact size passes and
  // one byte less is refused.
  limits.max_bytes = bytes.size();
  EXPECT_EQ(encode_message(artifact, limits), "");
  limits.max_bytes = bytes.size() - 1;
  EXPECT_EQ(encode_message(artifact, limits),
            "invalid input: collapse portfolio: portfolio exceeds its byte limit");
  // Nothing but the payload's size is read.
  limits.max_bytes = 31;
  // 31 is less than the digest alone, so not even an empty payload would fit. The ordinary refusal
  // is expected here, not a limit that wrapped around when the digest size was taken off.
  EXPECT_EQ(encode_message(artifact, limits),
            "invalid input: collapse portfolio: portfolio exceeds its byte limit");
}

TEST(PortfolioArtifactTest, DigestIsThePlainHashOfThePayload) {
  const CollapsePortfolioArtifact artifact = built();
  const auto payload = artifact.encode_payload();
  ASSERT_TRUE(payload.has_value());
  // No prefix or key goes into the hash, so a reader can check the digest with SHA-256 alone. The
  // stored digest, compute_digest and the trailing bytes must stay in step, or read_back and the
  // DigestChanged case would no longer hold.
  EXPECT_EQ(artifact.digest, kyven::bytes::sha256(*payload));
  EXPECT_EQ(*artifact.compute_digest(), artifact.digest);
  const Bytes bytes = portfolio_bytes_of(artifact);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end() - 32), *payload);
}

}  // namespace
