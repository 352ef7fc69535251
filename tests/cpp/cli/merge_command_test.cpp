/*
 * Runs the merge command with its output captured and compares status, messages and files with a
 * direct library commit or with fixed texts. The fixture writes a generated set of shards to
 * files, and merge() builds the command line from those paths and the set's separator, so a test
 * provokes a failure by changing a file or adding words before the run. The usage cases stand
 * apart: they spell out their own words and need only one dummy file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/capture_sink.hpp"
#include "distributed/shards.hpp"
#include "distributed/store.hpp"
#include "support/case_name.hpp"
#include "support/file_test.hpp"

// `kyven merge-interfaces`: the store's directories, the shards stored one
// by one, the commit's manifest and result published, and a second run that
// reuses the first.
namespace merge_command_test {

using kyven::cli::fixtures::RunResult;
using kyven::cli::fixtures::run_captured;

class MergeTest : public kyven::testing_support::FileTest {
 protected:
  void SetUp() override {
    // An override replaces the base's SetUp, so it is called by hand, and first, because write()
    // below relies on the base's directory.
    FileTest::SetUp();
    // The count of three pieces is relied on below, in the "3 shards" of the expected output and
    // in the two computed folds.
    set_ = kyven::distributed_test::make_shards({.seed = 3, .pieces = 3});
    for (std::size_t k = 0; k < set_.shards.size(); ++k) {
      const auto& bytes = set_.shards[k];
      // Paths are stored in shard order, so shard_paths_[k] is the file of set_.shards[k].
      // Building the string from iterators keeps zero bytes.
      shard_paths_.push_back(
          write(fmt::format("s{}.kri", k), std::string(bytes.begin(), bytes.end())));
    }
  }

  RunResult merge(const std::string& store, std::vector<std::string> more = {}) {
    std::vector<std::string> words{"kyven", "merge-interfaces", store, path("m.kdm"),
                                   path("r.kri")};
    words.insert(words.end(), shard_paths_.begin(), shard_paths_.end());
    // Each separator vertex is also protected. The reference commit mirrors this by passing
    // set_.separator for both lists; the two must change together.
    for (std::uint64_t v : set_.separator) {
      words.insert(words.end(), {"--separator", std::to_string(v)});
      words.insert(words.end(), {"--protect", std::to_string(v)});
    }
    // Extra words go last, so they add to the options above and do not replace them.
    words.insert(words.end(), more.begin(), more.end());
    return run_captured(words);
  }

  kyven::distributed_test::ShardSet set_;
  std::vector<std::string> shard_paths_;
};

// The outputs are a library commit's on a store of its own; the second run
// folds nothing and writes the same files.
TEST_F(MergeTest, PublishesTheCommitAndReusesIt) {
  const std::string store = path("store");
  auto first = merge(store);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  for (const char* sub : {"objects", "jobs", "manifests"}) {
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "store" / sub)) << sub;
  }

  // A separate directory keeps the two stores from reusing each other's folds, so the reference
  // starts as empty as the first run did and its counts can be compared.
  auto reference = kyven::distributed::DurableInterfaceStore::prepare(path("reference"));
  ASSERT_TRUE(reference.has_value());
  auto commit = reference->commit(set_.shards, set_.separator, set_.separator,
                                  kyven::certificate::standard_limits);
  ASSERT_TRUE(commit.has_value()) << commit.error().display();
  auto result = commit->certificate.encode(kyven::certificate::standard_limits);
  ASSERT_TRUE(result.has_value());
  const std::string manifest_bytes = read(path("m.kdm"));
  const auto expected_manifest = commit->manifest.encode();
  EXPECT_EQ(manifest_bytes, std::string(expected_manifest.begin(), expected_manifest.end()));
  EXPECT_EQ(read(path("r.kri")), std::string(result->begin(), result->end()));
  // The store publishes the same manifest under its job.
  EXPECT_EQ(read(path(fmt::format("store/manifests/{}.kdm", commit->manifest.job.to_hex()))),
            manifest_bytes);
  const std::string line = fmt::format(
      "committed distributed interface {} with 3 shards, {} reused folds, {} computed folds, and "
      "{} result bytes\n",
      commit->manifest.job.to_hex(), commit->reused_folds, commit->computed_folds,
      result->size());
  EXPECT_EQ(first.out, line);
  // Three shards are joined in 3 - 1 = 2 folds.
  EXPECT_EQ(commit->computed_folds, 2u);
  // Committing the same shards again to the reference store tells how many reused folds the second
  // run should report. The computed folds are fixed at 0 in the expected text.
  auto again = reference->commit(set_.shards, set_.separator, set_.separator,
                                 kyven::certificate::standard_limits);
  ASSERT_TRUE(again.has_value()) << again.error().display();

  // Uses the same output paths, so the command has to accept a manifest and a result that already
  // exist.
  auto second = merge(store);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, fmt::format("committed distributed interface {} with 3 shards, {} reused "
                                    "folds, 0 computed folds, and {} result bytes\n",
                                    commit->manifest.job.to_hex(), again->reused_folds,
                                    result->size()));
  EXPECT_EQ(read(path("m.kdm")), manifest_bytes);
  EXPECT_EQ(read(path("r.kri")), std::string(result->begin(), result->end()));
}

// Searches subdirectories too and counts files only. The directory must exist, as the iterator
// throws otherwise.
std::uint64_t object_count(const std::filesystem::path& objects) {
  std::uint64_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(objects)) {
    count += entry.is_regular_file() ? 1 : 0;
  }
  return count;
}

// A shard that cannot be read ends the run after the directories are made
// and the shards before it stored; no output appears.
TEST_F(MergeTest, AFailingShardKeepsTheShardsBeforeIt) {
  // The middle shard is removed so that there is one before it and one after it.
  std::filesystem::remove(shard_paths_[1]);
  auto result = merge(path("store"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, fmt::format("kyven: io error: cannot open interface shard {}: No such "
                                    "file or directory (os error 2)\n",
                                    shard_paths_[1]));
  // Exactly one object: none would mean that the first shard was not kept, and two that the run
  // went on to the third.
  EXPECT_EQ(object_count(dir_ / "store" / "objects"), 1u);
  EXPECT_FALSE(std::filesystem::exists(path("m.kdm")));
  EXPECT_FALSE(std::filesystem::exists(path("r.kri")));
}

// The message speaks of 11 bytes, one more than the limit of 10. The limit is applied once the
// store is prepared, so the directories exist but hold no object.
TEST_F(MergeTest, AShardAboveTheLimitIsRefusedUnread) {
  auto result = merge(path("store"), {"--max-artifact-bytes", "10"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "kyven: invalid input: interface shard has 11 bytes, above the limit 10\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "store" / "manifests"));
  EXPECT_EQ(object_count(dir_ / "store" / "objects"), 0u);
}

// Vertex 0 is already in the generated separator, so naming it once more makes the duplicate. The
// words themselves are well formed, hence status 1 and not the 2 of a usage error.
TEST_F(MergeTest, ADuplicateSeparatorIsTheStoresRefusal) {
  auto result = merge(path("store"), {"--separator", "0"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "kyven: invalid input: distributed interface: vertex list contains a duplicate\n");
  EXPECT_FALSE(std::filesystem::exists(path("m.kdm")));
}

// Cases are built before a test has its directory, so "{d}" holds its place in the words until the
// test runs.
struct UsageCase {
  const char* name;
  std::vector<std::string> words;
};

// Takes WithParamInterface and not TestWithParam, which would bring in testing::Test a second time
// beside the one from FileTest.
class MergeUsageTest : public kyven::testing_support::FileTest,
                       public testing::WithParamInterface<UsageCase> {};

// Status 2 before anything is made: no store directory appears.
TEST_P(MergeUsageTest, MakesNoDirectory) {
  // The content does not matter, since the command is refused before it reads a shard.
  write("a.kri", "shard");
  std::vector<std::string> words{"kyven", "merge-interfaces"};
  for (std::string word : GetParam().words) {
    if (word.starts_with("{d}")) {
      // Drops four characters, the mark and the slash after it: "{d}/a.kri" gives "a.kri", which
      // path() places in the test's directory.
      word = path(word.substr(4));
    }
    words.push_back(word);
  }
  auto result = run_captured(words);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err, "");
  EXPECT_EQ(names(), std::vector<std::string>{"a.kri"});
}

// Three cases let two of manifest, result and shard share a path, where writing one would
// overwrite the other. The joined "--separator=-1" keeps the number attached to its option. The
// byte limit may be given once only, unlike --separator, which merge() repeats for each vertex.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeUsageTest,
    testing::Values(
        UsageCase{"NoShards", {"{d}/store", "{d}/m.kdm", "{d}/r.kri"}},
        UsageCase{"ManifestIsResult", {"{d}/store", "{d}/m.kdm", "{d}/m.kdm", "{d}/a.kri"}},
        UsageCase{"ManifestIsAShard", {"{d}/store", "{d}/a.kri", "{d}/r.kri", "{d}/a.kri"}},
        UsageCase{"ResultIsAShard", {"{d}/store", "{d}/m.kdm", "{d}/a.kri", "{d}/a.kri"}},
        UsageCase{"NegativeVertex",
                  {"{d}/store", "{d}/m.kdm", "{d}/r.kri", "{d}/a.kri", "--separator=-1"}},
        UsageCase{"ByteLimitTwice",
                  {"{d}/store", "{d}/m.kdm", "{d}/r.kri", "{d}/a.kri", "--max-artifact-bytes",
                   "1", "--max-artifact-bytes", "2"}}),
    kyven::testing_support::CaseName());

}  // namespace merge_command_test
