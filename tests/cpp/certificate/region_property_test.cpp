// Regions, reindexing and repair of the certificates of many small random
// graphs under random new weights that keep the listed edges and each edge's
// side of the threshold, against independent readings: the engine's and a
// fresh build's bars, the test's own guard closure and its own dense prefix
// check.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "certificate/reduction/repair.hpp"
#include "certificate/region.hpp"
#include "certificate/support.hpp"
#include "certificate/verify.hpp"
#include "factorization/compute.hpp"

namespace {

using namespace kyven::certificate;
using namespace kyven::certificate::fixtures;
using kyven::core::model::diagram_bits_equal;
using Vertices = std::vector<std::uint64_t>;

// One graph under two weightings: edges and moved list the same vertex pairs in the same order and
// differ only in the weights. An absent threshold counts as infinity when the new weights are
// drawn.
struct RegionCase {
  std::uint64_t n = 0;
  std::vector<Triplet> edges;
  std::vector<Triplet> moved;
  std::optional<double> threshold;
  std::uint32_t p = 2;
};

// Few values, two of them listed twice, make equal weights frequent, so the tie rule decides many
// comparisons.
const std::vector<double> pool{0.0, 0.5, 1.0, 1.0, 2.0, 2.0, 3.0};

// The round fixes the modulus and the kind of threshold, so the nine combinations come round every
// nine rounds: round 7 has 7 % 3 = 1, hence p = 3, and 7 / 3 = 2, hence a threshold drawn from the
// pool. Size, density and weights come from the generator.
RegionCase random_region_case(std::mt19937_64& random, int round) {
  RegionCase c;
  c.n = std::uniform_int_distribution<std::uint64_t>(1, 9)(random);
  const double density = std::uniform_real_distribution<double>(0.3, 1.0)(random);
  for (std::uint64_t i = 0; i < c.n; ++i)
    for (std::uint64_t j = i + 1; j < c.n; ++j)
      if (std::uniform_real_distribution<double>(0, 1)(random) < density)
        c.edges.push_back({i, j, pool[random() % pool.size()]});
  const std::uint32_t moduli[] = {2, 3, 5};
  c.p = moduli[round % 3];
  switch ((round / 3) % 3) {
    case 0: c.threshold = std::nullopt; break;
    case 1: c.threshold = inf; break;
    case 2: c.threshold = pool[random() % pool.size()]; break;
  }
  const double t = c.threshold.value_or(inf);
  // New weights on the same side of the threshold: all doubled (the order
  // kept), a few edges changed, or every edge drawn again.
  const int strategy = static_cast<int>(random() % 3);
  for (const Triplet& e : c.edges) {
    Triplet moved = e;
    if (strategy == 0) {
      // An edge within the threshold whose double would cross it keeps its weight. With t = 2.0,
      // 1.0 becomes 2.0, 2.0 stays and 3.0 becomes 6.0, so two edges that differed can now tie and
      // the tie rule takes over.
      moved.d = e.d * 2 <= t || e.d > t ? e.d * 2 : e.d;
    } else if (strategy == 2 || random() % 4 == 0) {
      // The pool values on this edge's side of the threshold, repeats included. For t = 1.0 and an
      // old weight of 2.0 they are 2.0, 2.0 and 3.0. Crossing the threshold would change the
      // complex itself, and the checks below rely on both graphs having the same simplices.
      std::vector<double> side;
      for (double w : pool)
        if ((w <= t) == (e.d <= t)) side.push_back(w);
      moved.d = side.empty() ? e.d + 1.0 : side[random() % side.size()];
    }
    c.moved.push_back(moved);
  }
  return c;
}

// Multiplies before dividing: after step i the result is C(x, i + 1), so each division is exact.
// For x = 5 and k = 3 it runs through 5, 10 and 10.
std::uint64_t binomial(std::uint64_t x, std::uint64_t k) {
  if (x < k) return 0;
  std::uint64_t result = 1;
  for (std::uint64_t i = 0; i < k; ++i) result = result * (x - i) / (i + 1);
  return result;
}

// Expects the vertices in ascending order. The edge (1, 3) gives C(1, 1) + C(3, 2) = 4. With at
// most nine vertices 64 bits are plenty.
std::uint64_t tie_key(const Vertices& s) {
  std::uint64_t key = 0;
  for (std::uint64_t k = 0; k < s.size(); ++k) key += binomial(s[k], k + 1);
  return key;
}

// A vertex enters at 0, an edge at its weight and a triangle at its largest edge.
double value(const SparseDistanceMatrix& g, const Vertices& s) {
  if (s.size() == 1) return 0.0;
  if (s.size() == 2) return g.get(s[0], s[1]);
  return std::max({g.get(s[0], s[1]), g.get(s[0], s[2]), g.get(s[1], s[2])});
}

// Strict filtration order, written here without the library's comparison: the smaller value first,
// and at equal values the larger key. A simplex is not before itself.
bool before(const SparseDistanceMatrix& g, const Vertices& a, const Vertices& b) {
  const double x = value(g, a);
  const double y = value(g, b);
  return x < y || (x == y && tie_key(a) > tie_key(b));
}

Vertices vertices(const FiltrationSimplex& s) { return {s.vertices().begin(), s.vertices().end()}; }

using Pair = std::pair<Vertices, Vertices>;

// The guards the certificate's columns give, by kind, collected afresh.
std::set<std::tuple<int, Vertices, Vertices>> expected_collected(const ReductionCertificate& c,
                                                                 const VerifiedParts& parts) {
  // Column indices in the certificate are filtration positions under the old weights, so these two
  // lists translate them back to vertex sets, which keep their meaning when the order changes.
  std::vector<Vertices> edges;
  std::vector<Vertices> triangles;
  for (const auto& e : parts.complex.edges) edges.push_back({e.u, e.v});
  for (const auto& t : parts.complex.triangles) triangles.push_back({t.a, t.b, t.c});
  std::set<std::tuple<int, Vertices, Vertices>> guards;
  // A term other than the diagonal adds an earlier column to column i. That stays a valid step
  // only while the term's simplex comes before simplex i. The 0 is compared with the cast value of
  // the guard's kind, as is the 1 used for pivot rows below.
  for (std::uint64_t i = 0; i < c.edge_columns.size(); ++i)
    for (const auto& term : c.edge_columns[i])
      if (term.index != i) guards.emplace(0, edges[term.index], edges[i]);
  for (std::uint64_t i = 0; i < c.triangle_columns.size(); ++i)
    for (const auto& term : c.triangle_columns[i])
      if (term.index != i) guards.emplace(0, triangles[term.index], triangles[i]);
  // The last entry of a reduced column is its pivot, and it remains the pivot as long as the other
  // rows of the column come before it. Zero columns have no pivot and give no guard. Reduced edge
  // columns are not read: their rows are vertices, whose order does not depend on the weights.
  for (const auto column : parts.checked.triangle_reduced) {
    if (column.empty()) continue;
    for (const auto& entry : column)
      if (entry.index != column.back().index)
        guards.emplace(1, edges[entry.index], edges[column.back().index]);
  }
  return guards;
}

// The transitive reduction of the merged pairs, pair by pair: a pair goes
// when its later simplex is reachable from its earlier one through another
// successor.
std::vector<ReductionGuard> reduction_by_pairs(const std::vector<ReductionGuard>& collected) {
  // One entry for each (earlier, later) pair. A pair collected as both kinds counts as
  // ChangeOfBasis, whichever kind came first.
  std::map<Pair, ReductionGuardKind> merged;
  std::map<Pair, FiltrationSimplex[2]> simplices;
  for (const auto& g : collected) {
    const Pair key{vertices(g.earlier), vertices(g.later)};
    auto [at, fresh] = merged.emplace(key, g.kind);
    if (!fresh && g.kind == ReductionGuardKind::ChangeOfBasis) at->second = g.kind;
    // The search works on vertex lists, so the original simplices are kept aside to build the
    // resulting guards.
    simplices[key][0] = g.earlier;
    simplices[key][1] = g.later;
  }
  std::map<Vertices, std::vector<Vertices>> next;
  for (const auto& [key, kind] : merged) next[key.first].push_back(key.second);
  std::vector<ReductionGuard> kept;
  for (const auto& [key, kind] : merged) {
    // The direct successor is left out of the starting stack, so reaching it proves a detour. With
    // pairs a-b, b-c and a-c, the search for a-c starts at b and reaches c, so a-c goes; the
    // search for a-b starts at c and finds nothing, so a-b stays.
    std::set<Vertices> seen;
    std::vector<Vertices> stack;
    for (const auto& s : next[key.first])
      if (s != key.second) stack.push_back(s);
    bool implied = false;
    while (!stack.empty() && !implied) {
      const Vertices at = stack.back();
      stack.pop_back();
      if (at == key.second) implied = true;
      // Branches that meet again are expanded once.
      if (!seen.insert(at).second) continue;
      for (const auto& s : next[at]) stack.push_back(s);
    }
    if (!implied) kept.push_back({simplices[key][0], simplices[key][1], kind});
  }
  // The map yields pairs by vertex lists alone, whereas the region's guards are compared in the
  // order of ReductionGuard itself.
  std::sort(kept.begin(), kept.end());
  return kept;
}

// The longest prefix of the old columns, moved to the new order, that the
// new boundary matrix accepts: terms within the column, the old unit
// diagonal, and pivots of R pairwise distinct, by dense arithmetic.
std::uint64_t longest_prefix(const std::vector<Vertices>& old_keys,
                             const std::vector<Vertices>& new_keys,
                             const ChangeColumns& old_columns,
                             const std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>& d,
                             std::uint64_t rows, std::uint64_t p) {
  // Positions differ between the two orders, so simplices are matched by their vertices. Both
  // orders must hold the same simplices; otherwise at() throws.
  std::map<Vertices, std::uint64_t> old_at, new_at;
  for (std::uint64_t k = 0; k < old_keys.size(); ++k) old_at[old_keys[k]] = k;
  for (std::uint64_t k = 0; k < new_keys.size(); ++k) new_at[new_keys[k]] = k;
  std::set<std::uint64_t> pivots;
  // Returning j means that columns 0 to j-1 passed, so j is also the length of the accepted
  // prefix.
  for (std::uint64_t j = 0; j < new_keys.size(); ++j) {
    std::vector<std::uint64_t> r(rows, 0);
    for (const auto& term : old_columns[old_at.at(new_keys[j])]) {
      const std::uint64_t moved = new_at.at(old_keys[term.index]);
      // The term now stands after its own column, so the change matrix would no longer be upper
      // triangular.
      if (moved > j) return j;
      // Builds column j of R as the sum of the new boundary columns times the old coefficients,
      // reduced mod p at each step.
      for (const auto& [row, c] : d[moved]) r[row] = (r[row] + c * term.coefficient) % p;
    }
    // Walks from the last row down to 0; testing before the decrement keeps the unsigned counter
    // from wrapping. The first nonzero row met is the pivot. A column that cancels to zero has
    // none and is accepted.
    for (std::uint64_t row = rows; row-- > 0;) {
      if (r[row] != 0) {
        if (!pivots.insert(row).second) return j;
        break;
      }
    }
  }
  return new_keys.size();
}

// Takes the library's entries apart into plain (row, coefficient) pairs, so longest_prefix does
// its arithmetic on ordinary integers. The columns still list only stored entries; it is the
// working column there that is dense.
std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> dense_columns(
    const kyven::certificate::columns::SparseMatrix& matrix) {
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> out;
  for (const auto column : matrix) {
    out.emplace_back();
    for (const auto& e : column) {
      const auto [index, coefficient] = kyven::bytes::fields_of(e);
      out.back().emplace_back(index, coefficient);
    }
  }
  return out;
}

TEST(RegionPropertyTest, RandomWeightsAgainstIndependentReadings) {
  // A fixed seed lets a failing round be reproduced by its number.
  std::mt19937_64 random(20261216);
  int inside = 0;
  int outside = 0;
  std::set<RepairMode> modes;
  for (int round = 0; round < 1200; ++round) {
    const RegionCase c = random_region_case(random, round);
    SCOPED_TRACE("round " + std::to_string(round));
    const auto old_graph = graph(c.n, c.edges);
    const auto new_graph = graph(c.n, c.moved);
    const auto params = parameters(c.threshold, c.p);
    auto certificate = ReductionCertificate::build(old_graph, params, {});
    ASSERT_TRUE(certificate) << certificate.error().message;
    // The second opinion on the new weights: a certificate built from nothing, next to the
    // engine's own diagram below.
    auto fresh = ReductionCertificate::build(new_graph, params, {});
    ASSERT_TRUE(fresh) << fresh.error().message;
    auto engine = kyven::factorization::compute_sparse(new_graph, params);
    ASSERT_TRUE(engine);
    auto region = certificate->compile_region(old_graph, {});
    ASSERT_TRUE(region) << region.error().message;
    auto parts = certificate->verify_parts(old_graph, {});
    ASSERT_TRUE(parts);

    // Guards: the collected ones afresh, the kept ones as the reduction of
    // their merged pairs.
    std::set<std::tuple<int, Vertices, Vertices>> collected;
    const auto collected_list = region->collected_guards.list();
    for (const auto& g : collected_list)
      collected.emplace(static_cast<int>(g.kind), vertices(g.earlier), vertices(g.later));
    EXPECT_EQ(collected, expected_collected(*certificate, *parts));
    EXPECT_TRUE(std::is_sorted(collected_list.begin(), collected_list.end()));
    // The set drops repeats, so equal sizes show that the list holds no guard twice and that
    // size() counts guards, a pair of both kinds as two.
    EXPECT_EQ(collected.size(), region->collected_guards.size());
    EXPECT_EQ(collected_list.size(), region->collected_guards.size());
    EXPECT_EQ(region->guards, reduction_by_pairs(collected_list));
    ASSERT_EQ(region->guard_simplices.size(), region->guards.size());
    // guard_simplices runs parallel to guards and names simplices by their index in the region's
    // table; the tie keys confirm that the indices lead to the right ones.
    for (std::uint64_t g = 0; g < region->guards.size(); ++g) {
      const auto [e, l] = region->guard_simplices[g];
      EXPECT_EQ(region->tie_keys[e], region->guards[g].earlier.tie_key());
      EXPECT_EQ(region->tie_keys[l], region->guards[g].later.tie_key());
    }
    // The judging layout spells out guard_simplices, run by run.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spelled;
    // A run stands for consecutive guards with the same earlier simplex. Runs for simplex 0 of
    // length 2 and simplex 1 of length 1, over later entries 1, 2, 2, spell (0, 1), (0, 2), (1,
    // 2).
    for (const auto& run : region->guard_runs) {
      EXPECT_GT(run.length, 0u);
      for (std::uint32_t k = 0; k < run.length; ++k)
        spelled.emplace_back(run.earlier, region->guard_later.at(spelled.size()));
    }
    EXPECT_EQ(spelled, region->guard_simplices);

    const auto violations = region->violations(new_graph);
    // Without the layout, judging walks guard_simplices to the same verdicts.
    auto unlaid = *region;
    unlaid.guard_runs.clear();
    unlaid.guard_later.clear();
    EXPECT_EQ(unlaid.violations(new_graph), violations);
    // Judged on the full collected list, while violations reads the reduced one. Agreement shows
    // that the dropped guards really follow from the kept ones.
    bool collected_hold = true;
    for (const auto& g : collected_list)
      collected_hold = collected_hold && before(new_graph, vertices(g.earlier), vertices(g.later));
    EXPECT_EQ(collected_hold, violations.empty());
    // Vertices, listed edges and sides of the threshold are unchanged by construction, which
    // leaves the order as the only thing that can fail.
    for (const auto& v : violations) EXPECT_EQ(v.kind, RegionViolationKind::GuardFailed);

    auto evaluation = region->evaluate(new_graph);
    auto reindexed = certificate->reindex(old_graph, new_graph, {});
    auto repaired = certificate->repair(old_graph, new_graph, {});
    ASSERT_TRUE(repaired) << repaired.error().message;
    modes.insert(repaired->mode);
    if (violations.empty()) {
      ++inside;
      ASSERT_TRUE(evaluation) << evaluation.error().message;
      // The region reads these bars off the new weights without reducing again, so they must match
      // both independent computations bit for bit.
      EXPECT_TRUE(diagram_bits_equal(evaluation->bars, *engine));
      EXPECT_TRUE(diagram_bits_equal(evaluation->bars, fresh->bars));
      EXPECT_EQ(evaluation->guards_checked, region->guards.size());
      ASSERT_TRUE(reindexed) << reindexed.error().message;
      auto checked = reindexed->verify_parts(new_graph, {});
      ASSERT_TRUE(checked) << checked.error().message;
      EXPECT_EQ(evaluation->critical_pairs.size(), checked->checked.critical_pairs.size());
      for (std::size_t k = 0; k < evaluation->critical_pairs.size(); ++k) {
        EXPECT_EQ(evaluation->critical_pairs[k].pair, checked->checked.critical_pairs[k].pair);
      }
      // Inside the region the old columns stay valid in the new order, so repair has nothing to
      // reduce and ends with the same certificate as reindex.
      EXPECT_EQ(repaired->mode, RepairMode::NothingReduced);
      EXPECT_TRUE(repaired->certificate == *reindexed);
    } else {
      ++outside;
      ASSERT_FALSE(evaluation);
      EXPECT_EQ(evaluation.error().message,
                "certified region ended at " + std::string(debug_text(violations.front().kind)));
    }
    // Outside the region a term may point forward or two pivots may meet in
    // the new order; inside it neither happens.
    if (!reindexed) {
      // The implication runs one way: a refusal by reindex means that some guard failed, but a
      // failed guard alone does not have to make reindex refuse.
      const std::string& why = reindexed.error().message;
      EXPECT_TRUE(why == "accepted reduction is not filtration-compatible after reindexing" ||
                  why.find("reduced columns") != std::string::npos)
          << why;
      EXPECT_FALSE(violations.empty());
    }

    // Repair: checked on the new graph, the longest valid prefix reused.
    auto repaired_parts = repaired->certificate.verify_parts(new_graph, {});
    ASSERT_TRUE(repaired_parts) << repaired_parts.error().message;
    EXPECT_TRUE(diagram_bits_equal(repaired->certificate.bars, fresh->bars));
    // Supplies the simplices in their new order, taken from the fresh certificate and not from the
    // repaired one under test.
    auto new_parts = fresh->verify_parts(new_graph, {});
    ASSERT_TRUE(new_parts);
    std::vector<Vertices> old_edges, new_edges, old_triangles, new_triangles;
    for (const auto& e : parts->complex.edges) old_edges.push_back({e.u, e.v});
    for (const auto& e : new_parts->complex.edges) new_edges.push_back({e.u, e.v});
    for (const auto& t : parts->complex.triangles) old_triangles.push_back({t.a, t.b, t.c});
    for (const auto& t : new_parts->complex.triangles) new_triangles.push_back({t.a, t.b, t.c});
    const auto p = c.p;
    // Rows of the edge boundary are the vertices, hence c.n; rows of the triangle boundary further
    // down are the edges.
    EXPECT_EQ(repaired->edge_reused_columns,
              longest_prefix(old_edges, new_edges, certificate->edge_columns,
                             dense_columns(FilteredComplex::edge_boundaries(
                                 new_parts->complex.edges, p)),
                             c.n, p));
    EXPECT_EQ(repaired->triangle_reused_columns,
              longest_prefix(old_triangles, new_triangles, certificate->triangle_columns,
                             dense_columns(FilteredComplex::triangle_boundaries(
                                 new_parts->complex, p)),
                             new_edges.size(), p));
    // Each column is either taken over or reduced again, so the two counts add up to the number of
    // columns.
    EXPECT_EQ(repaired->edge_reused_columns + repaired->edge_reduced_columns, new_edges.size());
    EXPECT_EQ(repaired->triangle_reused_columns + repaired->triangle_reduced_columns,
              new_triangles.size());
    // With nothing taken over, repair must arrive at the very columns of a fresh build.
    if (repaired->mode == RepairMode::NothingReused) {
      EXPECT_TRUE(repaired->certificate.edge_columns == fresh->edge_columns);
      EXPECT_TRUE(repaired->certificate.triangle_columns == fresh->triangle_columns);
    }
  }
  // Both sides of the region are exercised.
  EXPECT_GT(inside, 200) << outside;
  EXPECT_GT(outside, 200) << inside;
  // The rounds must also have met three different repair modes, so that none of the checks tied to
  // a mode passes merely by not being reached.
  EXPECT_EQ(modes.size(), 3u);
}

}  // namespace

namespace {

// The judgement of a program, which reads an atom's weights out of its own
// list of every edge, names the first guard that violations names, with and
// without the judging layout.
TEST(RegionPropertyTest, FirstFailedGuardIsTheFirstViolation) {
  std::mt19937_64 random(5403);
  int failing = 0;
  int holding = 0;
  for (int round = 0; round < 600; ++round) {
    const RegionCase c = random_region_case(random, round);
    SCOPED_TRACE("round " + std::to_string(round));
    const auto old_graph = graph(c.n, c.edges);
    const auto new_graph = graph(c.n, c.moved);
    auto certificate = ReductionCertificate::build(old_graph, parameters(c.threshold, c.p), {});
    ASSERT_TRUE(certificate) << certificate.error().message;
    auto region = certificate->compile_region(old_graph, {});
    ASSERT_TRUE(region) << region.error().message;
    const auto violations = region->violations(new_graph);
    // Stays empty when no guard fails, which is also what first_failed_guard must return then.
    std::optional<std::uint64_t> expected;
    if (!violations.empty()) expected = violations.front().guard;

    // The listed weights spread over a longer list, the gaps holding values
    // that would fail every guard they reached.
    std::vector<double> weights;
    std::vector<std::uint64_t> positions;
    // positions[k] tells where the weight of listed edge k went. A gap of 2 puts -2.0 and -1.0 in
    // front of it, so reading by k instead of by positions[k] soon hits a wrong value.
    for (const auto& [u, v] : region->listed_edges) {
      for (std::uint64_t gap = random() % 3; gap > 0; --gap) weights.push_back(-1.0 * gap);
      positions.push_back(weights.size());
      weights.push_back(new_graph.get(u, v));
    }
    EXPECT_EQ(region->first_failed_guard(weights, positions), expected);
    auto unlaid = *region;
    unlaid.guard_runs.clear();
    unlaid.guard_later.clear();
    EXPECT_EQ(unlaid.first_failed_guard(weights, positions), expected);
    (expected ? failing : holding) += 1;
  }
  // Either outcome alone could be met by a constant answer, so both must occur often enough.
  EXPECT_GT(failing, 50);
  EXPECT_GT(holding, 50);
}

}  // namespace
