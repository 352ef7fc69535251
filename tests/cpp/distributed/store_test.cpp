/*
 * Exercises the durable store and its file publication helpers against real files in a test
 * directory, checking results, exact error texts and what is left on disk. Three kinds of
 * file-operations table drive the tests: the system's own, the recording one, whose calls land in
 * the process-wide seam, and copies of the system table with one entry replaced by a failing
 * function. The fixture prepares a store before each of its tests and resets the seam on both
 * sides. The parameterized publication cases call the file helpers directly and need no store.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "distributed/compose.hpp"
#include "distributed/fs.hpp"
#include "distributed/store.hpp"
#include "distributed/seam.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"
#include "support/file_test.hpp"

namespace store_cases {
namespace {

namespace stdfs = std::filesystem;
using namespace kyven::distributed;
using kyven::distributed_test::Call;
using kyven::distributed_test::recording_operations;
using kyven::distributed_test::seam;
using kyven::testing_support::CaseName;
using kyven::testing_support::error_message;
using kyven::testing_support::FileTest;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// These are the system's own error texts with the errno value appended, as Linux words and numbers
// them, so the tests that use them are tied to that platform.
constexpr char eio[] = "Input/output error (os error 5)";
constexpr char exdev[] = "Invalid cross-device link (os error 18)";
constexpr char enoent[] = "No such file or directory (os error 2)";

// The seam is one static object shared by every test in the process, so it is reset before each
// test and again after it. Otherwise recorded calls or a planned failure would carry over into the
// next test.
class StoreTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    seam().reset();
    // The store is made without the recording table, so these calls do not show up in the seam,
    // and a test that compares the whole call list starts from an empty one.
    auto prepared = DurableInterfaceStore::prepare(path("store"));
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
  }
  void TearDown() override {
    seam().reset();
    FileTest::TearDown();
  }

  DurableInterfaceStore store() const { return DurableInterfaceStore(path("store")); }
  DurableInterfaceStore recorded() const {
    return DurableInterfaceStore(path("store"), recording_operations());
  }
  std::vector<std::string> siblings(const std::string& directory) const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives entries in no fixed order, so the names are sorted before a test
    // compares them with a list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The identifier is the hash of the content. Its first two hex digits name a directory under
// objects and the other 62 the file, while manifests and progress files use all 64 digits in one
// flat directory. The second put finds the same bytes in place, so it reports the same identifier
// with written false.
TEST_F(StoreTest, PutNamesTheObjectByItsHashAndWritesItOnce) {
  const DurableInterfaceStore s = store();
  auto first = s.put({});
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_TRUE(first->written);
  EXPECT_EQ(s.object_path(first->id),
            path("store") + "/objects/e3/"
                            "b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(stdfs::is_regular_file(s.object_path(first->id)));
  auto second = s.put({});
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->written);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(s.manifest_path(first->id), path("store") + "/manifests/" + first->id.to_hex() + ".kdm");
  EXPECT_EQ(s.progress_path(first->id), path("store") + "/jobs/" + first->id.to_hex() + ".work");
}

// A file under an object's name whose bytes are not the object (shorter,
// longer, other) is replaced whole, and the put counts as a write.
TEST_F(StoreTest, PutReplacesAFileThatIsNotTheObject) {
  const DurableInterfaceStore s = store();
  const Bytes object = bytes_of("the object");
  // The first text has the object's own length of 10 bytes and differs only in its last letter, so
  // comparing sizes would not notice it. The other two are 3 and 19 bytes long.
  for (const std::string held : {"the objecT", "the", "the object and more"}) {
    auto stored = s.put(object);
    ASSERT_TRUE(stored.has_value());
    const std::string file = s.object_path(stored->id);
    // The write helper takes a name relative to the test directory, while object_path gives the
    // full path.
    write(stdfs::relative(file, dir_).string(), held);
    auto again = s.put(object);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_TRUE(again->written) << held;
    EXPECT_EQ(read(file), "the object");
    // One entry means that the replacement left no temporary file beside the object.
    EXPECT_EQ(siblings(stdfs::path(file).parent_path().string()).size(), 1u);
  }
}

// The limit is inclusive: 10 bytes pass a limit of 10 and fail a limit of 9. The altered file
// keeps its length, so it passes the limit and is refused only because its hash no longer matches
// the identifier. An object that was never stored gives the read error with its path.
TEST_F(StoreTest, GetChecksTheLimitAndTheIdentifier) {
  const DurableInterfaceStore s = store();
  const Bytes object = bytes_of("0123456789");
  const ArtifactId id = s.put(object)->id;
  EXPECT_EQ(s.get(id, 10).value(), object);
  EXPECT_EQ(error_message(s.get(id, 9)), "stored artifact exceeds the byte limit");
  write(stdfs::relative(s.object_path(id), dir_).string(), "0123456780");
  EXPECT_EQ(error_message(s.get(id, 10)), "stored object fails its content identifier");
  const ArtifactId missing = ArtifactId::of(bytes_of("never stored"));
  EXPECT_EQ(error_message(s.get(missing, 10)),
            "read " + s.object_path(missing) + ": " + enoent);
}

// The temporary name is a dot, the target's file name, the process id, the attempt number and
// .tmp. It stays in the target's directory because a rename cannot cross file systems. A target
// without a directory gets none added, and the byte 0xff, which is not valid UTF-8, becomes the
// three bytes of the replacement character U+FFFD.
TEST_F(StoreTest, TemporaryPathIsAHiddenSibling) {
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(fs::temporary_path("x.kdm", 0), ".x.kdm." + pid + ".0.tmp");
  EXPECT_EQ(fs::temporary_path("/s/manifests/x.kdm", 7), "/s/manifests/.x.kdm." + pid + ".7.tmp");
  EXPECT_EQ(fs::temporary_path("d/\xff.kdm", 1), "d/.\xef\xbf\xbd.kdm." + pid + ".1.tmp");
}

// The name of attempt 0 exists already, so the write has to move on to another attempt. The
// leftover is neither reused nor removed, and the temporary file that was used is gone because the
// rename turned it into the target. The store entry comes from the fixture.
TEST_F(StoreTest, AtomicWriteTakesTheNextFreeTemporaryName) {
  const std::string target = path("t.kdm");
  write(".t.kdm." + std::to_string(::getpid()) + ".0.tmp", "left by a crash");
  ASSERT_TRUE(fs::atomic_write(target, bytes_of("new")).has_value());
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{".t.kdm." + std::to_string(::getpid()) + ".0.tmp",
                                               "store", "t.kdm"}));
}

int refuse_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

// Only exclusive creation is refused, so no temporary name can ever be reserved, while opening a
// file for reading still works.
int always_taken(const char* path, int flags, mode_t mode) {
  if (flags & O_EXCL) {
    errno = EEXIST;
    return -1;
  }
  return kyven::files::system_operations().open(path, flags, mode);
}

ssize_t full_disk(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}

int failing_flush(int) {
  errno = EIO;
  return -1;
}

// What each publication does when a step fails, and what it leaves behind.
struct PublishCase {
  const char* name;
  // Chooses write_progress_file when true and atomic_write when false. The two differ in their
  // messages and in what they do after a failed rename.
  bool progress;
  // The content already at the target, if any.
  std::optional<std::string> existing;
  // Replaces one entry in a copy of the system table, which leaves the table used by other cases
  // as it was.
  void (*edit)(kyven::files::FileOperations&);
  std::string message;
  // The temporary file of attempt 0 is still there.
  bool temporary_left;
};

class PublishFailures : public FileTest, public testing::WithParamInterface<PublishCase> {};

// The target's path is known only once the test runs, so a case's message may hold the placeholder
// {target}, 8 characters long, which is filled in here. An existing target must keep its content
// in every case, including the one that succeeds.
TEST_P(PublishFailures, GiveTheirTextAndLeaveTheTarget) {
  const PublishCase& c = GetParam();
  const std::string target = path("t.kdm");
  if (c.existing) write("t.kdm", *c.existing);
  kyven::files::FileOperations operations = kyven::files::system_operations();
  c.edit(operations);
  std::string message = c.message;
  if (auto at = message.find("{target}"); at != std::string::npos) {
    message.replace(at, 8, target);
  }
  auto written = c.progress ? fs::write_progress_file(target, bytes_of("new"), operations)
                            : fs::atomic_write(target, bytes_of("new"), operations);
  EXPECT_EQ(error_message(written), message);
  if (c.existing) {
    EXPECT_EQ(read(target), *c.existing);
  }
  EXPECT_EQ(stdfs::exists(fs::temporary_path(target, 0)), c.temporary_left);
}

// After a failed rename atomic_write reads the target, and equal bytes count as published. The
// read is bounded by the new content: "new" is 3 bytes, so the 12 bytes of "new and more" give the
// limit message and not the one about different bytes. With no target the rename's own error is
// reported. Progress files skip this comparison, so even equal bytes are an error. The temporary
// file is gone after a failed rename but stays after a failed write or flush.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishFailures,
    testing::Values(
        PublishCase{"SameBytesCountAsDone", false, "new",
                    [](auto& o) { o.rename = &refuse_rename; }, "<succeeded>", false},
        PublishCase{"OtherBytesDiffer", false, "old", [](auto& o) { o.rename = &refuse_rename; },
                    "atomic destination contains different bytes", false},
        PublishCase{"LongerFileDiffers", false, "new and more",
                    [](auto& o) { o.rename = &refuse_rename; },
                    "stored artifact exceeds the byte limit", false},
        PublishCase{"NoTarget", false, std::nullopt, [](auto& o) { o.rename = &refuse_rename; },
                    std::string("publish {target}: ") + exdev, false},
        PublishCase{"ProgressHasNoSameBytesRule", true, "new",
                    [](auto& o) { o.rename = &refuse_rename; },
                    std::string("publish progress: ") + exdev, false},
        PublishCase{"EveryNameTaken", false, std::nullopt, [](auto& o) { o.open = &always_taken; },
                    "cannot reserve an atomic temporary path", false},
        PublishCase{"EveryProgressNameTaken", true, std::nullopt,
                    [](auto& o) { o.open = &always_taken; },
                    "cannot reserve a progress temporary path", false},
        PublishCase{"WriteFailureLeavesTheTemporary", false, "old",
                    [](auto& o) { o.write = &full_disk; },
                    "write object: No space left on device (os error 28)", true},
        PublishCase{"FlushFailureLeavesTheTemporary", false, "old",
                    [](auto& o) { o.flush = &failing_flush; }, std::string("write object: ") + eio,
                    true},
        PublishCase{"ProgressWriteFailure", true, "old", [](auto& o) { o.write = &full_disk; },
                    "write progress: No space left on device (os error 28)", true}),
    CaseName());

// A missing directory is not a taken name, so the write gives up at attempt 0, whose path the
// message holds. The progress message carries no path.
TEST_F(StoreTest, CreateAndFlushFailuresNameTheirPath) {
  const std::string missing = path("no-such-dir/t.kdm");
  EXPECT_EQ(error_message(fs::atomic_write(missing, bytes_of("x"))),
            "create " + fs::temporary_path(missing, 0) + ": " + enoent);
  EXPECT_EQ(error_message(fs::write_progress_file(missing, bytes_of("x"))),
            std::string("create progress: ") + enoent);
  EXPECT_EQ(error_message(fs::sync_directory(path("no-such-dir"))),
            "synchronize directory " + path("no-such-dir") + ": " + enoent);
  EXPECT_EQ(error_message(fs::read_bounded(missing, 10)), "read " + missing + ": " + enoent);
}

// The layout's directories are made in order, each flushed with the
// directory that holds it; a store that is there already is only looked at.
TEST_F(StoreTest, PrepareMakesAndFlushesTheLayout) {
  const std::string root = path("fresh");
  // The root is passed with a trailing slash, yet the recorded paths hold no double slash and the
  // parent flushed is the test directory, so the slash has to be dropped first.
  auto prepared = DurableInterfaceStore::prepare(root + "/", recording_operations());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
  // The first mkdir fails because the root does not exist yet. The root is then made and the same
  // mkdir is tried again, which is why objects appears twice.
  const std::vector<Call> expected{
      {"mkdir", root + "/objects"},
      {"mkdir", root},
      {"mkdir", root + "/objects"},
      {"flush_directory", root},
      {"flush_directory", dir_.string()},
      {"flush_directory", root + "/objects"},
      {"mkdir", root + "/jobs"},
      {"flush_directory", root + "/jobs"},
      {"mkdir", root + "/manifests"},
      {"flush_directory", root + "/manifests"},
  };
  EXPECT_EQ(seam().calls, expected);
  EXPECT_EQ(siblings(root), (std::vector<std::string>{"jobs", "manifests", "objects"}));
  seam().reset();
  ASSERT_TRUE(DurableInterfaceStore::prepare(root, recording_operations()).has_value());
  // A second prepare may still try mkdir on each directory, so only the flushes are ruled out.
  for (const Call& call : seam().calls) {
    EXPECT_NE(call.op, "flush_directory") << call.path;
  }
  // With a regular file in the place of jobs, mkdir reports that the name exists, as it would for
  // a directory. Prepare must tell the two apart and fail here.
  write("fresh/jobs-file", "");
  stdfs::remove(path("fresh/jobs"));
  stdfs::rename(path("fresh/jobs-file"), path("fresh/jobs"));
  EXPECT_EQ(error_message(DurableInterfaceStore::prepare(root)),
            "create store: File exists (os error 17)");
}

// A manifest that is absent is a success with an empty value, not an error. The bytes written
// under the second name are a valid manifest, as the read under its own job shows, so the refusal
// comes from comparing the job inside with the job asked for.
TEST_F(StoreTest, ReadManifestRefusesAnotherJobsManifest) {
  const DurableInterfaceStore s = store();
  const ArtifactId job = ArtifactId::of(bytes_of("job"));
  EXPECT_EQ(s.read_manifest(job, 1 << 20).value(), std::nullopt);
  DistributedInterfaceManifest other;
  other.shards = {ArtifactId::of(bytes_of("shard"))};
  other.folds = other.shards;
  other.result = other.shards[0];
  // The job must match the dimension and modulus that the manifest holds by default, 0 and 2, or
  // even the read under its own name would be refused.
  other.job = compose::job_id(0, 2, {}, {}, other.shards);
  const Bytes bytes = other.encode();
  ASSERT_TRUE(fs::atomic_write(s.manifest_path(other.job), bytes).has_value());
  EXPECT_EQ(s.read_manifest(other.job, 1 << 20).value(), other);
  ASSERT_TRUE(fs::atomic_write(s.manifest_path(job), bytes).has_value());
  EXPECT_EQ(error_message(s.read_manifest(job, 1 << 20)),
            "distributed manifest binding is invalid");
  EXPECT_EQ(error_message(s.read_manifest(job, bytes.size() - 1)),
            "stored artifact exceeds the byte limit");
}

}  // namespace
}  // namespace store_cases
