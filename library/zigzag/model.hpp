#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bytes/model.hpp"
#include "core/model.hpp"
#include "zp/vector.hpp"

// Zigzag modules over Z/p (zigzag/zigzag.hpp lists the module's headers): a
// row of vector spaces given by their dimensions, one linear map between each
// pair of neighbours pointing forward or backward, with a SHA-256 identity;
// and their interval decomposition read off the generalized ranks
// (zigzag/ranks.hpp). Pure linear algebra: where the spaces come from is the
// caller's business. Every refusal is InvalidInput.
namespace kyven::zigzag {

// The size limits of one module; every caller passes these values.
struct ZigzagLimits {
  std::uint64_t nodes = 2049;
  std::uint64_t total_dimension = 100000;
  std::uint64_t map_terms = 20000000;
  std::uint64_t rank_work = 100000000;

  friend bool operator==(const ZigzagLimits&, const ZigzagLimits&) = default;
};

// The enumerator's value is its code; the module identity writes code + 1.
enum class ZigzagDirection : std::uint8_t {
  // The map of position j goes from node j to node j + 1.
  Forward = 0,
  // It goes from node j + 1 to node j.
  Backward = 1,
};

// "forward" and "backward".
std::string_view direction_name(ZigzagDirection direction);

// One term (target row, coefficient in 1..p-1) of a map's column.
using Term = zp::Term;
using Column = std::vector<Term>;

// Column k is the image of the source's basis vector k in the target's
// basis, rows strictly increasing.
struct ZigzagMap {
  ZigzagDirection direction = ZigzagDirection::Forward;
  std::vector<Column> columns;

  friend bool operator==(const ZigzagMap&, const ZigzagMap&) = default;
};

using ZigzagModuleId = bytes::Digest;
using ZigzagIntervalId = bytes::Digest;

// [start..=end] with both ends included.
struct ZigzagInterval {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t multiplicity = 0;
  ZigzagIntervalId id;

  friend bool operator==(const ZigzagInterval&, const ZigzagInterval&) = default;
};

struct ZigzagBarcode {
  std::vector<std::uint64_t> dimensions;
  // n × n, row-major: entry a·n + b is the generalized rank of [a..=b], 0
  // below the diagonal.
  std::vector<std::uint64_t> ranks;
  // By start, then by end.
  std::vector<ZigzagInterval> intervals;
  ZigzagModuleId module_id;

  friend bool operator==(const ZigzagBarcode&, const ZigzagBarcode&) = default;
};

// The source and target node of map j.
struct MapEnds {
  std::uint64_t source;
  std::uint64_t target;
};
inline MapEnds map_ends(std::uint64_t j, ZigzagDirection direction) {
  return direction == ZigzagDirection::Forward ? MapEnds{j, j + 1} : MapEnds{j + 1, j};
}

// A validated module; immutable.
class ZigzagModule {
 public:
  static Result<ZigzagModule> create(std::uint32_t modulus, std::vector<std::uint64_t> dimensions,
                                     std::vector<ZigzagMap> maps, const ZigzagLimits& limits);

  std::uint32_t modulus() const { return modulus_; }
  const std::vector<std::uint64_t>& dimensions() const { return dimensions_; }
  const std::vector<ZigzagMap>& maps() const { return maps_; }
  const ZigzagLimits& limits() const { return limits_; }
  const ZigzagModuleId& id() const { return id_; }

  // The generalized ranks of every interval of nodes and the intervals they
  // give, the rank work charged before each interval is solved.
  Result<ZigzagBarcode> decompose() const;

 private:
  ZigzagModule() = default;

  std::uint32_t modulus_ = 2;
  std::vector<std::uint64_t> dimensions_;
  std::vector<ZigzagMap> maps_;
  ZigzagLimits limits_;
  ZigzagModuleId id_;
};

ZigzagModuleId module_id(std::uint32_t modulus, std::span<const std::uint64_t> dimensions,
                         std::span<const ZigzagMap> maps);

// The sum of the node dimensions; "zigzag total dimension overflows".
Result<std::uint64_t> total_dimension(std::span<const std::uint64_t> dimensions);

// "zigzag rank work overflows".
Error rank_work_overflow();

}  // namespace kyven::zigzag
