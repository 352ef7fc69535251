#pragma once

#include <cstdint>
#include <algorithm>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "collapse/model.hpp"
#include "collapse/verify/model.hpp"
#include "distances/sparse.hpp"

// The local checks of one removal step on the verifier's own copy of the
// graph: that the edge is live with its recorded value, and that its witness
// segments name, at every critical value from the edge's value up to the
// terminal level, the first common neighbour that dominates the edge there,
// kept for as long as it keeps dominating. The same pieces decide whether an
// edge left at the end could still be removed.
namespace kyven::collapse::verify::witness {

// A list more than this many times longer than the set looked up in it is
// searched by bisection instead of walked.
inline constexpr std::uint64_t bisect_ratio = 16;

using model::VerifyResult;

// The verifier's graph: per vertex its neighbours in ascending order with the
// edge values, in one compressed array. A removed edge keeps its two entries
// with the value +infinity, which reads as no edge; lists never shrink, so a
// lookup is one binary search.
class ReplayGraph {
 public:
  static constexpr double absent = std::numeric_limits<double>::infinity();

  // edges: (u, v, value) with u < v < n, ascending by (u, v), each once.
  ReplayGraph(std::uint64_t vertex_count, std::span<const distances::Triplet> edges);

  std::uint64_t vertex_count() const { return offsets_.size() - 1; }
  std::uint64_t length(std::uint64_t x) const { return offsets_[x + 1] - offsets_[x]; }
  std::span<const std::uint32_t> neighbours(std::uint64_t x) const {
    return {neighbours_.data() + offsets_[x], neighbours_.data() + offsets_[x + 1]};
  }
  std::span<const double> values(std::uint64_t x) const {
    return {values_.data() + offsets_[x], values_.data() + offsets_[x + 1]};
  }

  // f(x, y): the value of the live edge xy, else +infinity.
  double f(std::uint64_t x, std::uint64_t y) const;

  // Removes the live edge xy from both lists.
  void remove(std::uint64_t x, std::uint64_t y);

  // Visits the live edges (u, w, value) with u < w, u ascending, then w.
  template <class Visit>
  void for_each_edge(Visit&& visit) const {
    for (std::uint64_t u = 0; u < vertex_count(); ++u) {
      for (std::uint64_t k = offsets_[u]; k < offsets_[u + 1]; ++k) {
        if (neighbours_[k] > u && values_[k] != absent) {
          if (!visit(u, std::uint64_t{neighbours_[k]}, values_[k])) {
            return;
          }
        }
      }
    }
  }

 private:
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint32_t> neighbours_;
  std::vector<double> values_;
};

// Calls visit(w, f(x, w), f(y, w)) for every live common neighbour w of x
// and y, ascending: a merge of both lists, or bisection into the longer one
// when the other is much shorter (a hub's list is never walked whole for a
// leaf's few neighbours).
template <class Visit>
void for_each_common(const ReplayGraph& graph, std::uint64_t x, std::uint64_t y, Visit&& visit) {
  const bool x_short = graph.length(x) <= graph.length(y);
  const std::uint64_t a = x_short ? x : y;
  const std::uint64_t b = x_short ? y : x;
  auto na = graph.neighbours(a);
  auto va = graph.values(a);
  auto nb = graph.neighbours(b);
  auto vb = graph.values(b);
  auto emit = [&](std::uint64_t w, double fa, double fb) {
    if (fa != ReplayGraph::absent && fb != ReplayGraph::absent) {
      x_short ? visit(w, fa, fb) : visit(w, fb, fa);
    }
  };
  if (bisect_ratio * na.size() < nb.size()) {
    for (std::size_t i = 0; i < na.size(); ++i) {
      auto found = std::lower_bound(nb.begin(), nb.end(), na[i]);
      if (found != nb.end() && *found == na[i]) {
        emit(na[i], va[i], vb[static_cast<std::size_t>(found - nb.begin())]);
      }
    }
    return;
  }
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < na.size() && j < nb.size()) {
    if (na[i] < nb[j]) {
      ++i;
    } else if (nb[j] < na[i]) {
      ++j;
    } else {
      emit(na[i], va[i], vb[j]);
      ++i;
      ++j;
    }
  }
}

// A common neighbour of the edge's endpoints with the level max(d, f(u, w),
// f(v, w)) at which it enters.
struct Candidate {
  std::uint64_t vertex = 0;
  double entry = 0.0;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The edge under test, u < v, with its value.
struct TestedEdge {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  double value = 0.0;
};

// Reusable buffers of the checks, so that replaying many steps allocates
// only while they grow.
struct Scratch {
  std::vector<Candidate> candidates;
  std::vector<double> critical;
  // Candidate positions by entry level ascending, and their sort keys.
  std::vector<std::uint32_t> by_entry;
  std::vector<std::pair<std::int64_t, std::uint32_t>> entry_keys;
  // Distances from the current apex to each candidate.
  std::vector<double> apex_distances;
};

VerifyResult check_live_value(const ReplayGraph& graph, std::uint64_t step, std::uint64_t u,
                              std::uint64_t v, double value);

// The common neighbours of u and v that enter by T, in ascending vertex order.
std::vector<Candidate> candidates(const ReplayGraph& graph, std::uint64_t u, std::uint64_t v,
                                  double d, double terminal_level);
void candidates(const ReplayGraph& graph, const TestedEdge& edge, double terminal_level,
                std::vector<Candidate>& out);

// d and the candidates' entry levels, ascending in the total order of floats,
// equal bit patterns merged.
std::vector<double> critical_values(std::span<const Candidate> candidates, double d);
void critical_values(std::span<const Candidate> candidates, double d, std::vector<double>& out);

// Whether w dominates the edge at level c: w is a common neighbour entered by
// c and within c of every candidate entered by c.
bool vertex_dominates(const ReplayGraph& graph, std::uint64_t u, std::uint64_t v,
                      std::span<const Candidate> candidates, double d, double c, std::uint64_t w);

// The full witness check of one step on the graph as it is now.
VerifyResult check_witnesses(const ReplayGraph& graph, std::uint64_t vertex_count,
                             std::uint64_t step, const TestedEdge& edge, double terminal_level,
                             std::span<const collapse::model::WitnessSegment> segments,
                             Scratch& scratch);

// Whether the live edge could still be removed below T: it has a candidate,
// and at every critical value some candidate entered by then dominates it.
bool removable(const ReplayGraph& graph, const TestedEdge& edge, double terminal_level,
               Scratch& scratch);

}  // namespace kyven::collapse::verify::witness
