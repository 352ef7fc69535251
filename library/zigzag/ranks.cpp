#include "zigzag/ranks.hpp"

#include "bytes/digest.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "zigzag/algebra.hpp"
#include "zp/basis.hpp"

namespace kyven::zigzag {

namespace {

constexpr std::string_view zigzag_interval_tag = "kyven-zigzag-interval-v1";

using algebra::Vector;

// Each map's columns read by target row: row r lists (source index, c) for
// every column holding (r, c), source indices increasing.
using ZigzagRows = std::vector<std::vector<Term>>;

ZigzagRows transposed_map(const ZigzagMap& map, std::uint64_t target_dimension) {
  ZigzagRows rows(target_dimension);
  for (std::uint64_t m = 0; m < map.columns.size(); ++m) {
    for (const Term& term : map.columns[m]) {
      rows[term.index].push_back(Term{m, term.coefficient});
    }
  }
  return rows;
}

// x at one block's coordinates, minus a combination at another's: the
// entries of two blocks merged in index order.
Vector zigzag_difference(std::uint64_t one_at, std::uint64_t one_offset,
                         std::span<const Term> others, std::uint64_t other_offset,
                         std::uint32_t p) {
  Vector v;
  auto& entries = v.raw_entries();
  entries.reserve(others.size() + 1);
  const Term one{one_offset + one_at, 1};
  bool placed = false;
  for (const Term& term : others) {
    const std::uint64_t index = other_offset + term.index;
    if (!placed && one.index < index) {
      entries.push_back(one);
      placed = true;
    }
    entries.push_back(Term{index, p - term.coefficient});
  }
  if (!placed) {
    entries.push_back(one);
  }
  return v;
}

class IntervalSolver {
 public:
  explicit IntervalSolver(const ZigzagModule& module)
      : module_(module), transposed_(module.maps().size()) {}

  std::uint64_t rank(std::uint64_t a, std::uint64_t b) {
    const auto& dimensions = module_.dimensions();
    const std::uint32_t p = module_.modulus();
    std::vector<std::uint64_t> offsets(b - a + 1);
    std::uint64_t width = 0;
    for (std::uint64_t i = a; i <= b; ++i) {
      offsets[i - a] = width;
      width += dimensions[i];
    }
    if (dimensions[a] == 0 || width == dimensions[a]) {
      return 0;
    }
    std::vector<Vector> relations;
    std::vector<Vector> equations;
    for (std::uint64_t j = a; j < b; ++j) {
      const ZigzagMap& map = module_.maps()[j];
      const auto [s, t] = map_ends(j, map.direction);
      core::memory::make_room(relations, dimensions[s], "zigzag rank system");
      core::memory::make_room(equations, dimensions[t], "zigzag rank system");
      for (std::uint64_t m = 0; m < dimensions[s]; ++m) {
        relations.push_back(
            zigzag_difference(m, offsets[s - a], map.columns[m], offsets[t - a], p));
      }
      const ZigzagRows& rows = transposed(j, dimensions[t]);
      for (std::uint64_t r = 0; r < dimensions[t]; ++r) {
        equations.push_back(zigzag_difference(r, offsets[t - a], rows[r], offsets[s - a], p));
      }
    }
    // The limit's solutions seen at the first node; their rank modulo the
    // relations is the rank of the limit in the colimit.
    const auto solutions = zp::nullspace(std::move(equations), width, p);
    zp::ReducedBasisBuilder colimit(p, width);
    for (const Vector& relation : relations) {
      core::cancel::poll();
      colimit.add(relation);
    }
    const std::uint64_t relation_rank = colimit.rank();
    const std::uint64_t first = dimensions[a];
    for (const Vector& solution : solutions) {
      core::cancel::poll();
      const auto entries = solution.entries();
      const auto end = std::lower_bound(entries.begin(), entries.end(), first,
                                        [](const Term& term, std::uint64_t bound) {
                                          return term.index < bound;
                                        });
      if (end != entries.begin()) {
        colimit.add(std::span<const Term>(entries.begin(), end));
      }
    }
    return colimit.rank() - relation_rank;
  }

 private:
  // Map j read by rows, made when an interval first needs it: only then has
  // its target's dimension been charged as work.
  const ZigzagRows& transposed(std::uint64_t j, std::uint64_t target_dimension) {
    if (!transposed_[j]) {
      transposed_[j] = transposed_map(module_.maps()[j], target_dimension);
    }
    return *transposed_[j];
  }

  const ZigzagModule& module_;
  std::vector<std::optional<ZigzagRows>> transposed_;
};

}  // namespace

namespace ranks {

Result<std::vector<std::uint64_t>> generalized_ranks(const ZigzagModule& module) {
  const auto& dimensions = module.dimensions();
  const std::uint64_t n = dimensions.size();
  if (auto room = core::memory::check_allocation(n * n, sizeof(std::uint64_t),
                                                 "zigzag rank table");
      !room) {
    return fail(room.error());
  }
  std::vector<std::uint64_t> table(n * n, 0);
  return core::stop::guard([&]() -> Result<std::vector<std::uint64_t>> {
    IntervalSolver solver(module);
    std::uint64_t total = 0;
    for (std::uint64_t a = n; a-- > 0;) {
      // The work of [a..=b] grows from that of [a..=b-1] by the new node and
      // the new map's two ends; sums of counts overflow exactly when the
      // whole sum does.
      std::uint64_t work = 0;
      for (std::uint64_t b = a; b < n; ++b) {
        core::cancel::poll();
        std::optional<std::uint64_t> grown = core::checked::add(work, dimensions[b]);
        if (grown && b > a) {
          grown = core::checked::add(*grown, dimensions[b - 1]);
          grown = grown ? core::checked::add(*grown, dimensions[b]) : grown;
        }
        if (!grown) {
          return fail(rank_work_overflow());
        }
        work = *grown;
        const auto charged = core::checked::add(total, work);
        if (!charged) {
          return fail(rank_work_overflow());
        }
        total = *charged;
        if (total > module.limits().rank_work) {
          return fail(Error::invalid_input("zigzag generalized-rank work exceeds the limit {}",
                                           module.limits().rank_work));
        }
        table[a * n + b] = a == b ? dimensions[a] : solver.rank(a, b);
      }
    }
    return std::move(table);
  });
}

Result<std::vector<ZigzagInterval>> intervals_of(std::span<const std::uint64_t> ranks,
                                                 std::uint64_t n, const ZigzagModuleId& module) {
  std::vector<ZigzagInterval> intervals;
  for (std::uint64_t a = 0; a < n; ++a) {
    for (std::uint64_t b = a; b < n; ++b) {
      // r(a, b) - r(a - 1, b) - r(a, b + 1) + r(a - 1, b + 1) without wrap:
      // the positive and the negative parts summed apart.
      unsigned __int128 plus = ranks[a * n + b];
      unsigned __int128 minus = 0;
      if (a > 0) {
        minus += ranks[(a - 1) * n + b];
      }
      if (b + 1 < n) {
        minus += ranks[a * n + b + 1];
      }
      if (a > 0 && b + 1 < n) {
        plus += ranks[(a - 1) * n + b + 1];
      }
      if (plus < minus) {
        return fail(Error::invalid_input("zigzag generalized ranks violate interval decomposability"));
      }
      const unsigned __int128 multiplicity = plus - minus;
      if (multiplicity > UINT64_MAX) {
        return fail(Error::invalid_input("zigzag interval multiplicity overflows"));
      }
      if (multiplicity == 0) {
        continue;
      }
      bytes::DigestBuilder id(zigzag_interval_tag);
      id.digest(module).u64(a).u64(b);
      intervals.push_back(ZigzagInterval{a, b, static_cast<std::uint64_t>(multiplicity),
                                         std::move(id).finish()});
    }
  }
  return intervals;
}

}  // namespace ranks

Result<ZigzagBarcode> ZigzagModule::decompose() const {
  auto table = ranks::generalized_ranks(*this);
  if (!table) {
    return fail(table.error());
  }
  auto intervals = ranks::intervals_of(*table, dimensions_.size(), id_);
  if (!intervals) {
    return fail(intervals.error());
  }
  return ZigzagBarcode{dimensions_, std::move(*table), std::move(*intervals), id_};
}

}  // namespace kyven::zigzag
