/*
 * Turns the bytes of an index proof, a full snapshot or a delta, into plain structs that a test
 * can compare field by field. read_proof puts one Cursor over the bytes, takes the header, then
 * hands the same cursor to read_nodes and read_bars, so the order of the calls is the layout of
 * the format. The cursor holds the only shared state: its position and a failure flag that stays
 * set. After a failure reads give zeros and loops end, and read_proof looks at the flag after the
 * last section. Digests are stored as read, not recomputed.
 */
#pragma once

// The index proofs "KYVENIP" and "KYVENDP" read back, for the tests that
// check what the writers wrote: the system only writes these formats. A
// reading that fails names the byte where it stopped.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bytes/model.hpp"
#include "core/model.hpp"

namespace kyven::testing_support::index_proofs {

// Terms keep the order they have in the bytes, so two columns with the same terms in another order
// are not equal.
struct ProofColumn {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> terms;
  friend bool operator==(const ProofColumn&, const ProofColumn&) = default;
};

struct ReadNode {
  bytes::Digest digest;
  std::uint8_t wire_kind = 0;
  std::vector<std::uint64_t> vertices;
  std::vector<std::uint64_t> edges;
  std::vector<std::uint64_t> separator;
  std::vector<std::uint64_t> protected_vertices;
  std::vector<bytes::Digest> children;
  // Per dimension, its columns.
  std::vector<std::vector<ProofColumn>> columns;
  std::vector<core::model::Bar> bars;
  std::vector<std::uint8_t> interface;
};

// Which fields are filled depends on delta: a snapshot sets edges, a delta sets edge_count,
// changes and old_root_digest. The fields of the other form keep their defaults, so look at delta
// before reading anything into an empty list.
struct ReadProof {
  bool delta = false;
  std::uint64_t max_dim = 0;
  std::uint32_t modulus = 0;
  std::optional<double> threshold;
  std::uint64_t vertex_count = 0;
  // Snapshot: (u, v, weight).
  std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> edges;
  // Delta: the envelope length and (position, weight).
  std::uint64_t edge_count = 0;
  std::vector<std::pair<std::uint64_t, double>> changes;
  std::vector<ReadNode> nodes;
  std::vector<core::model::Bar> bars;
  bytes::Digest root_digest;
  bytes::Digest old_root_digest;
};

// Reads big-endian numbers from a span it does not own, so the bytes must outlive it. at_ never
// passes the end, which keeps bytes_.size() - at_ from wrapping around.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool failed() const { return failed_; }
  std::uint64_t position() const { return at_; }
  bool done() const { return at_ == bytes_.size(); }

  std::uint64_t unsigned_of(std::size_t width) {
    // A read that does not fit takes nothing, so position() stays at the byte where it began.
    // failed_ is never cleared, so later reads cannot move it either.
    if (failed_ || bytes_.size() - at_ < width) {
      failed_ = true;
      return 0;
    }
    std::uint64_t value = 0;
    // The first byte is the most significant: 01 02 gives 1, then 1 * 256 + 2 = 258.
    for (std::size_t k = 0; k < width; ++k) value = (value << 8) | bytes_[at_++];
    return value;
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(unsigned_of(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(unsigned_of(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(unsigned_of(4)); }
  std::uint64_t u64() { return unsigned_of(8); }
  double f64() { return std::bit_cast<double>(u64()); }
  // A count no larger than what is left, so that a broken count cannot
  // make the test allocate without end.
  std::uint64_t count(std::uint64_t record_bytes) {
    const std::uint64_t n = u64();
    // Dividing the bytes left, instead of multiplying n, keeps a huge count from overflowing. With
    // 100 bytes left and records of 24 bytes, 4 is accepted and 5 fails.
    if (record_bytes > 0 && n > (bytes_.size() - at_) / record_bytes) failed_ = true;
    return failed_ ? 0 : n;
  }
  bytes::Digest digest() {
    bytes::Digest out;
    for (auto& b : out.bytes) b = u8();
    return out;
  }
  std::vector<std::uint8_t> raw(std::uint64_t n) {
    if (failed_ || bytes_.size() - at_ < n) {
      failed_ = true;
      return {};
    }
    std::vector<std::uint8_t> out(bytes_.begin() + at_, bytes_.begin() + at_ + n);
    at_ += n;
    return out;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t at_ = 0;
  bool failed_ = false;
};

inline std::vector<core::model::Bar> read_bars(Cursor& in, std::uint64_t count) {
  std::vector<core::model::Bar> bars;
  // The loop ends after the first record that is cut short. That record is still stored, with
  // zeros in it, so the list means nothing once the cursor has failed.
  for (std::uint64_t k = 0; k < count && !in.failed(); ++k) {
    const std::uint64_t dim = in.u64();
    const double birth = in.f64();
    const double death = in.f64();
    bars.push_back({dim, birth, death});
  }
  return bars;
}

inline std::vector<std::uint64_t> read_list(Cursor& in, std::uint64_t count) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t k = 0; k < count && !in.failed(); ++k) out.push_back(in.u64());
  return out;
}

inline void read_nodes(Cursor& in, std::uint64_t count, std::vector<ReadNode>& out) {
  for (std::uint64_t k = 0; k < count && !in.failed(); ++k) {
    ReadNode node;
    node.digest = in.digest();
    node.wire_kind = in.u8();
    // The declarators of one declaration are evaluated from left to right, so these six counts are
    // read in wire order. The argument is the size of one record: 8 bytes for a number, 32 for a
    // digest.
    const std::uint64_t a = in.count(8), b = in.count(8), c = in.count(8), d = in.count(8),
                        e = in.count(32), f = in.count(8);
    // The column counts stand between f and g in the node's header, so they are read here, well
    // before the columns they describe.
    std::vector<std::uint64_t> per_dimension = read_list(in, f);
    const std::uint64_t g = in.count(24);
    const std::uint64_t h = in.count(1);
    node.vertices = read_list(in, a);
    node.edges = read_list(in, b);
    node.separator = read_list(in, c);
    node.protected_vertices = read_list(in, d);
    for (std::uint64_t j = 0; j < e && !in.failed(); ++j) node.children.push_back(in.digest());
    // These counts were not held against the bytes left. A column takes at least the 8 bytes of
    // its term count, so a count that is too large runs into the end and stops the loop.
    for (std::uint64_t columns : per_dimension) {
      std::vector<ProofColumn> dimension;
      for (std::uint64_t j = 0; j < columns && !in.failed(); ++j) {
        ProofColumn column;
        const std::uint64_t terms = in.count(12);
        for (std::uint64_t t = 0; t < terms && !in.failed(); ++t) {
          // The index has a statement of its own because the order in which function arguments are
          // evaluated is not fixed: with both reads inside the call, they could swap.
          const std::uint64_t index = in.u64();
          column.terms.emplace_back(index, in.u32());
        }
        dimension.push_back(std::move(column));
      }
      node.columns.push_back(std::move(dimension));
    }
    node.bars = read_bars(in, g);
    node.interface = in.raw(h);
    out.push_back(std::move(node));
  }
}

// The proof, or a failure naming where the reading stopped.
inline testing::AssertionResult read_proof(std::span<const std::uint8_t> bytes, ReadProof& out) {
  Cursor in(bytes);
  const auto magic = in.raw(8);
  const std::string text(magic.begin(), magic.end());
  // The length 8 keeps the closing zero byte in the comparison. An input shorter than 8 bytes
  // gives an empty text and ends as a wrong magic.
  if (text == std::string("KYVENIP\0", 8)) {
    out.delta = false;
  } else if (text == std::string("KYVENDP\0", 8)) {
    out.delta = true;
  } else {
    return testing::AssertionFailure() << "wrong magic";
  }
  // A failed read gives 0, so an input that ends here is reported as a wrong version, not as
  // truncated.
  if (in.u16() != 4) return testing::AssertionFailure() << "version is not 4";
  if (in.u8() != 1) return testing::AssertionFailure() << "codec is not 1";
  out.max_dim = in.u64();
  out.modulus = in.u32();
  const std::uint8_t tag = in.u8();
  if (tag > 1) return testing::AssertionFailure() << "threshold tag " << int(tag);
  if (tag == 1) out.threshold = in.f64();
  out.vertex_count = in.u64();
  std::uint64_t nodes = 0;
  std::uint64_t bars = 0;
  if (!out.delta) {
    const std::uint64_t edges = in.count(24);
    nodes = in.u64();
    bars = in.u64();
    out.root_digest = in.digest();
    for (std::uint64_t k = 0; k < edges && !in.failed(); ++k) {
      const std::uint64_t u = in.u64();
      const std::uint64_t v = in.u64();
      out.edges.emplace_back(u, v, in.f64());
    }
  } else {
    // A delta does not carry the edges counted here, so this number is not held against the bytes
    // left. The changes are, at 16 bytes each: 8 for the position, 8 for the weight.
    out.edge_count = in.u64();
    const std::uint64_t changes = in.count(16);
    nodes = in.u64();
    bars = in.u64();
    out.old_root_digest = in.digest();
    out.root_digest = in.digest();
    for (std::uint64_t k = 0; k < changes && !in.failed(); ++k) {
      const std::uint64_t position = in.u64();
      out.changes.emplace_back(position, in.f64());
    }
  }
  read_nodes(in, nodes, out.nodes);
  out.bars = read_bars(in, bars);
  // Truncation is asked first, because a failed cursor can have unread bytes too and would then be
  // reported as having trailing ones.
  if (in.failed()) return testing::AssertionFailure() << "truncated near byte " << in.position();
  if (!in.done()) return testing::AssertionFailure() << "trailing bytes after " << in.position();
  return testing::AssertionSuccess();
}

}  // namespace kyven::testing_support::index_proofs
