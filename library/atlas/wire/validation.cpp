/*
 * Decides whether an artifact is in its one canonical form and agrees with itself and, when a
 * graph is given, with that graph. check_structure drives the work: thresholds, counts and headers
 * first, then the diagram, then the class spaces, their order and their critical values. The first
 * failure ends the checks and is returned. The order matters, because later steps lean on earlier
 * ones, as when the spaces' intervals are matched against bars already found valid. Checks that
 * need the graph at a space's scale are computed in one pass beforehand and looked up space by
 * space.
 */
#include "atlas/wire/validation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "atlas/support.hpp"
#include "classes/active_graph.hpp"
#include "classes/canonical.hpp"
#include "classes/validation.hpp"
#include "core/cancel.hpp"
#include "core/model.hpp"
#include "core/order.hpp"

namespace kyven::atlas::wire {

namespace {

using classes::CriticalPair;
using classes::PersistentClassSpace;
using core::order::same_bits;

// Finite with the sign bit clear: -0.0, negatives, infinities and NaN fail.
bool canonical_finite(double value) { return std::isfinite(value) && !std::signbit(value); }

// Vertex lists element by element, a prefix first.
int compare_vertex_lists(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  // The first differing element decides before the length does: {1, 2} sorts before {1, 2, 5},
  // which sorts before {1, 3}.
  const auto order = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// The birth simplex, then the death simplex: absent before present, present
// ones by their vertices.
int compare_stored_pairs(const CriticalPair& a, const CriticalPair& b) {
  if (int birth = compare_vertex_lists(a.birth_vertices, b.birth_vertices); birth != 0) {
    return birth;
  }
  if (a.death_vertices.has_value() != b.death_vertices.has_value()) {
    return a.death_vertices ? 1 : -1;
  }
  return a.death_vertices ? compare_vertex_lists(*a.death_vertices, *b.death_vertices) : 0;
}

// A simplex of `size` ascending vertices below n with a canonical value equal
// to the interval's endpoint.
bool canonical_simplex(const std::vector<std::uint64_t>& vertices, double value,
                       std::size_t size, std::uint64_t n, double endpoint) {
  // The value must be finite, so a simplex can never match an infinite endpoint. Comparing bits is
  // stricter than ==, which would let -0.0 stand for 0.0.
  if (vertices.size() != size || !canonical_finite(value) || !same_bits(value, endpoint)) {
    return false;
  }
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    // Strict ascent also refuses a repeated vertex.
    if (vertices[k] >= n || (k > 0 && vertices[k - 1] >= vertices[k])) {
      return false;
    }
  }
  return true;
}

// Every pair needs an edge whose value is the bar's birth and, exactly when the bar is finite, a
// triangle whose value is its death. A pair list that is empty passes here; check_space has
// already compared its length with the number of classes.
AtlasResult<void> check_critical_pairs(std::uint64_t s, const PersistentClassSpace& space,
                                       std::uint64_t n) {
  // A NaN death also counts as not finite here. It cannot pass the whole check, because
  // check_spaces_structure matches the interval against bars that check_structure has already
  // cleared of NaN.
  const bool finite = space.bar.death < std::numeric_limits<double>::infinity();
  for (const CriticalPair& pair : space.critical_pairs) {
    if (!canonical_simplex(pair.birth_vertices, pair.birth_value, 2, n, space.bar.birth)) {
      return atlas_failure("critical simplex is not canonical for its interval");
    }
    if (pair.death_vertices.has_value() != finite) {
      return atlas_failure("space {} critical pair has wrong death presence", s);
    }
    if (finite &&
        !canonical_simplex(*pair.death_vertices, pair.death_value, 3, n, space.bar.death)) {
      return atlas_failure("critical simplex is not canonical for its interval");
    }
  }
  // Only vertices are compared, as the loop above has tied the values to the bar's endpoints.
  // Equal neighbours fail too, so a pair cannot be listed twice.
  for (std::size_t k = 1; k < space.critical_pairs.size(); ++k) {
    if (compare_stored_pairs(space.critical_pairs[k - 1], space.critical_pairs[k]) >= 0) {
      return atlas_failure("space {} critical pairs are not in canonical order", s);
    }
  }
  return {};
}

// The reason a basis class's own fields are not canonical, if any.
std::optional<std::string_view> class_fault(const classes::PersistentClass& basis_class,
                                            std::uint64_t n, std::uint32_t p) {
  const classes::Cocycle& cocycle = basis_class.cocycle;
  if (!canonical_finite(cocycle.scale)) {
    return "scale is not a canonical non-negative finite value";
  }
  // A leading coefficient of 1 picks one representative among the nonzero multiples of a cocycle.
  // The emptiness test has to come first, since front needs an element.
  if (cocycle.terms.empty() || cocycle.terms.front().coefficient != 1) {
    return "terms are empty or not normalized";
  }
  // Coefficients run from 1 to p - 1, a range that is empty for a modulus below 2.
  if (p < 2) {
    return "terms are not canonical";
  }
  for (std::size_t k = 0; k < cocycle.terms.size(); ++k) {
    const classes::CocycleTerm& term = cocycle.terms[k];
    // Edges ascend by u and then v, so (0, 3) comes before (1, 2), and a repeated edge fails.
    const bool ordered =
        k == 0 || std::tie(cocycle.terms[k - 1].u, cocycle.terms[k - 1].v) < std::tie(term.u, term.v);
    if (term.u >= term.v || term.v >= n || term.coefficient == 0 || term.coefficient >= p ||
        !ordered) {
      return "terms are not canonical";
    }
  }
  return std::nullopt;
}

// Copies the cocycles in class order. That order matters to the callers, which compare the list
// with the canonical basis and compute the space's identifier from it.
std::vector<classes::Cocycle> cocycles_of(const PersistentClassSpace& space) {
  std::vector<classes::Cocycle> cocycles;
  cocycles.reserve(space.classes.size());
  for (const auto& basis_class : space.classes) {
    cocycles.push_back(basis_class.cocycle);
  }
  return cocycles;
}

// What a space's checks read off the graph's active graph at the space's
// scale: the canonical basis of its cocycles, then per class the check of
// its cocycle and of its provenance (nothing to check without one).
struct ScaleChecks {
  Result<std::vector<classes::Cocycle>> canonical;
  // Entry k of this list and of the next belongs to class k of the space, so both have one entry
  // for each class.
  std::vector<Result<void>> cocycles;
  std::vector<Result<void>> provenances;
};

// The scale checks of every space with classes, made in increasing scale
// order so that one active graph of the graph only grows from space to
// space: a space costs its own cocycles and the edges that joined since, not
// a new graph. check_space reads them in space order, so the first failure
// reported is the one the checks in that order meet.
std::vector<ScaleChecks> scale_checks(const distances::SparseDistanceMatrix& graph,
                                      std::span<const PersistentClassSpace> spaces,
                                      std::uint32_t p) {
  // Holds positions of spaces, not the spaces themselves, so each result can be stored under its
  // original position. Three spaces at scales 0.7, 0.2 and 0.5 are visited as 1, 2, 0.
  std::vector<std::uint64_t> order;
  for (std::uint64_t s = 0; s < spaces.size(); ++s) {
    if (!spaces[s].classes.empty()) {
      order.push_back(s);
    }
  }
  // The first class speaks for its space. Calling front is valid because only spaces with classes
  // were put in the order.
  const auto scale_of = [&](std::uint64_t s) { return spaces[s].classes.front().cocycle.scale; };
  // The scales have not been checked yet and may be NaN, for which a plain < would not give the
  // consistent ordering a sort requires.
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
    return core::order::total_less(scale_of(a), scale_of(b));
  });
  // A space without classes keeps an untouched entry; check_space refuses such a space before it
  // looks at the entry.
  std::vector<ScaleChecks> checks(spaces.size());
  if (order.empty()) {
    return checks;
  }
  const classes::ScaleIndex index(graph);
  classes::ActiveGraph active(index, std::numeric_limits<double>::infinity());
  for (const std::uint64_t s : order) {
    core::cancel::poll();
    const PersistentClassSpace& space = spaces[s];
    ScaleChecks& checked = checks[s];
    // The growth has to precede the checks below, which read the active graph as it stands at this
    // space's scale.
    active.grow_to(scale_of(s));
    checked.canonical = classes::canonical::canonical_space_basis(active, p, cocycles_of(space));
    for (const classes::PersistentClass& basis_class : space.classes) {
      checked.cocycles.push_back(classes::validation::validate_h1_cocycle(active, basis_class.cocycle));
      checked.provenances.push_back(basis_class.provenance ? basis_class.validate_provenance(active)
                                                           : Result<void>{});
    }
  }
  return checks;
}

// With the graph, checked holds the space's scale checks.
AtlasResult<void> check_space(const AtlasArtifact& artifact, std::uint64_t s,
                              const PersistentClassSpace& space, const ScaleChecks* checked) {
  const std::uint64_t n = artifact.vertex_count;
  const std::uint32_t p = artifact.modulus;
  const std::uint64_t m = space.classes.size();
  // Each class goes with one critical pair, so a space with two classes and one pair is refused.
  // An empty space is refused as well, since it would stand for no interval.
  if (m == 0 || m != space.critical_pairs.size()) {
    return atlas_failure("space {} has inconsistent multiplicity", s);
  }
  const std::vector<classes::Cocycle> cocycles = cocycles_of(space);
  if (checked) {
    const auto& canonical = checked->canonical;
    if (!canonical) {
      return atlas_failure(canonical.error());
    }
    // The stored basis must be exactly what canonicalization returns, in the same order. Unequal
    // sizes clear the flag before the loop starts, so the index never runs past the shorter list.
    bool same = canonical->size() == cocycles.size();
    for (std::size_t k = 0; same && k < cocycles.size(); ++k) {
      same = (*canonical)[k].modulus == cocycles[k].modulus &&
             same_bits((*canonical)[k].scale, cocycles[k].scale) &&
             (*canonical)[k].terms == cocycles[k].terms;
    }
    if (!same) {
      return atlas_failure("space {} basis is not in canonical row-reduced form", s);
    }
  }
  // The identifier is recomputed from the bar, the modulus and the whole basis, so a stored one
  // left over from different contents does not match.
  if (classes::canonical::group_id(space.bar, p, cocycles) != space.id) {
    return atlas_failure("space {} identifier does not match its basis", s);
  }
  for (std::uint64_t k = 0; k < m; ++k) {
    core::cancel::poll();
    const classes::PersistentClass& basis_class = space.classes[k];
    // The stored index must equal the position, and the class identifier is recomputed from the
    // space identifier, that position and the cocycle. Decoding copies the group and bar from the
    // space, so those comparisons matter mainly for an artifact that was put together in memory
    // and is checked before encoding.
    const bool canonical =
        basis_class.group_id == space.id && basis_class.index == k &&
        basis_class.bar.dim == space.bar.dim && basis_class.bar.birth == space.bar.birth &&
        basis_class.bar.death == space.bar.death && basis_class.cocycle.modulus == p &&
        basis_class.id == classes::canonical::basis_class_id(space.id, k, basis_class.cocycle);
    if (!canonical) {
      return atlas_failure("space {} basis {} is not canonical", s, k);
    }
    if (auto fault = class_fault(basis_class, n, p)) {
      return atlas_failure("space {} basis {} is invalid: {}", s, k, *fault);
    }
    // This part compares the provenance with the class's own fields and needs no graph; the
    // comparison with the active graph is the one looked up below.
    if (basis_class.provenance) {
      if (auto valid = basis_class.provenance->validate_metadata(
              basis_class.id, basis_class.bar, basis_class.cocycle.scale, p);
          !valid) {
        return atlas_failure("space {} basis {} provenance is invalid: {}", s, k,
                             valid.error().display());
      }
    }
    if (checked) {
      if (const auto& valid = checked->cocycles[k]; !valid) {
        return atlas_failure(valid.error());
      }
      if (const auto& valid = checked->provenances[k]; !valid) {
        return atlas_failure(valid.error());
      }
    }
  }
  return check_critical_pairs(s, space, n);
}

using Interval = std::pair<std::uint64_t, std::uint64_t>;

// Intervals are kept as bit patterns so that sorting and equality are plain integer operations and
// exact to the bit. The resulting order need not be numeric, because it only has to be the same
// for both lists being compared.
Interval interval_bits(double birth, double death) {
  return {std::bit_cast<std::uint64_t>(birth), std::bit_cast<std::uint64_t>(death)};
}

}  // namespace

namespace validation {

bytes::Digest full_graph_digest(std::optional<double> threshold,
                                const distances::SparseDistanceMatrix& graph) {
  return support::graph_digest(graph, threshold);
}

AtlasResult<void> check_spaces_structure(const AtlasArtifact& artifact,
                                         const distances::SparseDistanceMatrix* graph) {
  const auto& spaces = artifact.explained.spaces;
  // With a graph, the scale checks of all spaces are finished before the first space is judged,
  // since they run in a different order from the loop below.
  const std::vector<ScaleChecks> scales =
      graph ? scale_checks(*graph, spaces, artifact.modulus) : std::vector<ScaleChecks>{};
  // Grown as spaces are checked: every class stands for one interval.
  std::vector<Interval> intervals;
  for (std::uint64_t s = 0; s < spaces.size(); ++s) {
    if (auto checked = check_space(artifact, s, spaces[s], graph ? &scales[s] : nullptr);
        !checked) {
      return checked;
    }
    // A space with two classes on the interval from 0.5 to 0.9 adds that interval twice and so
    // needs two equal H1 bars.
    intervals.insert(intervals.end(), spaces[s].classes.size(),
                     interval_bits(spaces[s].bar.birth, spaces[s].bar.death));
  }
  std::vector<Interval> h1;
  for (const Bar& bar : artifact.explained.bars) {
    if (bar.dim == 1) {
      h1.push_back(interval_bits(bar.birth, bar.death));
    }
  }
  // Spaces and bars follow different orders, so both lists are sorted and then compared as
  // multisets: a missing, extra or wrongly repeated interval makes them differ.
  std::sort(h1.begin(), h1.end());
  std::sort(intervals.begin(), intervals.end());
  if (h1 != intervals) {
    return atlas_failure("class-space intervals do not match the H1 diagram");
  }
  return {};
}

AtlasResult<void> check_space_order(std::span<const classes::PersistentClassSpace> spaces) {
  for (std::size_t k = 1; k < spaces.size(); ++k) {
    // Comparing neighbours is enough for a transitive order, and a result of zero fails, which
    // rules out duplicates.
    if (classes::canonical::space_order(spaces[k - 1], spaces[k]) >= 0) {
      return atlas_failure("class spaces are not in strict canonical order");
    }
  }
  return {};
}

AtlasResult<void> check_critical_values(const distances::SparseDistanceMatrix* graph,
                                        std::span<const classes::PersistentClassSpace> spaces) {
  if (!graph) {
    return {};
  }
  for (const auto& space : spaces) {
    core::cancel::poll();
    for (const CriticalPair& pair : space.critical_pairs) {
      if (auto birth = check_critical_value(*graph, pair.birth_vertices, pair.birth_value);
          !birth) {
        return birth;
      }
      if (pair.death_vertices) {
        if (auto death = check_critical_value(*graph, *pair.death_vertices, pair.death_value);
            !death) {
          return death;
        }
      }
    }
  }
  return {};
}

// A triangle whose edges weigh 0.3, 0.5 and 0.4 has the filtration value 0.5. Fewer than two
// vertices leave the loops idle, and the value must then be 0.0.
AtlasResult<void> check_critical_value(const distances::SparseDistanceMatrix& graph,
                                       std::span<const std::uint64_t> vertices, double value) {
  double largest = 0.0;
  for (std::size_t b = 1; b < vertices.size(); ++b) {
    for (std::size_t a = 0; a < b; ++a) {
      const std::uint64_t u = std::min(vertices[a], vertices[b]);
      const std::uint64_t v = std::max(vertices[a], vertices[b]);
      // The larger vertex is tested against the graph before the lookup, which covers the smaller
      // one too; a vertex outside the graph is treated like a missing edge.
      const double weight =
          v < graph.n ? graph.get(u, v) : std::numeric_limits<double>::infinity();
      if (!std::isfinite(weight)) {
        return atlas_failure("critical simplex contains an absent edge");
      }
      largest = std::max(largest, weight);
    }
  }
  if (!same_bits(largest, value)) {
    return atlas_failure("critical simplex value differs from its graph filtration value");
  }
  return {};
}

}  // namespace validation

AtlasResult<void> AtlasArtifact::check_graph_vertex_count(std::uint64_t n) const {
  // An absent threshold is read as infinity, and a stored infinity passes as well. The sign test
  // refuses -0.0 along with the negatives.
  const double t = threshold.value_or(std::numeric_limits<double>::infinity());
  if (std::isnan(t) || std::signbit(t)) {
    return atlas_failure("threshold must be canonical and non-negative, got {}", t);
  }
  if (n != vertex_count) {
    return atlas_failure("complete input graph binding does not match");
  }
  return {};
}

AtlasResult<void> AtlasArtifact::check_structure(
    const distances::SparseDistanceMatrix* graph) const {
  // Without a graph the artifact's own count is passed, so the count comparison holds trivially
  // and only the threshold is really tested.
  if (auto checked = check_graph_vertex_count(graph ? graph->n : vertex_count); !checked) {
    return checked;
  }
  const double t = threshold.value_or(std::numeric_limits<double>::infinity());
  if (graph) {
    // The digest is taken over the threshold as well as the graph, so the same graph under another
    // threshold does not match.
    if (validation::full_graph_digest(threshold, *graph) != graph_digest) {
      return atlas_failure("complete input graph binding does not match");
    }
    if (graph->n > 0 && std::isfinite(t)) {
      bool canonical = true;
      // The flag holds the verdict on the latest edge only, so the walk has to end at the first
      // false for a failure to be kept; that is why the callback returns it.
      graph->for_each_triplet([&](const distances::Triplet& edge) {
        canonical = !std::isnan(edge.d) && edge.d >= 0.0;
        return canonical;
      });
      if (!canonical) {
        return atlas_failure("input graph is not canonical");
      }
    }
  }
  const std::uint64_t n = graph ? graph->n : vertex_count;
  // Both thresholds must be absent, or both present with the same bits. The presence test comes
  // first, so neither is dereferenced while empty.
  const bool same_threshold =
      certificate.threshold.has_value() == threshold.has_value() &&
      (!threshold || same_bits(*certificate.threshold, *threshold));
  if (certificate.vertex_count != n || !same_threshold || certificate.modulus != modulus) {
    return atlas_failure("reduction header differs from the atlas header");
  }
  const Diagram& bars = explained.bars;
  if (!core::model::diagram_bits_equal(certificate.bars, bars)) {
    return atlas_failure("reduction diagram differs from the atlas diagram");
  }
  // Canonicalizing a copy and comparing it with the original finds any bar that is out of place
  // without changing the artifact.
  Diagram sorted = bars;
  core::model::canonicalize(sorted);
  if (!core::model::diagram_bits_equal(sorted, bars)) {
    return atlas_failure("bars are not in canonical order");
  }
  for (std::uint64_t i = 0; i < bars.size(); ++i) {
    const Bar& bar = bars[i];
    std::string_view reason;
    // The first test that fails gives the reason, and later tests build on earlier ones: once the
    // birth is known to be canonical, a nonzero bit pattern in dimension 0 means a positive birth.
    // An infinite death is accepted, while a finite one must be strictly larger, so a bar from 0.5
    // to 0.5 is refused.
    if (bar.dim > 1) {
      reason = "dimension exceeds one";
    } else if (!canonical_finite(bar.birth)) {
      reason = "birth is not a canonical non-negative finite value";
    } else if (bar.dim == 0 && std::bit_cast<std::uint64_t>(bar.birth) != 0) {
      reason = "H0 birth is not positive zero";
    } else if (std::isnan(bar.death) || std::signbit(bar.death)) {
      reason = "death is not a canonical non-negative value";
    } else if (std::isfinite(bar.death) && !(bar.death > bar.birth)) {
      reason = "finite death does not follow birth";
    }
    if (!reason.empty()) {
      return atlas_failure("bar {} is invalid: {}", i, reason);
    }
  }
  if (auto spaces = validation::check_spaces_structure(*this, graph); !spaces) {
    return spaces;
  }
  if (auto order = validation::check_space_order(explained.spaces); !order) {
    return order;
  }
  // This comes last because it takes the shape of each simplex for granted; the space checks have
  // already established two or three ascending vertices.
  return validation::check_critical_values(graph, explained.spaces);
}

}  // namespace kyven::atlas::wire
