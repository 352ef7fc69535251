#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "collapse/model.hpp"
#include "collapse/preparation.hpp"

// Whether one live edge may be removed, with its proof, and which edges a
// removal may have made removable. Every schedule removes through these two
// operations, so the removable edges, the witnesses and the dirty sets are
// the same whatever the schedule or the thread count.
//
// An edge uv of value b is removable when at every level t from b up to the
// terminal level L some apex is adjacent at level t to u, to v and to every
// other vertex adjacent at level t to both. Only the levels where the common
// neighbourhood grows matter, and an apex that works at one of them works up
// to the next.
namespace kyven::collapse::domination {

using preparation::Adjacency;

// The lookup switch of every set-against-list walk: a list more than 16
// times as long as the set is searched by bisection, else both are walked
// together. Either way gives the same answer.
inline bool bisect(std::uint64_t set_size, std::uint64_t list_length) {
  return 16 * set_size < list_length;
}

// A vertex adjacent to both endpoints, with the level at which it becomes a
// common neighbour: max(b, d(u, w), d(v, w)).
struct CommonNeighbour {
  std::uint64_t vertex = 0;
  double level = 0.0;
};

// A level at which the common neighbourhood grows, and who enters there.
struct CriticalValue {
  double level = 0.0;
  std::uint32_t position = 0;
};

// Buffers of the tests made on one thread. Reused from test to test, so a
// test allocates nothing once they have grown; the test is a pure function
// of the graph, so a scratch carries nothing over.
struct Scratch {
  // Ascending by vertex; after a test its length is the test's common
  // neighbourhood size.
  std::vector<CommonNeighbour> common;
  std::vector<CriticalValue> critical;
  // Their sort keys: the level's total-order key above the position.
  std::vector<unsigned __int128> keys;
  // d(apex, x) per common neighbour, 0 for the apex itself.
  std::vector<double> apex_distances;
  // Per common neighbour, a level below which it cannot be the apex.
  std::vector<double> blocked;
  // The closed common neighbourhood of the last removal marked dirty
  // (ascending); any vertex set whose live edges are being counted.
  std::vector<std::uint64_t> closed;
  // The last removable test's proof.
  std::vector<model::WitnessSegment> witness;
  // After a refusal, a level at which no candidate qualifies as the apex, or
  // -infinity when no common neighbour enters at the edge's own value.
  double refused_at = 0.0;
};

// The proof of a removable edge (in the scratch, valid until its next test),
// or none.
using Witness = std::optional<std::span<const model::WitnessSegment>>;

// Tests the edge uv of value b against the graph as it is now, up to the
// terminal level L. Reads the graph, writes only the scratch; the edge's own
// liveness is the caller's business.
Witness test_edge(const Adjacency& adjacency, std::uint64_t u, std::uint64_t v, Scratch& scratch,
                  double b, double terminal_level);

// The critical values of the scratch's common neighbours: (level, position)
// ascending by level in the total order of floats, then by position.
void order_candidates(Scratch& scratch);

// Calls visit(at_u, at_v) for every vertex adjacent to both u and v by live
// edges, ascending, with its positions in the two lists. A far shorter list
// is looked up in the longer one, else both are walked together.
template <class Visit>
void for_each_common(const Adjacency& adjacency, std::uint64_t u, std::uint64_t v, Visit&& visit) {
  const std::uint64_t live_u = adjacency.ends[u] - adjacency.offsets[u];
  const std::uint64_t live_v = adjacency.ends[v] - adjacency.offsets[v];
  if (bisect(live_u, live_v)) {
    for (std::uint64_t k = adjacency.offsets[u]; k < adjacency.ends[u]; ++k) {
      if (auto at = adjacency.find(v, adjacency.neighbours[k])) {
        visit(k, *at);
      }
    }
    return;
  }
  if (bisect(live_v, live_u)) {
    for (std::uint64_t k = adjacency.offsets[v]; k < adjacency.ends[v]; ++k) {
      if (auto at = adjacency.find(u, adjacency.neighbours[k])) {
        visit(*at, k);
      }
    }
    return;
  }
  std::uint64_t i = adjacency.offsets[u];
  std::uint64_t j = adjacency.offsets[v];
  while (i < adjacency.ends[u] && j < adjacency.ends[v]) {
    const std::uint32_t a = adjacency.neighbours[i];
    const std::uint32_t c = adjacency.neighbours[j];
    if (a < c) {
      ++i;
    } else if (c < a) {
      ++j;
    } else {
      visit(i, j);
      ++i;
      ++j;
    }
  }
}

// The vertices adjacent to both u and v by live edges, with u and v,
// ascending; no size limit.
void closed_neighbourhood(const Adjacency& adjacency, std::uint64_t u, std::uint64_t v,
                          std::vector<std::uint64_t>& closed);

// Calls visit(edge index) for every live edge with both endpoints in the
// ascending vertex set. Each member's list is looked at only below the
// member, against the members before it.
template <class Visit>
void for_each_live_pair(const Adjacency& adjacency, std::span<const std::uint64_t> set,
                        Visit&& visit) {
  const std::uint32_t* neighbours = adjacency.neighbours.data();
  const double* values = adjacency.values.data();
  for (std::size_t j = 1; j < set.size(); ++j) {
    const std::uint64_t y = set[j];
    const std::uint64_t begin = adjacency.offsets[y];
    const std::uint64_t end = adjacency.ends[y];
    if (bisect(set.size(), end - begin)) {
      for (std::size_t i = 0; i < j; ++i) {
        if (auto at = adjacency.find(y, set[i]); at && values[*at] != Adjacency::removed) {
          visit(adjacency.edges[*at]);
        }
      }
      continue;
    }
    std::uint64_t k = begin;
    for (std::size_t i = 0; i < j; ++i) {
      const std::uint64_t x = set[i];
      while (k < end && neighbours[k] < x) {
        ++k;
      }
      if (k == end) {
        break;
      }
      if (neighbours[k] == x && values[k] != Adjacency::removed) {
        visit(adjacency.edges[k]);
      }
    }
  }
}

// Beyond these sizes dirty marking gives up and the caller tests every live
// edge again: an endpoint list this long (removed entries included), or a
// closed common neighbourhood this large.
inline constexpr std::uint64_t dirty_list_limit = 128;
inline constexpr std::uint64_t dirty_set_limit = 64;

// Whether the removal of uv is narrow enough to mark by its endpoints' list
// lengths; its closed common neighbourhood must then be small enough too.
inline bool markable_lists(const Adjacency& adjacency, std::uint64_t u, std::uint64_t v) {
  return std::min(adjacency.length(u), adjacency.length(v)) <= dirty_list_limit;
}
inline bool markable_set(std::size_t closed_size) { return closed_size <= dirty_set_limit; }

// The closed common neighbourhood of uv left in the scratch; false when the
// marking of its removal gives up.
inline bool markable_closed(const Adjacency& adjacency, std::uint64_t u, std::uint64_t v,
                            Scratch& scratch) {
  scratch.closed.clear();
  if (!markable_lists(adjacency, u, v)) {
    return false;
  }
  closed_neighbourhood(adjacency, u, v, scratch.closed);
  return markable_set(scratch.closed.size());
}

// The edges whose test the removal of uv can change: the live edges with
// both endpoints in its closed common neighbourhood (left in the scratch),
// each passed to visit; false, visiting nothing, when the marking gives up.
template <class Visit>
bool for_each_dirtied(const Adjacency& adjacency, std::uint64_t u, std::uint64_t v,
                      Scratch& scratch, Visit&& visit) {
  if (!markable_closed(adjacency, u, v, scratch)) {
    return false;
  }
  for_each_live_pair(adjacency, scratch.closed, visit);
  return true;
}

// Called once the removal of uv is decided (its live flag cleared, its
// adjacency entries not yet): sets the dirty flag of every edge
// for_each_dirtied visits; false when it gave up. The flag of uv itself is
// set too, to no effect: schedules skip removed edges.
bool mark_dirty(const Adjacency& adjacency, std::span<std::uint8_t> dirty, std::uint64_t u,
                std::uint64_t v, Scratch& scratch);

// The dirty flags of the serial schedule kept per vertex pair instead of per
// edge: a removal sets the flag of every pair in its closed common
// neighbourhood without looking up which pairs are live edges (a pair that is
// no live edge is never read), where mark_dirty walks the members' lists.
// The same edges are retested either way. Its bits take vertex_count² / 8
// bytes: past pair_flag_bytes, past the 40 bytes the adjacency holds per
// edge (a sparse graph keeps its flags per edge rather than grow its memory
// several times over), or when the memory gate refuses them, there are none
// (active() is false) and the caller keeps flags per edge.
class DirtyPairs {
 public:
  static constexpr std::uint64_t pair_flag_bytes = std::uint64_t{64} << 20;
  static constexpr std::uint64_t adjacency_bytes_per_edge = 40;

  DirtyPairs(std::uint64_t vertex_count, std::uint64_t edge_count);

  bool active() const { return !bits_.empty(); }
  // The flag of the pair u < v.
  bool test(std::uint64_t u, std::uint64_t v) const {
    const std::uint64_t at = u * vertex_count_ + v;
    return ((bits_[at >> 6] >> (at & 63)) & 1) != 0;
  }
  void clear(std::uint64_t u, std::uint64_t v) {
    const std::uint64_t at = u * vertex_count_ + v;
    bits_[at >> 6] &= ~(std::uint64_t{1} << (at & 63));
  }
  // mark_dirty's marking of the removal of uv, by pairs.
  bool mark(const Adjacency& adjacency, std::uint64_t u, std::uint64_t v, Scratch& scratch);
  // Sets the flag of every pair of the ascending vertex set.
  void mark_set(std::span<const std::uint64_t> set);

 private:
  std::uint64_t vertex_count_ = 0;
  std::vector<std::uint64_t> bits_;
};

// The dirty flags of the serial and ordered walks and the due flags of the
// rounds: per vertex pair where DirtyPairs has its bits, else one byte per
// edge.
class DirtyFlags {
 public:
  DirtyFlags(std::uint64_t vertex_count, std::uint64_t edge_count);

  bool per_pair() const { return pairs_.active(); }
  bool test(std::uint64_t edge, std::uint64_t u, std::uint64_t v) const {
    return pairs_.active() ? pairs_.test(u, v) : edges_[edge] != 0;
  }
  void clear(std::uint64_t edge, std::uint64_t u, std::uint64_t v) {
    if (pairs_.active()) {
      pairs_.clear(u, v);
    } else {
      edges_[edge] = 0;
    }
  }
  // mark_dirty for the removal of uv on the graph as it is.
  bool mark(const Adjacency& adjacency, std::uint64_t u, std::uint64_t v, Scratch& scratch);
  // The same marks, found earlier on a graph where the closed common
  // neighbourhood of uv was what it is now: whether the marking gave up, else
  // that neighbourhood (flags per pair) or the live edges inside it (per
  // edge).
  void mark_found(bool gave_up, std::span<const std::uint64_t> closed,
                  std::span<const std::uint64_t> dirtied);

 private:
  DirtyPairs pairs_;
  std::vector<std::uint8_t> edges_;
};

// Outcomes kept from earlier tests, for the schedules that reach an edge again
// although nothing that decides its test has changed (the rounds schedule's
// due edges, the adaptive schedule's scans): a kept outcome stands for the
// test, with its common-neighbourhood size.
//
// Removing an edge ab changes the test of xy only when x and y both lie in
// the closed common neighbourhood of ab (the locality of the test), and then
// only when ab has an endpoint in common with xy (the common neighbours of x
// and y may change) or, for a removable xy, a or b is an apex of its witness.
// Any other removal leaves x's and y's lists, hence the common neighbours and
// their levels, and the distances of every apex; it only lengthens other
// distances, so a candidate that missed at a level misses still: the walk
// picks the same apexes, or again finds none at some level. The removal of ab
// therefore forgets the outcomes of the edges from a and from b to their
// common neighbours, and the removable outcomes whose witness has a (or b)
// as an apex and whose endpoints are both adjacent to b (or a).
//
// Besides, the edge aw loses its common neighbour b, which enters at the
// largest value of the triangle abw, and an outcome stands, with one common
// neighbour less, when b enters above its standing level: for a refusal a
// level at which no candidate qualifies as the apex (-infinity when no common
// neighbour enters at the edge's own value), as every candidate there and
// every neighbour to reach there stay; for a removable edge the start of its
// last witness segment, as the walk is the same up to there and its last apex
// only has fewer neighbours to reach after it.
//
// Per edge a 32-bit size, a standing level, a generation and a flag; per
// vertex the removable outcomes it is an apex of. When the memory gate refuses them nothing is
// kept (active() is false) and every edge is tested.
class KeptOutcomes {
 public:
  struct Outcome {
    bool removable = false;
    std::uint64_t common = 0;
  };

  KeptOutcomes(std::uint64_t vertex_count, std::uint64_t edge_count);

  bool active() const { return !common_.empty(); }
  // The edge's kept outcome, if any. Safe to call from many threads while
  // nothing is recorded or forgotten.
  std::optional<Outcome> find(std::uint64_t edge) const {
    if (common_.empty() || common_[edge] == none) {
      return std::nullopt;
    }
    return Outcome{removable_[edge] != 0, common_[edge]};
  }
  // The outcome of a test of the edge just made on the graph as it is: the
  // witness of a removable one, the scratch's refused_at of a refusal.
  void record(std::uint64_t edge, bool removable, std::uint64_t common, double refused_at,
              std::span<const model::WitnessSegment> witness);
  // Forgets what the removal of the live edge can change; called before its
  // entries leave the lists.
  void forget_around(const preparation::PreparedCollapse& prepared, std::uint64_t edge);

 private:
  static constexpr std::uint32_t none = static_cast<std::uint32_t>(-1);
  static constexpr std::size_t end_of_list = static_cast<std::size_t>(-1);
  // A removable outcome watched at one of its apexes, valid while the edge's
  // generation is the one it was recorded in.
  struct Watch {
    std::uint64_t edge = 0;
    std::uint32_t generation = 0;
    std::size_t next = end_of_list;
  };

  void forget(std::uint64_t edge) {
    common_[edge] = none;
    ++generation_[edge];
  }
  bool watching(const Watch& watch) const {
    return common_[watch.edge] != none && generation_[watch.edge] == watch.generation;
  }
  // The edge lost a common neighbour entering at level.
  void drop_common(std::uint64_t edge, double level, double terminal_level) {
    if (common_[edge] == none || !(level > standing_[edge])) {
      forget(edge);
    } else if (level <= terminal_level) {
      --common_[edge];
    }
  }
  // Forgets the outcomes watched at apex whose endpoints are both adjacent
  // to other, dropping from its list every watch no longer valid.
  void forget_watched(const preparation::PreparedCollapse& prepared, std::uint64_t apex,
                      std::uint64_t other);
  // Drops the invalid watches of every list.
  void compact();

  std::vector<std::uint32_t> common_;
  std::vector<std::uint8_t> removable_;
  std::vector<double> standing_;
  std::vector<std::uint32_t> generation_;
  std::vector<std::size_t> heads_;
  std::vector<Watch> watches_;
  // Watches at the last compaction.
  std::size_t compacted_ = 0;
};

}  // namespace kyven::collapse::domination
