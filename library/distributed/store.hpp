#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "certificate/limits.hpp"
#include "distributed/model.hpp"
#include "files/operations.hpp"

namespace kyven::distributed {

// A directory tree of content-addressed objects (objects/ab/cdef...: the
// bytes whose SHA-256 is abcdef...), the manifests of finished compositions
// (manifests/{job}.kdm) and the fold progress of running ones
// (jobs/{job}.work). The store holds its root and the file operations it
// calls (the system's, or a test's); no handle, no cache, no lock:
// concurrent writers are reconciled by content.
class DurableInterfaceStore {
 public:
  explicit DurableInterfaceStore(std::string root, const files::FileOperations& operations =
                                                       files::system_operations())
      : root_(std::move(root)), operations_(&operations) {}

  // The store at root with its objects, jobs and manifests directories, made
  // in that order (and root with them) with mode 0o777 under the umask;
  // every directory made is flushed, and so is the directory that holds it,
  // so that the layout survives a power failure. "create store: {}".
  static DistributedResult<DurableInterfaceStore> prepare(
      std::string root, const files::FileOperations& operations = files::system_operations());

  const std::string& root() const { return root_; }

  std::string object_path(const ArtifactId& id) const;
  std::string manifest_path(const ArtifactId& job) const;
  std::string progress_path(const ArtifactId& job) const;

  struct Stored {
    ArtifactId id;
    // False when an identical object was there already.
    bool written = false;
  };

  // Stores bytes under their SHA-256. An identical object is only read back.
  // A file there with other bytes cannot be the object its name promises (a
  // torn or tampered copy): it is replaced atomically, and counts as
  // written.
  DistributedResult<Stored> put(std::span<const std::uint8_t> bytes) const;

  // The object's bytes under limit; "stored object fails its content
  // identifier" when they are not the object named.
  DistributedResult<std::vector<std::uint8_t>> get(const ArtifactId& id,
                                                   std::uint64_t limit) const;

  // The manifest of job, none when no regular file stands at its path. A
  // manifest that names another job is refused ("distributed manifest
  // binding is invalid"): anyone who can write to a shared store could
  // otherwise hand a commit a foreign result.
  DistributedResult<std::optional<DistributedInterfaceManifest>> read_manifest(
      const ArtifactId& job, std::uint64_t limit) const;

  // Publishes the fold progress of job.
  DistributedResult<void> write_progress(const ArtifactId& job, const FoldProgress& progress) const;

  // Stores the shards ("KYVENRI" certificates) and folds them left to
  // right into one certificate over protected_vertices, resuming an
  // interrupted commit of the same job or reusing a finished one.
  DistributedResult<DistributedInterfaceCommit> commit(
      std::span<const std::vector<std::uint8_t>> shards, std::span<const std::uint64_t> separator,
      std::span<const std::uint64_t> protected_vertices,
      const certificate::CertificateLimits& limits) const;

  // The same on shards already stored, with counters the caller started.
  DistributedResult<DistributedInterfaceCommit> commit_stored_inner(
      std::span<const ArtifactId> shards, std::span<const std::uint64_t> separator,
      std::span<const std::uint64_t> protected_vertices,
      const certificate::CertificateLimits& limits, CommitCounters counters) const;

  // The fold state of a fresh start, its progress published at position 1.
  DistributedResult<FoldState> start_folds(const CommitPlan& plan,
                                           RelativeInterfaceCertificate first) const;

  // The manifest of a finished fold, published.
  DistributedResult<DistributedInterfaceManifest> publish_commit(const CommitPlan& plan,
                                                                 const FoldState& state) const;

 private:
  std::string join(std::string_view relative) const;

  std::string root_;
  const files::FileOperations* operations_;
};

}  // namespace kyven::distributed
