/*
 * Folds shard certificates left to right into one certificate on disk, so that a stopped run can
 * be taken up again. A commit puts each shard under its SHA-256, reads the first one to derive the
 * job, then starts from a published manifest, from a progress record, or afresh. Each fold stores
 * its object first and its progress record second, and the manifest comes last, so a record
 * follows the accumulated object or result it points to. The store object keeps only its root and
 * file operations; whatever one call leaves for the next lies in the files.
 */
#include "distributed/store.hpp"

#include <algorithm>
#include <utility>

#include "core/cancel.hpp"
#include "core/stop.hpp"
#include "distributed/compose.hpp"
#include "distributed/fs.hpp"
#include "files/os_error.hpp"

namespace kyven::distributed {

namespace {

// Written by get and compared by is_corrupt: sharing the constant keeps a damaged object
// recognizable as one that can be recomputed.
constexpr char fails_identifier[] = "stored object fails its content identifier";
// Must match the text read_bounded reports for an oversized file, because put compares the two.
// With a different wording, put would return the error instead of replacing a longer file.
constexpr char above_limit[] = "stored artifact exceeds the byte limit";

// A subset test in one linear pass, which needs both lists in increasing order. Protecting {1, 3,
// 5} covers {1, 5} but not {1, 4}; an empty list is covered by any certificate.
bool protects(const RelativeInterfaceCertificate& certificate,
              std::span<const std::uint64_t> vertices) {
  return std::ranges::includes(certificate.protected_vertices, vertices);
}

// Compares position by position, so both lists must be in the same order; unlike protects, one
// extra vertex makes it false.
bool same_vertices(const RelativeInterfaceCertificate& certificate,
                   std::span<const std::uint64_t> vertices) {
  return std::ranges::equal(certificate.protected_vertices, vertices);
}

// A stored object that is not what its name promises is recomputed, not
// reported: the shards still hold everything it was made of.
bool is_corrupt(const DistributedInterfaceError& error) {
  // The error carries only its message, so the text decides. An object that is missing, unreadable
  // or above the limit is not corrupt in this sense and ends the commit.
  return error.message == fails_identifier;
}

// Sorted, without repeats.
std::vector<std::uint64_t> merged(std::span<const std::uint64_t> a,
                                  std::span<const std::uint64_t> b) {
  std::vector<std::uint64_t> out;
  out.reserve(a.size() + b.size());
  // Both inputs must already be increasing. A vertex found in both is kept once: {1, 4} and {2, 4}
  // give {1, 2, 4}.
  std::ranges::set_union(a, b, std::back_inserter(out));
  return out;
}

}  // namespace

std::string DurableInterfaceStore::join(std::string_view relative) const {
  // An empty root leaves the path relative to the working directory, where adding a slash would
  // have made it absolute.
  if (root_.empty()) {
    return std::string(relative);
  }
  return root_.ends_with('/') ? root_ + std::string(relative)
                              : root_ + "/" + std::string(relative);
}

DistributedResult<DurableInterfaceStore> DurableInterfaceStore::prepare(
    std::string root, const files::FileOperations& operations) {
  DurableInterfaceStore store(std::move(root), operations);
  std::vector<std::string> flushed;
  auto flush = [&](const std::string& directory) -> DistributedResult<void> {
    if (std::ranges::find(flushed, directory) != flushed.end()) {
      return {};
    }
    flushed.push_back(directory);
    if (auto synced = fs::sync_directory(directory, operations); !synced) {
      return distributed_failure("create store: {}", synced.error().message);
    }
    return {};
  };
  for (const char* name : {"objects", "jobs", "manifests"}) {
    auto created = fs::create_directories(store.join(name), operations);
    if (!created) {
      // create_directories reports a bare system error number, so the text is looked up here; the
      // other failures already carry a message.
      return distributed_failure("create store: {}", files::os_error_text(created.error()));
    }
    // Holds only the directories this call made, so nothing is flushed for a name whose directory
    // was already there.
    for (const std::string& directory : *created) {
      auto parent = fs::parent_of(directory);
      if (!parent) {
        return distributed_failure("create store: {}", parent.error().message);
      }
      if (auto done = flush(directory); !done) {
        return std::unexpected(std::move(done.error()));
      }
      if (auto done = flush(*parent); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
  }
  return store;
}

std::string DurableInterfaceStore::object_path(const ArtifactId& id) const {
  const std::string hex = id.to_hex();
  // The first two digits name a subdirectory and the other 62 the file. put counts on these two
  // levels when it takes the parent of the parent to reach the objects directory.
  return join("objects/" + hex.substr(0, 2) + "/" + hex.substr(2));
}

std::string DurableInterfaceStore::manifest_path(const ArtifactId& job) const {
  return join(fmt::format("manifests/{}.kdm", job));
}

std::string DurableInterfaceStore::progress_path(const ArtifactId& job) const {
  return join(fmt::format("jobs/{}.work", job));
}

DistributedResult<DurableInterfaceStore::Stored> DurableInterfaceStore::put(
    std::span<const std::uint8_t> bytes) const {
  const ArtifactId id = ArtifactId::of(bytes);
  const std::string path = object_path(id);
  if (fs::is_regular_file(path, *operations_)) {
    // The size of the new bytes is limit enough: a longer file cannot be equal, and it is given up
    // after at most one byte more.
    auto held = fs::read_bounded(path, bytes.size(), *operations_);
    if (held && std::ranges::equal(*held, bytes)) {
      return Stored{id, false};
    }
    // A longer file is known to differ and goes on to be replaced. Any other read error says
    // nothing about the content, so it is returned and the file stays as it is.
    if (!held && held.error().message != above_limit) {
      return std::unexpected(std::move(held.error()));
    }
    // Other bytes under this name: the rename puts the object in their place.
    if (auto written = fs::atomic_write(path, bytes, *operations_); !written) {
      return std::unexpected(std::move(written.error()));
    }
    return Stored{id, true};
  }
  auto directory = fs::parent_of(path);
  if (!directory) {
    return std::unexpected(std::move(directory.error()));
  }
  if (auto created = fs::create_directories(*directory, *operations_); !created) {
    return distributed_failure("create object path: {}", files::os_error_text(created.error()));
  }
  auto objects = fs::parent_of(*directory);
  if (!objects) {
    return std::unexpected(std::move(objects.error()));
  }
  // Outermost first: the subdirectory's entry in objects is flushed before a file is placed below
  // it. Both are flushed even when create_directories made nothing.
  for (const std::string* flushed : {&*objects, &*directory}) {
    if (auto synced = fs::sync_directory(*flushed, *operations_); !synced) {
      return std::unexpected(std::move(synced.error()));
    }
  }
  if (auto written = fs::atomic_write(path, bytes, *operations_); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return Stored{id, true};
}

DistributedResult<std::vector<std::uint8_t>> DurableInterfaceStore::get(
    const ArtifactId& id, std::uint64_t limit) const {
  auto bytes = fs::read_bounded(object_path(id), limit, *operations_);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  // Hashed again on every read, so callers get bytes that match the name they asked for. An object
  // above the limit fails earlier, with the limit's message, and so does not count as corrupt.
  if (ArtifactId::of(*bytes) != id) {
    return distributed_failure(fails_identifier);
  }
  return std::move(*bytes);
}

DistributedResult<std::optional<DistributedInterfaceManifest>>
DurableInterfaceStore::read_manifest(const ArtifactId& job, std::uint64_t limit) const {
  const std::string path = manifest_path(job);
  if (!fs::is_regular_file(path, *operations_)) {
    // No manifest is the ordinary case of a job not yet finished, not an error; a manifest that is
    // there but does not decode is one.
    return std::nullopt;
  }
  auto bytes = fs::read_bounded(path, limit, *operations_);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  auto manifest = DistributedInterfaceManifest::decode(*bytes, limit);
  if (!manifest) {
    return std::unexpected(std::move(manifest.error()));
  }
  // decode has already matched the job against the manifest's own fields. This ties it to the file
  // name: a well-formed manifest of another job, placed at this path, passes decode and stops
  // here.
  if (manifest->job != job) {
    return distributed_failure("distributed manifest binding is invalid");
  }
  return std::move(*manifest);
}

DistributedResult<void> DurableInterfaceStore::write_progress(const ArtifactId& job,
                                                              const FoldProgress& progress) const {
  FoldProgress record = progress;
  // The record takes the job that also names the file, whatever the caller filled in, because
  // FoldProgress::decode refuses a record whose job differs from the one asked for.
  record.job = job;
  return fs::write_progress_file(progress_path(job), record.encode(), *operations_);
}

DistributedResult<DistributedInterfaceCommit> DurableInterfaceStore::commit(
    std::span<const std::vector<std::uint8_t>> shards, std::span<const std::uint64_t> separator,
    std::span<const std::uint64_t> protected_vertices,
    const certificate::CertificateLimits& limits) const {
  return core::stop::guard([&]() -> DistributedResult<DistributedInterfaceCommit> {
    std::vector<ArtifactId> ids;
    ids.reserve(shards.size());
    CommitCounters counters;
    for (const std::vector<std::uint8_t>& shard : shards) {
      // Shards stored before a failure stay, and a repeated commit finds them by content. A shard
      // given twice is listed twice in ids but written once: two equal shards of 100 bytes add 100
      // to bytes_written.
      auto stored = put(shard);
      if (!stored) {
        return std::unexpected(std::move(stored.error()));
      }
      ids.push_back(stored->id);
      if (stored->written) {
        counters.bytes_written += shard.size();
      }
    }
    // commit_stored_inner only passes this count on, so it has to be set by the caller.
    counters.shards = shards.size();
    return commit_stored_inner(ids, separator, protected_vertices, limits, counters);
  });
}

DistributedResult<FoldState> DurableInterfaceStore::start_folds(
    const CommitPlan& plan, RelativeInterfaceCertificate first) const {
  const ArtifactId& id = plan.shards.front();
  // The record can name the first shard as accumulated object because the caller has just loaded
  // it from the store. It also replaces an older record whose accumulated object turned out
  // corrupt.
  if (auto written = write_progress(plan.job, FoldProgress{plan.job, 1, id, {id}}); !written) {
    return std::unexpected(std::move(written.error()));
  }
  auto encoded = compose::encode_certificate(first, plan.limits);
  if (!encoded) {
    return std::unexpected(std::move(encoded.error()));
  }
  // Position 1 and one entry in folds: the two grow together from here. stored is false because
  // this new encoding has not been put, even though the shard it came from is stored.
  return FoldState{std::move(first), {id}, std::move(*encoded), 1, false};
}

DistributedResult<DistributedInterfaceManifest> DurableInterfaceStore::publish_commit(
    const CommitPlan& plan, const FoldState& state) const {
  // accumulated_bytes must have been put before this call, since result is only their hash. result
  // can differ from the last entry of folds, as narrowing to the protected vertices is not
  // recorded as a fold.
  DistributedInterfaceManifest manifest{
      .separator = plan.separator,
      .protected_vertices = plan.protected_vertices,
      .shards = plan.shards,
      .folds = state.folds,
      .job = plan.job,
      .dimension = state.accumulated.dimension,
      .result = ArtifactId::of(state.accumulated_bytes),
      .modulus = state.accumulated.modulus,
  };
  if (auto written = fs::atomic_write(manifest_path(plan.job), manifest.encode(), *operations_);
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  return manifest;
}

DistributedResult<DistributedInterfaceCommit> DurableInterfaceStore::commit_stored_inner(
    std::span<const ArtifactId> shards, std::span<const std::uint64_t> separator,
    std::span<const std::uint64_t> protected_vertices,
    const certificate::CertificateLimits& limits, CommitCounters counters) const {
  using Outcome = DistributedResult<DistributedInterfaceCommit>;
  return core::stop::guard([&]() -> Outcome {
    if (shards.empty()) {
      return distributed_failure("distributed composition requires a shard");
    }
    CommitPlan plan;
    plan.limits = limits;
    const std::uint64_t most = limits.max_bytes;
    // Both lists are put in canonical form first: protects and merged need increasing order, the
    // manifest's decode refuses anything else, and the job is computed from these lists.
    auto canonical_separator = compose::canonical_vertices(separator);
    if (!canonical_separator) {
      return std::unexpected(std::move(canonical_separator.error()));
    }
    auto canonical_protected = compose::canonical_vertices(protected_vertices);
    if (!canonical_protected) {
      return std::unexpected(std::move(canonical_protected.error()));
    }
    plan.separator = std::move(*canonical_separator);
    plan.protected_vertices = std::move(*canonical_protected);
    plan.shards.assign(shards.begin(), shards.end());

    // Read on every call, even for a finished job, because the job identifier needs the dimension
    // and modulus that only the shard holds.
    auto first_bytes = get(plan.shards.front(), most);
    if (!first_bytes) {
      return std::unexpected(std::move(first_bytes.error()));
    }
    counters.bytes_read += first_bytes->size();
    counters.shards_read += 1;
    counters.peak_bytes = first_bytes->size();
    auto first = compose::decode_certificate(*first_bytes, limits);
    if (!first) {
      return std::unexpected(std::move(first.error()));
    }
    *first_bytes = {};
    if (!protects(*first, plan.separator)) {
      return distributed_failure("shard does not protect every common separator vertex");
    }
    plan.dimension = first->dimension;
    plan.modulus = first->modulus;
    // The limits are not part of the job, so a call with other limits finds the same manifest and
    // progress record.
    plan.job = compose::job_id(plan.dimension, plan.modulus, plan.separator,
                               plan.protected_vertices, plan.shards);
    // Separator vertices outside the protected set stay protected until the last shard is folded.
    // With separator {3, 4} and protected {1, 4}, the folds keep {1, 3, 4} and the last step
    // narrows to {1, 4}.
    plan.fold_vertices = merged(plan.separator, plan.protected_vertices);

    auto finished = [&](DistributedInterfaceManifest manifest,
                        RelativeInterfaceCertificate certificate) -> Outcome {
      return DistributedInterfaceCommit{
          std::move(manifest),     std::move(certificate), counters.shards,
          counters.shards_read,    counters.reused_folds,  counters.computed_folds,
          counters.bytes_read,     counters.bytes_written, counters.peak_bytes,
      };
    };

    // A finished job: its result, checked against the plan.
    auto manifest = read_manifest(plan.job, most);
    if (!manifest) {
      return std::unexpected(std::move(manifest.error()));
    }
    if (*manifest) {
      auto result = get((*manifest)->result, most);
      // A corrupt result falls through to the progress record, or to a fresh start; any other
      // failure ends the commit.
      if (!result && !is_corrupt(result.error())) {
        return std::unexpected(std::move(result.error()));
      }
      if (result) {
        auto certificate = compose::decode_certificate(*result, limits);
        if (!certificate) {
          return std::unexpected(std::move(certificate.error()));
        }
        // The job is computed without the result, so a manifest that matches its job still leaves
        // the result certificate to be compared with the plan.
        if (certificate->dimension != plan.dimension || certificate->modulus != plan.modulus ||
            !same_vertices(*certificate, plan.protected_vertices)) {
          return distributed_failure("distributed manifest binding is invalid");
        }
        counters.bytes_read += result->size();
        // folds counts the first shard too, so a finished job of three shards reports 3 here,
        // though it took two compositions.
        counters.reused_folds = (*manifest)->folds.size();
        return finished(std::move(**manifest), std::move(*certificate));
      }
    }

    // An interrupted job: the fold state of its last recorded fold.
    std::optional<FoldState> state;
    const std::string progress_file = progress_path(plan.job);
    if (fs::is_regular_file(progress_file, *operations_)) {
      auto bytes = fs::read_bounded(progress_file, most, *operations_);
      if (!bytes) {
        return std::unexpected(std::move(bytes.error()));
      }
      auto progress = FoldProgress::decode(*bytes, plan.job);
      if (!progress) {
        return std::unexpected(std::move(progress.error()));
      }
      // A position equal to the shard count is valid: all folds are done, and only narrowing and
      // publishing remain.
      if (progress->position > plan.shards.size() ||
          progress->folds.front() != plan.shards.front()) {
        return distributed_failure("durable fold progress has an invalid prefix");
      }
      auto accumulated_bytes = get(progress->accumulated, most);
      if (!accumulated_bytes && !is_corrupt(accumulated_bytes.error())) {
        return std::unexpected(std::move(accumulated_bytes.error()));
      }
      if (accumulated_bytes) {
        auto accumulated = compose::decode_certificate(*accumulated_bytes, limits);
        if (!accumulated) {
          return std::unexpected(std::move(accumulated.error()));
        }
        // After the first fold every accumulated certificate protects the
        // fold vertices; before it, it is the first shard itself.
        const bool bound =
            accumulated->dimension == plan.dimension && accumulated->modulus == plan.modulus &&
            same_vertices(*accumulated, progress->position == 1 ? std::span(first->protected_vertices)
                                                                : std::span(plan.fold_vertices));
        if (!bound) {
          return distributed_failure("durable fold progress has an invalid binding");
        }
        counters.bytes_read += accumulated_bytes->size();
        counters.reused_folds = progress->position;
        // get has just read these bytes under their own name, so they count as stored and are not
        // put again unless narrowing replaces them.
        state = FoldState{std::move(*accumulated), std::move(progress->folds),
                          std::move(*accumulated_bytes), progress->position, true};
      }
    }
    // Nothing usable was recorded, or the accumulated object is corrupt. first is moved only now,
    // since the check of a record at position 1 compares against its vertices.
    if (!state) {
      auto started = start_folds(plan, std::move(*first));
      if (!started) {
        return std::unexpected(std::move(started.error()));
      }
      state = std::move(*started);
    }

    // position counts the shards already folded, so it is also the index of the next one: with
    // four shards and position 2, shards 2 and 3 are folded.
    for (std::uint64_t i = state->position; i < plan.shards.size(); ++i) {
      // Stopped here, the commit resumes from the last recorded fold, as
      // after a crash.
      core::cancel::poll();
      auto shard_bytes = get(plan.shards[i], most);
      if (!shard_bytes) {
        return std::unexpected(std::move(shard_bytes.error()));
      }
      counters.bytes_read += shard_bytes->size();
      counters.shards_read += 1;
      auto shard = compose::decode_certificate(*shard_bytes, limits);
      if (!shard) {
        return std::unexpected(std::move(shard.error()));
      }
      if (!protects(*shard, plan.separator)) {
        return distributed_failure("shard does not protect every common separator vertex");
      }
      if (shard->dimension != state->accumulated.dimension ||
          shard->modulus != state->accumulated.modulus) {
        return distributed_failure("shards use different dimensions or coefficient fields");
      }
      // An accumulated encoding of 300 bytes and a shard of 200 raise the peak to 500, unless an
      // earlier fold needed more.
      counters.peak_bytes = std::max(counters.peak_bytes,
                                     shard_bytes->size() + state->accumulated_bytes.size());
      *shard_bytes = {};
      std::vector<RelativeInterfaceCertificate> pair;
      pair.reserve(2);
      // Moved, not copied, so state->accumulated is unusable until the composed certificate
      // replaces it. A failure in between returns, and the record on disk still describes the
      // previous fold.
      pair.push_back(std::move(state->accumulated));
      pair.push_back(std::move(*shard));
      auto composed = compose::compose_certificates(pair, plan.fold_vertices, limits);
      if (!composed) {
        return std::unexpected(std::move(composed.error()));
      }
      pair.clear();
      auto encoded = compose::encode_certificate(*composed, limits);
      if (!encoded) {
        return std::unexpected(std::move(encoded.error()));
      }
      // Stored before the progress record that names it. A crash between the two leaves the older
      // record, from which this fold is computed again.
      auto stored = put(*encoded);
      if (!stored) {
        return std::unexpected(std::move(stored.error()));
      }
      if (stored->written) {
        counters.bytes_written += encoded->size();
      }
      // Keeps folds as long as position, so the chain ends with one entry per shard, as the
      // manifest's decode demands.
      state->folds.push_back(stored->id);
      counters.computed_folds += 1;
      state->position = i + 1;
      state->accumulated = std::move(*composed);
      state->accumulated_bytes = std::move(*encoded);
      state->stored = true;
      if (auto written =
              write_progress(plan.job, FoldProgress{plan.job, state->position, stored->id,
                                                    state->folds});
          !written) {
        return std::unexpected(std::move(written.error()));
      }
    }

    // True when the separator adds vertices beyond the protected ones, or when a single shard
    // protects a different set. Composing the one certificate alone then brings it to the
    // protected vertices; this counts neither as a fold nor as progress.
    if (!same_vertices(state->accumulated, plan.protected_vertices)) {
      const RelativeInterfaceCertificate& only = state->accumulated;
      auto composed = compose::compose_certificates({&only, 1}, plan.protected_vertices, limits);
      if (!composed) {
        return std::unexpected(std::move(composed.error()));
      }
      auto encoded = compose::encode_certificate(*composed, limits);
      if (!encoded) {
        return std::unexpected(std::move(encoded.error()));
      }
      state->accumulated = std::move(*composed);
      state->accumulated_bytes = std::move(*encoded);
      state->stored = false;
    }
    // The manifest names its result, so the result is stored before it, also
    // when no fold made it.
    if (!state->stored) {
      auto stored = put(state->accumulated_bytes);
      if (!stored) {
        return std::unexpected(std::move(stored.error()));
      }
      if (stored->written) {
        counters.bytes_written += state->accumulated_bytes.size();
      }
      state->stored = true;
    }
    // Last, because a manifest at this path makes later calls skip the folds. The progress record
    // stays and serves if the result is found corrupt.
    auto published = publish_commit(plan, *state);
    if (!published) {
      return std::unexpected(std::move(published.error()));
    }
    return finished(std::move(*published), std::move(state->accumulated));
  });
}

}  // namespace kyven::distributed
