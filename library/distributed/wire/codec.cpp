/*
 * Turns manifests and fold progress records into bytes and back. Each encode writes an envelope,
 * fixed-width fields and lists led by their count, and its decode reads them in the same order, so
 * a change to one side needs the same change on the other. The decoders check a count against the
 * bytes left before they allocate, then the shape of the whole record, and a manifest must also
 * reproduce its own job identifier.
 */
#include <algorithm>

#include "bytes/digest.hpp"
#include "bytes/writer.hpp"
#include "distributed/compose.hpp"
#include "distributed/model.hpp"
#include "distributed/wire/reader.hpp"

namespace kyven::distributed {

namespace {

// The size of a SHA-256 digest on the wire.
constexpr std::uint64_t id_bytes = 32;

void write_ids(bytes::ByteWriter& out, const std::vector<ArtifactId>& ids) {
  out.u64(ids.size());
  for (const ArtifactId& id : ids) {
    out.digest(id.digest);
  }
}

// Eight bytes for the count and eight for each value: {3, 7} takes 24 bytes, an empty list 8.
void write_usizes(bytes::ByteWriter& out, const std::vector<std::uint64_t>& values) {
  out.u64(values.size());
  for (std::uint64_t value : values) {
    out.u64(value);
  }
}

bool strictly_increasing(const std::vector<std::uint64_t>& values) {
  // Looks for a neighbouring pair that does not rise: {1, 2, 2} fails on its last two values,
  // while an empty list or a single value passes.
  return std::ranges::adjacent_find(values, std::greater_equal<>()) == values.end();
}

}  // namespace

ArtifactId ArtifactId::of(std::span<const std::uint8_t> bytes) {
  return ArtifactId{bytes::sha256(bytes)};
}

namespace wire {

std::vector<std::uint64_t> decode_usizes(Reader& in) {
  const std::uint64_t count = in.usize();
  // Dividing avoids the overflow that count * 8 could run into. With 20 bytes left at most two
  // values fit, so a count of 3 is refused before anything is reserved.
  if (count > in.remaining() / 8) {
    in.fail("manifest integer count exceeds the remaining bytes");
  }
  Reader::admit(count, sizeof(std::uint64_t), "manifest vertex list");
  std::vector<std::uint64_t> values;
  values.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    values.push_back(in.usize());
  }
  return values;
}

std::vector<ArtifactId> decode_ids(Reader& in) {
  const std::uint64_t count = in.usize();
  // The same bound with 32 bytes an entry. FoldProgress::decode uses this function too, so its
  // list errors also speak of a manifest.
  if (count > in.remaining() / id_bytes) {
    in.fail("manifest identifier count exceeds the remaining bytes");
  }
  Reader::admit(count, sizeof(ArtifactId), "manifest identifier list");
  std::vector<ArtifactId> ids;
  ids.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    ids.push_back(in.array32());
  }
  return ids;
}

}  // namespace wire

std::vector<std::uint8_t> DistributedInterfaceManifest::encode() const {
  bytes::ByteWriter out;
  // 118 is the fixed part: envelope 10, job 32, dimension 8, modulus 4, four list counts 32,
  // result 32.
  out.reserve(118 + 8 * (separator.size() + protected_vertices.size()) +
              id_bytes * (shards.size() + folds.size()));
  out.envelope(envelope).digest(job.digest).u64(dimension).u32(modulus);
  write_usizes(out, separator);
  write_usizes(out, protected_vertices);
  write_ids(out, shards);
  write_ids(out, folds);
  out.digest(result.digest);
  return std::move(out).take();
}

DistributedResult<DistributedInterfaceManifest> DistributedInterfaceManifest::decode(
    std::span<const std::uint8_t> bytes, std::uint64_t limit) {
  return bytes::read_sections<DistributedInterfaceError>([&] {
    wire::Reader in(bytes);
    in.check_size(limit);
    in.envelope(envelope);
    DistributedInterfaceManifest manifest;
    manifest.job = in.array32();
    manifest.dimension = in.usize();
    manifest.modulus = in.u32();
    manifest.separator = wire::decode_usizes(in);
    manifest.protected_vertices = wire::decode_usizes(in);
    manifest.shards = wire::decode_ids(in);
    manifest.folds = wire::decode_ids(in);
    manifest.result = in.array32();
    // Trailing bytes are refused along with an empty shard list, and there must be one fold entry
    // per shard.
    if (in.remaining() != 0 || manifest.shards.empty() ||
        manifest.folds.size() != manifest.shards.size()) {
      in.fail("distributed manifest shape is invalid");
    }
    if (!strictly_increasing(manifest.separator) ||
        !strictly_increasing(manifest.protected_vertices)) {
      in.fail("manifest vertex list is not canonical");
    }
    // Recomputed from the decoded fields, so a change to any of them that alters the identifier is
    // caught. folds and result are not among the inputs.
    if (compose::job_id(manifest.dimension, manifest.modulus, manifest.separator,
                        manifest.protected_vertices, manifest.shards) != manifest.job) {
      in.fail("distributed manifest binding is invalid");
    }
    return manifest;
  });
}

std::vector<std::uint8_t> FoldProgress::encode() const {
  bytes::ByteWriter out;
  // 90 is the envelope's 10, job 32, position 8, accumulated 32 and the list count 8.
  out.reserve(90 + id_bytes * folds.size());
  out.envelope(envelope).digest(job.digest).u64(position).digest(accumulated.digest);
  write_ids(out, folds);
  return std::move(out).take();
}

DistributedResult<FoldProgress> FoldProgress::decode(std::span<const std::uint8_t> bytes,
                                                     const ArtifactId& job) {
  return bytes::read_sections<DistributedInterfaceError>([&] {
    constexpr char invalid_binding[] = "durable fold progress has an invalid binding";
    wire::Reader in(bytes);
    // Magic and version are read one by one, not through in.envelope, so that a mismatch in either
    // is reported with the progress record's own message.
    if (!std::ranges::equal(in.take(envelope.magic.size()), envelope.magic)) {
      in.fail(invalid_binding);
    }
    if (in.u16() != envelope.version) {
      in.fail(invalid_binding);
    }
    FoldProgress progress;
    progress.job = in.array32();
    if (progress.job != job) {
      in.fail(invalid_binding);
    }
    progress.position = in.usize();
    progress.accumulated = in.array32();
    progress.folds = wire::decode_ids(in);
    // The bytes left over are handed to the shape check, as nothing else here looks at what
    // follows the list.
    in.expect(compose::check_progress_shape(progress, in.remaining()));
    return progress;
  });
}

}  // namespace kyven::distributed
