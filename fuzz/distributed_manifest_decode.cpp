// The "KYVENDM" manifest and "KYVENDW" progress readers on arbitrary bytes:
// never a crash or a hang, work bounded by the input, and what either
// accepts encodes back to exactly the input. The progress reader is asked
// for the job the input names at the job's offset, so that its later checks
// are reached.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "distributed/model.hpp"
#include "support/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kyven::distributed::ArtifactId;
  using kyven::distributed::DistributedInterfaceManifest;
  using kyven::distributed::FoldProgress;
  const std::span<const std::uint8_t> bytes(data, size);

  auto manifest = DistributedInterfaceManifest::decode(bytes, 1 << 16);
  if (manifest) {
    auto again = manifest->encode();
    require(std::ranges::equal(again, bytes), "a decoded manifest that encodes to other bytes");
  } else {
    require(!manifest.error().message.empty(), "a manifest refusal without a message");
  }

  ArtifactId job;
  if (size >= 42) {
    std::copy(data + 10, data + 42, job.digest.bytes.begin());
  }
  auto progress = FoldProgress::decode(bytes, job);
  if (progress) {
    auto again = progress->encode();
    require(std::ranges::equal(again, bytes), "a decoded progress record that encodes to other bytes");
  } else {
    require(!progress.error().message.empty(), "a progress refusal without a message");
  }
  return 0;
}
