// Explicit certificates of arbitrary small complexes read from the bytes:
// never a crash, and a complex that builds also verifies, encodes, and ends
// its encoding in the SHA-256 of the rest.
//
// Layout: max_dim (mod 4), a modulus selector, then simplices as a vertex
// count (1 .. 5), that many vertex labels (mod 8) and a grade byte (quarters).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bytes/digest.hpp"
#include "explicit_certificate/model.hpp"
#include "support/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyven;
  if (size < 2) {
    return 0;
  }
  const std::uint64_t max_dim = data[0] % 4;
  const std::uint32_t moduli[] = {2, 3, 5, 4};
  const std::uint32_t modulus = moduli[data[1] % 4];
  std::vector<std::vector<filtration::FilteredSimplex>> lists;
  std::vector<std::uint64_t> labels;
  std::size_t at = 2;
  while (at < size) {
    const std::size_t count = data[at++] % 5 + 1;
    if (at + count + 1 > size) {
      break;
    }
    filtration::FilteredSimplex simplex;
    for (std::size_t k = 0; k < count; ++k) {
      simplex.vertices.push_back(data[at++] % 8);
    }
    simplex.grade = *filtration::ScalarGrade::from_value(data[at++] / 4.0);
    if (lists.size() < count) {
      lists.resize(count);
    }
    if (count == 1) {
      labels.push_back(simplex.vertices[0]);
    }
    lists[count - 1].push_back(std::move(simplex));
  }
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  auto complex = filtration::FilteredSimplicialComplex::create(labels, lists);
  if (!complex) {
    return 0;
  }
  using explicit_certificate::ExplicitReductionCertificate;
  auto made = ExplicitReductionCertificate::build(*complex, max_dim, modulus,
                                                  certificate::standard_limits);
  if (!made) {
    require(!made.error().message.empty(), "a refusal without a message");
    return 0;
  }
  require(made->verify(certificate::standard_limits).has_value(),
          "a built certificate that does not verify");
  auto bytes = made->encode(certificate::standard_limits);
  require(bytes.has_value() && bytes->size() >= 32, "a built certificate that cannot encode");
  const auto digest = bytes::sha256(std::span(bytes->data(), bytes->size() - 32));
  require(std::equal(digest.bytes.begin(), digest.bytes.end(), bytes->end() - 32),
          "an encoding that does not end in its digest");
  return 0;
}
