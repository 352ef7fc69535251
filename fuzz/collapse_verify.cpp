// The certificate verifier on certificates made from raw bytes, past the
// artifact's bindings (which random bytes almost never satisfy): any
// certificate against any small graph ends in a verdict, never a crash or a
// hang.
//
// Input: a header byte (vertex count 2..17 in the low four bits; algorithm
// version 0..3 in the next two; completeness in the top bit), a byte for the
// requested threshold (0 none, else a value), then one byte per vertex pair
// (0 no edge, else its value in quarters), then steps of (u, v, value,
// position, segment count) bytes, each followed by (start, apex) byte pairs.
// The output graph is the input without the steps' edges, so that the
// certificate passes its counts and the replay is reached.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "collapse/verify/input.hpp"
#include "support/memory_file.hpp"

namespace {

using namespace kyven;
using collapse::model::CollapsedRips;
using collapse::model::PositionKind;
using collapse::model::RemovalStep;

class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  bool empty() const { return at_ >= data_.size(); }
  std::uint8_t next() { return empty() ? 0 : data_[at_++]; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

double value_of(std::uint8_t byte) { return byte == 255 ? -0.0 : byte / 4.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in({data, size});
  const std::uint8_t header = in.next();
  const std::uint64_t n = 2 + (header & 0x0f);
  const std::uint8_t threshold_byte = in.next();
  const std::optional<double> threshold =
      threshold_byte == 0 ? std::nullopt : std::optional<double>(value_of(threshold_byte - 1));

  std::vector<distances::Triplet> edges;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      if (const std::uint8_t byte = in.next(); byte != 0) {
        edges.push_back({i, j, byte / 4.0});
      }
    }
  }
  auto input = distances::SparseDistanceMatrix::from_triplets(n, edges);
  require(input.has_value(), "a fuzz graph is not a graph");

  CollapsedRips collapse;
  auto& certificate = collapse.certificate;
  certificate.algorithm_version = (header >> 4) & 0x03;
  if (certificate.algorithm_version == 3) {
    certificate.objective = core::model::CollapseObjective::H1;
  }
  if (header & 0x80) {
    certificate.completeness = collapse::model::Completeness::BudgetLimited;
    certificate.work_limit = 0;
  }
  certificate.requested_threshold = threshold;
  certificate.vertex_count = n;
  std::set<std::pair<std::uint64_t, std::uint64_t>> removed;
  while (!in.empty() && certificate.steps.size() < 64) {
    RemovalStep step;
    step.u = in.next() % (n + 1);
    step.v = in.next() % (n + 1);
    step.value = value_of(in.next());
    const std::uint8_t position = in.next();
    step.position = {static_cast<PositionKind>(position % 3), position / 3u};
    const std::uint8_t segments = in.next() % 8;
    for (std::uint8_t s = 0; s < segments; ++s) {
      const double start = value_of(in.next());
      step.witness.push_back({start, in.next() % (n + 1)});
    }
    removed.insert({step.u, step.v});
    certificate.steps.push_back(std::move(step));
  }
  std::vector<distances::Triplet> kept;
  double largest = 0.0;
  for (const auto& edge : edges) {
    if (!threshold || edge.d <= *threshold) {
      largest = std::max(largest, edge.d);
      ++certificate.input_edge_count;
      if (!removed.contains({edge.i, edge.j})) {
        kept.push_back(edge);
      }
    }
  }
  certificate.output_edge_count = kept.size();
  certificate.terminal_level = threshold ? *threshold : largest;
  collapse.reduced = *distances::SparseDistanceMatrix::from_triplets(n, kept);

  auto verified = collapse::verify::input::verify_sparse(*input, threshold, collapse);
  require(verified || !verified.error().message.empty(), "a verifier failure without a message");
  return 0;
}
