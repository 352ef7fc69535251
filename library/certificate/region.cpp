/*
 * Turns a verified reduction on one graph into conditions under which its pairing also holds for
 * other weights on the same edges, so that new bars need no new reduction. compile_region records
 * the listed edges, their threshold membership, the pairing, and the guards, each stating that one
 * simplex must not come after another. Judging a graph goes through vertex count, edge list,
 * threshold and guards in that order, and stops at the first stage that finds a violation. When
 * none does, evaluate reads bars off the stored pairing. Weights and membership share the
 * listed-edge index, and guard_simplices runs parallel to guards.
 */
#include "certificate/region.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "certificate/verify.hpp"
#include "certificate/verify/guards.hpp"
#include "core/cancel.hpp"
#include "core/order.hpp"

namespace kyven::certificate {

namespace {

constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
const double infinity = std::numeric_limits<double>::infinity();

// The largest of the values, a NaN ignored (NaN only when all are).
double max_ignoring_nan(std::initializer_list<double> values) {
  // Starting from NaN lets the first real number in whatever its sign, and leaves NaN as the
  // result when there is none: {NaN, 2, 1} gives 2.
  double largest = std::numeric_limits<double>::quiet_NaN();
  for (const double value : values) {
    if (!std::isnan(value) && (std::isnan(largest) || value > largest)) {
      largest = value;
    }
  }
  return largest;
}

// The position of (u, v) in a sorted edge list, none when it is missing.
std::uint64_t listed_position(const std::vector<VertexPair>& listed, const VertexPair& edge) {
  // The search halves the list, so the list must be ascending; lower_bound may stop at a larger
  // pair, hence the equality test.
  const auto found = std::lower_bound(listed.begin(), listed.end(), edge);
  return found != listed.end() && *found == edge
             ? static_cast<std::uint64_t>(found - listed.begin())
             : none;
}

// Keeps the order in which the graph walks its triplets, without sorting. listed_position and
// changed_edge search this list by halves and so rely on that order being ascending, and judge
// compares it with a new graph's walk entry by entry.
std::vector<VertexPair> stored_edges(const distances::SparseDistanceMatrix& graph) {
  std::vector<VertexPair> edges;
  edges.reserve(graph.edge_count());
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    edges.push_back({edge.i, edge.j});
    return true;
  });
  return edges;
}

// The edge a changed listed-edge set is named by: the first recorded edge the
// graph lacks, else the first of the graph's the record lacks.
std::optional<FiltrationSimplex> changed_edge(const std::vector<VertexPair>& recorded,
                                              const std::vector<VertexPair>& current) {
  for (const auto* pair : {&recorded, &current}) {
    const auto& other = pair == &recorded ? current : recorded;
    for (const VertexPair& edge : *pair) {
      if (!std::binary_search(other.begin(), other.end(), edge)) {
        return FiltrationSimplex::edge(edge[0], edge[1]);
      }
    }
  }
  return std::nullopt;
}

// Fills guard_runs and guard_later from guard_simplices, when every position
// fits 32 bits.
void lay_out_guard_runs(CertifiedReductionRegion& region) {
  // Leaving both lists empty is a valid outcome: judge_guards sees that guard_later is shorter
  // than guard_simplices and walks the 64-bit pairs instead.
  if (region.simplices.size() > std::numeric_limits<std::uint32_t>::max()) {
    return;
  }
  // The runs are counted first and their list sized once: a list shrunk
  // afterwards would hide a failed allocation (shrinking may fail quietly).
  auto starts_run = [&](std::size_t k, std::uint64_t length) {
    // A run also ends once it holds 2^32 - 1 guards, the most its 32-bit length can count. The
    // filling loop below must split by the same rule, or the reserved size would not match.
    // Earlier positions 0, 0, 1, 0 give three runs of lengths 2, 1 and 1: guards keep their order,
    // so equal positions apart are not joined.
    return k == 0 || region.guard_simplices[k - 1].first != region.guard_simplices[k].first ||
           length == std::numeric_limits<std::uint32_t>::max();
  };
  std::size_t runs = 0;
  std::uint64_t length = 0;
  for (std::size_t k = 0; k < region.guard_simplices.size(); ++k) {
    if (starts_run(k, length)) {
      ++runs;
      length = 0;
    }
    ++length;
  }
  region.guard_runs.reserve(runs);
  region.guard_later.reserve(region.guard_simplices.size());
  for (const auto& [earlier, later] : region.guard_simplices) {
    if (region.guard_runs.empty() || region.guard_runs.back().earlier != earlier ||
        region.guard_runs.back().length == std::numeric_limits<std::uint32_t>::max()) {
      region.guard_runs.push_back({static_cast<std::uint32_t>(earlier), 0});
    }
    ++region.guard_runs.back().length;
    region.guard_later.push_back(static_cast<std::uint32_t>(later));
  }
}

}  // namespace

// Orders simplices of equal value, for comes_after. A vertex is its own key; edges and triangles
// get an index computed from their vertices, so the key depends on no weight and can be stored
// once in the region.
unsigned __int128 FiltrationSimplex::tie_key() const {
  switch (size()) {
    case 1:
      return vertices_[0];
    case 2:
      return combinatorial_index(vertices_[0], vertices_[1]);
    default:
      return combinatorial_index(vertices_[0], vertices_[1], vertices_[2]);
  }
}

// At equal values the larger key comes first: with keys 7 and 4 at value 1.0, the simplex with key
// 4 comes after the one with key 7. A simplex does not come after itself.
bool comes_after(double a, unsigned __int128 key_a, double b, unsigned __int128 key_b) {
  const auto ka = core::order::total_key(a);
  const auto kb = core::order::total_key(b);
  return ka > kb || (ka == kb && key_a < key_b);
}

std::string_view debug_text(RegionViolationKind kind) {
  switch (kind) {
    case RegionViolationKind::VertexSetChanged:
      return "VertexSetChanged";
    case RegionViolationKind::EdgeSetChanged:
      return "EdgeSetChanged";
    case RegionViolationKind::ThresholdCrossing:
      return "ThresholdCrossing";
    case RegionViolationKind::GuardFailed:
      return "GuardFailed";
  }
  return "GuardFailed";
}

CollectedGuards::CollectedGuards(std::vector<FiltrationSimplex> simplices,
                                 std::vector<std::uint64_t> offsets,
                                 std::vector<std::uint32_t> narrow_pairs,
                                 std::vector<std::uint64_t> wide_pairs)
    : simplices_(std::move(simplices)),
      offsets_(std::move(offsets)),
      narrow_pairs_(std::move(narrow_pairs)),
      wide_pairs_(std::move(wide_pairs)) {
  // The two low bits of a packed pair are flags, one for each guard kind, so a pair stands for as
  // many guards as it has flags set. 23 is binary 10111: both flags, hence two guards, on the
  // later simplex at position 23 >> 2 = 5.
  for (const std::uint32_t pair : narrow_pairs_) {
    size_ += static_cast<std::uint64_t>(std::popcount(pair & 3u));
  }
  for (const std::uint64_t pair : wide_pairs_) {
    size_ += static_cast<std::uint64_t>(std::popcount(pair & 3u));
  }
}

std::vector<ReductionGuard> CollectedGuards::list() const {
  std::vector<ReductionGuard> guards;
  guards.reserve(size_);
  const auto spell = [&](const auto& pairs) {
    // The kind is the outer loop, so all change-of-basis guards come before the pivot guards, and
    // a pair with both flags appears once in each part.
    for (const ReductionGuardKind kind :
         {ReductionGuardKind::ChangeOfBasis, ReductionGuardKind::Pivot}) {
      const std::uint64_t bit = kind == ReductionGuardKind::Pivot ? 2 : 1;
      // Row r holds the pairs whose earlier simplex is r, between offsets r and r + 1. Writing the
      // bound as r + 1 < size keeps an empty offset list from wrapping around below zero.
      for (std::uint64_t r = 0; r + 1 < offsets_.size(); ++r) {
        for (std::uint64_t k = offsets_[r]; k < offsets_[r + 1]; ++k) {
          if ((pairs[k] & bit) != 0) {
            guards.push_back({simplices_[r], simplices_[pairs[k] >> 2], kind});
          }
        }
      }
    }
  };
  // The offsets index a single list, so only one of the two widths is spelled out; the wide one is
  // used whenever it has entries.
  if (wide_pairs_.empty()) {
    spell(narrow_pairs_);
  } else {
    spell(wide_pairs_);
  }
  return guards;
}

CertificateResult<CertifiedReductionRegion> ReductionCertificate::compile_region(
    const distances::SparseDistanceMatrix& graph, const CertificateLimits& limits) const {
  // The pairing and guards below are read from the checked columns, so a certificate that does not
  // hold on this graph yields its error and no region.
  auto parts = verify_parts(graph, limits);
  if (!parts) {
    return std::unexpected(std::move(parts.error()));
  }
  const FilteredComplex& complex = parts->complex;
  const CheckedReductions& checked = parts->checked;
  const std::uint64_t edge_count = complex.edges.size();
  auto t = verify::working_threshold(threshold);
  if (!t) {
    return std::unexpected(std::move(t.error()));
  }

  CertifiedReductionRegion region;
  region.threshold = threshold;
  region.vertex_count = graph.n;
  region.listed_edges = stored_edges(graph);
  // Filled by the same walk as listed_edges, so entry k of both is the same edge. A NaN weight
  // compares false and counts as outside the threshold.
  region.membership.reserve(region.listed_edges.size());
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    region.membership.push_back(edge.d <= *t);
    return true;
  });

  // Every simplex of the complex as a node of the guard graph, in filtration
  // order: the edges, then the triangles.
  std::vector<FiltrationSimplex> nodes;
  nodes.reserve(edge_count + complex.triangles.size());
  for (const FilteredEdge& edge : complex.edges) {
    nodes.push_back(FiltrationSimplex::edge(edge.u, edge.v));
  }
  for (const FilteredTriangle& triangle : complex.triangles) {
    nodes.push_back(FiltrationSimplex::triangle(triangle.a, triangle.b, triangle.c));
  }
  guards::GuardSet set(std::move(nodes));
  set.reserve(edge_columns.term_count() + triangle_columns.term_count() +
              checked.triangle_reduced.term_count());
  // The last argument shifts column positions to node positions. Triangles follow the edges among
  // the nodes, so with 5 edges triangle 2 is node 7, while edge columns need no shift.
  guards::add_change_guards(set, edge_columns, 0);
  guards::add_change_guards(set, triangle_columns, edge_count);
  // Pivot guards come from the triangle matrix alone. Its rows are edges, whose order moves with
  // the weights; the rows of the edge matrix are vertices, which keep their numbers.
  guards::add_pivot_guards(set, checked.triangle_reduced, 0);

  // The pairing, by the vertices of its simplices.
  std::vector<bool> dead(graph.n, false);
  // An edge whose reduced column is not zero joins two components, and the pivot, its last term,
  // is the vertex whose component ends there. Edges with a zero column are taken up by the H1 loop
  // below, so each edge lands in exactly one of the two records.
  for (std::uint64_t k = 0; k < edge_count; ++k) {
    const auto column = checked.edge_reduced[k];
    if (!column.empty()) {
      dead[column.back().index] = true;
      region.h0_death_edges.push_back({complex.edges[k].u, complex.edges[k].v});
    }
  }
  // Vertices that are no edge's pivot stand for components that never end: 4 vertices with 2
  // nonzero edge columns leave 2.
  region.essential_components =
      static_cast<std::uint64_t>(std::count(dead.begin(), dead.end(), false));
  // Maps an edge to the triangle that ends its cycle, found by the pivot of the triangle's reduced
  // column. An edge still at none opens a cycle that lasts forever.
  std::vector<std::uint64_t> killer(edge_count, none);
  for (std::uint64_t k = 0; k < checked.triangle_reduced.size(); ++k) {
    const auto column = checked.triangle_reduced[k];
    if (!column.empty()) {
      killer[column.back().index] = k;
    }
  }
  // Listed-edge positions of the complex's edges, for the simplex table and
  // the pairs.
  std::vector<std::uint64_t> listed_of_edge(edge_count);
  // Complex edges are numbered in filtration order and listed edges in the graph's order. The
  // region stores listed positions, since those stay the same when new weights reorder the
  // filtration.
  for (std::uint64_t k = 0; k < edge_count; ++k) {
    listed_of_edge[k] =
        listed_position(region.listed_edges, {complex.edges[k].u, complex.edges[k].v});
  }
  const auto triangle_edges = [&](const FilteredTriangle& triangle) {
    const auto& positions = complex.edge_positions;
    return std::array<std::uint64_t, 3>{
        listed_of_edge[positions.at({triangle.a, triangle.b})],
        listed_of_edge[positions.at({triangle.a, triangle.c})],
        listed_of_edge[positions.at({triangle.b, triangle.c})]};
  };
  for (std::uint64_t k = 0; k < edge_count; ++k) {
    if (!checked.edge_reduced[k].empty()) {
      continue;
    }
    const FilteredEdge& edge = complex.edges[k];
    H1PairRecord record{std::nullopt, {edge.u, edge.v}};
    H1PairPositions positions{listed_of_edge[k], std::nullopt};
    if (killer[k] != none) {
      const FilteredTriangle& triangle = complex.triangles[killer[k]];
      record.death_triangle = VertexTriple{triangle.a, triangle.b, triangle.c};
      positions.death = triangle_edges(triangle);
    }
    region.h1_pairs.push_back(record);
    region.h1_pair_positions.push_back(positions);
  }

  // Copied before the set is moved into minimize_guards, because the table below still needs each
  // node's simplex for its tie key.
  const std::vector<FiltrationSimplex> simplex_of = set.nodes();
  guards::GuardLists lists = guards::minimize_guards(std::move(set));
  region.collected_guards = std::move(lists.collected);
  region.guards = std::move(lists.kept);

  // The simplex table: every node the kept guards name, by first
  // appearance.
  std::vector<std::uint64_t> table_position(simplex_of.size(), none);
  const auto enter = [&](std::uint64_t node) {
    if (table_position[node] == none) {
      table_position[node] = region.simplices.size();
      region.tie_keys.push_back(simplex_of[node].tie_key());
      RegionSimplex entry;
      if (node < edge_count) {
        entry.tag = RegionSimplex::Tag::Edge;
        entry.edges[0] = listed_of_edge[node];
      } else {
        entry.tag = RegionSimplex::Tag::Triangle;
        entry.edges = triangle_edges(complex.triangles[node - edge_count]);
      }
      region.simplices.push_back(entry);
    }
    return table_position[node];
  };
  region.guard_simplices.reserve(lists.kept_nodes.size());
  for (const auto& [earlier, later] : lists.kept_nodes) {
    // The earlier simplex is entered in a statement of its own: the order in which call arguments
    // are evaluated is unspecified, and the table's numbering by first appearance depends on it.
    const std::uint64_t e = enter(earlier);
    region.guard_simplices.emplace_back(e, enter(later));
  }
  // The node pairs are now held as table positions, so their memory is released before the runs
  // are allocated.
  lists = {};
  lay_out_guard_runs(region);
  return region;
}

namespace {

// Guards between two polls of the call's cancellation token.
constexpr std::uint64_t guards_per_poll = std::uint64_t{1} << 16;

// Checks the region's guards in guard order against the weights of its listed
// edges (weight(k) for listed edge k); fail(g) hears of each failed guard and
// says whether to go on. Every judgement of guards walks them here.
template <class Weight, class Fail>
void judge_guards(const CertifiedReductionRegion& region, const Weight& weight, Fail&& fail) {
  const auto value_of = [&](const RegionSimplex& simplex) {
    switch (simplex.tag) {
      case RegionSimplex::Tag::Edge:
        return static_cast<double>(weight(simplex.edges[0]));
      case RegionSimplex::Tag::Triangle:
        return max_ignoring_nan(
            {weight(simplex.edges[0]), weight(simplex.edges[1]), weight(simplex.edges[2])});
      case RegionSimplex::Tag::Vertex:
        break;
    }
    return 0.0;
  };
  // With 64-bit tie keys (every graph of fewer than about two million
  // vertices), a simplex's place in the filtration order is one number: its
  // value's total-order key, then its tie key reversed. A guard then costs
  // one comparison.
  std::vector<unsigned __int128> place(region.simplices.size());
  // One key above 64 bits is enough to rule out the packed places for the whole region, since the
  // cast below would cut it short; the first branch then compares full keys.
  bool narrow_keys = true;
  for (std::uint64_t k = 0; k < place.size(); ++k) {
    const unsigned __int128 tie = region.tie_keys[k];
    narrow_keys = narrow_keys && tie <= std::numeric_limits<std::uint64_t>::max();
    // Flipping the top bit makes signed order agree with unsigned order: -1 becomes 2^63 - 1 and 0
    // becomes 2^63, so negative values stay below positive ones in the packed number.
    const auto value_key =
        static_cast<std::uint64_t>(core::order::total_key(value_of(region.simplices[k]))) ^
        (std::uint64_t{1} << 63);
    // Subtracting the tie key puts larger keys first, as comes_after does. At equal values keys 7
    // and 4 leave low halves of max - 7 and max - 4, so key 7 has the smaller place.
    place[k] = (static_cast<unsigned __int128>(value_key) << 64) |
               (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(tie));
  }
  const std::uint64_t count = region.guards.size();
  if (!narrow_keys) {
    for (std::uint64_t g = 0; g < count; ++g) {
      if (g % guards_per_poll == 0) {
        core::cancel::poll();
      }
      const auto [e, l] = region.guard_simplices[g];
      if (comes_after(value_of(region.simplices[e]), region.tie_keys[e],
                      value_of(region.simplices[l]), region.tie_keys[l]) &&
          !fail(g)) {
        return;
      }
    }
    return;
  }
  if (region.guard_later.size() != region.guard_simplices.size()) {
    for (std::uint64_t g = 0; g < count; ++g) {
      if (g % guards_per_poll == 0) {
        core::cancel::poll();
      }
      const auto [e, l] = region.guard_simplices[g];
      if (place[e] > place[l] && !fail(g)) {
        return;
      }
    }
    return;
  }
  std::uint64_t g = 0;
  std::uint64_t next_poll = 0;
  // The earlier place is loaded once for a run, and g counts across runs so that it stays the
  // index into guards that fail expects. Polling is tested between runs only, which keeps the
  // inner loop to its comparison.
  for (const GuardRun& run : region.guard_runs) {
    if (g >= next_poll) {
      core::cancel::poll();
      next_poll = g + guards_per_poll;
    }
    const unsigned __int128 earlier = place[run.earlier];
    for (const std::uint64_t end = g + run.length; g < end; ++g) {
      if (earlier > place[region.guard_later[g]] && !fail(g)) {
        return;
      }
    }
  }
}

// The stages of a region's judgement; weights receives the new weight of
// every listed edge once the first two stages pass.
std::vector<RegionViolation> judge(const CertifiedReductionRegion& region,
                                   const distances::SparseDistanceMatrix& graph,
                                   std::vector<double>& weights) {
  if (graph.n != region.vertex_count) {
    return {RegionViolation{RegionViolationKind::VertexSetChanged, {}, {}, {}}};
  }
  const auto& listed = region.listed_edges;
  weights.clear();
  weights.reserve(listed.size());
  bool same = true;
  graph.for_each_triplet([&](const distances::Triplet& edge) {
    const std::uint64_t k = weights.size();
    // The size test must come first, as a graph with more edges than the record would otherwise
    // read past its end. A graph with fewer edges ends the walk without a mismatch and is caught
    // by the count below.
    if (k == listed.size() || listed[k] != VertexPair{edge.i, edge.j}) {
      same = false;
      return false;
    }
    weights.push_back(edge.d);
    return true;
  });
  if (!same || weights.size() != listed.size()) {
    return {RegionViolation{RegionViolationKind::EdgeSetChanged, {},
                            changed_edge(listed, stored_edges(graph)), {}}};
  }

  std::vector<RegionViolation> found;
  const double t = region.threshold.value_or(infinity);
  for (std::uint64_t k = 0; k < listed.size(); ++k) {
    if ((weights[k] <= t) != region.membership[k]) {
      found.push_back({RegionViolationKind::ThresholdCrossing, {},
                       FiltrationSimplex::edge(listed[k][0], listed[k][1]), {}});
    }
  }
  // A crossing changes which simplices belong to the complex, and the guards only order the
  // recorded ones, so they are not judged after it. With threshold 1.0, a weight going from 0.9 to
  // 1.1 ends here.
  if (!found.empty()) {
    return found;
  }

  judge_guards(region, [&](std::uint64_t k) { return weights[k]; },
               [&](std::uint64_t g) {
                 const ReductionGuard& guard = region.guards[g];
                 found.push_back(
                     {RegionViolationKind::GuardFailed, g, guard.earlier, guard.later});
                 return true;
               });
  return found;
}

}  // namespace

std::vector<RegionViolation> CertifiedReductionRegion::violations(
    const distances::SparseDistanceMatrix& graph) const {
  std::vector<double> weights;
  return judge(*this, graph, weights);
}

// Judges guards alone: vertex count, edge set and threshold membership are the caller's to
// establish. The weight of listed edge k is weights[positions[k]], so the weights may be laid out
// in another order. Returning false from the callback stops at the lowest failed guard.
std::optional<std::uint64_t> CertifiedReductionRegion::first_failed_guard(
    std::span<const double> weights, std::span<const std::uint64_t> positions) const {
  std::optional<std::uint64_t> failed;
  judge_guards(*this, [&](std::uint64_t k) { return weights[positions[k]]; },
               [&](std::uint64_t g) {
                 failed = g;
                 return false;
               });
  return failed;
}

CertificateResult<CertifiedRegionEvaluation> CertifiedReductionRegion::evaluate(
    const distances::SparseDistanceMatrix& graph) const {
  std::vector<double> weights;
  if (const auto found = judge(*this, graph, weights); !found.empty()) {
    return certificate_failure("certified region ended at {}", debug_text(found.front().kind));
  }
  CertifiedRegionEvaluation evaluation;
  for (const auto& [u, v] : h0_death_edges) {
    const double death = graph.get(u, v);
    // A component that ends at weight zero has a bar of no length, which is left out.
    if (death > 0.0) {
      evaluation.bars.push_back({0, 0.0, death});
    }
  }
  evaluation.bars.insert(evaluation.bars.end(), essential_components, Bar{0, 0.0, infinity});
  for (std::uint64_t k = 0; k < h1_pairs.size(); ++k) {
    const H1PairRecord& record = h1_pairs[k];
    const H1PairPositions& positions = h1_pair_positions[k];
    const double birth = weights[positions.birth];
    // A triangle enters with the largest of its three edge weights, so that is when the cycle
    // ends; without a death triangle the bar is infinite.
    const double death =
        positions.death ? max_ignoring_nan({weights[(*positions.death)[0]],
                                            weights[(*positions.death)[1]],
                                            weights[(*positions.death)[2]]})
                        : infinity;
    // Equal birth and death give no bar: an edge of weight 2 whose triangle has weights 2, 1 and 2
    // is skipped. The negated form also skips a NaN on either side.
    if (!(birth < death)) {
      continue;
    }
    const Bar bar{1, birth, death};
    CriticalPair pair{{record.birth_edge[0], record.birth_edge[1]}, birth, std::nullopt, death};
    if (record.death_triangle) {
      pair.death_vertices = std::vector<std::uint64_t>(record.death_triangle->begin(),
                                                       record.death_triangle->end());
    }
    evaluation.bars.push_back(bar);
    evaluation.critical_pairs.push_back({bar, std::move(pair)});
  }
  core::model::canonicalize(evaluation.bars);
  std::stable_sort(evaluation.critical_pairs.begin(), evaluation.critical_pairs.end(),
                   verify::critical_pair_record_order);
  evaluation.guards_checked = guards.size();
  return evaluation;
}

}  // namespace kyven::certificate
