#pragma once

// Test support: dense linear algebra over Z/p by plain Gaussian elimination,
// and the coboundary matrices of the clique complex of a small graph, to
// check class and cohomology computations against first principles.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kyven::testing_support::dense_zp {

using Vector = std::vector<std::uint64_t>;
// Row-major: matrix[row][column]; every row has the same length.
using Matrix = std::vector<Vector>;

inline std::uint64_t inverse(std::uint64_t a, std::uint64_t p) {
  a %= p;
  for (std::uint64_t x = 1; x < p; ++x) {
    if (a * x % p == 1) return x;
  }
  return 0;
}

// Reduced row echelon form in place; returns the pivot column of each
// nonzero row, in order.
inline std::vector<std::size_t> row_reduce(Matrix& m, std::size_t columns, std::uint64_t p) {
  std::vector<std::size_t> pivots;
  std::size_t row = 0;
  for (std::size_t column = 0; column < columns && row < m.size(); ++column) {
    std::size_t found = row;
    while (found < m.size() && m[found][column] % p == 0) ++found;
    if (found == m.size()) continue;
    std::swap(m[row], m[found]);
    const std::uint64_t scale = inverse(m[row][column], p);
    for (auto& x : m[row]) x = x % p * scale % p;
    for (std::size_t other = 0; other < m.size(); ++other) {
      const std::uint64_t factor = m[other][column] % p;
      if (other == row || factor == 0) continue;
      for (std::size_t c = 0; c < columns; ++c) {
        m[other][c] = (m[other][c] % p + (p - factor) * m[row][c]) % p;
      }
    }
    pivots.push_back(column);
    ++row;
  }
  return pivots;
}

inline std::size_t rank(Matrix m, std::size_t columns, std::uint64_t p) {
  return row_reduce(m, columns, p).size();
}

// A basis of {x : m x = 0}.
inline Matrix nullspace(Matrix m, std::size_t columns, std::uint64_t p) {
  const auto pivots = row_reduce(m, columns, p);
  std::vector<bool> is_pivot(columns, false);
  for (auto c : pivots) is_pivot[c] = true;
  Matrix basis;
  for (std::size_t free = 0; free < columns; ++free) {
    if (is_pivot[free]) continue;
    Vector x(columns, 0);
    x[free] = 1;
    for (std::size_t r = 0; r < pivots.size(); ++r) {
      x[pivots[r]] = (p - m[r][free] % p) % p;
    }
    basis.push_back(x);
  }
  return basis;
}

// Some x with a x = b, if there is one.
inline std::optional<Vector> solve(const Matrix& a, const Vector& b, std::size_t columns,
                                   std::uint64_t p) {
  Matrix augmented = a;
  for (std::size_t r = 0; r < augmented.size(); ++r) augmented[r].push_back(b[r] % p);
  const auto pivots = row_reduce(augmented, columns + 1, p);
  if (!pivots.empty() && pivots.back() == columns) return std::nullopt;
  Vector x(columns, 0);
  for (std::size_t r = 0; r < pivots.size(); ++r) x[pivots[r]] = augmented[r][columns];
  return x;
}

// The matrix whose columns are the given vectors (all of length rows).
inline Matrix from_columns(const std::vector<Vector>& columns, std::size_t rows) {
  Matrix m(rows, Vector(columns.size(), 0));
  for (std::size_t c = 0; c < columns.size(); ++c) {
    for (std::size_t r = 0; r < rows; ++r) m[r][c] = columns[c][r];
  }
  return m;
}

// The columns of a then those of b, side by side (same number of rows).
inline Matrix beside(const Matrix& a, const Matrix& b) {
  Matrix m = a;
  for (std::size_t r = 0; r < m.size(); ++r) m[r].insert(m[r].end(), b[r].begin(), b[r].end());
  return m;
}

// The clique complex of a graph on n vertices up to triangles: edges (u < v)
// and triangles (a < b < c) in increasing order, with the coboundaries
// delta0 (edges x vertices: (delta f)(u, v) = f(v) - f(u)) and delta1
// (triangles x edges: (delta c)(a, b, c) = c(b, c) - c(a, c) + c(a, b)).
struct CliqueComplex {
  std::uint64_t n = 0;
  std::vector<std::array<std::uint64_t, 2>> edges;
  std::vector<std::array<std::uint64_t, 3>> triangles;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> edge_index;

  Matrix coboundary0(std::uint64_t p) const {
    Matrix m(edges.size(), Vector(n, 0));
    for (std::size_t e = 0; e < edges.size(); ++e) {
      m[e][edges[e][1]] = 1;
      m[e][edges[e][0]] = p - 1;
    }
    return m;
  }

  Matrix coboundary1(std::uint64_t p) const {
    Matrix m(triangles.size(), Vector(edges.size(), 0));
    for (std::size_t t = 0; t < triangles.size(); ++t) {
      const auto [a, b, c] = triangles[t];
      m[t][edge_index.at({b, c})] = 1;
      m[t][edge_index.at({a, c})] = p - 1;
      m[t][edge_index.at({a, b})] = 1;
    }
    return m;
  }
};

inline CliqueComplex clique_complex(std::uint64_t n,
                                    std::vector<std::array<std::uint64_t, 2>> edges) {
  CliqueComplex complex;
  complex.n = n;
  for (auto& e : edges) {
    if (e[0] > e[1]) std::swap(e[0], e[1]);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  complex.edges = edges;
  for (std::size_t k = 0; k < edges.size(); ++k) complex.edge_index[{edges[k][0], edges[k][1]}] = k;
  for (const auto& [a, b] : edges) {
    for (std::uint64_t c = b + 1; c < n; ++c) {
      if (complex.edge_index.count({a, c}) && complex.edge_index.count({b, c})) {
        complex.triangles.push_back({a, b, c});
      }
    }
  }
  std::sort(complex.triangles.begin(), complex.triangles.end());
  return complex;
}

}  // namespace kyven::testing_support::dense_zp
