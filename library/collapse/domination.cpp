/*
 * Decides whether an edge can be removed and tracks what a removal makes stale. test_edge lists
 * the common neighbours of the endpoints with the level at which each enters, then goes up through
 * the levels looking for one apex that reaches the entered ones, and writes a witness segment
 * whenever it has to pick an apex. DirtyFlags notes the edges a removal touches, per vertex pair
 * when memory allows and per edge otherwise. KeptOutcomes stores test results and drops those a
 * removal could change, found through watches on the witness apexes and through the triangles of
 * the removed edge.
 */
#include "collapse/domination.hpp"

#include <limits>

#include "core/memory.hpp"
#include "core/order.hpp"

namespace kyven::collapse::domination {

namespace {

// The common neighbours of u and v entering within L, ascending by vertex.
// A neighbour whose edge to u or v was removed is no longer in that list.
void gather_common(const Adjacency& adjacency, std::uint64_t u, std::uint64_t v, double b,
                   double terminal_level, std::vector<CommonNeighbour>& common) {
  // The endpoint with the longer list as built goes second; the levels'
  // maxima then take their arguments in the same order, signed zeros too,
  // however many entries removals took out.
  if (adjacency.length(u) > adjacency.length(v)) {
    std::swap(u, v);
  }
  std::uint64_t i = adjacency.offsets[u];
  const std::uint64_t i_end = adjacency.ends[u];
  std::uint64_t j = adjacency.offsets[v];
  const std::uint64_t j_end = adjacency.ends[v];
  const std::uint32_t* neighbours = adjacency.neighbours.data();
  const double* values = adjacency.values.data();
  auto keep = [&](std::uint64_t w, double du, double dv) {
    // The level is the value at which the triangle is complete: b 2, du 1 and dv 3 give 3, which a
    // terminal level of 2.5 shuts out.
    const double level = std::max(b, std::max(du, dv));
    if (level <= terminal_level) {
      common.push_back({w, level});
    }
  };
  // A far shorter list is looked up in the longer one instead of walked; a
  // list made shorter by removals is looked up in, too.
  if (bisect(j_end - j, i_end - i)) {
    for (; j < j_end; ++j) {
      if (auto at = adjacency.find(u, neighbours[j])) {
        keep(neighbours[j], values[*at], values[j]);
      }
    }
    return;
  }
  if (bisect(i_end - i, j_end - j)) {
    for (; i < i_end; ++i) {
      if (auto at = adjacency.find(v, neighbours[i])) {
        keep(neighbours[i], values[i], values[*at]);
      }
    }
    return;
  }
  while (i < i_end && j < j_end) {
    const std::uint32_t a = neighbours[i];
    const std::uint32_t c = neighbours[j];
    if (a < c) {
      ++i;
    } else if (c < a) {
      ++j;
    } else {
      keep(a, values[i], values[j]);
      ++i;
      ++j;
    }
  }
}

// Why candidate w (at position `at` in the common list) does not qualify at
// level t: the distance from w to an entered common neighbour it does not
// reach within t (+infinity when they are not adjacent), or nothing when it
// reaches them all. The entered ones are exactly those of level at most t,
// `entered` of them.
std::optional<double> missed(const Adjacency& adjacency, const Scratch& scratch, std::size_t at,
                             double t, std::size_t entered) {
  const std::uint64_t w = scratch.common[at].vertex;
  const std::uint64_t begin = adjacency.offsets[w];
  const std::uint64_t end = adjacency.ends[w];
  // With few entered neighbours each is looked up from the front of critical, else both sorted
  // lists are walked together. The two ways may name different misses, but either distance is a
  // true bound, so the answer of test_edge is the same.
  if (bisect(entered, end - begin)) {
    for (std::size_t k = 0; k < entered; ++k) {
      const std::uint32_t position = scratch.critical[k].position;
      if (position == at) {
        continue;
      }
      const double d = adjacency.distance(w, scratch.common[position].vertex);
      if (!(d <= t)) {
        return d;
      }
    }
    return std::nullopt;
  }
  std::uint64_t k = begin;
  for (std::size_t x = 0; x < scratch.common.size(); ++x) {
    if (x == at || !(scratch.common[x].level <= t)) {
      continue;
    }
    const std::uint64_t vertex = scratch.common[x].vertex;
    while (k < end && adjacency.neighbours[k] < vertex) {
      ++k;
    }
    if (k == end || adjacency.neighbours[k] != vertex) {
      return Adjacency::removed;
    }
    if (!(adjacency.values[k] <= t)) {
      return adjacency.values[k];
    }
  }
  return std::nullopt;
}

// d(apex, x) for every common neighbour x.
void set_apex_distances(const Adjacency& adjacency, Scratch& scratch, std::size_t at) {
  // Distances are taken for neighbours not yet entered as well, so that test_edge checks later
  // levels by a plain array read.
  const std::uint64_t apex = scratch.common[at].vertex;
  const std::uint64_t begin = adjacency.offsets[apex];
  const std::uint64_t end = adjacency.ends[apex];
  const std::size_t size = scratch.common.size();
  scratch.apex_distances.resize(size);
  if (bisect(size, end - begin)) {
    for (std::size_t x = 0; x < size; ++x) {
      scratch.apex_distances[x] = adjacency.distance(apex, scratch.common[x].vertex);
    }
  } else {
    std::uint64_t k = begin;
    for (std::size_t x = 0; x < size; ++x) {
      const std::uint64_t vertex = scratch.common[x].vertex;
      while (k < end && adjacency.neighbours[k] < vertex) {
        ++k;
      }
      scratch.apex_distances[x] = k < end && adjacency.neighbours[k] == vertex
                                      ? adjacency.values[k]
                                      : Adjacency::removed;
    }
  }
  scratch.apex_distances[at] = 0.0;
}

}  // namespace

void order_candidates(Scratch& scratch) {
  const std::size_t size = scratch.common.size();
  scratch.keys.resize(size);
  for (std::size_t k = 0; k < size; ++k) {
    // Flipping the top bit makes signed order match unsigned order: -1 becomes 2^63 - 1 and 0
    // becomes 2^63.
    const auto level = static_cast<std::uint64_t>(core::order::total_key(scratch.common[k].level)) ^
                       (std::uint64_t{1} << 63);
    // The position fills the low 32 bits, so equal levels sort by position and the cast below gets
    // it back; the list must stay shorter than 2^32.
    scratch.keys[k] = (static_cast<unsigned __int128>(level) << 32) | k;
  }
  std::sort(scratch.keys.begin(), scratch.keys.end());
  scratch.critical.resize(size);
  for (std::size_t k = 0; k < size; ++k) {
    const auto position = static_cast<std::uint32_t>(scratch.keys[k]);
    scratch.critical[k] = {scratch.common[position].level, position};
  }
}

// Take b 1 and common neighbours x, y, z, ascending by vertex, at levels 1, 2 and 3, with xy 2, yz
// 3 and xz 4. x is the apex at 1 and stays at 2; at 3 it misses z, is blocked until 4, and y takes
// over, so the witness is (1, x), (3, y). The returned span lies in scratch and lasts until the
// next test.
Witness test_edge(const Adjacency& adjacency, std::uint64_t u, std::uint64_t v, Scratch& scratch,
                  double b, double terminal_level) {
  scratch.common.clear();
  scratch.witness.clear();
  scratch.refused_at = -Adjacency::removed;
  if (adjacency.length(u) == 0) {
    return std::nullopt;
  }
  gather_common(adjacency, u, v, b, terminal_level, scratch.common);
  if (scratch.common.empty()) {
    return std::nullopt;
  }
  order_candidates(scratch);
  const std::vector<CriticalValue>& critical = scratch.critical;
  // No common neighbour at the edge's own value.
  if (core::order::total_less(b, critical.front().level)) {
    // Levels are never below b, so the smallest one tells: with b 2 and levels 2.5 and 3 no apex
    // exists at 2.
    return std::nullopt;
  }
  const std::size_t count = critical.size();
  scratch.blocked.assign(count, -Adjacency::removed);
  constexpr std::size_t no_apex = static_cast<std::size_t>(-1);
  std::size_t apex = no_apex;
  for (std::size_t group = 0; group < count;) {
    const double t = critical[group].level;
    // Equal levels enter together; == also joins the two signed zeros, which the sort keeps apart.
    std::size_t end = group + 1;
    while (end < count && critical[end].level == t) {
      ++end;
    }
    // Neighbours of earlier groups were within a smaller t of the apex, so only the new ones need
    // a look.
    bool stays = apex != no_apex;
    for (std::size_t k = group; stays && k < end; ++k) {
      stays = scratch.apex_distances[critical[k].position] <= t;
    }
    if (!stays) {
      // A candidate that missed a neighbour at distance d cannot qualify
      // below d: that neighbour stays entered. Skipping it until then
      // changes nothing but the work.
      apex = no_apex;
      // Tried in ascending vertex order, so the lowest vertex that qualifies becomes the apex.
      for (std::size_t at = 0; at < scratch.common.size(); ++at) {
        if (!(scratch.common[at].level <= t) || scratch.blocked[at] > t) {
          continue;
        }
        if (auto miss = missed(adjacency, scratch, at, t, end)) {
          scratch.blocked[at] = *miss;
          continue;
        }
        apex = at;
        break;
      }
      if (apex == no_apex) {
        scratch.refused_at = t;
        return std::nullopt;
      }
      set_apex_distances(adjacency, scratch, apex);
      scratch.witness.push_back({t, scratch.common[apex].vertex});
    }
    group = end;
  }
  return std::span<const model::WitnessSegment>(scratch.witness);
}

void closed_neighbourhood(const Adjacency& adjacency, std::uint64_t u, std::uint64_t v,
                          std::vector<std::uint64_t>& closed) {
  closed.clear();
  for_each_common(adjacency, u, v, [&](std::uint64_t at_u, std::uint64_t) {
    closed.push_back(adjacency.neighbours[at_u]);
  });
  // lower_bound keeps the set ascending, as mark_set needs: {3, 8} with endpoints 5 and 1 becomes
  // {1, 3, 5, 8}.
  for (std::uint64_t endpoint : {u, v}) {
    closed.insert(std::lower_bound(closed.begin(), closed.end(), endpoint), endpoint);
  }
}

bool mark_dirty(const Adjacency& adjacency, std::span<std::uint8_t> dirty, std::uint64_t u,
                std::uint64_t v, Scratch& scratch) {
  return for_each_dirtied(adjacency, u, v, scratch, [&](std::uint64_t edge) { dirty[edge] = 1; });
}

DirtyPairs::DirtyPairs(std::uint64_t vertex_count, std::uint64_t edge_count) {
  const unsigned __int128 pairs = static_cast<unsigned __int128>(vertex_count) * vertex_count;
  // Rounded up to whole words: 100 vertices give 10000 pairs, 157 words and 1256 bytes.
  const std::uint64_t words = static_cast<std::uint64_t>((pairs + 63) / 64);
  const unsigned __int128 bytes = static_cast<unsigned __int128>(words) * sizeof(std::uint64_t);
  if (bytes > pair_flag_bytes ||
      bytes > static_cast<unsigned __int128>(edge_count) * adjacency_bytes_per_edge ||
      !core::memory::check_allocation(words, sizeof(std::uint64_t), "collapse dirty pairs")) {
    return;
  }
  vertex_count_ = vertex_count;
  bits_.assign(words, 0);
}

bool DirtyPairs::mark(const Adjacency& adjacency, std::uint64_t u, std::uint64_t v,
                      Scratch& scratch) {
  if (!markable_closed(adjacency, u, v, scratch)) {
    return false;
  }
  mark_set(scratch.closed);
  return true;
}

// The set must ascend, so that a pair has the one bit with its smaller vertex as row: with 100
// vertices the pair 2, 5 is bit 205, which is bit 13 of word 3.
void DirtyPairs::mark_set(std::span<const std::uint64_t> set) {
  for (std::size_t i = 0; i < set.size(); ++i) {
    const std::uint64_t row = set[i] * vertex_count_;
    for (std::size_t j = i + 1; j < set.size(); ++j) {
      const std::uint64_t at = row + set[j];
      bits_[at >> 6] |= std::uint64_t{1} << (at & 63);
    }
  }
}

// edges_ is sized from pairs_.active(), so pairs_ must be built first; just one of the two holds
// flags.
DirtyFlags::DirtyFlags(std::uint64_t vertex_count, std::uint64_t edge_count)
    : pairs_(vertex_count, edge_count), edges_(pairs_.active() ? 0 : edge_count, 0) {}

bool DirtyFlags::mark(const Adjacency& adjacency, std::uint64_t u, std::uint64_t v,
                      Scratch& scratch) {
  return pairs_.active() ? pairs_.mark(adjacency, u, v, scratch)
                         : mark_dirty(adjacency, edges_, u, v, scratch);
}

void DirtyFlags::mark_found(bool gave_up, std::span<const std::uint64_t> closed,
                            std::span<const std::uint64_t> dirtied) {
  if (gave_up) {
    return;
  }
  // Callers must fill the list that fits: closed for pairs, dirtied for edges; the other is not
  // read.
  if (pairs_.active()) {
    pairs_.mark_set(closed);
    return;
  }
  for (std::uint64_t edge : dirtied) {
    edges_[edge] = 1;
  }
}

namespace {

// Compaction only past this many watches, and once they have doubled.
constexpr std::size_t kept_watch_floor = 1024;

}  // namespace

KeptOutcomes::KeptOutcomes(std::uint64_t vertex_count, std::uint64_t edge_count) {
  // Per edge the size, the level, the generation and the flag; per vertex a
  // list head.
  const unsigned __int128 bytes =
      static_cast<unsigned __int128>(edge_count) * 17 +
      static_cast<unsigned __int128>(vertex_count) * sizeof(std::size_t);
  if (bytes > std::numeric_limits<std::uint64_t>::max() ||
      !core::memory::check_allocation(static_cast<std::uint64_t>(bytes), 1,
                                      "collapse kept outcomes")) {
    // With the tables empty, record and forget_around return at once and nothing is kept.
    return;
  }
  common_.assign(edge_count, none);
  removable_.assign(edge_count, 0);
  standing_.assign(edge_count, 0.0);
  generation_.assign(edge_count, 0);
  heads_.assign(vertex_count, end_of_list);
}

void KeptOutcomes::record(std::uint64_t edge, bool removable, std::uint64_t common,
                          double refused_at, std::span<const model::WitnessSegment> witness) {
  if (common_.empty()) {
    return;
  }
  // Forgotten before new watches are pushed, as each of them copies the edge's generation.
  forget(edge);
  if (common >= none) {
    return;
  }
  // Refusals need no watch: an edge lost between two common neighbours only takes reach away from
  // candidates. A lost common neighbour is handled by forget_around.
  if (removable) {
    // Compaction renumbers the watches, so it comes before the new indices are linked. After one
    // that left 3000 it waits for more than 6000, after 100 for more than 1024.
    if (watches_.size() + witness.size() > std::max(2 * compacted_, kept_watch_floor)) {
      compact();
    }
    core::memory::make_room(watches_, witness.size(), "collapse kept outcomes");
    for (const model::WitnessSegment& segment : witness) {
      // Pushed at the front of the apex's list by index, not pointer, so growth of watches_ breaks
      // no link.
      watches_.push_back({edge, generation_[edge], heads_[segment.apex]});
      heads_[segment.apex] = watches_.size() - 1;
    }
  }
  common_[edge] = static_cast<std::uint32_t>(common);
  removable_[edge] = removable ? 1 : 0;
  // back() has an element to give because a removable test writes a segment at its first level.
  standing_[edge] = removable ? witness.back().start : refused_at;
}

void KeptOutcomes::forget_around(const preparation::PreparedCollapse& prepared,
                                 std::uint64_t edge) {
  if (common_.empty()) {
    return;
  }
  const Adjacency& adjacency = prepared.adjacency;
  const std::uint64_t a = prepared.edges[edge].u;
  const std::uint64_t b = prepared.edges[edge].v;
  forget(edge);
  forget_watched(prepared, a, b);
  forget_watched(prepared, b, a);
  // The edges from a and b to their common neighbours w, which lose b and a
  // entering at the largest value of the triangle abw.
  const double ab = prepared.edges[edge].value;
  const double terminal_level = prepared.terminal_level;
  // The same triangle level as in gather_common: ab 2, aw 3 and bw 1 give 3, passed on for both aw
  // and bw.
  auto drop = [&](std::uint64_t at_a, std::uint64_t at_b) {
    const double level = std::max(ab, std::max(adjacency.values[at_a], adjacency.values[at_b]));
    drop_common(adjacency.edges[at_a], level, terminal_level);
    drop_common(adjacency.edges[at_b], level, terminal_level);
  };
  for_each_common(adjacency, a, b, drop);
}

void KeptOutcomes::forget_watched(const preparation::PreparedCollapse& prepared,
                                  std::uint64_t apex, std::uint64_t other) {
  // link points at the index that leads to the current watch, so head and inner entries unlink
  // alike. Stale watches go too.
  std::size_t* link = &heads_[apex];
  while (*link != end_of_list) {
    Watch& watch = watches_[*link];
    if (watching(watch)) {
      const preparation::EdgeRec& watched = prepared.edges[watch.edge];
      if (!prepared.adjacency.find(other, watched.u) || !prepared.adjacency.find(other, watched.v)) {
        // other is no common neighbour of the watched edge, so the apex need not reach it and the
        // outcome stands.
        link = &watch.next;
        continue;
      }
      forget(watch.edge);
    }
    *link = watch.next;
  }
}

void KeptOutcomes::compact() {
  std::size_t valid = 0;
  for (const Watch& watch : watches_) {
    valid += watching(watch) ? 1 : 0;
  }
  std::vector<Watch> kept;
  core::memory::make_room(kept, valid, "collapse kept outcomes");
  for (std::size_t& head : heads_) {
    std::size_t first = end_of_list;
    std::size_t last = end_of_list;
    // Each list keeps its order and gets consecutive slots: 12, 7, 3 with 7 stale becomes 0, 1 if
    // it is the first list.
    for (std::size_t at = head; at != end_of_list; at = watches_[at].next) {
      if (!watching(watches_[at])) {
        continue;
      }
      kept.push_back({watches_[at].edge, watches_[at].generation, end_of_list});
      (last == end_of_list ? first : kept[last].next) = kept.size() - 1;
      last = kept.size() - 1;
    }
    head = first;
  }
  watches_ = std::move(kept);
  compacted_ = watches_.size();
}

}  // namespace kyven::collapse::domination
