/*
 * Runs durable commits of interface shards against real directories and checks the diagrams they
 * give, the counters they report, the errors they refuse with and the files they leave. The tests
 * build shards with make_shards, commit them through DurableInterfaceStore, and compare with a
 * separate computation, an uninterrupted commit or identifiers worked out from the bytes. A commit
 * folds the shards in order, records its progress at the start and after each fold, and publishes
 * a manifest last. Tests that order, stop, fail or kill file operations pass
 * recording_operations(), which reports to the process-wide seam(), so tests with several recorded
 * runs reset it between them.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "distributed/compose.hpp"
#include "distributed/fs.hpp"
#include "distributed/seam.hpp"
#include "distributed/shards.hpp"
#include "distributed/store.hpp"
#include "factorization/compute.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/file_test.hpp"

namespace commit_cases {
namespace {

namespace stdfs = std::filesystem;
using namespace kyven::distributed;
using kyven::certificate::CertificateLimits;
using kyven::distributed_test::Call;
using kyven::distributed_test::make_shards;
using kyven::distributed_test::recording_operations;
using kyven::distributed_test::seam;
using kyven::distributed_test::ShardRecipe;
using kyven::distributed_test::ShardSet;
using kyven::testing_support::CaseName;
using kyven::testing_support::error_message;
using kyven::testing_support::FileTest;
using Bytes = std::vector<std::uint8_t>;
using Vertices = std::vector<std::uint64_t>;

const CertificateLimits limits{};

// A file that cannot be opened gives an empty vector, not an error, so a wrong path shows up as a
// failed comparison or decode in the caller.
Bytes file_bytes(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(stream), {});
}

// Keeps the order of the shards, which matters because the ids are compared with the manifest's
// shard list and go into the job id.
std::vector<ArtifactId> ids_of(const ShardSet& set) {
  std::vector<ArtifactId> ids;
  for (const Bytes& shard : set.shards) ids.push_back(ArtifactId::of(shard));
  return ids;
}

// For bytes that must decode: EXPECT_TRUE does not stop the function, and the dereference follows
// it either way.
RelativeInterfaceCertificate decoded(const Bytes& bytes) {
  auto certificate = RelativeInterfaceCertificate::decode(bytes, limits);
  EXPECT_TRUE(certificate.has_value());
  return *certificate;
}

// Works out the job id without asking a store, taking the dimension and modulus from the first
// shard. The protected list is part of the id, so the same shards committed over {} and over {2}
// are two jobs with separate progress and manifest files.
ArtifactId job_of(const ShardSet& set, const Vertices& separator, const Vertices& protect) {
  const RelativeInterfaceCertificate first = decoded(set.shards.front());
  return compose::job_id(first.dimension, first.modulus, separator, protect, ids_of(set));
}

// Every object in the store hashes to its name.
void expect_objects_named_by_content(const std::string& root) {
  for (const auto& entry : stdfs::recursive_directory_iterator(root + "/objects")) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    // Dot files are not objects and are exempt from the naming rule.
    if (name.starts_with(".")) continue;
    // An object's hex id is split between its directory and its file name, so objects/ab/cdef
    // stands for the id abcdef.
    const std::string hex = entry.path().parent_path().filename().string() + name;
    EXPECT_EQ(ArtifactId::of(file_bytes(entry.path().string())).to_hex(), hex);
  }
}

// Gives each test a prepared store of its own under root_ and a seam with no calls, failures or
// observers left from another test.
class CommitTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    seam().reset();
    root_ = path("store");
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
    // unprepared store.
    ASSERT_TRUE(DurableInterfaceStore::prepare(root_).has_value());
  }
  void TearDown() override {
    // An observer may hold references to locals of the test body, and an ASSERT can leave the body
    // before its own reset. Clearing the seam here drops such an observer before another test
    // makes a file call.
    seam().reset();
    FileTest::TearDown();
  }

  // Builds a new store object on each call, so whatever a second commit reuses comes from the
  // files under root_ and not from the first object.
  DistributedResult<DistributedInterfaceCommit> commit(const ShardSet& set,
                                                       const Vertices& protect) const {
    return DurableInterfaceStore(root_).commit(set.shards, set.separator, protect, limits);
  }

  std::string root_;
};

struct BarsCase {
  const char* name;
  ShardRecipe recipe;
};

class CommitBars : public CommitTest, public testing::WithParamInterface<BarsCase> {};

// Pieces of one graph that meet at the separator, each certified on its
// own with global labels and folded in the store: the whole graph's
// diagram, and counters that say what was done.
TEST_P(CommitBars, EqualTheWholeGraphs) {
  const ShardSet set = make_shards(GetParam().recipe);
  auto done = commit(set, {});
  ASSERT_TRUE(done.has_value()) << done.error().message;
  // The reference is computed from the whole graph with the same run settings, without shards or
  // folds, so it shares no folding step with the commit under test.
  auto engine = kyven::factorization::compute_sparse(
      kyven::distributed_test::graph_of(set.vertices, set.edges), set.run);
  ASSERT_TRUE(engine.has_value());
  // The comparison is on bits, with no tolerance: folding may not change even the last digit of a
  // bar.
  EXPECT_TRUE(kyven::core::model::diagram_bits_equal(*engine, done->certificate.bars));
  const std::uint64_t n = set.shards.size();
  EXPECT_EQ(done->shards, n);
  EXPECT_EQ(done->shards_read, n);
  // The first shard starts the accumulation and needs no fold, so four shards take three folds and
  // a single shard takes none.
  EXPECT_EQ(done->computed_folds, n - 1);
  EXPECT_EQ(done->reused_folds, 0u);
  EXPECT_EQ(done->manifest.shards, ids_of(set));
  // The fold chain has one entry for each shard, not for each fold: entry 0 is the first shard
  // itself, and entry i is the accumulation after i + 1 shards.
  EXPECT_EQ(done->manifest.folds.size(), n);
  EXPECT_EQ(done->manifest.folds.front(), ids_of(set).front());
  auto result = DurableInterfaceStore(root_).get(done->manifest.result, limits.max_bytes);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(decoded(*result), done->certificate);
  std::uint64_t shard_bytes = 0;
  for (const Bytes& shard : set.shards) shard_bytes += shard.size();
  // Each shard counts as read once. Fold results are carried on in memory and add nothing here.
  EXPECT_EQ(done->bytes_read, shard_bytes);
  // Storing the shards already writes shard_bytes, so the folds and the result must push the count
  // above it.
  EXPECT_GT(done->bytes_written, shard_bytes);
  EXPECT_GE(done->peak_bytes, set.shards.front().size());
}

// Fields a recipe leaves out keep ShardRecipe's defaults. The cases vary the coefficient field,
// the top dimension, the number and size of pieces, the separator and the density; OnePiece covers
// the edge where n - 1 is zero. GoogleTest needs the names to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommitBars,
    testing::Values(BarsCase{"FourPiecesH1", {.seed = 3}},
                    BarsCase{"FourPiecesH1OverZ3", {.seed = 4, .modulus = 3}},
                    BarsCase{"ThreePiecesH2", {.seed = 5, .pieces = 3, .max_dim = 2}},
                    BarsCase{"SixPiecesOneSeparatorVertex",
                             {.seed = 6, .pieces = 6, .piece_size = 2, .separator_size = 1}},
                    BarsCase{"DensePiecesH0OverZ5",
                             {.seed = 7, .piece_size = 4, .max_dim = 0, .modulus = 5,
                              .density = 0.9}},
                    BarsCase{"OnePiece", {.seed = 8, .pieces = 1}}),
    CaseName());

TEST_F(CommitTest, CommittingAgainReusesTheManifest) {
  const ShardSet set = make_shards({.seed = 11});
  auto first = commit(set, {1});
  ASSERT_TRUE(first.has_value()) << first.error().message;
  auto again = commit(set, {1});
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(again->manifest, first->manifest);
  EXPECT_EQ(again->certificate, first->certificate);
  // A reuse counts the whole chain, first shard included. With four shards the first run reports
  // three computed and none reused, and the second reports four reused and none computed.
  EXPECT_EQ(again->reused_folds, set.shards.size());
  EXPECT_EQ(again->computed_folds, 0u);
  EXPECT_EQ(again->bytes_written, 0u);
  // The first shard is still read, since its dimension and modulus are needed for the job id under
  // which the manifest is looked up.
  EXPECT_EQ(again->shards_read, 1u);
  const std::uint64_t result_size =
      file_bytes(DurableInterfaceStore(root_).object_path(first->manifest.result)).size();
  // The count covers the first shard and the result. The reads by which put checks objects already
  // in place are not part of it.
  EXPECT_EQ(again->bytes_read, set.shards.front().size() + result_size);
}

// No fold and nothing to protect anew: the result is the first shard
// re-encoded, stored before the manifest that names it.
TEST_F(CommitTest, OneShardWithTheRequestedProtectionFoldsNothing) {
  const ShardSet set = make_shards({.seed = 12, .pieces = 1});
  const DurableInterfaceStore store(root_, recording_operations());
  auto done = store.commit(set.shards, set.separator, set.separator, limits);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  const ArtifactId shard = ArtifactId::of(set.shards[0]);
  EXPECT_EQ(done->computed_folds, 0u);
  EXPECT_EQ(done->manifest.folds, std::vector<ArtifactId>{shard});
  auto encoded = done->certificate.encode(limits);
  EXPECT_EQ(done->manifest.result, ArtifactId::of(*encoded));
  // The result is put (a look at its name, a read of what stands there)
  // after the progress of the start and before the manifest's publication.
  const std::string object = store.object_path(done->manifest.result);
  const auto& calls = seam().calls;
  // The first rename onto the progress path is the record of the start. The calls before it, such
  // as the put of the shard, are of no interest here.
  auto started = std::find(calls.begin(), calls.end(),
                           Call{"rename", store.progress_path(done->manifest.job)});
  ASSERT_NE(started, calls.end());
  const std::vector<Call> tail(started + 1, calls.end());
  // Guards the indexing below. tail[0] is not checked; it is the directory flush that ends the
  // progress publication.
  ASSERT_GE(tail.size(), 3u);
  // A look followed directly by an open, with no mkdir or write, means the object was already
  // there: the re-encoded result has the same bytes, and so the same id, as the shard that was put
  // first.
  EXPECT_EQ(tail[1], (Call{"metadata", object}));
  EXPECT_EQ(tail[2], (Call{"open", object}));
  EXPECT_EQ(tail.back(), (Call{"flush_directory", root_ + "/manifests"}));
  auto reused = commit(set, set.separator);
  ASSERT_TRUE(reused.has_value()) << reused.error().message;
  EXPECT_EQ(reused->reused_folds, 1u);
}

// A commit stopped between folds leaves the progress of its last fold and
// resumes there, ending with the uninterrupted commit's bytes.
TEST_F(CommitTest, AStoppedCommitResumesAfterItsLastFold) {
  const ShardSet set = make_shards({.seed = 13, .pieces = 5});
  const std::uint64_t n = set.shards.size();
  auto whole = DurableInterfaceStore::prepare(path("whole"))->commit(set.shards, set.separator,
                                                                      {}, limits);
  ASSERT_TRUE(whole.has_value());
  // Record 1 holds the first shard alone, and record n - 1 comes just before the last fold, so the
  // loop stops the commit ahead of each fold in turn. Every round has its own directory, which
  // keeps progress from passing between rounds.
  for (std::uint64_t stop_at = 1; stop_at < n; ++stop_at) {
    const std::string root = path("stopped" + std::to_string(stop_at));
    ASSERT_TRUE(DurableInterfaceStore::prepare(root).has_value());
    const DurableInterfaceStore store(root, recording_operations());
    // The stop is asked for as the progress at position stop_at is
    // published.
    kyven::core::cancel::Token token;
    std::uint64_t published = 0;
    seam().reset();
    seam().observe = [&](const Call& call) {
      // A rename is recorded under its target, so the suffix picks out progress files and not
      // objects or manifests. The counter moves only for those renames, and the equality makes the
      // request once.
      if (call.op == "rename" && call.path.ends_with(".work") && ++published == stop_at) {
        token.request();
      }
    };
    {
      // The inner block ends the scope before the resume below, which would otherwise run under a
      // token that has already been requested.
      kyven::core::cancel::Scope scope(&token);
      auto stopped = store.commit(set.shards, set.separator, {}, limits);
      EXPECT_EQ(error_message(stopped), kyven::core::cancel::interrupted().display());
    }
    seam().reset();
    auto resumed = store.commit(set.shards, set.separator, {}, limits);
    ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
    // With five shards and a stop at 2, the chain has two entries to reuse and three folds remain.
    EXPECT_EQ(resumed->reused_folds, stop_at) << stop_at;
    EXPECT_EQ(resumed->computed_folds, n - stop_at);
    // The first shard is read again for the job id, then one shard for each remaining fold: with
    // five shards and a stop at 2 that is 1 + 3 = 4.
    EXPECT_EQ(resumed->shards_read, 1 + n - stop_at);
    EXPECT_EQ(resumed->manifest, whole->manifest);
    EXPECT_EQ(resumed->certificate, whole->certificate);
  }
}

// What a refused commit says. Each case may first leave files in the
// store.
struct RefusalCase {
  const char* name;
  // Receives a store on the fixture's prepared root and returns the refused commit. It is called
  // when the test runs, so building the case list touches no files.
  std::function<DistributedResult<DistributedInterfaceCommit>(const DurableInterfaceStore&)> run;
  std::string message;
};

class CommitRefusals : public CommitTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(CommitRefusals, SayWhy) {
  EXPECT_EQ(error_message(GetParam().run(DurableInterfaceStore(root_))), GetParam().message);
}

// Built on first use and then shared by the tests, which copy it before changing a shard. The
// extra protected vertex 2 is there because commit_four asks for its protection.
const ShardSet& four() {
  static const ShardSet set = make_shards({.seed = 21, .extra_protected = {2}});
  return set;
}

// four() with one shard replaced.
ShardSet four_with(std::size_t at, const Bytes& shard) {
  ShardSet set = four();
  set.shards[at] = shard;
  return set;
}

// Writes a progress record for four()'s job committed over protected {2}.
void plant_progress(const DurableInterfaceStore& store, const FoldProgress& progress) {
  const ArtifactId job = job_of(four(), four().separator, {2});
  // Callers can leave the job field empty, since it is overwritten here. The record is thereby
  // bound to the right job, and a refusal must come from its position, chain or accumulated id.
  FoldProgress record = progress;
  record.job = job;
  ASSERT_TRUE(fs::write_progress_file(store.progress_path(job), record.encode()).has_value());
}

// The protected list {2} has to match the one used in plant_progress and in the job_of calls
// below; with another list the commit would look under a different job and never meet the planted
// files.
DistributedResult<DistributedInterfaceCommit> commit_four(const DurableInterfaceStore& store,
                                                          const ShardSet& set = four()) {
  return store.commit(set.shards, set.separator, Vertices{2}, limits);
}

// A failed ASSERT returns from this helper only. The calling case goes on and shows the failure
// through its message as well.
void store_four(const DurableInterfaceStore& store) {
  for (const Bytes& shard : four().shards) ASSERT_TRUE(store.put(shard).has_value());
}

constexpr char no_separator[] = "shard does not protect every common separator vertex";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommitRefusals,
    testing::Values(
        RefusalCase{"NoShard",
                    [](const DurableInterfaceStore& s) {
                      return s.commit_stored_inner({}, {}, {}, limits, {});
                    },
                    "distributed composition requires a shard"},
        RefusalCase{"RepeatedSeparatorVertexBeforeAnyRead",
                    [](const DurableInterfaceStore&) {
                      const std::vector<ArtifactId> ids = ids_of(four());
                      // The root does not exist, so getting the duplicate message and not a read
                      // error shows that the list is checked before any file is touched.
                      return DurableInterfaceStore("/no/such/store")
                          .commit_stored_inner(ids, Vertices{2, 2}, {}, limits, {});
                    },
                    "vertex list contains a duplicate"},
        RefusalCase{"RepeatedProtectedVertex",
                    [](const DurableInterfaceStore& s) {
                      // The repeated vertices are not next to each other, so comparing neighbours
                      // in the order given would not find them.
                      return s.commit(four().shards, four().separator, Vertices{3, 1, 3}, limits);
                    },
                    "vertex list contains a duplicate"},
        RefusalCase{"FirstShardLacksASeparatorVertex",
                    [](const DurableInterfaceStore& s) {
                      return s.commit(four().shards, Vertices{0, 1, 3}, {}, limits);
                    },
                    no_separator},
        RefusalCase{"LaterShardLacksASeparatorVertex",
                    [](const DurableInterfaceStore& s) {
                      const ShardSet other = make_shards({.seed = 22, .separator_size = 1});
                      // Shards 0 and 1 are unchanged, so the refusal comes from a shard met during
                      // folding and not from the first one.
                      return commit_four(s, four_with(2, other.shards[2]));
                    },
                    no_separator},
        RefusalCase{"ShardOfAnotherDimension",
                    [](const DurableInterfaceStore& s) {
                      // Protecting vertex 2 here too keeps the protection the same as in four(),
                      // which leaves the dimension as the difference to be reported.
                      const ShardSet other =
                          make_shards({.seed = 23, .max_dim = 0, .extra_protected = {2}});
                      return commit_four(s, four_with(2, other.shards[2]));
                    },
                    "shards use different dimensions or coefficient fields"},
        RefusalCase{"CorruptStoredShard",
                    [](const DurableInterfaceStore& s) {
                      store_four(s);
                      const std::string file = s.object_path(ids_of(four())[1]);
                      // The stream is a temporary, closed at the end of the statement, so the
                      // damaged bytes are in the file before the commit reads it.
                      std::ofstream(file, std::ios::binary | std::ios::trunc) << "torn";
                      // Commits by id, because commit would put the shards first and so replace
                      // the damaged object before reading it.
                      return s.commit_stored_inner(ids_of(four()), four().separator, Vertices{2},
                                                   limits, {});
                    },
                    "stored object fails its content identifier"},
        RefusalCase{"ProgressOfAnotherJob",
                    [](const DurableInterfaceStore& s) {
                      const ArtifactId job = job_of(four(), four().separator, {2});
                      const ArtifactId first = ids_of(four())[0];
                      const FoldProgress other{ArtifactId::of({}), 1, first, {first}};
                      // Written directly and not through plant_progress, which would put the right
                      // job into the record and hide the mismatch.
                      EXPECT_TRUE(
                          fs::write_progress_file(s.progress_path(job), other.encode()).has_value());
                      return commit_four(s);
                    },
                    "durable fold progress has an invalid binding"},
        RefusalCase{"ProgressChainOfAnotherFirstShard",
                    [](const DurableInterfaceStore& s) {
                      store_four(s);
                      const ArtifactId second = ids_of(four())[1];
                      // The record agrees with itself, one entry that is also the accumulated
                      // object, but the chain starts at the second shard while the job starts at
                      // the first.
                      plant_progress(s, {{}, 1, second, {second}});
                      return commit_four(s);
                    },
                    "durable fold progress has an invalid prefix"},
        RefusalCase{"ProgressBeyondTheShards",
                    [](const DurableInterfaceStore& s) {
                      const std::vector<ArtifactId> ids = ids_of(four());
                      std::vector<ArtifactId> folds = ids;
                      folds.push_back(ids[3]);
                      // Position 5 and a chain of five entries agree with each other, yet the job
                      // has four shards.
                      plant_progress(s, {{}, 5, ids[3], folds});
                      return commit_four(s);
                    },
                    "durable fold progress has an invalid prefix"},
        RefusalCase{"ProgressAccumulatedOffThePlan",
                    [](const DurableInterfaceStore& s) {
                      store_four(s);
                      const std::vector<ArtifactId> ids = ids_of(four());
                      // The chain starts at the right shard and has the right length, but its
                      // second entry is the bare second shard and not a fold of the first two. The
                      // object exists and matches its id, so the refusal has to come from what it
                      // contains.
                      plant_progress(s, {{}, 2, ids[1], {ids[0], ids[1]}});
                      return commit_four(s);
                    },
                    "durable fold progress has an invalid binding"},
        RefusalCase{"ManifestOfAnotherJob",
                    [](const DurableInterfaceStore& s) {
                      // Committing over no protected vertices gives a valid manifest for a
                      // different job, which is then copied to the name belonging to protected
                      // {2}.
                      auto other = s.commit(four().shards, four().separator, {}, limits);
                      EXPECT_TRUE(other.has_value());
                      const ArtifactId job = job_of(four(), four().separator, {2});
                      stdfs::copy_file(s.manifest_path(other->manifest.job), s.manifest_path(job));
                      return commit_four(s);
                    },
                    "distributed manifest binding is invalid"},
        RefusalCase{"ManifestNamingAForeignResult",
                    [](const DurableInterfaceStore& s) {
                      store_four(s);
                      const std::vector<ArtifactId> ids = ids_of(four());
                      const RelativeInterfaceCertificate first = decoded(four().shards[0]);
                      // Job, shards and chain length all fit. The result names the fourth shard,
                      // which is stored and decodes, so reading the result is not enough to find
                      // the mismatch.
                      DistributedInterfaceManifest forged{
                          four().separator, {2}, ids, ids,
                          job_of(four(), four().separator, {2}), first.dimension, ids[3],
                          first.modulus};
                      EXPECT_TRUE(
                          fs::atomic_write(s.manifest_path(forged.job), forged.encode()).has_value());
                      return commit_four(s);
                    },
                    "distributed manifest binding is invalid"}),
    CaseName());

// A shard of another dimension fails at its fold, after the earlier folds
// were stored and recorded.
TEST_F(CommitTest, AFailingFoldLeavesTheProgressBeforeIt) {
  const ShardSet other = make_shards({.seed = 23, .max_dim = 0, .extra_protected = {2}});
  const ShardSet set = four_with(2, other.shards[2]);
  const DurableInterfaceStore store(root_);
  ASSERT_FALSE(commit_four(store, set).has_value());
  const ArtifactId job = job_of(set, set.separator, {2});
  auto progress = FoldProgress::decode(file_bytes(store.progress_path(job)), job);
  ASSERT_TRUE(progress.has_value()) << progress.error().message;
  // The bad shard is at index 2, so the first shard and one fold are done: position 2 counts
  // shards taken in, not folds made.
  EXPECT_EQ(progress->position, 2u);
  // The recorded accumulation can be read from the store, as a resume from this record would need.
  EXPECT_TRUE(store.get(progress->accumulated, limits.max_bytes).has_value());
}

// A stored object that is not what its name says is replaced: by put when
// the commit stores the shards, by recomputing when a reuse or a resume
// meets it.
TEST_F(CommitTest, CorruptObjectsAreReplacedAndRecomputed) {
  const ShardSet set = four();
  const DurableInterfaceStore store(root_);
  auto first = commit_four(store, set);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const std::uint64_t n = set.shards.size();

  // Changes the content and keeps the name, so a check that the file exists still passes and only
  // hashing finds the damage.
  auto corrupt = [&](const ArtifactId& id) {
    std::ofstream(store.object_path(id), std::ios::binary | std::ios::trunc) << "torn";
  };
  // The result: the reuse gives way to the recorded progress, whose last
  // fold is protected anew and the result stored again.
  ASSERT_NE(first->manifest.result, first->manifest.folds.back());
  corrupt(first->manifest.result);
  auto again = commit_four(store, set);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(again->computed_folds, 0u);
  EXPECT_EQ(again->reused_folds, n);
  // Nothing but the result is written: the shards and folds are still in place.
  EXPECT_EQ(again->bytes_written, file_bytes(store.object_path(first->manifest.result)).size());
  EXPECT_EQ(again->certificate, first->certificate);

  // A shard: the commit's own put puts it back.
  corrupt(ArtifactId::of(set.shards[1]));
  auto shard_back = commit_four(store, set);
  ASSERT_TRUE(shard_back.has_value()) << shard_back.error().message;
  // The put of the shards repairs the damaged one before the manifest is reused, so that one shard
  // is all that is written.
  EXPECT_EQ(shard_back->bytes_written, set.shards[1].size());
  EXPECT_EQ(shard_back->reused_folds, n);
  expect_objects_named_by_content(root_);
}

TEST_F(CommitTest, AResumeMeetingACorruptFoldStartsAgain) {
  const ShardSet set = four();
  const DurableInterfaceStore store(root_);
  kyven::core::cancel::Token token;
  std::uint64_t published = 0;
  seam().observe = [&](const Call& call) {
    // The third progress record stands for the first shard and two folds, which leaves one fold
    // still to do.
    if (call.op == "rename" && call.path.ends_with(".work") && ++published == 3) {
      token.request();
    }
  };
  {
    kyven::core::cancel::Scope scope(&token);
    // Stops through a recording store on the same root. The plain store above then reads the files
    // it left.
    ASSERT_FALSE(commit_four(DurableInterfaceStore(root_, recording_operations()), set));
  }
  seam().reset();
  const ArtifactId job = job_of(set, set.separator, {2});
  auto progress = FoldProgress::decode(file_bytes(store.progress_path(job)), job);
  ASSERT_TRUE(progress.has_value());
  ASSERT_EQ(progress->position, 3u);
  std::ofstream(store.object_path(progress->accumulated), std::ios::binary | std::ios::trunc)
      << "torn";
  auto done = commit_four(store, set);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  // The commit does not step back to the earlier fold in the chain. It starts from the first shard
  // and computes all n - 1 folds, three for these four shards.
  EXPECT_EQ(done->reused_folds, 0u);
  EXPECT_EQ(done->computed_folds, set.shards.size() - 1);
  expect_objects_named_by_content(root_);
}

// The calls a commit makes, in order, as the store's contract has them.
class ExpectedCalls {
 public:
  explicit ExpectedCalls(const DurableInterfaceStore& store) : store_(store) {}

  // Expects a put of an object that is not there yet. The flush of objects/ makes a new directory
  // entry durable before anything is placed inside that directory.
  void put_new(const ArtifactId& id) {
    const std::string path = store_.object_path(id);
    const std::string directory = stdfs::path(path).parent_path().string();
    add("metadata", path);
    add("mkdir", directory);
    // insert reports false when an earlier put already used this directory. mkdir then finds it in
    // place, and one more look at it follows. The set starts empty, so the expectation fits a
    // store that held no objects before.
    if (!directories_.insert(directory).second) add("metadata", directory);
    add("flush_directory", store_.root() + "/objects");
    add("flush_directory", directory);
    publish(path);
  }
  // An object already in place is looked up and read to check its content, with nothing written.
  void put_existing(const ArtifactId& id) {
    add("metadata", store_.object_path(id));
    add("open", store_.object_path(id));
  }
  void get(const ArtifactId& id) { add("open", store_.object_path(id)); }
  void look(const std::string& path) { add("metadata", path); }
  void read(const std::string& path) { add("open", path); }
  // The data is written and flushed before the rename, so the final name never points to a partly
  // written file, and the directory flush then makes the rename itself durable. The rename is
  // listed under its target, the other file calls under the temporary.
  void publish(const std::string& path) {
    const std::string temporary = fs::temporary_path(path, 0);
    add("open", temporary);
    add("write", temporary);
    add("flush", temporary);
    add("rename", path);
    add("flush_directory", stdfs::path(path).parent_path().string());
  }

  std::vector<Call> calls;

 private:
  void add(const char* op, const std::string& path) { calls.push_back({op, path}); }

  // Held by reference, so the store must outlive this object.
  const DurableInterfaceStore& store_;
  std::set<std::string> directories_;
};

// Two shards folded and then protected anew: puts of the shards, the first
// read, the manifest and progress looked for, the start recorded, the fold
// read, stored and recorded, the result stored, the manifest published.
TEST_F(CommitTest, CallsComeInTheContractsOrder) {
  const ShardSet set = make_shards({.seed = 31, .pieces = 2});
  const DurableInterfaceStore store(root_, recording_operations());
  auto done = store.commit(set.shards, set.separator, {}, limits);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  const std::vector<ArtifactId> ids = ids_of(set);
  const ArtifactId& job = done->manifest.job;
  ExpectedCalls expected(store);
  expected.put_new(ids[0]);
  expected.put_new(ids[1]);
  expected.get(ids[0]);
  expected.look(store.manifest_path(job));
  expected.look(store.progress_path(job));
  // The record of the start, holding the first shard alone, published before the second shard is
  // read.
  expected.publish(store.progress_path(job));
  expected.get(ids[1]);
  // folds[0] is the first shard, already put above, so folds[1] is the one fold made here.
  expected.put_new(done->manifest.folds[1]);
  expected.publish(store.progress_path(job));
  // Protecting nothing makes the result a different object from the last fold, which is why it
  // needs a put of its own.
  expected.put_new(done->manifest.result);
  expected.publish(store.manifest_path(job));
  EXPECT_EQ(seam().calls, expected.calls);

  // Again: the shards are read back, the manifest found, its result read.
  seam().reset();
  ASSERT_TRUE(store.commit(set.shards, set.separator, {}, limits).has_value());
  ExpectedCalls reuse(store);
  reuse.put_existing(ids[0]);
  // The second shard is opened by its own put and is not fetched again, since no fold is made.
  reuse.put_existing(ids[1]);
  reuse.get(ids[0]);
  reuse.look(store.manifest_path(job));
  reuse.read(store.manifest_path(job));
  reuse.get(done->manifest.result);
  EXPECT_EQ(seam().calls, reuse.calls);
}

constexpr char eio[] = "Input/output error (os error 5)";

// The text a commit gives when the given call fails with EIO; none when the
// failure of that call only means that nothing is there.
std::optional<std::string> text_of_failed(const Call& call) {
  // Progress files live under jobs/ and have their own wording, without a path. Objects and
  // manifests share the other wording.
  const bool progress = call.path.find("/jobs/") != std::string::npos;
  const bool temporary = call.path.ends_with(".tmp");
  if (call.op == "open") {
    // Opening a path that is not a temporary is a read; opening a temporary creates it.
    if (!temporary) return "read " + call.path + ": " + eio;
    return progress ? std::string("create progress: ") + eio
                    : "create " + call.path + ": " + eio;
  }
  if (call.op == "write" || call.op == "flush") {
    return std::string(progress ? "write progress: " : "write object: ") + eio;
  }
  if (call.op == "rename") {
    return progress ? std::string("publish progress: ") + eio
                    : "publish " + call.path + ": " + eio;
  }
  if (call.op == "mkdir") return std::string("create object path: ") + eio;
  if (call.op == "flush_directory") return "synchronize directory " + call.path + ": " + eio;
  // What is left is metadata: a failed look counts as finding nothing, and the commit goes on and
  // succeeds.
  return std::nullopt;
}

TEST_F(CommitTest, EveryFailingCallGivesItsText) {
  const ShardSet set = make_shards({.seed = 31, .pieces = 3});
  std::size_t total = 0;
  {
    ASSERT_TRUE(DurableInterfaceStore::prepare(path("counted")).has_value());
    const DurableInterfaceStore store(path("counted"), recording_operations());
    ASSERT_TRUE(store.commit(set.shards, set.separator, {}, limits).has_value());
    // An undisturbed run tells how many calls there are to fail. The runs below start from equally
    // empty stores and make the same calls up to the failing one.
    total = seam().calls.size();
  }
  for (std::size_t k = 0; k < total; ++k) {
    const std::string root = path("failed" + std::to_string(k));
    ASSERT_TRUE(DurableInterfaceStore::prepare(root).has_value());
    seam().reset();
    // Zero-based, so the call that fails is calls[k], read back below to choose the expected text.
    seam().fail_at = k;
    auto done = DurableInterfaceStore(root, recording_operations())
                    .commit(set.shards, set.separator, {}, limits);
    ASSERT_GT(seam().calls.size(), k);
    const Call failed = seam().calls[k];
    const std::optional<std::string> text = text_of_failed(failed);
    // For a failed look the commit must succeed, and error_message then gives "<succeeded>".
    EXPECT_EQ(error_message(done), text.value_or("<succeeded>"))
        << "call " << k << ": " << failed.op << " " << failed.path;
  }
}

// A commit killed at any one of its file operations leaves a store from
// which a second run gives the uninterrupted run's manifest and result: no
// object under a wrong name, no temporary file read, every fold either
// reused or computed.
TEST_F(CommitTest, AKilledCommitIsCompletedByTheNextOne) {
  const ShardSet set = make_shards({.seed = 41, .pieces = 4, .piece_size = 2});
  const std::uint64_t n = set.shards.size();
  ASSERT_TRUE(DurableInterfaceStore::prepare(path("whole")).has_value());
  const DurableInterfaceStore whole(path("whole"), recording_operations());
  auto expected = whole.commit(set.shards, set.separator, {}, limits);
  ASSERT_TRUE(expected.has_value()) << expected.error().message;
  const std::size_t total = seam().calls.size();
  const Bytes manifest = file_bytes(whole.manifest_path(expected->manifest.job));
  // Temporary names carry the process id, and the child's id differs from the parent's, so this
  // text tells the second run's own temporaries from those the killed child left.
  const std::string own = "." + std::to_string(::getpid()) + ".";
  for (std::size_t k = 0; k < total; ++k) {
    const std::string root = path("killed" + std::to_string(k));
    ASSERT_TRUE(DurableInterfaceStore::prepare(root).has_value());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child works on its own copy of the seam after the fork, so the kill set here never
      // reaches the parent.
      seam().reset();
      seam().kill_at = k;
      auto done = DurableInterfaceStore(root, recording_operations())
                      .commit(set.shards, set.separator, {}, limits);
      // Leaves at once without running destructors or the rest of the test program in the child.
      // Getting here at all means the kill did not happen, which the parent's check for SIGKILL
      // turns into a failure.
      std::_Exit(done.has_value() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "call " << k;

    seam().reset();
    const DurableInterfaceStore store(root, recording_operations());
    auto again = store.commit(set.shards, set.separator, {}, limits);
    ASSERT_TRUE(again.has_value()) << "call " << k << ": " << again.error().message;
    // The job id does not depend on the root, so manifests from two different directories can be
    // compared byte for byte.
    EXPECT_EQ(file_bytes(store.manifest_path(again->manifest.job)), manifest) << k;
    EXPECT_EQ(again->certificate, expected->certificate) << k;
    expect_objects_named_by_content(root);
    for (const Call& call : seam().calls) {
      if (call.op == "open" && call.path.ends_with(".tmp")) {
        EXPECT_NE(call.path.find(own), std::string::npos) << "read " << call.path;
      }
    }
    const std::uint64_t folds = again->reused_folds + again->computed_folds;
    // A reuse count includes the first shard, a fresh start does not. With four shards, starting
    // over gives 0 + 3 = 3, while resuming from the start record gives 1 + 3 = 4.
    EXPECT_EQ(folds, again->reused_folds == 0 ? n - 1 : n) << "call " << k;
  }
}

// The gluing trusts its parts; the store's composition checks each one
// first, so that a part that does not verify is refused, not glued.
TEST(ComposeCertificates, VerifiesEveryPartBeforeGluing) {
  const ShardSet set = make_shards({.seed = 51, .pieces = 2});
  std::vector<RelativeInterfaceCertificate> parts{decoded(set.shards[0]), decoded(set.shards[1])};
  // Adds a bar that nothing else in the certificate accounts for. The part can still be glued, but
  // it no longer verifies.
  parts[1].bars.push_back({0, 0.0, 0.5});
  EXPECT_TRUE(
      RelativeInterfaceCertificate::compose_trusted(parts, set.separator, limits).has_value());
  // The expected text is taken from verify itself, so the test pins the prefix and the passing on
  // of the reason, not its wording.
  auto refusal = parts[1].verify(limits);
  ASSERT_FALSE(refusal.has_value());
  EXPECT_EQ(error_message(compose::compose_certificates(parts, set.separator, limits)),
            "reduction certificate: " + refusal.error().message);
}

}  // namespace
}  // namespace commit_cases
