/*
 * Pins the byte formats of the manifest and the fold progress, and the hashing that forms a job
 * identifier. Small builders make valid values, the tests encode them and check sizes and round
 * trips, and the refusal tables change single bytes or lengths and expect the decoder's exact
 * message. Those edits use fixed offsets, so a change to a builder's list lengths or to a format
 * moves the fields they aim at. The last test is disabled by default and writes the same kind of
 * values out as seeds for fuzzing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bytes/digest.hpp"
#include "bytes/writer.hpp"
#include "distributed/compose.hpp"
#include "distributed/model.hpp"
#include "distributed/wire/reader.hpp"
#include "support/case_name.hpp"
#include "support/error_text.hpp"

namespace wire_cases {
namespace {

using namespace kyven::distributed;
using kyven::testing_support::CaseName;
using kyven::testing_support::error_message;
using Bytes = std::vector<std::uint8_t>;

// Identifiers made here differ only in their first byte, which makes them easy to tell apart. They
// are not the hash of any content, and the decoders cannot know that.
ArtifactId id_of(std::uint8_t first) {
  ArtifactId id;
  id.digest.bytes.fill(0xa0);
  id.digest.bytes[0] = first;
  return id;
}

// A manifest whose job is bound to its fields.
DistributedInterfaceManifest manifest_of(std::uint64_t shards, std::vector<std::uint64_t> separator,
                                         std::vector<std::uint64_t> protected_vertices) {
  DistributedInterfaceManifest manifest;
  manifest.separator = std::move(separator);
  manifest.protected_vertices = std::move(protected_vertices);
  manifest.dimension = 1;
  manifest.modulus = 3;
  for (std::uint64_t k = 0; k < shards; ++k) {
    manifest.shards.push_back(id_of(static_cast<std::uint8_t>(k)));
    // Shards count up from 0x00 and folds from 0x40, so the two lists share no identifier as long
    // as there are at most 64 shards. The result, 0x77, is not the last fold, and the decoder
    // accepts that.
    manifest.folds.push_back(id_of(static_cast<std::uint8_t>(0x40 + k)));
  }
  manifest.result = id_of(0x77);
  // The job hashes the fields set above, so it is computed last. Changing one of those fields
  // afterwards leaves a job that the decoder refuses.
  manifest.job = compose::job_id(manifest.dimension, manifest.modulus, manifest.separator,
                                 manifest.protected_vertices, manifest.shards);
  return manifest;
}

// Overwrites eight bytes in place, highest byte first, as the formats store integers. The value 3
// becomes seven zero bytes and a 3, and 2 to the power 61 becomes 0x20 and seven zero bytes. The
// bytes at through at + 7 must exist already.
void put_u64(Bytes& bytes, std::size_t at, std::uint64_t value) {
  for (int k = 0; k < 8; ++k) {
    bytes[at + k] = static_cast<std::uint8_t>(value >> (56 - 8 * k));
  }
}

// The fixed part is 118 bytes: 10 for magic and version, 32 for the job, 8 for the dimension, 4
// for the modulus, four counts of 8 and 32 for the result. Each vertex adds 8 bytes, and each
// shard with its fold adds 64. One shard gives 182, and the larger manifest 118 + 40 + 192 = 350.
TEST(ManifestFormat, OneShardRoundTripsIn182Bytes) {
  const DistributedInterfaceManifest manifest = manifest_of(1, {}, {});
  const Bytes bytes = manifest.encode();
  ASSERT_EQ(bytes.size(), 182u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 10),
            (Bytes{'K', 'Y', 'V', 'E', 'N', 'D', 'M', 0, 0, 1}));
  auto decoded = DistributedInterfaceManifest::decode(bytes, bytes.size());
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(*decoded, manifest);

  const DistributedInterfaceManifest larger = manifest_of(3, {1, 5}, {0, 5, 9});
  const Bytes more = larger.encode();
  EXPECT_EQ(more.size(), 118u + 8 * 5 + 64 * 3);
  EXPECT_EQ(DistributedInterfaceManifest::decode(more, more.size()).value(), larger);
}

struct ManifestCase {
  const char* name;
  // A function rather than the bytes, so the input is built when the test runs and not while the
  // cases are being registered.
  std::function<Bytes()> bytes;
  // The text <succeeded> stands for input that the decoder accepts.
  std::string message;
};

class ManifestRefusals : public testing::TestWithParam<ManifestCase> {};

// The limit of 1 MiB is far above every input, so the size is never the reason for a refusal. Some
// cases pin the order of checks: with version 2 cut to 10 bytes the version is reported, not the
// missing job. A count of 2 to the power 61 times 8 or 32 bytes wraps to zero in 64 bits, so the
// decoder has to compare it with the remaining bytes without such a product.
TEST_P(ManifestRefusals, GiveTheFormatsMessage) {
  const Bytes bytes = GetParam().bytes();
  EXPECT_EQ(error_message(DistributedInterfaceManifest::decode(bytes, 1 << 20)),
            GetParam().message);
}

// Encodes to 118 + 8 * 4 + 64 * 2 = 278 bytes. The edits rely on both vertex lists having two
// entries and on there being two shards.
Bytes valid() { return manifest_of(2, {2, 3}, {3, 7}).encode(); }

// Each call edits a fresh encoding, so cases cannot affect one another. The job is not computed
// again, which is why a changed shard or dimension fails the binding, while a changed fold or
// result still decodes: the job does not cover those.
Bytes edited(std::function<void(Bytes&)> edit) {
  Bytes bytes = valid();
  edit(bytes);
  return bytes;
}

// Offsets in valid(): separator count at 54, values at 62 and 70,
// protected count at 78, shard count at 102, first shard at 110, fold count
// at 174, first fold at 182, result at 246.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestRefusals,
    testing::Values(
        ManifestCase{"TrailingByteIsAShapeFault",
                     [] { return edited([](Bytes& b) { b.push_back(0); }); },
                     "distributed manifest shape is invalid"},
        ManifestCase{"SevenBytes", [] { return Bytes{'K', 'Y', 'V', 'E', 'N', 'D', 'M'}; },
                     "manifest is truncated"},
        ManifestCase{"WrongMagic", [] { return edited([](Bytes& b) { b[6] = 'W'; }); },
                     "unsupported distributed manifest"},
        ManifestCase{"NineBytesRightMagic", [] { return edited([](Bytes& b) { b.resize(9); }); },
                     "manifest is truncated"},
        ManifestCase{"VersionTwo",
                     [] { return edited([](Bytes& b) { b[9] = 2; b.resize(10); }); },
                     "unsupported distributed manifest"},
        ManifestCase{"NoFullJob", [] { return edited([](Bytes& b) { b.resize(41); }); },
                     "manifest is truncated"},
        ManifestCase{"CutInTheResult", [] { return edited([](Bytes& b) { b.pop_back(); }); },
                     "manifest is truncated"},
        ManifestCase{"HugeVertexCount",
                     [] { return edited([](Bytes& b) { put_u64(b, 54, std::uint64_t{1} << 61); }); },
                     "manifest integer count exceeds the remaining bytes"},
        ManifestCase{"HugeShardCount",
                     [] { return edited([](Bytes& b) { put_u64(b, 102, std::uint64_t{1} << 61); }); },
                     "manifest identifier count exceeds the remaining bytes"},
        ManifestCase{"FoldCountDiffers",
                     [] {
                       DistributedInterfaceManifest m = manifest_of(2, {}, {});
                       // Each list is written with its own count, so these bytes parse to the end
                       // and only comparing the two counts can refuse them.
                       m.folds.pop_back();
                       return m.encode();
                     },
                     "distributed manifest shape is invalid"},
        ManifestCase{"NoShard", [] { return manifest_of(0, {}, {}).encode(); },
                     "distributed manifest shape is invalid"},
        ManifestCase{"RepeatedSeparatorVertex",
                     [] { return edited([](Bytes& b) { put_u64(b, 62, 3); }); },
                     "manifest vertex list is not canonical"},
        ManifestCase{"DescendingSeparator",
                     [] { return edited([](Bytes& b) { put_u64(b, 62, 4); }); },
                     "manifest vertex list is not canonical"},
        ManifestCase{"DescendingProtected",
                     [] { return edited([](Bytes& b) { put_u64(b, 86, 9); put_u64(b, 94, 8); }); },
                     "manifest vertex list is not canonical"},
        ManifestCase{"ChangedShard", [] { return edited([](Bytes& b) { b[140] ^= 1; }); },
                     "distributed manifest binding is invalid"},
        ManifestCase{"ChangedJob", [] { return edited([](Bytes& b) { b[10] ^= 1; }); },
                     "distributed manifest binding is invalid"},
        ManifestCase{"ChangedDimension", [] { return edited([](Bytes& b) { b[49] ^= 1; }); },
                     "distributed manifest binding is invalid"},
        ManifestCase{"ChangedFoldDecodes", [] { return edited([](Bytes& b) { b[200] ^= 1; }); },
                     "<succeeded>"},
        ManifestCase{"ChangedResultDecodes", [] { return edited([](Bytes& b) { b[250] ^= 1; }); },
                     "<succeeded>"}),
    CaseName());

// The limit is inclusive. The eight zero bytes also lack the right magic, so getting the limit
// message for them shows that the size is looked at before the content.
TEST(ManifestFormat, ByteLimitIsCheckedFirst) {
  const Bytes bytes = valid();
  EXPECT_EQ(error_message(DistributedInterfaceManifest::decode(bytes, bytes.size())),
            "<succeeded>");
  EXPECT_EQ(error_message(DistributedInterfaceManifest::decode(bytes, bytes.size() - 1)),
            "manifest exceeds the byte limit");
  EXPECT_EQ(error_message(DistributedInterfaceManifest::decode(Bytes(8, 0), 7)),
            "manifest exceeds the byte limit");
}

// The job is the tagged hash of the fields in their order, the tag without a
// length; another shard order is another job.
TEST(JobIdentifier, HashesTheTagAndTheFieldsInOrder) {
  const std::vector<ArtifactId> shards{id_of(1), id_of(2)};
  kyven::bytes::ByteWriter fields;
  const std::string tag = "kyven-distributed-interface-job-v1";
  // The tag goes in as raw bytes. Writing a length before it would change every job identifier.
  fields.raw(std::span(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()));
  // In order: dimension 2, modulus 5, one separator vertex 4, two protected vertices 4 and 6, and
  // the shard count 2. The modulus is 32 bits wide and the rest 64. Each list has its count first,
  // so a vertex cannot move from one list to the other without changing the hash.
  fields.u64(2).u32(5).u64(1).u64(4).u64(2).u64(4).u64(6).u64(2);
  fields.digest(shards[0].digest).digest(shards[1].digest);
  const std::vector<std::uint64_t> separator{4}, protect{4, 6};
  EXPECT_EQ(compose::job_id(2, 5, separator, protect, shards).digest,
            kyven::bytes::sha256(fields.bytes()));
  const std::vector<ArtifactId> swapped{shards[1], shards[0]};
  EXPECT_NE(compose::job_id(2, 5, separator, protect, swapped),
            compose::job_id(2, 5, separator, protect, shards));
}

// The first byte, 0x05, must keep its leading zero, or the text would be shorter than 64 digits
// and would no longer fit the file names built from it. Formatting an identifier gives the same
// text as to_hex.
TEST(ArtifactIdentifier, HexIsLowercaseFirstByteFirst) {
  ArtifactId id = id_of(0x05);
  id.digest.bytes[1] = 0xAB;
  const std::string hex = id.to_hex();
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_TRUE(hex.starts_with("05ab"));
  EXPECT_EQ(fmt::format("{}.kdm", id), hex + ".kdm");
  EXPECT_EQ(ArtifactId::of({}).to_hex(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// For one fold or more the result is valid: the position equals the number of folds and the
// accumulated identifier is the last fold. With no folds it gives a value that encodes but is
// refused on decoding, which the PositionZero case uses.
FoldProgress progress_of(std::uint64_t folds) {
  FoldProgress progress;
  progress.job = id_of(0x11);
  for (std::uint64_t k = 0; k < folds; ++k) {
    progress.folds.push_back(id_of(static_cast<std::uint8_t>(0x20 + k)));
  }
  progress.position = folds;
  progress.accumulated = folds == 0 ? id_of(0x99) : progress.folds.back();
  return progress;
}

// The fixed part is 90 bytes: 10 for magic and version, 32 for the job, 40 for the position and
// the accumulated identifier, and 8 for the fold count. Each fold adds 32, so three give 186. The
// seventh byte, W here and M in a manifest, keeps the two formats apart.
TEST(ProgressFormat, RoundTrips) {
  const FoldProgress progress = progress_of(3);
  const Bytes bytes = progress.encode();
  EXPECT_EQ(bytes.size(), 90u + 32 * 3);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 10),
            (Bytes{'K', 'Y', 'V', 'E', 'N', 'D', 'W', 0, 0, 1}));
  EXPECT_EQ(FoldProgress::decode(bytes, progress.job).value(), progress);
}

struct ProgressCase {
  const char* name;
  std::function<Bytes()> bytes;
  std::string message;
};

class ProgressRefusals : public testing::TestWithParam<ProgressCase> {};

// The decoder is told which job to expect, and 0x11 is the one progress_of sets, so only a case
// that edits the job fails on it.
TEST_P(ProgressRefusals, GiveTheFormatsMessage) {
  EXPECT_EQ(error_message(FoldProgress::decode(GetParam().bytes(), id_of(0x11))),
            GetParam().message);
}

// Works on two folds, 154 bytes in all: the job at 10, the fold count at 82 and the folds from 90.
Bytes progress_edited(std::function<void(Bytes&)> edit) {
  Bytes bytes = progress_of(2).encode();
  edit(bytes);
  return bytes;
}

constexpr char invalid_binding[] = "durable fold progress has an invalid binding";
constexpr char invalid_shape[] = "durable fold progress has an invalid shape";

// Magic, version and job faults share the binding message, while the shape message covers the
// position, the last fold and trailing bytes. Byte 60 lies inside the accumulated identifier, so
// changing it breaks the match with the last fold. Cutting one byte leaves 63 for two folds that
// need 64, so the count is refused before a fold is read. A manifest cut by one byte differs: its
// lists are whole and the result is truncated.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressRefusals,
    testing::Values(
        ProgressCase{"FiveBytes", [] { return progress_edited([](Bytes& b) { b.resize(5); }); },
                     "manifest is truncated"},
        ProgressCase{"ManifestMagic", [] { return progress_edited([](Bytes& b) { b[6] = 'M'; }); },
                     invalid_binding},
        ProgressCase{"NoVersion", [] { return progress_edited([](Bytes& b) { b.resize(9); }); },
                     "manifest is truncated"},
        ProgressCase{"VersionTwo", [] { return progress_edited([](Bytes& b) { b[9] = 2; }); },
                     invalid_binding},
        ProgressCase{"OtherJob", [] { return progress_edited([](Bytes& b) { b[20] ^= 1; }); },
                     invalid_binding},
        ProgressCase{"PositionTwoOneFold",
                     [] {
                       FoldProgress p = progress_of(1);
                       // The position must equal the number of folds, so 2 with a single fold is
                       // refused although that fold is still the accumulated one.
                       p.position = 2;
                       return p.encode();
                     },
                     invalid_shape},
        ProgressCase{"PositionZero", [] { return progress_of(0).encode(); }, invalid_shape},
        ProgressCase{"LastFoldIsNotTheAccumulated",
                     [] { return progress_edited([](Bytes& b) { b[60] ^= 1; }); }, invalid_shape},
        ProgressCase{"TrailingByte", [] { return progress_edited([](Bytes& b) { b.push_back(0); }); },
                     invalid_shape},
        ProgressCase{"HugeFoldCount",
                     [] { return progress_edited([](Bytes& b) { put_u64(b, 82, std::uint64_t{1} << 61); }); },
                     "manifest identifier count exceeds the remaining bytes"},
        ProgressCase{"CutInAFold", [] { return progress_edited([](Bytes& b) { b.pop_back(); }); },
                     "manifest identifier count exceeds the remaining bytes"}),
    CaseName());

// Writes the fuzzing seeds: run with --gtest_also_run_disabled_tests and
// KYVEN_SEED_DIR set to the corpus folder.
TEST(ManifestFormat, DISABLED_WriteFuzzSeeds) {
  const char* dir = std::getenv("KYVEN_SEED_DIR");
  // Stops the test when the variable is not set, since the string built from it below must not
  // come from a null pointer.
  ASSERT_NE(dir, nullptr);
  // Every seed is a valid encoding, so a fuzzer starts from input that gets through the whole
  // decoder.
  const std::vector<std::pair<std::string, Bytes>> seeds{
      {"manifest_one_shard", manifest_of(1, {}, {}).encode()},
      {"manifest_three_shards", manifest_of(3, {1, 5}, {0, 5, 9}).encode()},
      {"manifest_separator", valid()},
      {"progress_one_fold", progress_of(1).encode()},
      {"progress_three_folds", progress_of(3).encode()},
  };
  for (const auto& [name, bytes] : seeds) {
    // The folder must exist already, because opening a stream does not create it. A seed of the
    // same name is overwritten, and binary mode keeps the bytes as they are.
    std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace
}  // namespace wire_cases
