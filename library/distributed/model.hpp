#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bytes/model.hpp"
#include "certificate/limits.hpp"
#include "core/model.hpp"
#include "relative_interface/model.hpp"

// The durable interface store: shard certificates folded left to right into
// one relative interface certificate inside a crash-safe directory. Here,
// the records; distributed/distributed.hpp lists the module's headers.
namespace kyven::distributed {

using relative_interface::RelativeInterfaceCertificate;

struct DistributedTag {
  static constexpr std::string_view prefix = "distributed interface: ";
};

// Every failure of the store: one message, shown behind
// "distributed interface: " where it leaves the family.
using DistributedInterfaceError = core::model::FamilyError<DistributedTag>;

template <class T>
using DistributedResult = std::expected<T, DistributedInterfaceError>;

template <class... Args>
std::unexpected<DistributedInterfaceError> distributed_failure(fmt::format_string<Args...> format,
                                                               Args&&... args) {
  return core::model::family_failure<DistributedTag>(format, std::forward<Args>(args)...);
}

// The name of an object: the plain SHA-256 of its bytes. Job identifiers
// are of the same kind.
struct ArtifactId {
  bytes::Digest digest;

  static ArtifactId of(std::span<const std::uint8_t> bytes);

  // 64 lowercase hexadecimal digits, first byte first: the display form.
  std::string to_hex() const { return bytes::to_hex(digest); }

  friend auto operator<=>(const ArtifactId&, const ArtifactId&) = default;
};

// The record of one finished composition, published under its job.
struct DistributedInterfaceManifest {
  // "KYVENDM" version 1, no scalar codec.
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENDM"), 1, false};

  // Strictly increasing.
  std::vector<std::uint64_t> separator;
  // Strictly increasing.
  std::vector<std::uint64_t> protected_vertices;
  // In composition order.
  std::vector<ArtifactId> shards;
  // The first shard, then the object after each fold; as long as shards.
  std::vector<ArtifactId> folds;
  ArtifactId job;
  std::uint64_t dimension = 0;
  ArtifactId result;
  std::uint32_t modulus = 2;

  std::vector<std::uint8_t> encode() const;
  // Every check of the format, the job recomputed from the fields included.
  static DistributedResult<DistributedInterfaceManifest> decode(std::span<const std::uint8_t> bytes,
                                                                std::uint64_t limit);

  friend bool operator==(const DistributedInterfaceManifest&,
                         const DistributedInterfaceManifest&) = default;
};

// Where an interrupted composition stands, rewritten after every fold.
struct FoldProgress {
  // "KYVENDW" version 1, no scalar codec.
  static constexpr bytes::Envelope envelope{bytes::magic("KYVENDW"), 1, false};

  ArtifactId job;
  // Shards folded into the accumulated certificate so far.
  std::uint64_t position = 0;
  ArtifactId accumulated;
  // The fold chain so far: the first shard, then each composed object.
  std::vector<ArtifactId> folds;

  std::vector<std::uint8_t> encode() const;
  // The record of job, with every check of the format and its shape.
  static DistributedResult<FoldProgress> decode(std::span<const std::uint8_t> bytes,
                                                const ArtifactId& job);

  friend bool operator==(const FoldProgress&, const FoldProgress&) = default;
};

// What a commit did.
struct DistributedInterfaceCommit {
  DistributedInterfaceManifest manifest;
  RelativeInterfaceCertificate certificate;
  std::uint64_t shards = 0;
  // Shard objects loaded in this call.
  std::uint64_t shards_read = 0;
  // Folds taken over from a manifest (its fold count) or a progress record
  // (its position).
  std::uint64_t reused_folds = 0;
  std::uint64_t computed_folds = 0;
  // Bytes of every object loaded: shards, a resumed accumulated object, a
  // reused result.
  std::uint64_t bytes_read = 0;
  // Bytes of objects newly written, the shards commit stored included.
  std::uint64_t bytes_written = 0;
  // The largest size held at once: the first shard's, raised by every fold
  // to the folded shard's size plus the accumulated certificate's encoding.
  std::uint64_t peak_bytes = 0;
};

// The counters of one commit, started by the caller.
struct CommitCounters {
  std::uint64_t shards = 0;
  std::uint64_t shards_read = 0;
  std::uint64_t reused_folds = 0;
  std::uint64_t computed_folds = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t bytes_written = 0;
  std::uint64_t peak_bytes = 0;
};

// What is fixed for one call.
struct CommitPlan {
  std::vector<std::uint64_t> separator;
  std::vector<std::uint64_t> protected_vertices;
  // Both merged, sorted, without repeats: what every fold protects.
  std::vector<std::uint64_t> fold_vertices;
  std::vector<ArtifactId> shards;
  ArtifactId job;
  // The first shard's dimension and field.
  std::uint64_t dimension = 0;
  std::uint32_t modulus = 2;
  certificate::CertificateLimits limits;
};

// The running fold.
struct FoldState {
  RelativeInterfaceCertificate accumulated;
  std::vector<ArtifactId> folds;
  std::vector<std::uint8_t> accumulated_bytes;
  std::uint64_t position = 0;
  // Whether accumulated_bytes are known to be stored under their name.
  bool stored = false;
};

}  // namespace kyven::distributed

template <>
struct fmt::formatter<kyven::distributed::ArtifactId> : fmt::formatter<std::string_view> {
  auto format(const kyven::distributed::ArtifactId& id, fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(id.to_hex(), context);
  }
};
