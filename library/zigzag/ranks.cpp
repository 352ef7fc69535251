#include "zigzag/ranks.hpp"

#include <optional>

#include "bytes/digest.hpp"
#include "bytes/model.hpp"
#include "core/budget.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "zp/basis.hpp"
#include "zp/field.hpp"
#include "zp/vector.hpp"

namespace kyven::zigzag {

namespace {

constexpr std::string_view zigzag_interval_tag = "kyven-zigzag-interval-v1";

using Vector = zp::SparseVector;

// The pairs (x_a, x_b) in V_a ⊕ V_b of the interval [a..=b] whose two
// ends agree. It is at once the limit's pairs (x_a and x_b ends of one
// compatible family) and the colimit's (x_a and x_b one element there):
// both start as the diagonal at b = a, and both follow a forward map F to
// b + 1 as the image {(x_a, F x_b)} and a backward map G as the preimage
// {(x_a, y) : (x_a, G y) in S}. The limit seen at node a is the projection
// of S on V_a, the kernel of V_a in the colimit is S ∩ (V_a ⊕ 0), which lies
// inside it, so the rank of the limit in the colimit is the difference of
// their dimensions. Each step works in V_a ⊕ V_b alone instead of the whole
// interval.
class LimitColimitSweep {
 public:
  // identities[j] marks map j as the identity of its node's basis.
  LimitColimitSweep(const ZigzagModule& module, std::uint64_t a,
                    const std::vector<std::uint8_t>& identities)
      : module_(module), identities_(identities), a_dimension_(module.dimensions()[a]), b_(a) {
    core::memory::make_room(pairs_, a_dimension_, "zigzag rank system");
    for (std::uint64_t k = 0; k < a_dimension_; ++k) {
      pairs_.push_back(Pair{Vector{{k, 1}}, Vector{{k, 1}}});
    }
  }

  // From [a..=b] to [a..=b+1]. Across an identity the image and the
  // preimage are the pairs themselves, already reduced: nothing changes.
  void extend() {
    const ZigzagMap& map = module_.maps()[b_];
    const std::uint64_t next = b_ + 1;
    if (identities_[b_] != 0) {
      b_ = next;
      return;
    }
    std::vector<Pair> grown = map.direction == ZigzagDirection::Forward
                                  ? image(map)
                                  : preimage(map, module_.dimensions()[next]);
    b_ = next;
    pairs_ = reduced(std::move(grown));
    rank_.reset();
  }

  // dim of the projection on V_a less dim S ∩ (V_a ⊕ 0). In the reduced
  // basis, with V_b's coordinates first, the pairs without a V_b part span
  // the latter; their V_a pivots are zero in every other pair, so the
  // difference is the rank of the V_a parts of the other pairs. Kept until
  // the pairs change.
  std::uint64_t rank() {
    if (!rank_) {
      std::vector<Vector> firsts;
      for (const Pair& pair : pairs_) {
        if (!pair.b.empty() && !pair.a.empty()) {
          firsts.push_back(pair.a);
        }
      }
      rank_ = firsts.size() < 2 ? firsts.size() : zp::rref(std::move(firsts), p()).size();
    }
    return *rank_;
  }

 private:
  struct Pair {
    Vector a;
    Vector b;
  };

  std::uint64_t p() const { return module_.modulus(); }

  // {(x_a, F x_b)}.
  std::vector<Pair> image(const ZigzagMap& map) const {
    std::vector<Pair> grown;
    std::vector<Term> scratch;
    for (const Pair& pair : pairs_) {
      core::cancel::poll();
      Vector mapped;
      for (const zp::Term& term : pair.b) {
        const auto [k, c] = bytes::fields_of(term);
        Vector column;
        column.raw_entries() = map.columns[k];
        mapped.add_scaled(column, c, p(), scratch, [](std::uint64_t) {});
      }
      grown.push_back(Pair{pair.a, std::move(mapped)});
    }
    return grown;
  }

  // {(x_a, y) : (x_a, G y) in S}: the solutions (λ, y) of Σ λ_i s_i,b = G y,
  // each giving x_a = Σ λ_i s_i,a.
  std::vector<Pair> preimage(const ZigzagMap& map, std::uint64_t next_dimension) const {
    const std::uint64_t span = pairs_.size();
    std::vector<Vector> equations(module_.dimensions()[b_]);
    for (std::uint64_t i = 0; i < span; ++i) {
      for (const zp::Term& term : pairs_[i].b) {
        const auto [r, c] = bytes::fields_of(term);
        equations[r].push_back(i, c);
      }
    }
    for (std::uint64_t k = 0; k < next_dimension; ++k) {
      for (const zp::Term& term : map.columns[k]) {
        const auto [r, c] = bytes::fields_of(term);
        equations[r].push_back(span + k, p() - c);
      }
    }
    std::vector<Pair> grown;
    std::vector<Term> scratch;
    for (const Vector& solution : zp::nullspace(std::move(equations), span + next_dimension, p())) {
      core::cancel::poll();
      Pair pair;
      for (const zp::Term& term : solution) {
        const auto [index, c] = bytes::fields_of(term);
        if (index < span) {
          pair.a.add_scaled(pairs_[index].a, c, p(), scratch, [](std::uint64_t) {});
        } else {
          pair.b.push_back(index - span, c);
        }
      }
      grown.push_back(std::move(pair));
    }
    return grown;
  }

  // The reduced basis of the pairs' span, V_b's coordinates first.
  std::vector<Pair> reduced(std::vector<Pair> pairs) const {
    // One pair is its own reduced basis once its leading coefficient is 1
    // (or none when it is zero): the common case of one-dimensional nodes.
    if (pairs.size() == 1) {
      Pair& pair = pairs.front();
      if (pair.b.empty() && pair.a.empty()) {
        pairs.clear();
        return pairs;
      }
      if (pair.b.empty()) {
        zp::monic(pair.a, p());
      } else {
        pair.a.scale(zp::monic(pair.b, p()), p());
      }
      return pairs;
    }
    const std::uint64_t b_width = module_.dimensions()[b_];
    std::vector<Vector> joined;
    joined.reserve(pairs.size());
    for (Pair& pair : pairs) {
      Vector v = std::move(pair.b);
      for (const zp::Term& term : pair.a) {
        const auto [k, c] = bytes::fields_of(term);
        v.push_back(b_width + k, c);
      }
      joined.push_back(std::move(v));
    }
    std::vector<Pair> basis;
    for (const Vector& v : zp::rref(std::move(joined), p())) {
      Pair pair;
      for (const zp::Term& term : v) {
        const auto [index, c] = bytes::fields_of(term);
        if (index < b_width) {
          pair.b.push_back(index, c);
        } else {
          pair.a.push_back(index - b_width, c);
        }
      }
      basis.push_back(std::move(pair));
    }
    return basis;
  }

  const ZigzagModule& module_;
  const std::vector<std::uint8_t>& identities_;
  std::uint64_t a_dimension_;
  std::uint64_t b_;
  std::vector<Pair> pairs_;
  std::optional<std::uint64_t> rank_;
};

// Whether each map is the identity: as many columns as rows, column k
// holding 1 at row k alone.
std::vector<std::uint8_t> identity_maps(const ZigzagModule& module) {
  const auto& dimensions = module.dimensions();
  std::vector<std::uint8_t> identities(module.maps().size(), 0);
  for (std::uint64_t j = 0; j < module.maps().size(); ++j) {
    const ZigzagMap& map = module.maps()[j];
    bool identity = dimensions[j] == dimensions[j + 1];
    for (std::uint64_t k = 0; identity && k < map.columns.size(); ++k) {
      if (map.columns[k].size() != 1) {
        identity = false;
        break;
      }
      const auto [row, coefficient] = bytes::fields_of(map.columns[k].front());
      identity = row == k && coefficient == 1;
    }
    identities[j] = identity ? 1 : 0;
  }
  return identities;
}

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
    core::budget::WorkBudget total(module.limits().rank_work);
    const std::vector<std::uint8_t> identities = identity_maps(module);
    for (std::uint64_t a = n; a-- > 0;) {
      std::optional<LimitColimitSweep> sweep;
      for (std::uint64_t b = a; b < n; ++b) {
        core::cancel::poll();
        // Once nothing of node a reaches b, nothing reaches further: the
        // map of a larger interval factors through that of a smaller one,
        // and the sweep stops.
        if (b > a && table[a * n + b - 1] == 0) {
          continue;
        }
        // What the sweep works in: node a's space alone, then one step
        // from V_a + V_{b-1} to V_a + V_b across the map between them.
        std::optional<std::uint64_t> work = dimensions[a];
        if (b > a) {
          work = core::checked::add(*work, dimensions[b - 1]);
          work = work ? core::checked::add(*work, dimensions[b]) : work;
        }
        if (!work) {
          return fail(rank_work_overflow());
        }
        if (!total.charge(*work)) {
          if (total.overflowed()) {
            return fail(rank_work_overflow());
          }
          return fail(Error::invalid_input("zigzag generalized-rank work exceeds the limit {}",
                                           total.limit()));
        }
        if (a == b) {
          table[a * n + b] = dimensions[a];
          continue;
        }
        if (b == a + 1) {
          sweep.emplace(module, a, identities);
        }
        sweep->extend();
        table[a * n + b] = sweep->rank();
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
