#include "certificate/reduction/complex.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/order.hpp"
#include "core/stop.hpp"
#include "factorization/decomposition.hpp"

namespace kyven::certificate {

namespace {

// Edges walked between two polls of the call's cancellation.
constexpr std::uint64_t poll_edges = 1024;

unsigned __int128 choose(std::uint64_t x, std::uint64_t k) {
  if (x < k) {
    return 0;
  }
  unsigned __int128 result = 1;
  for (std::uint64_t i = 0; i < k; ++i) {
    // Exact at every step: a product of i + 1 consecutive integers is
    // divisible by (i + 1)!.
    result = result * (x - i) / (i + 1);
  }
  return result;
}

// The filtration order. The combinatorial index orders simplices of one
// dimension colexicographically (by the largest vertex, then the next), so
// comparing the vertices from the top is the index comparison without its
// arithmetic.
bool edge_before(const FilteredEdge& x, const FilteredEdge& y) {
  const auto kx = core::order::total_key(x.value);
  const auto ky = core::order::total_key(y.value);
  if (kx != ky) {
    return kx < ky;
  }
  return std::pair(x.v, x.u) > std::pair(y.v, y.u);
}

bool triangle_before(const FilteredTriangle& x, const FilteredTriangle& y) {
  const auto kx = core::order::total_key(x.value);
  const auto ky = core::order::total_key(y.value);
  if (kx != ky) {
    return kx < ky;
  }
  return std::tuple(x.c, x.b, x.a) > std::tuple(y.c, y.b, y.a);
}

// The thresholded edges above each vertex, ascending, with their weights.
struct UpperNeighbours {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> vertices;
  std::vector<double> weights;

  std::uint64_t begin(std::uint64_t u) const { return offsets[u]; }
  std::uint64_t end(std::uint64_t u) const { return offsets[u + 1]; }
};

// The edges arrive by row ascending and, within a row, by neighbour
// ascending, so every list comes out sorted.
UpperNeighbours upper_neighbours(std::uint64_t n, const std::vector<distances::Triplet>& edges) {
  UpperNeighbours upper;
  upper.offsets.assign(n + 1, 0);
  for (const auto& edge : edges) {
    ++upper.offsets[edge.i + 1];
  }
  for (std::uint64_t u = 0; u < n; ++u) {
    upper.offsets[u + 1] += upper.offsets[u];
  }
  upper.vertices.reserve(edges.size());
  upper.weights.reserve(edges.size());
  for (const auto& edge : edges) {
    upper.vertices.push_back(edge.j);
    upper.weights.push_back(edge.d);
  }
  return upper;
}

}  // namespace

unsigned __int128 combinatorial_index(std::uint64_t u, std::uint64_t v) {
  return choose(v, 2) + u;
}

unsigned __int128 combinatorial_index(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  return choose(c, 3) + choose(b, 2) + a;
}

namespace {

// FilteredComplex::build within its stop guard.
CertificateResult<FilteredComplex> complex_within(const distances::SparseDistanceMatrix& graph,
                                                  std::uint64_t max_edges,
                                                  std::uint64_t max_triangles, double threshold) {
  const std::uint64_t n = graph.n;
  if (auto room = check_allocation(graph.edge_count(), sizeof(distances::Triplet),
                                   "certificate thresholded edges");
      !room) {
    return std::unexpected(std::move(room.error()));
  }
  const std::vector<distances::Triplet> thresholded =
      factorization::decomposition::threshold_edges(graph, threshold);
  if (thresholded.size() > max_edges) {
    return certificate_failure("{} filtered edges exceed the limit {}", thresholded.size(),
                               max_edges);
  }
  // The edges, their positions (a hash map up to twice their count) and the
  // upper neighbours.
  if (auto room = check_allocation(
          thresholded.size(),
          sizeof(FilteredEdge) + 2 * (sizeof(std::pair<std::uint64_t, std::uint64_t>) +
                                      sizeof(std::uint64_t) + 1) +
              sizeof(std::uint64_t) + sizeof(double),
          "certificate edges");
      !room) {
    return std::unexpected(std::move(room.error()));
  }
  if (auto room = check_allocation(n, sizeof(std::uint64_t), "certificate vertices"); !room) {
    return std::unexpected(std::move(room.error()));
  }

  FilteredComplex complex;
  complex.vertex_count = n;
  complex.edges.reserve(thresholded.size());
  for (const auto& edge : thresholded) {
    complex.edges.push_back({edge.i, edge.j, edge.d});
  }
  // Distinct simplices never tie, so an unstable sort gives the one order.
  std::sort(complex.edges.begin(), complex.edges.end(), edge_before);
  complex.edge_positions.reserve(complex.edges.size());
  for (std::uint64_t k = 0; k < complex.edges.size(); ++k) {
    complex.edge_positions.try_emplace({complex.edges[k].u, complex.edges[k].v}, k);
  }

  // Every triangle once: for each edge (u, v), the common upper neighbours
  // of u beyond v and of v, by a merge of the two sorted lists.
  const UpperNeighbours upper = upper_neighbours(n, thresholded);
  for (std::uint64_t u = 0; u < n; ++u) {
    for (std::uint64_t x = upper.begin(u); x < upper.end(u); ++x) {
      if (x % poll_edges == 0) {
        core::cancel::poll();
      }
      const std::uint64_t v = upper.vertices[x];
      const double uv = upper.weights[x];
      std::uint64_t y = x + 1;
      std::uint64_t z = upper.begin(v);
      while (y < upper.end(u) && z < upper.end(v)) {
        if (upper.vertices[y] < upper.vertices[z]) {
          ++y;
        } else if (upper.vertices[z] < upper.vertices[y]) {
          ++z;
        } else {
          const double value = std::max({uv, upper.weights[y], upper.weights[z]});
          core::memory::make_room(complex.triangles, 1, "certificate triangles");
          complex.triangles.push_back({u, v, upper.vertices[y], value});
          if (complex.triangles.size() > max_triangles) {
            return certificate_failure("triangle count exceeds the limit {}", max_triangles);
          }
          ++y;
          ++z;
        }
      }
    }
  }
  std::sort(complex.triangles.begin(), complex.triangles.end(), triangle_before);
  return complex;
}

}  // namespace

CertificateResult<FilteredComplex> FilteredComplex::build(
    const distances::SparseDistanceMatrix& graph, std::uint64_t max_edges,
    std::uint64_t max_triangles, double threshold) {
  return core::stop::guard(
      [&] { return complex_within(graph, max_edges, max_triangles, threshold); });
}

columns::SparseMatrix FilteredComplex::edge_boundaries(std::span<const FilteredEdge> edges,
                                                       std::uint32_t p) {
  columns::SparseMatrix boundaries;
  core::memory::require(edges.size(), sizeof(std::uint64_t) + 2 * sizeof(columns::Entry),
                        "certificate edge boundaries");
  boundaries.reserve(edges.size(), 2 * edges.size());
  for (const FilteredEdge& edge : edges) {
    boundaries.append_column([&](std::vector<columns::Entry>& terms) {
      terms.push_back({edge.u, p - 1});
      terms.push_back({edge.v, 1});
    });
  }
  return boundaries;
}

columns::SparseMatrix FilteredComplex::triangle_boundaries(const FilteredComplex& complex,
                                                           std::uint32_t p) {
  columns::SparseMatrix boundaries;
  core::memory::require(complex.triangles.size(),
                        sizeof(std::uint64_t) + 3 * sizeof(columns::Entry),
                        "certificate triangle boundaries");
  boundaries.reserve(complex.triangles.size(), 3 * complex.triangles.size());
  const auto& positions = complex.edge_positions;
  for (const FilteredTriangle& triangle : complex.triangles) {
    if (boundaries.size() % poll_edges == 0) {
      core::cancel::poll();
    }
    std::array<columns::Entry, 3> faces{{
        {positions.at(std::pair(triangle.b, triangle.c)), 1},
        {positions.at(std::pair(triangle.a, triangle.c)), p - 1},
        {positions.at(std::pair(triangle.a, triangle.b)), 1},
    }};
    std::sort(faces.begin(), faces.end());
    boundaries.append_column([&](std::vector<columns::Entry>& terms) {
      terms.insert(terms.end(), faces.begin(), faces.end());
    });
  }
  return boundaries;
}

}  // namespace kyven::certificate
