#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "certificate/model.hpp"

// The weightings under which a certificate's reduction stays valid as it is:
// the same vertices, listed edges and threshold sides, and a set of order
// guards between simplices. Inside it the barcode is read off the certified
// pairing at new weights, without any column work.
namespace kyven::certificate {

// A vertex, an edge or a triangle as its 1 to 3 strictly ascending vertex
// ids. Simplices compare as their vertex lists, a prefix first.
class FiltrationSimplex {
 public:
  FiltrationSimplex() = default;
  static FiltrationSimplex vertex(std::uint64_t a) { return FiltrationSimplex({a, 0, 0}); }
  static FiltrationSimplex edge(std::uint64_t u, std::uint64_t v) {
    return FiltrationSimplex({u, v, 0});
  }
  static FiltrationSimplex triangle(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    return FiltrationSimplex({a, b, c});
  }

  // Ascending vertices beyond the first are never 0, so a 0 after the first
  // slot ends the list: a guard list of millions holds no size field.
  std::size_t size() const { return vertices_[2] != 0 ? 3 : vertices_[1] != 0 ? 2 : 1; }
  std::span<const std::uint64_t> vertices() const { return {vertices_.data(), size()}; }

  // The index in the combinatorial number system: a, C(b, 2) + a or
  // C(c, 3) + C(b, 2) + a; the tie-break of the filtration order.
  unsigned __int128 tie_key() const;

  friend bool operator==(const FiltrationSimplex&, const FiltrationSimplex&) = default;
  // The unused slots hold 0, below every vertex a list can continue with, so
  // comparing the three slots orders the lists with a prefix first.
  friend std::strong_ordering operator<=>(const FiltrationSimplex& x,
                                          const FiltrationSimplex& y) {
    return x.vertices_ <=> y.vertices_;
  }

 private:
  explicit FiltrationSimplex(std::array<std::uint64_t, 3> vertices) : vertices_(vertices) {}

  std::array<std::uint64_t, 3> vertices_{};
};

// Whether a simplex of value a and tie key key_a comes strictly after one of
// value b and key_b in the filtration order: values in the total order of
// floats (-0.0 before +0.0), at equal values the larger key first.
bool comes_after(double a, unsigned __int128 key_a, double b, unsigned __int128 key_b);

// Where a guard comes from.
enum class ReductionGuardKind : std::uint8_t {
  // A change-of-basis column holds a term of an earlier simplex.
  ChangeOfBasis = 0,
  // A reduced triangle column holds a row below its pivot.
  Pivot = 1,
};

// One order requirement: earlier must come strictly before later. Guards are
// ordered by kind, then earlier, then later.
struct ReductionGuard {
  FiltrationSimplex earlier;
  FiltrationSimplex later;
  ReductionGuardKind kind = ReductionGuardKind::ChangeOfBasis;

  friend bool operator==(const ReductionGuard&, const ReductionGuard&) = default;
  friend std::strong_ordering operator<=>(const ReductionGuard& x, const ReductionGuard& y) {
    if (x.kind != y.kind) {
      return x.kind <=> y.kind;
    }
    if (auto order = x.earlier <=> y.earlier; order != 0) {
      return order;
    }
    return x.later <=> y.later;
  }
};

// The guards as collected, before merging and minimizing, held compactly:
// every simplex of the certificate's complex once, in simplex order, and each
// (earlier, later) pair once, with the kinds that produced it. A large
// certificate collects guards by the ten million; spelled out, they would
// take several times the memory of the rest of its region.
class CollectedGuards {
 public:
  CollectedGuards() = default;
  // simplices ascending; the pairs of earlier simplex r are
  // pairs[offsets[r] .. offsets[r + 1]), each the later simplex's position
  // times 4 plus its kinds (1 change of basis, 2 pivot), later ascending.
  // Positions of at most 30 bits are held in 32-bit pairs.
  CollectedGuards(std::vector<FiltrationSimplex> simplices, std::vector<std::uint64_t> offsets,
                  std::vector<std::uint32_t> narrow_pairs, std::vector<std::uint64_t> wide_pairs);

  // How many guards list() gives.
  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Every guard in guard order; a pair found as both kinds is listed once per
  // kind.
  std::vector<ReductionGuard> list() const;

  friend bool operator==(const CollectedGuards&, const CollectedGuards&) = default;

 private:
  std::vector<FiltrationSimplex> simplices_;
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint32_t> narrow_pairs_;
  std::vector<std::uint64_t> wide_pairs_;
  std::uint64_t size_ = 0;
};

// One entry of a region's simplex table: how its value is found from the
// listed edges' weights.
struct RegionSimplex {
  enum class Tag : std::uint8_t { Vertex, Edge, Triangle };

  Tag tag = Tag::Vertex;
  // Listed-edge positions: the edge's own (first entry only), or a
  // triangle's (a, b), (a, c), (b, c).
  std::array<std::uint64_t, 3> edges{};

  friend bool operator==(const RegionSimplex&, const RegionSimplex&) = default;
};

// Consecutive kept guards with one earlier simplex, as judging walks them:
// the earlier simplex's position in the simplex table and the run's length.
struct GuardRun {
  std::uint32_t earlier = 0;
  std::uint32_t length = 0;

  friend bool operator==(const GuardRun&, const GuardRun&) = default;
};

using VertexPair = std::array<std::uint64_t, 2>;
using VertexTriple = std::array<std::uint64_t, 3>;

// An edge whose reduced column vanishes: it creates an H1 class, which the
// triangle, when there is one, kills.
struct H1PairRecord {
  std::optional<VertexTriple> death_triangle;
  VertexPair birth_edge{};

  friend bool operator==(const H1PairRecord&, const H1PairRecord&) = default;
};

// An H1 pair by listed-edge positions: the birth edge and the death
// triangle's edges (a, b), (a, c), (b, c).
struct H1PairPositions {
  std::uint64_t birth = 0;
  std::optional<std::array<std::uint64_t, 3>> death;

  friend bool operator==(const H1PairPositions&, const H1PairPositions&) = default;
};

enum class RegionViolationKind : std::uint8_t {
  VertexSetChanged = 0,
  EdgeSetChanged = 1,
  ThresholdCrossing = 2,
  GuardFailed = 3,
};

// The variant name, as shown in messages.
std::string_view debug_text(RegionViolationKind kind);

// One reason new weights leave a region.
struct RegionViolation {
  RegionViolationKind kind = RegionViolationKind::VertexSetChanged;
  // The failed guard's position in guards; GuardFailed only.
  std::optional<std::uint64_t> guard;
  // The edge concerned (EdgeSetChanged when one can be named,
  // ThresholdCrossing) or the failed guard's earlier simplex.
  std::optional<FiltrationSimplex> earlier;
  // The failed guard's later simplex.
  std::optional<FiltrationSimplex> later;

  friend bool operator==(const RegionViolation&, const RegionViolation&) = default;
};

// The barcode of new weights read off the certified pairing.
struct CertifiedRegionEvaluation {
  // Canonical diagram order.
  std::vector<Bar> bars;
  // One per H1 bar, in critical pair record order.
  std::vector<CriticalPairRecord> critical_pairs;
  // The number of guards the weights were checked against.
  std::uint64_t guards_checked = 0;
};

// What a verified certificate proves beyond its own weights. Owned and
// immutable once compiled.
struct CertifiedReductionRegion {
  // The certificate's; absent means +infinity.
  std::optional<double> threshold;
  // Every stored edge (u < v) of the graph, ascending, beyond the threshold
  // too.
  std::vector<VertexPair> listed_edges;
  // Per listed edge: weight <= threshold.
  std::vector<bool> membership;
  // Every guard as collected, before merging and minimizing, in guard order;
  // a pair found as both kinds is listed once per kind (collected_guards.list()).
  CollectedGuards collected_guards;
  // The merged, transitively reduced guards new weights are checked against.
  std::vector<ReductionGuard> guards;
  // Per guard, the positions of its earlier and later simplex in simplices.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> guard_simplices;
  // guard_simplices laid out for judging: guard order keeps the guards of
  // one kind and one earlier simplex together, so the earlier position is
  // stored once per run and only the later one per guard, in 32 bits; a
  // judgement streams a quarter of the bytes and reads each earlier simplex
  // once. Empty when the table outgrows 32-bit positions (judging then walks
  // guard_simplices).
  std::vector<GuardRun> guard_runs;
  std::vector<std::uint32_t> guard_later;
  // Per entry of simplices.
  std::vector<unsigned __int128> tie_keys;
  // Every simplex the guards name, once, by first appearance (earlier
  // before later, guard by guard).
  std::vector<RegionSimplex> simplices;
  // Edges whose reduced column does not vanish, in filtration order: each
  // ends an H0 class.
  std::vector<VertexPair> h0_death_edges;
  // Edges whose reduced column vanishes, in filtration order.
  std::vector<H1PairRecord> h1_pairs;
  std::vector<H1PairPositions> h1_pair_positions;
  std::uint64_t vertex_count = 0;
  // Vertices that are the pivot of no reduced edge column.
  std::uint64_t essential_components = 0;

  // Every reason the graph's weights leave the region, empty inside it.
  // Stops at the first of four stages that finds something: vertex count,
  // listed edges, threshold sides, guards.
  std::vector<RegionViolation> violations(const distances::SparseDistanceMatrix& graph) const;

  // The position of the first guard that new weights fail, none when every
  // guard holds; only the guards are judged (the caller has compared the
  // vertices, the listed edges and their threshold sides). The weights are
  // given per edge of a larger list (a program's listed edges), and
  // positions names each listed edge's entry there, in listed-edge order.
  std::optional<std::uint64_t> first_failed_guard(std::span<const double> weights,
                                                  std::span<const std::uint64_t> positions) const;

  // The H0/H1 barcode of the graph's weights with the critical pair of each
  // H1 bar, or "certified region ended at {kind}" for its first violation.
  CertificateResult<CertifiedRegionEvaluation> evaluate(
      const distances::SparseDistanceMatrix& graph) const;
};

}  // namespace kyven::certificate
