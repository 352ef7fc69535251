/*
 * Validates the parts of a zigzag module, computes its digest identity and builds the object from
 * them. Creation goes from the modulus and the counts to the single terms, since the later checks
 * index by sizes the earlier ones have settled, and the first failure ends it. The limits are
 * stored with the module but do not enter its identity.
 */
#include "bytes/digest.hpp"
#include "core/checked.hpp"
#include "zigzag/model.hpp"
#include "zp/field.hpp"

namespace kyven::zigzag {

namespace {

constexpr std::string_view zigzag_module_tag = "kyven-zigzag-module-v1";

// Rows strictly increasing below the target dimension, coefficients units.
bool canonical_zigzag_column(const Column& column, std::uint64_t target_dimension,
                             std::uint32_t p) {
  // With p = 5 and target dimension 3, the terms (0, 4), (2, 1) pass; the same terms swapped, a
  // repeated row or a coefficient of 0 or 5 fail. An empty column passes: it is the zero image.
  for (std::size_t k = 0; k < column.size(); ++k) {
    const Term& term = column[k];
    if (term.index >= target_dimension || term.coefficient == 0 || term.coefficient >= p ||
        (k > 0 && column[k - 1].index >= term.index)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string_view direction_name(ZigzagDirection direction) {
  return direction == ZigzagDirection::Forward ? "forward" : "backward";
}

Error rank_work_overflow() { return Error::invalid_input("zigzag rank work overflows"); }

Result<std::uint64_t> total_dimension(std::span<const std::uint64_t> dimensions) {
  std::uint64_t total = 0;
  for (const std::uint64_t d : dimensions) {
    // A wrapped sum could look small enough to pass the limit in create, so the addition is
    // checked.
    const auto sum = core::checked::add(total, d);
    if (!sum) {
      return fail(Error::invalid_input("zigzag total dimension overflows"));
    }
    total = *sum;
  }
  return total;
}

ZigzagModuleId module_id(std::uint32_t modulus, std::span<const std::uint64_t> dimensions,
                         std::span<const ZigzagMap> maps) {
  bytes::DigestBuilder digest(zigzag_module_tag);
  // Counts are written ahead of what they count, so the dimensions and each map's columns have
  // fixed bounds in the digest. Changing the order, the widths or the tag changes the identities.
  digest.u32(modulus).u64(dimensions.size());
  for (const std::uint64_t d : dimensions) {
    digest.u64(d);
  }
  for (const ZigzagMap& map : maps) {
    digest.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(map.direction) + 1))
        .u64(map.columns.size());
    for (const Column& column : map.columns) {
      digest.sparse_column(column);
    }
  }
  return std::move(digest).finish();
}

Result<ZigzagModule> ZigzagModule::create(std::uint32_t modulus,
                                          std::vector<std::uint64_t> dimensions,
                                          std::vector<ZigzagMap> maps,
                                          const ZigzagLimits& limits) {
  if (!zp::is_supported_modulus(modulus)) {
    return fail(Error::invalid_input("zigzag modulus must be a supported prime"));
  }
  if (dimensions.empty() || dimensions.size() > limits.nodes) {
    return fail(Error::invalid_input("zigzag node count must be in 1..={}", limits.nodes));
  }
  // The node count is already known to be at least 1, so the subtraction cannot wrap; a single
  // node takes no maps. This equality also keeps both ends of every map inside dimensions below.
  if (maps.size() != dimensions.size() - 1) {
    return fail(Error::invalid_input("zigzag requires one map between each adjacent node"));
  }
  auto total = total_dimension(dimensions);
  if (!total) {
    return fail(total.error());
  }
  if (*total > limits.total_dimension) {
    return fail(
        Error::invalid_input("zigzag total dimension exceeds the limit {}", limits.total_dimension));
  }
  std::uint64_t terms = 0;
  for (std::uint64_t j = 0; j < maps.size(); ++j) {
    const ZigzagMap& map = maps[j];
    // Map 2 backward has source 3 and target 2: it needs dimensions[3] columns with rows below
    // dimensions[2].
    const auto [source, target] = map_ends(j, map.direction);
    if (map.columns.size() != dimensions[source]) {
      return fail(Error::invalid_input("zigzag map {} has {} columns but its source dimension is {}",
                                       j, map.columns.size(), dimensions[source]));
    }
    for (const Column& column : map.columns) {
      if (!canonical_zigzag_column(column, dimensions[target], modulus)) {
        return fail(Error::invalid_input("zigzag map {} has a noncanonical term", j));
      }
      // Terms add up over all maps and meet the limit only after the loop, so a malformed map is
      // reported before an excess of terms.
      const auto sum = core::checked::add(terms, column.size());
      if (!sum) {
        return fail(Error::invalid_input("zigzag map term count overflows"));
      }
      terms = *sum;
    }
  }
  if (terms > limits.map_terms) {
    return fail(Error::invalid_input("zigzag map term count exceeds the limit {}", limits.map_terms));
  }
  ZigzagModule module;
  // The identity must be taken before the moves below empty the vectors it reads.
  module.id_ = module_id(modulus, dimensions, maps);
  module.modulus_ = modulus;
  module.dimensions_ = std::move(dimensions);
  module.maps_ = std::move(maps);
  module.limits_ = limits;
  return module;
}

}  // namespace kyven::zigzag
