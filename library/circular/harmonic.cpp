/*
 * Works out the numbers behind circular phases on an active graph: adjacency lists, a real
 * potential from a conjugate gradient solve, its reduction modulo 1, and the integer period of a
 * cocycle. grounded_vertices and integral_period share one breadth-first walk, search_all. solve
 * relies on being given one grounded vertex per connected component, which is what
 * grounded_vertices returns. Cocycle values are matched to edges by position, so integral_period
 * needs the same edge list the adjacency was built from.
 */
#include "circular/harmonic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/cancel.hpp"
#include "core/float_text.hpp"

namespace kyven::circular::harmonic {

using core::float_text::Shown;

namespace {

// Breadth-first searches from every vertex not yet reached, scanning the
// vertices ascending (first in, first out; neighbours in list order; a vertex
// is marked when it is queued): start(s) for the vertex that opens a search,
// reach(v, k) when the k-th neighbour of v is reached first. reach returns
// false to stop everything; the walk then returns false.
template <class Start, class Reach>
bool search_all(const Adjacency& adjacency, Start&& start, Reach&& reach) {
  const std::uint64_t n = adjacency.size();
  std::vector<std::uint8_t> marked(n, 0);
  // A vertex is queued at most once, so n slots are enough. The loop below goes by index because
  // the queue grows while it is being read.
  std::vector<std::uint64_t> queue;
  queue.reserve(n);
  for (std::uint64_t s = 0; s < n; ++s) {
    if (marked[s] != 0) {
      continue;
    }
    marked[s] = 1;
    start(s);
    queue.clear();
    queue.push_back(s);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint64_t v = queue[head];
      const auto neighbors = adjacency[v];
      for (std::size_t k = 0; k < neighbors.size(); ++k) {
        const std::uint64_t w = neighbors[k];
        if (marked[w] != 0) {
          continue;
        }
        marked[w] = 1;
        if (!reach(v, k)) {
          return false;
        }
        queue.push_back(w);
      }
    }
  }
  return true;
}

// The largest absolute entry; NaN entries are passed over, 0 when none is
// left.
double largest_magnitude(std::span<const double> values) {
  double largest = 0.0;
  for (const double value : values) {
    const double magnitude = std::fabs(value);
    if (magnitude > largest) {
      largest = magnitude;
    }
  }
  return largest;
}

// Σ a_i · b_i in ascending i, from -0.0.
double dot(std::span<const double> a, std::span<const double> b) {
  // Adding -0.0 changes no value, not even the sign of a zero, so the first product enters the sum
  // unaltered.
  double sum = -0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sum += a[i] * b[i];
  }
  return sum;
}

void ground(std::vector<double>& values, std::span<const std::uint64_t> grounded) {
  for (const std::uint64_t g : grounded) {
    values[g] = 0.0;
  }
}

}  // namespace

// Builds all lists in flat arrays by counting first. Degrees are counted one slot to the right, so
// the running sum turns them into list starts: for n = 3 and edges (0, 1), (1, 2) the counts {0,
// 1, 2, 1} become the offsets {0, 1, 3, 4}, and vertex 1 owns entries 1 and 2.
Adjacency active_adjacency(std::uint64_t n, std::span<const Edge> edges) {
  Adjacency adjacency;
  adjacency.offsets_.assign(n + 1, 0);
  for (const auto& [u, v] : edges) {
    ++adjacency.offsets_[u + 1];
    ++adjacency.offsets_[v + 1];
  }
  std::partial_sum(adjacency.offsets_.begin(), adjacency.offsets_.end(),
                   adjacency.offsets_.begin());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries(2 * edges.size());
  // A copy, because filling advances the cursors while offsets_ must keep the list starts.
  std::vector<std::uint64_t> cursor(adjacency.offsets_.begin(), adjacency.offsets_.end() - 1);
  for (std::uint64_t k = 0; k < edges.size(); ++k) {
    const auto [u, v] = edges[k];
    entries[cursor[u]++] = {v, k};
    entries[cursor[v]++] = {u, k};
  }
  adjacency.neighbors_.reserve(entries.size());
  adjacency.edges_.reserve(entries.size());
  for (std::uint64_t v = 0; v < n; ++v) {
    const auto first = entries.begin() + static_cast<std::ptrdiff_t>(adjacency.offsets_[v]);
    const auto last = entries.begin() + static_cast<std::ptrdiff_t>(adjacency.offsets_[v + 1]);
    // Edges in their canonical order leave every list sorted already.
    if (!std::is_sorted(first, last)) {
      std::sort(first, last);
    }
  }
  for (const auto& [neighbor, edge] : entries) {
    adjacency.neighbors_.push_back(neighbor);
    adjacency.edges_.push_back(edge);
  }
  return adjacency;
}

std::vector<std::uint64_t> grounded_vertices(const Adjacency& adjacency) {
  std::vector<std::uint64_t> grounded;
  search_all(
      adjacency, [&](std::uint64_t s) { grounded.push_back(s); },
      [](std::uint64_t, std::size_t) { return true; });
  return grounded;
}

// Each edge (u, v) with value w adds w to b[u] and takes it from b[v]. With the single edge (0, 1)
// of value 1 and vertex 0 grounded, b is {0, -1}; one iteration gives x = {0, -1}, and the edge's
// value z + x[1] - x[0] is 1 - 1 - 0 = 0.
Result<HarmonicSolution> solve(std::uint64_t n, std::span<const Edge> edges,
                               std::span<const std::int64_t> values,
                               std::span<const std::uint64_t> grounded, double tolerance,
                               std::uint64_t max_iterations) {
  std::vector<double> b(n, 0.0);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const auto [u, v] = edges[e];
    const auto w = static_cast<double>(values[e]);
    b[u] += w;
    b[v] -= w;
  }
  // Adding a constant to x on a whole component changes no edge difference, so the system alone
  // does not fix x. Zeroing b and later q at the grounded vertices leaves r, y and x nothing to
  // move them from 0 there.
  ground(b, grounded);
  // The floor of 1 keeps the division defined when b is all zero, and makes the tolerance absolute
  // for small b.
  const double norm = std::max(largest_magnitude(b), 1.0);

  std::vector<double> x(n, 0.0);
  std::vector<double> r = b;
  std::vector<double> y = r;
  std::vector<double> q(n, 0.0);
  double rho = dot(r, r);
  std::uint64_t k = 0;
  for (;;) {
    const double relative = largest_magnitude(r) / norm;
    // Negated so that a NaN also ends the loop. Running out of iterations is no failure in itself;
    // the recomputed residual decides.
    if (!(k < max_iterations && relative > tolerance)) {
      break;
    }
    if (auto stopped = core::cancel::check(); !stopped) {
      return fail(std::move(stopped.error()));
    }
    std::fill(q.begin(), q.end(), 0.0);
    for (const auto& [u, v] : edges) {
      const double d = y[u] - y[v];
      q[u] += d;
      q[v] -= d;
    }
    ground(q, grounded);
    const double pi = dot(y, q);
    // Also written as a negation, so NaN is refused along with zero, negative and infinite
    // curvature before it is divided by.
    if (!(pi > 0.0 && pi < std::numeric_limits<double>::infinity())) {
      return fail(Error::invalid_input("circular harmonic solve lost positive definiteness"));
    }
    const double alpha = rho / pi;
    for (std::uint64_t i = 0; i < n; ++i) {
      x[i] = x[i] + y[i] * alpha;
      r[i] = r[i] - q[i] * alpha;
    }
    const double next = dot(r, r);
    if (!std::isfinite(next)) {
      return fail(Error::invalid_input("circular harmonic solve produced a non-finite residual"));
    }
    const double beta = rho == 0.0 ? 0.0 : next / rho;
    for (std::uint64_t i = 0; i < n; ++i) {
      y[i] = r[i] + y[i] * beta;
    }
    rho = next;
    ++k;
  }

  // The residual is recomputed from x alone, so what is certified does not
  // lean on the recurrence's own residual.
  std::vector<double>& residual = q;
  std::fill(residual.begin(), residual.end(), 0.0);
  double energy = 0.0;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const auto [u, v] = edges[e];
    const double delta = (static_cast<double>(values[e]) + x[v]) - x[u];
    energy += delta * delta;
    residual[u] -= delta;
    residual[v] += delta;
  }
  ground(residual, grounded);
  const double max_residual = largest_magnitude(residual);
  const double relative_residual = max_residual / norm;
  // largest_magnitude passes over NaN, so the residual test alone would miss one. A NaN in any
  // delta makes the energy NaN, and the finiteness test catches it.
  if (!std::isfinite(energy) || relative_residual > tolerance) {
    return fail(Error::invalid_input(
        "circular relative harmonic residual {} exceeds tolerance {} after {} iterations",
        Shown{relative_residual}, Shown{tolerance}, k));
  }
  return HarmonicSolution{std::move(x), energy, max_residual, relative_residual, k};
}

// Truncation goes toward zero, so a negative potential leaves a negative fraction that is shifted
// up by one: 2.25 gives 0.25, and -0.25 gives 0.75.
double phase(double potential) {
  double f = potential - std::trunc(potential);
  if (f < 0.0) {
    f = f + 1.0;
  }
  // A negative potential just below an integer rounds up to exactly 1.0,
  // which is the same point of the circle as 0.
  if (f == 0.0 || f == 1.0) {
    f = 0.0;
  }
  return f;
}

// The potentials cancel the cocycle on the search tree, so only the other edges can leave a
// remainder, the cocycle's sum around a cycle. For edges (0, 1), (0, 2), (1, 2) with values 1, 2,
// 5 the potentials are 0, -1, -2, and the last edge leaves 5 - 2 + 1 = 4, the period.
Result<std::uint64_t> integral_period(const Adjacency& adjacency, std::span<const Edge> edges,
                                      std::span<const std::int64_t> values) {
  std::vector<std::int64_t> potential(adjacency.size(), 0);
  const bool grown = search_all(
      adjacency, [&](std::uint64_t s) { potential[s] = 0; },
      [&](std::uint64_t v, std::size_t k) {
        const std::uint64_t w = adjacency[v][k];
        const std::int64_t value = values[adjacency.edges_of(v)[k]];
        // P[w] = P[v] - z(v, w), z(v, w) = -z(w, v) for v > w.
        return v < w ? !__builtin_sub_overflow(potential[v], value, &potential[w])
                     : !__builtin_add_overflow(potential[v], value, &potential[w]);
      });
  if (!grown) {
    return fail(Error::invalid_input("integral cocycle potential overflows"));
  }
  std::uint64_t period = 0;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const auto [u, v] = edges[e];
    std::int64_t t = 0;
    if (__builtin_add_overflow(values[e], potential[v], &t) ||
        __builtin_sub_overflow(t, potential[u], &t)) {
      return fail(Error::invalid_input("integral cocycle period overflows"));
    }
    if (t != 0) {
      // Negated as unsigned, since the smallest 64-bit value has no signed opposite. The gcd
      // starts from 0, so the first remainder is taken whole; 4 and then 6 give 2.
      const std::uint64_t magnitude =
          t < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(t) : static_cast<std::uint64_t>(t);
      period = std::gcd(period, magnitude);
    }
  }
  // No edge left a remainder, so the cocycle is the coboundary of the integer potentials. An empty
  // edge list ends here too.
  if (period == 0) {
    return fail(Error::invalid_input("integral cocycle represents the zero integer class"));
  }
  return period;
}

}  // namespace kyven::circular::harmonic
