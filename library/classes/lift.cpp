#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "classes/active_graph.hpp"
#include "classes/canonical.hpp"
#include "classes/lift.hpp"
#include "classes/persistence.hpp"
#include "classes/provenance.hpp"
#include "classes/validation.hpp"
#include "collapse/verify/input.hpp"
#include "core/float_text.hpp"
#include "core/order.hpp"

namespace kyven::classes::lift {

using core::float_text::Shown;

Restoration::Restoration(const distances::SparseDistanceMatrix& reduced,
                         const std::vector<collapse::model::RemovalStep>& steps) {
  const std::uint64_t count = steps.size();
  live_.reserve(reduced.edge_count() + count);
  reduced.for_each_triplet([&](const distances::Triplet& t) {
    live_.try_emplace(std::pair{t.i, t.j}, LiveEdge{t.d, count});
    return true;
  });
  restored_twice_.assign(count, 0);
  for (std::uint64_t k = count; k-- > 0;) {
    const collapse::model::RemovalStep& step = steps[k];
    const bool inserted = live_.try_emplace(std::pair{step.u, step.v}, LiveEdge{step.value, k}).second;
    restored_twice_[k] = inserted ? 0 : 1;
  }
}

std::optional<double> Restoration::weight_at(std::uint64_t a, std::uint64_t b,
                                             std::uint64_t k) const {
  auto found = live_.find(std::pair{a, b});
  if (found == live_.end() || found->second.since <= k) {
    return std::nullopt;
  }
  return found->second.weight;
}

namespace {

// The value of the coefficients on the oriented edge a -> b over Z/p.
std::uint64_t oriented(const canonical::EdgeSums& coefficients, std::uint64_t a, std::uint64_t b,
                       std::uint64_t p) {
  const bool forward = a < b;
  auto found = coefficients.find(forward ? std::pair{a, b} : std::pair{b, a});
  const std::uint64_t c = found == coefficients.end() ? 0 : found->second % p;
  return forward || c == 0 ? c : p - c;
}

// The witness edge {a, b} must be live at step k and active at scale s.
Result<void> check_witness_edge(const Restoration& restoration, std::uint64_t a, std::uint64_t b,
                                std::uint64_t k, double s) {
  const std::uint64_t low = std::min(a, b);
  const std::uint64_t high = std::max(a, b);
  const auto weight = restoration.weight_at(low, high, k);
  if (!weight) {
    return fail(Error::invalid_input("collapse lift: witness edge ({}, {}) is not live", low, high));
  }
  if (!(*weight <= s)) {
    return fail(Error::invalid_input("collapse lift: witness edge ({}, {}) is born after scale {}",
                                     low, high, Shown{s}));
  }
  return {};
}

}  // namespace

Result<Cocycle> lift_cocycle(const Cocycle& reduced, const std::vector<collapse::model::RemovalStep>& steps,
                             const Restoration& restoration, canonical::EdgeSums& coefficients) {
  // Arithmetic mod p needs a field.
  if (auto field = validation::check_modulus(reduced.modulus); !field) {
    return fail(std::move(field.error()));
  }
  const double s = reduced.scale;
  const std::uint64_t p = reduced.modulus;
  coefficients.clear();
  for (const CocycleTerm& term : reduced.terms) {
    coefficients[{term.u, term.v}] = term.coefficient;
  }
  for (std::uint64_t k = steps.size(); k-- > 0;) {
    const collapse::model::RemovalStep& step = steps[k];
    if (step.value <= s) {
      auto witness = std::find_if(step.witness.rbegin(), step.witness.rend(),
                                  [s](const auto& segment) { return segment.start <= s; });
      if (witness == step.witness.rend()) {
        return fail(Error::invalid_input("collapse lift: edge ({}, {}) has no witness at scale {}",
                                         step.u, step.v, Shown{s}));
      }
      const std::uint64_t w = witness->apex;
      if (auto live = check_witness_edge(restoration, step.u, w, k, s); !live) {
        return fail(std::move(live.error()));
      }
      if (auto live = check_witness_edge(restoration, w, step.v, k, s); !live) {
        return fail(std::move(live.error()));
      }
      // Closed on the triangle u, w, v: the value of u -> v is that of
      // u -> w plus that of w -> v.
      const std::uint64_t c =
          (p - (oriented(coefficients, step.v, w, p) + oriented(coefficients, w, step.u, p)) % p) % p;
      if (c != 0) {
        coefficients[{step.u, step.v}] = c;
      }
    }
    if (restoration.restored_twice(k)) {
      return fail(Error::invalid_input("collapse lift: edge ({}, {}) is restored twice", step.u,
                                       step.v));
    }
  }
  auto terms = canonical::normalize_map(coefficients, reduced.modulus);
  if (!terms) {
    return fail(std::move(terms.error()));
  }
  return Cocycle{std::move(*terms), s, reduced.modulus};
}

}  // namespace kyven::classes::lift

namespace kyven::classes::persistence {

namespace {

using collapse::model::CollapsedRips;
using collapse::model::RemovalStep;

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Whether every class of the space shares the first one's scale and field,
// as the classes of every space the library builds do: then one active graph
// serves the whole space.
bool one_scale(const PersistentClassSpace& space) {
  const Cocycle& first = space.classes.front().cocycle;
  return std::all_of(space.classes.begin(), space.classes.end(), [&](const PersistentClass& c) {
    return same_bits(c.cocycle.scale, first.scale) && c.cocycle.modulus == first.modulus;
  });
}

// The space's classes lifted, validated on the input graph and given their
// canonical basis, identities and provenance there. `active` is the input
// graph active at the space's scale, when the space has one scale.
Result<void> lift_space(PersistentClassSpace& space, const distances::SparseDistanceMatrix& input,
                        ActiveGraph* active, const std::vector<RemovalStep>& steps,
                        const lift::Restoration& restoration,
                        canonical::EdgeSums& coefficients) {
  std::vector<Cocycle> lifted;
  lifted.reserve(space.classes.size());
  for (const PersistentClass& item : space.classes) {
    auto cocycle = lift::lift_cocycle(item.cocycle, steps, restoration, coefficients);
    if (!cocycle) {
      return fail(std::move(cocycle.error()));
    }
    auto valid = active != nullptr ? validation::validate_h1_cocycle(*active, *cocycle)
                                   : validation::validate_h1_cocycle(input, *cocycle);
    if (!valid) {
      return fail(std::move(valid.error()));
    }
    lifted.push_back(std::move(*cocycle));
  }
  const std::uint32_t p = space.classes.front().cocycle.modulus;
  auto basis = active != nullptr ? canonical::canonical_space_basis(*active, p, lifted)
                                 : canonical::canonical_space_basis(input, p, lifted);
  if (!basis) {
    return fail(std::move(basis.error()));
  }
  space.id = canonical::group_id(space.bar, p, *basis);
  std::vector<PersistentClass> classes;
  classes.reserve(basis->size());
  for (std::uint64_t i = 0; i < basis->size(); ++i) {
    Cocycle& cocycle = (*basis)[i];
    PersistentClass item;
    item.group_id = space.id;
    item.id = canonical::basis_class_id(space.id, i, cocycle);
    item.index = i;
    item.bar = space.bar;
    const bytes::Digest digest = active != nullptr
                                     ? active->digest()
                                     : provenance::source_graph_digest(input, cocycle.scale);
    item.provenance = PersistentClassProvenance{digest, item.id, space.bar, cocycle.scale, p};
    item.cocycle = std::move(cocycle);
    classes.push_back(std::move(item));
  }
  space.classes = std::move(classes);
  return {};
}

}  // namespace

Result<ExplainedDiagram> lift_h1_classes(const CollapsedRips& collapsed, ExplainedDiagram explained) {
  const collapse::model::CollapseCertificate& certificate = collapsed.certificate;
  std::vector<distances::Triplet> triplets = collapsed.reduced.edges();
  triplets.reserve(triplets.size() + certificate.steps.size());
  for (const RemovalStep& step : certificate.steps) {
    triplets.push_back({step.u, step.v, step.value});
  }
  auto input = distances::SparseDistanceMatrix::from_triplets(certificate.vertex_count, triplets);
  if (!input) {
    return fail(std::move(input.error()));
  }
  std::vector<distances::Triplet>().swap(triplets);
  if (auto verified = collapse::verify::input::verify_sparse(
          *input, certificate.requested_threshold, collapsed);
      !verified) {
    return fail(Error::invalid_input("collapse lift: {}", verified.error().display()));
  }
  if (explained.spaces.empty()) {
    return explained;
  }

  const lift::Restoration restoration(collapsed.reduced, certificate.steps);
  // Spaces are lifted in order of their scale, so that one active graph of
  // the input grows through all of them; each outcome depends on its space
  // alone, and the first failure in space order is the one reported.
  const std::size_t count = explained.spaces.size();
  std::vector<std::optional<Error>> failures(count);
  std::vector<std::size_t> by_scale;
  by_scale.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    if (explained.spaces[k].classes.empty()) {
      failures[k] = Error::invalid_input("class space has no basis");
    } else {
      by_scale.push_back(k);
    }
  }
  auto scale_of = [&](std::size_t k) { return explained.spaces[k].classes.front().cocycle.scale; };
  std::stable_sort(by_scale.begin(), by_scale.end(), [&](std::size_t a, std::size_t b) {
    return core::order::total_less(scale_of(a), scale_of(b));
  });
  const ScaleIndex index(*input);
  ActiveGraph active(index, by_scale.empty() ? 0.0 : scale_of(by_scale.back()));
  std::optional<double> grown;
  canonical::EdgeSums coefficients;
  for (const std::size_t k : by_scale) {
    PersistentClassSpace& space = explained.spaces[k];
    ActiveGraph* shared = nullptr;
    if (one_scale(space)) {
      if (!grown || !same_bits(*grown, scale_of(k))) {
        active.grow_to(scale_of(k));
        grown = scale_of(k);
      }
      shared = &active;
    }
    if (auto lifted = lift_space(space, *input, shared, certificate.steps, restoration, coefficients);
        !lifted) {
      failures[k] = std::move(lifted.error());
    }
  }
  for (auto& failure : failures) {
    if (failure) {
      return fail(std::move(*failure));
    }
  }
  if (count >= 2) {
    std::stable_sort(explained.spaces.begin(), explained.spaces.end(),
                     [](const PersistentClassSpace& a, const PersistentClassSpace& b) {
                       return canonical::space_order(a, b) < 0;
                     });
  }
  return explained;
}

}  // namespace kyven::classes::persistence
