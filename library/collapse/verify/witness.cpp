/*
 * Checks edge removals, one step at a time, against a graph that loses its edges as the steps are
 * replayed. check_live_value compares a recorded value with the graph, and check_witnesses
 * rebuilds the common neighbours, their entry levels and the critical values from the current
 * graph and walks the recorded segments along them. removable makes the same walk without a
 * record, searching for a dominating vertex itself. The graph must already lack the edges of
 * earlier steps, and check_live_value needs the tested edge still in place. Both walks overwrite
 * the caller's Scratch, so its contents last until the next call.
 */
#include "collapse/verify/witness.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/float_text.hpp"
#include "core/order.hpp"

namespace kyven::collapse::verify::witness {

namespace {

using core::float_text::Shown;
using core::order::same_bits;
using model::step_failure;

// The largest of the three values: d = 1, fu = 2, fv = 3 gives 3, and d = 5 with the same pair
// gives 5. A tie returns d itself, so an entry numerically equal to d also carries d's bit pattern
// and merges with it in critical_values.
double entry_level(double d, double fu, double fv) {
  const double m = fu < fv ? fv : fu;
  return d < m ? m : d;
}

// Calls visit(position, g) for each candidate, g the distance from w to it
// (0 for w itself, +infinity when there is no live edge), in candidate order
// while visit returns true; returns false when it stopped early.
template <class Visit>
bool for_each_distance(const ReplayGraph& graph, std::uint64_t w,
                       std::span<const Candidate> candidates, Visit&& visit) {
  auto row = graph.neighbours(w);
  auto values = graph.values(w);
  // With 3 candidates the row is bisected from 49 neighbours on, since 16 * 3 = 48 < 49; at 48 it
  // is still walked.
  if (bisect_ratio * candidates.size() < row.size()) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const std::uint64_t x = candidates[i].vertex;
      if (!visit(i, x == w ? 0.0 : graph.f(w, x))) {
        return false;
      }
    }
    return true;
  }
  // k never moves back, so one pass serves all candidates. This depends on the candidates being in
  // ascending vertex order, like the row.
  std::size_t k = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::uint64_t x = candidates[i].vertex;
    while (k < row.size() && row[k] < x) {
      ++k;
    }
    double g = ReplayGraph::absent;
    // A vertex is not in its own list, so its distance 0 has to be supplied here; otherwise a
    // candidate would seem out of reach of itself.
    if (x == w) {
      g = 0.0;
    } else if (k < row.size() && row[k] == x) {
      g = values[k];
    }
    if (!visit(i, g)) {
      return false;
    }
  }
  return true;
}

// Whether w is within c of every candidate entered by c.
bool reaches_entered(const ReplayGraph& graph, std::uint64_t w,
                     std::span<const Candidate> candidates, double c) {
  // A candidate that has not entered by c passes whatever its distance. For an entered one, a
  // distance equal to c is still within reach: at c = 2, g = 2 passes and g = 2.5 ends the walk
  // with false.
  return for_each_distance(graph, w, candidates, [&](std::size_t i, double g) {
    return !(candidates[i].entry <= c) || !(g > c);
  });
}

// Fills in the distance to every candidate, including those that enter later, so that the walks
// can test new entrants at higher levels without reading the graph again.
void apex_distances(const ReplayGraph& graph, std::uint64_t a,
                    std::span<const Candidate> candidates, std::vector<double>& out) {
  out.resize(candidates.size());
  for_each_distance(graph, a, candidates, [&](std::size_t i, double g) {
    out[i] = g;
    return true;
  });
}

// Candidate positions by entry level, so that those entered by an ascending
// level are a growing prefix; ties by position.
void order_by_entry(std::span<const Candidate> candidates, std::vector<std::uint32_t>& out,
                    std::vector<std::pair<std::int64_t, std::uint32_t>>& keys) {
  // Sorting pairs of integer key and position gives the tie order by itself, with no comparator
  // that has to look back into the candidates.
  keys.resize(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    keys[i] = {core::order::total_key(candidates[i].entry), static_cast<std::uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end());
  out.resize(candidates.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out[i] = keys[i].second;
  }
}

// Advances the entered prefix to level c.
std::size_t entered_by(std::span<const Candidate> candidates,
                       std::span<const std::uint32_t> by_entry, std::size_t entered, double c) {
  // The prefix only grows, so callers must pass ascending levels. For entries {3, 1, 2}, by_entry
  // is {1, 2, 0}; level 2 moves entered to 2, and level 3 moves it on to 3.
  while (entered < by_entry.size() && candidates[by_entry[entered]].entry <= c) {
    ++entered;
  }
  return entered;
}

}  // namespace

// Counts each vertex's neighbours one slot ahead, then sums them into list starts. For n = 3 and
// edges (0, 1), (0, 2) the counts {0, 2, 1, 1} become the offsets {0, 2, 3, 4}.
ReplayGraph::ReplayGraph(std::uint64_t vertex_count, std::span<const distances::Triplet> edges)
    : offsets_(vertex_count + 1, 0) {
  for (const auto& edge : edges) {
    ++offsets_[edge.i + 1];
    ++offsets_[edge.j + 1];
  }
  for (std::uint64_t x = 0; x < vertex_count; ++x) {
    offsets_[x + 1] += offsets_[x];
  }
  neighbours_.resize(offsets_.back());
  values_.resize(offsets_.back());
  // Ascending (u, v) fills every list in ascending order: first the smaller
  // neighbours (as u ascends), then the larger ones.
  std::vector<std::uint64_t> cursor(offsets_.begin(), offsets_.end() - 1);
  for (const auto& edge : edges) {
    // The neighbour is written before the value because the value's line advances the cursor; both
    // arrays must use the same slot.
    neighbours_[cursor[edge.i]] = static_cast<std::uint32_t>(edge.j);
    values_[cursor[edge.i]++] = edge.d;
    neighbours_[cursor[edge.j]] = static_cast<std::uint32_t>(edge.i);
    values_[cursor[edge.j]++] = edge.d;
  }
}

// Bisects x's list, which works because lists stay sorted even after removals. A removed edge is
// still found and yields its stored +infinity, the same answer as a pair that was never listed;
// f(x, x) is absent too.
double ReplayGraph::f(std::uint64_t x, std::uint64_t y) const {
  auto row = neighbours(x);
  auto found = std::lower_bound(row.begin(), row.end(), y);
  if (found == row.end() || *found != y) {
    return absent;
  }
  return values_[offsets_[x] + static_cast<std::uint64_t>(found - row.begin())];
}

// Both directed entries must change together, since f(x, y) reads x's list alone and f(y, x) reads
// y's. A pair that is not listed is left alone, and removing an edge twice changes nothing more.
void ReplayGraph::remove(std::uint64_t x, std::uint64_t y) {
  for (auto [from, to] : {std::pair{x, y}, std::pair{y, x}}) {
    auto row = neighbours(from);
    auto found = std::lower_bound(row.begin(), row.end(), to);
    if (found != row.end() && *found == to) {
      values_[offsets_[from] + static_cast<std::uint64_t>(found - row.begin())] = absent;
    }
  }
}

VerifyResult check_live_value(const ReplayGraph& graph, std::uint64_t step, std::uint64_t u,
                              std::uint64_t v, double value) {
  const double stored = graph.f(u, v);
  // Tested before the values are compared: a step recording +infinity would otherwise match the
  // mark of a removed edge bit for bit.
  if (stored == ReplayGraph::absent) {
    return step_failure(step, fmt::format("edge ({}, {}) is not live at this step", u, v));
  }
  if (!same_bits(stored, value)) {
    return step_failure(step, fmt::format("edge ({}, {}) value mismatch: step records {}, graph has {}",
                                          u, v, Shown{value}, Shown{stored}));
  }
  return {};
}

// With d = 1 and terminal level 3, a neighbour at distances 2 and 3 enters at 3 and is kept, while
// one at 2 and 4 enters at 4 and is dropped. The ascending vertex order comes from
// for_each_common, and for_each_distance and the search for the first dominating vertex depend on
// it.
void candidates(const ReplayGraph& graph, const TestedEdge& edge, double terminal_level,
                std::vector<Candidate>& out) {
  out.clear();
  for_each_common(graph, edge.u, edge.v, [&](std::uint64_t w, double fu, double fv) {
    const double entry = entry_level(edge.value, fu, fv);
    if (entry <= terminal_level) {
      out.push_back({w, entry});
    }
  });
}

std::vector<Candidate> candidates(const ReplayGraph& graph, std::uint64_t u, std::uint64_t v,
                                  double d, double terminal_level) {
  std::vector<Candidate> out;
  candidates(graph, {u, v, d}, terminal_level, out);
  return out;
}

// For d = 1 and entries {3, 1, 2, 3} the result is {1, 2, 3}. It holds d even without candidates,
// so it is never empty.
void critical_values(std::span<const Candidate> candidates, double d, std::vector<double>& out) {
  out.clear();
  out.push_back(d);
  for (const Candidate& candidate : candidates) {
    out.push_back(candidate.entry);
  }
  std::sort(out.begin(), out.end(), [](double a, double b) { return core::order::total_less(a, b); });
  out.erase(std::unique(out.begin(), out.end(), same_bits), out.end());
}

std::vector<double> critical_values(std::span<const Candidate> candidates, double d) {
  std::vector<double> out;
  critical_values(candidates, d, out);
  return out;
}

// Works out w's own entry from the graph, so w need not be in the candidate list. Equality at c
// counts as entered.
bool vertex_dominates(const ReplayGraph& graph, std::uint64_t u, std::uint64_t v,
                      std::span<const Candidate> candidates, double d, double c, std::uint64_t w) {
  if (w == u || w == v) {
    return false;
  }
  const double fu = graph.f(u, w);
  const double fv = graph.f(v, w);
  if (fu == ReplayGraph::absent || fv == ReplayGraph::absent) {
    return false;
  }
  if (entry_level(d, fu, fv) > c) {
    return false;
  }
  return candidates.empty() || reaches_entered(graph, w, candidates, c);
}

VerifyResult check_witnesses(const ReplayGraph& graph, std::uint64_t vertex_count,
                             std::uint64_t step, const TestedEdge& edge, double terminal_level,
                             std::span<const collapse::model::WitnessSegment> segments,
                             Scratch& scratch) {
  const auto [u, v, d] = edge;
  if (segments.empty()) {
    return step_failure(step, "step has no witness segments");
  }
  // This lets the walk below begin in segment 0, as d is also the lowest critical value.
  if (!same_bits(segments.front().start, d)) {
    return step_failure(step, fmt::format("first witness segment starts at {}, edge value is {}",
                                          Shown{segments.front().start}, Shown{d}));
  }
  for (const auto& segment : segments) {
    // NaN needs its own test, because the comparison with the terminal level is false for it.
    if (std::isnan(segment.start)) {
      return step_failure(step, "witness segment start is NaN");
    }
    if (segment.start > terminal_level) {
      return step_failure(step, fmt::format("witness segment starts at {}, after terminal level {}",
                                            Shown{segment.start}, Shown{terminal_level}));
    }
    if (segment.apex >= vertex_count) {
      return step_failure(step, fmt::format("witness apex {} is not a vertex index for n = {}",
                                            segment.apex, vertex_count));
    }
  }
  // Strictly rising starts let the walk move from segment to segment without ever going back.
  for (std::size_t s = 1; s < segments.size(); ++s) {
    if (!(segments[s - 1].start < segments[s].start)) {
      return step_failure(step,
                          fmt::format("witness segment starts are not strictly increasing: {} then {}",
                                      Shown{segments[s - 1].start}, Shown{segments[s].start}));
    }
  }
  auto& found = scratch.candidates;
  auto& critical = scratch.critical;
  candidates(graph, edge, terminal_level, found);
  critical_values(found, d, critical);
  // Each start has to be a different critical value, so four segments over the values {1, 2, 3}
  // cannot fit, and this is known before any lookup.
  if (segments.size() > critical.size()) {
    return step_failure(step, fmt::format("{} witness segments exceed {} critical values",
                                          segments.size(), critical.size()));
  }
  for (const auto& segment : segments) {
    // The search must use the order critical_values sorted by. It gives the nearest value not
    // below the start, so the bit comparison decides whether the start is really there.
    auto at = std::lower_bound(critical.begin(), critical.end(), segment.start,
                               core::order::total_less);
    if (at == critical.end() || !same_bits(*at, segment.start)) {
      return step_failure(step,
                          fmt::format("witness segment start {} is not a critical value of the "
                                      "current graph",
                                      Shown{segment.start}));
    }
  }

  // An apex that dominated at the previous critical value is still within
  // that level of everything entered then, so only the new entrants need a
  // look while its segment lasts; the first failure is the same.
  order_by_entry(found, scratch.by_entry, scratch.entry_keys);
  std::size_t active = 0;
  std::optional<std::size_t> checked_segment;
  std::size_t entered = 0;
  std::size_t verified = 0;
  for (double c : critical) {
    // Finds the segment in force at c. With starts 1 and 3 and critical values {1, 2, 3}, segment
    // 0 covers 1 and 2, and segment 1 takes over at 3.
    while (active + 1 < segments.size() && segments[active + 1].start <= c) {
      ++active;
    }
    const std::uint64_t a = segments[active].apex;
    // An endpoint would fail the neighbour test below as well, since no vertex is in its own list;
    // testing it here gives the more exact message.
    if (a == u || a == v) {
      return step_failure(step, fmt::format("apex {} is an endpoint of edge ({}, {})", a, u, v));
    }
    const double fu = graph.f(u, a);
    const double fv = graph.f(v, a);
    if (fu == ReplayGraph::absent || fv == ReplayGraph::absent) {
      return step_failure(step,
                          fmt::format("apex {} is not a common neighbor of {} and {}", a, u, v));
    }
    if (const double entry = entry_level(d, fu, fv); entry > c) {
      return step_failure(step, fmt::format("apex {} enters at {}, after critical value {}", a,
                                            Shown{entry}, Shown{c}));
    }
    entered = entered_by(found, scratch.by_entry, entered, c);
    std::optional<std::size_t> fault;
    // An empty checked_segment differs from every index, so the first level takes this full check,
    // as does the first level of each later segment.
    if (checked_segment != active) {
      apex_distances(graph, a, found, scratch.apex_distances);
      for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i].entry <= c && scratch.apex_distances[i] > c) {
          fault = i;
          break;
        }
      }
      checked_segment = active;
    } else {
      // Positions below verified passed at a lower level and still pass at c. These entrants come
      // in entry order, so the smallest failing position is kept to name the same vertex a scan in
      // vertex order would.
      for (std::size_t k = verified; k < entered; ++k) {
        const std::uint32_t i = scratch.by_entry[k];
        if (scratch.apex_distances[i] > c && (!fault || i < *fault)) {
          fault = i;
        }
      }
    }
    if (fault) {
      return step_failure(step, fmt::format("apex {0} does not dominate at critical value {1}: "
                                            "f({0}, {2}) = {3}",
                                            a, Shown{c}, found[*fault].vertex,
                                            Shown{scratch.apex_distances[*fault]}));
    }
    verified = entered;
    // A change of apex is judged only where a segment starts. The previous apex must have failed
    // there: with apex 4 from level 1 and apex 3 from level 2, the second segment is refused if 4
    // still dominates at 2, even if 3 does too.
    if (same_bits(c, segments[active].start)) {
      if (active > 0) {
        const std::uint64_t p = segments[active - 1].apex;
        if (vertex_dominates(graph, u, v, found, d, c, p)) {
          return step_failure(step,
                              fmt::format("segment starting at {} is redundant: previous apex {} "
                                          "still dominates",
                                          Shown{c}, p));
        }
      }
      // Candidates ascend by vertex, so the scan can stop at the apex; a larger dominating vertex
      // is no objection.
      for (const Candidate& x : found) {
        if (x.vertex >= a) {
          break;
        }
        if (x.entry <= c && vertex_dominates(graph, u, v, found, d, c, x.vertex)) {
          return step_failure(step,
                              fmt::format("apex {} is not the first dominating vertex at {}: "
                                          "vertex {} also dominates",
                                          a, Shown{c}, x.vertex));
        }
      }
    }
  }
  return {};
}

// Succeeds only when every critical value has a dominating vertex, which may differ from one level
// to the next.
bool removable(const ReplayGraph& graph, const TestedEdge& edge, double terminal_level,
               Scratch& scratch) {
  auto& found = scratch.candidates;
  candidates(graph, edge, terminal_level, found);
  // Nothing can dominate at the edge's own value unless something has
  // entered by then; most edges end here.
  if (std::none_of(found.begin(), found.end(),
                   [&](const Candidate& x) { return x.entry <= edge.value; })) {
    // An edge without candidates ends here too.
    return false;
  }
  critical_values(found, edge.value, scratch.critical);
  order_by_entry(found, scratch.by_entry, scratch.entry_keys);
  // A dominating vertex stays one while every new entrant is within reach,
  // so it is searched for again only when one is not.
  std::optional<std::uint64_t> dominating;
  std::size_t entered = 0;
  std::size_t verified = 0;
  for (double c : scratch.critical) {
    entered = entered_by(found, scratch.by_entry, entered, c);
    if (dominating) {
      // Distances that were within a lower level are within c as well, so the old entrants need no
      // second look.
      for (std::size_t k = verified; k < entered; ++k) {
        if (scratch.apex_distances[scratch.by_entry[k]] > c) {
          dominating.reset();
          break;
        }
      }
    }
    if (!dominating) {
      // The search starts again from the smallest vertex. Every x is already a common neighbour,
      // so its entry and its reach are all that remain to test.
      for (const Candidate& x : found) {
        if (x.entry <= c && reaches_entered(graph, x.vertex, found, c)) {
          dominating = x.vertex;
          apex_distances(graph, x.vertex, found, scratch.apex_distances);
          break;
        }
      }
      if (!dominating) {
        return false;
      }
    }
    // Holds for a newly found vertex too, as reaches_entered has just covered every candidate
    // entered by c.
    verified = entered;
  }
  return true;
}

}  // namespace kyven::collapse::verify::witness
