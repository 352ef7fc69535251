/*
 * Carries cocycles found on a collapsed graph back to the input graph. The input graph is rebuilt
 * from the reduced edges and the removal steps, and the certificate is verified against it before
 * a restoration table is made. That table is shared by all classes, while one scratch buffer is
 * reused from class to class. Each space is then lifted, validated and given a new canonical basis
 * with new ids. Spaces are visited by increasing scale because they share one growing active
 * graph, yet errors are reported in the caller's space order.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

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
  // Per edge number: the weight of its first insertion, and the step from
  // which on (undoing steps downwards) it is live.
  std::vector<double> weights;
  // With 3 steps, a reduced edge gets 3 and the edge of step 2 gets 2. The first is live at steps
  // 2, 1 and 0, the second at steps 1 and 0 but not while step 2 itself is undone.
  std::vector<std::uint64_t> since;
  numbers_.reserve(reduced.edge_count() + count);
  endpoints_.reserve(reduced.edge_count() + count);
  // The next number is the current size of endpoints_, so endpoints_, weights and since must grow
  // together to stay indexed by edge number. A repeated pair changes none of them and returns its
  // existing number.
  auto insert = [&](std::uint64_t u, std::uint64_t v, double weight, std::uint64_t from) {
    auto [at, inserted] = numbers_.try_emplace({u, v}, endpoints_.size());
    if (inserted) {
      endpoints_.emplace_back(u, v);
      weights.push_back(weight);
      since.push_back(from);
    }
    return std::pair{*at, inserted};
  };
  reduced.for_each_triplet([&](const distances::Triplet& t) {
    insert(t.i, t.j, t.d, count);
    return true;
  });
  values_.resize(count);
  step_edges_.assign(count, 0);
  restored_twice_.assign(count, 0);
  // Walks from the last step to the first, the order in which a lift undoes them, so the first
  // insertion of a pair is the one that happens earliest in the lift.
  for (std::uint64_t k = count; k-- > 0;) {
    const collapse::model::RemovalStep& step = steps[k];
    const auto [number, inserted] = insert(step.u, step.v, step.value, k);
    values_[k] = step.value;
    step_edges_[k] = number;
    restored_twice_[k] = inserted ? 0 : 1;
  }
  auto witness_edge = [&](std::uint64_t a, std::uint64_t b, std::uint64_t k) -> WitnessEdge {
    const auto number = edge(std::min(a, b), std::max(a, b));
    // An edge whose since equals k is being put back by this very step, and a smaller one is put
    // back later, so neither can serve as a witness yet.
    if (!number || since[*number] <= k) {
      return {};
    }
    return {*number, weights[*number]};
  };
  // One more offset than there are steps, so the segments of step k run from entry k up to entry k
  // + 1. Steps with 2, 0 and 1 segments give 0, 2, 2, 3.
  segment_start_.reserve(count + 1);
  segment_start_.push_back(0);
  for (std::uint64_t k = 0; k < count; ++k) {
    const collapse::model::RemovalStep& step = steps[k];
    for (const auto& segment : step.witness) {
      segments_.push_back({segment.start, segment.apex, witness_edge(step.u, segment.apex, k),
                           witness_edge(segment.apex, step.v, k)});
    }
    segment_start_.push_back(segments_.size());
  }
}

// The pair is looked up as given, without sorting, so callers put the smaller vertex first.
std::optional<std::uint64_t> Restoration::edge(std::uint64_t u, std::uint64_t v) const {
  const std::uint64_t* found = numbers_.find({u, v});
  if (found == nullptr) {
    return std::nullopt;
  }
  return *found;
}

namespace {

// The value of the coefficients on the oriented edge a -> b over Z/p, the
// edge {a, b} being the numbered witness edge.
std::uint64_t oriented(const Scratch& scratch, std::uint64_t edge, std::uint64_t a, std::uint64_t b,
                       std::uint64_t p) {
  const std::uint64_t c = scratch.values[edge] % p;
  // Reversing an edge negates its value: with p = 5, a stored 2 on {1, 4} reads as 2 for 1 -> 4
  // and 3 for 4 -> 1. Zero is returned as it is, since p - 0 would leave the range 0..p - 1.
  return a < b || c == 0 ? c : p - c;
}

// The witness edge {a, b} must be live as the step is undone and active at
// scale s.
Result<void> check_witness_edge(const Restoration::WitnessEdge& witness, std::uint64_t a,
                                std::uint64_t b, double s) {
  const std::uint64_t low = std::min(a, b);
  const std::uint64_t high = std::max(a, b);
  if (!witness.edge) {
    return fail(
        Error::invalid_input("collapse lift: witness edge ({}, {}) is not live", low, high));
  }
  // Written as a negation so that a NaN weight is refused as well.
  if (!(witness.weight <= s)) {
    return fail(Error::invalid_input("collapse lift: witness edge ({}, {}) is born after scale {}",
                                     low, high, Shown{s}));
  }
  return {};
}

}  // namespace

Result<Cocycle> lift_cocycle(const Cocycle& reduced, const Restoration& restoration,
                             Scratch& scratch) {
  // Arithmetic mod p needs a field.
  if (auto field = validation::check_modulus(reduced.modulus); !field) {
    return fail(std::move(field.error()));
  }
  const double s = reduced.scale;
  const std::uint64_t p = reduced.modulus;
  // A different edge count means the buffer was sized for another restoration, so its list of
  // written edges is dropped along with the old values.
  if (scratch.values.size() != restoration.edge_count()) {
    scratch.values.assign(restoration.edge_count(), 0);
    scratch.written.clear();
  }
  // Resets just the entries the previous class wrote, which costs less than clearing the whole
  // array. The list is kept up to date with each write, so it is complete even when the previous
  // lift returned early with an error.
  for (const std::uint64_t edge : scratch.written) {
    scratch.values[edge] = 0;
  }
  scratch.written.clear();
  scratch.others.clear();
  auto set = [&](std::uint64_t edge, std::uint32_t value) {
    scratch.values[edge] = value;
    scratch.written.push_back(edge);
  };
  for (const CocycleTerm& term : reduced.terms) {
    if (const auto edge = restoration.edge(term.u, term.v)) {
      set(*edge, term.coefficient);
    } else {
      scratch.others[{term.u, term.v}] = term.coefficient;
    }
  }
  // Last removal first: a witness edge may itself have been removed in a later step, and its
  // coefficient must be in place before it is read here.
  for (std::uint64_t k = restoration.step_count(); k-- > 0;) {
    // An edge above the scale is not active there, so it gets no coefficient and needs no witness.
    if (restoration.value(k) <= s) {
      const auto [u, v] = restoration.endpoints(restoration.step_edge(k));
      // The last segment that has begun by the scale.
      const auto segments = restoration.segments(k);
      // Here at is one past the candidate. With starts 0.2, 0.5 and 0.9 and scale 0.6 it goes from
      // 3 to 2, which picks the segment starting at 0.5; 0 means that none has begun.
      std::size_t at = segments.size();
      while (at > 0 && !(segments[at - 1].start <= s)) {
        --at;
      }
      if (at == 0) {
        return fail(Error::invalid_input("collapse lift: edge ({}, {}) has no witness at scale {}",
                                         u, v, Shown{s}));
      }
      const Restoration::Segment& segment = segments[at - 1];
      const std::uint64_t w = segment.apex;
      // Both checks must pass before the sum below dereferences the optional edge numbers.
      if (auto live = check_witness_edge(segment.to_u, u, w, s); !live) {
        return fail(std::move(live.error()));
      }
      if (auto live = check_witness_edge(segment.to_v, w, v, s); !live) {
        return fail(std::move(live.error()));
      }
      // Closed on the triangle u, w, v: the value of u -> v is that of
      // u -> w plus that of w -> v.
      const std::uint64_t c = (p - (oriented(scratch, *segment.to_v.edge, v, w, p) +
                                    oriented(scratch, *segment.to_u.edge, w, u, p)) %
                                       p) %
                              p;
      // With p = 5, u = 1, w = 2, v = 3 and values 2 on 1 -> 2 and 4 on 2 -> 3, the reversed
      // values are 3 and 1, their sum is 4, and c = 5 - 4 = 1, which is 2 + 4 modulo 5. When the
      // reversed sum is 0, the last reduction turns p into 0 and no term is written.
      if (c != 0) {
        set(restoration.step_edge(k), static_cast<std::uint32_t>(c));
      }
    }
    // Tested outside the scale condition, so a repeated edge fails the lift even when it is not
    // active at this scale.
    if (restoration.restored_twice(k)) {
      const auto [u, v] = restoration.endpoints(restoration.step_edge(k));
      return fail(Error::invalid_input("collapse lift: edge ({}, {}) is restored twice", u, v));
    }
  }
  scratch.sums = scratch.others;
  // An edge may be listed more than once in written. That does no harm, since its final value is
  // read from the array and assigned to the same key.
  for (const std::uint64_t edge : scratch.written) {
    scratch.sums[restoration.endpoints(edge)] = scratch.values[edge];
  }
  auto terms = canonical::normalize_map(scratch.sums, reduced.modulus);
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

using core::order::same_bits;

// Whether every class of the space shares the first one's scale and field,
// as the classes of every space the library builds do: then one active graph
// serves the whole space.
bool one_scale(const PersistentClassSpace& space) {
  // Needs a space with at least one class; lift_h1_classes sets empty spaces aside before asking.
  const Cocycle& first = space.classes.front().cocycle;
  return std::all_of(space.classes.begin(), space.classes.end(), [&](const PersistentClass& c) {
    return same_bits(c.cocycle.scale, first.scale) && c.cocycle.modulus == first.modulus;
  });
}

// The space's classes lifted, validated on the input graph and given their
// canonical basis, identities and provenance there. `active` is the input
// graph active at the space's scale, when the space has one scale.
Result<void> lift_space(PersistentClassSpace& space, const distances::SparseDistanceMatrix& input,
                        ActiveGraph* active, const lift::Restoration& restoration,
                        lift::Scratch& scratch) {
  // All classes are lifted and validated, and the basis is built, before the space is touched, so
  // a failure leaves it unchanged. The bar and the critical pairs are kept as they are.
  std::vector<Cocycle> lifted;
  lifted.reserve(space.classes.size());
  for (const PersistentClass& item : space.classes) {
    auto cocycle = lift::lift_cocycle(item.cocycle, restoration, scratch);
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
  // Set before the loop, because the class ids hash the space id.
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
    // Moved last, after the id, the digest and the provenance have read the cocycle.
    item.cocycle = std::move(cocycle);
    classes.push_back(std::move(item));
  }
  space.classes = std::move(classes);
  return {};
}

}  // namespace

Result<ExplainedDiagram> lift_h1_classes(const CollapsedRips& collapsed,
                                         ExplainedDiagram explained) {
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
  // Swapping with an empty vector releases the edge list's memory before the longer work starts.
  std::vector<distances::Triplet>().swap(triplets);
  // Runs before the early return for no spaces, so a bad certificate is an error even when there
  // is nothing to lift.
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
  // One slot per space, at its original position, because the visiting order differs. If space 0
  // at scale 0.9 and space 1 at 0.4 both fail, space 1 fails first but space 0's error is
  // returned.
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
  // Given the largest scale that will be visited, which after sorting belongs to the last entry.
  ActiveGraph active(index, by_scale.empty() ? 0.0 : scale_of(by_scale.back()));
  std::optional<double> grown;
  lift::Scratch scratch;
  for (const std::size_t k : by_scale) {
    PersistentClassSpace& space = explained.spaces[k];
    ActiveGraph* shared = nullptr;
    // A space of mixed scales or fields gets no shared graph, and its classes are checked against
    // the input graph instead. Equal neighbouring scales skip the growth.
    if (one_scale(space)) {
      if (!grown || !same_bits(*grown, scale_of(k))) {
        active.grow_to(scale_of(k));
        grown = scale_of(k);
      }
      shared = &active;
    }
    if (auto lifted = lift_space(space, *input, shared, restoration, scratch);
        !lifted) {
      failures[k] = std::move(lifted.error());
    }
  }
  for (auto& failure : failures) {
    if (failure) {
      return fail(std::move(*failure));
    }
  }
  // Lifting replaced the ids, which break ties between equal bars, so the earlier order may no
  // longer hold.
  if (count >= 2) {
    std::stable_sort(explained.spaces.begin(), explained.spaces.end(),
                     [](const PersistentClassSpace& a, const PersistentClassSpace& b) {
                       return canonical::space_order(a, b) < 0;
                     });
  }
  return explained;
}

}  // namespace kyven::classes::persistence
