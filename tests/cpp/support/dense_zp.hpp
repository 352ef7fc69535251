#pragma once

// Test support: dense linear algebra over Z/p on small matrices, and the
// clique complex of a small graph with its coboundary matrices, built by
// enumerating vertex subsets. Nothing here shares code with the library's
// sparse algebra or its classes, so it serves as the brute-force reference
// for cohomology and for persistent classes.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace kyven::testing_support::dense_zp {

using Vector = std::vector<std::uint64_t>;
// A matrix as its rows, all of one length.
using Matrix = std::vector<Vector>;

inline std::uint64_t inverse(std::uint64_t a, std::uint64_t p) {
  for (std::uint64_t x = 1; x < p; ++x) {
    if (a % p * x % p == 1) return x;
  }
  return 0;
}

// The reduced row echelon form with zero rows removed, pivots the leftmost
// nonzero column of each row.
inline Matrix rref(Matrix rows, std::uint64_t p) {
  Matrix reduced;
  if (rows.empty()) return reduced;
  const std::size_t columns = rows.front().size();
  std::size_t top = 0;
  for (std::size_t c = 0; c < columns && top < rows.size(); ++c) {
    std::size_t found = top;
    while (found < rows.size() && rows[found][c] % p == 0) ++found;
    if (found == rows.size()) continue;
    std::swap(rows[top], rows[found]);
    const std::uint64_t scale = inverse(rows[top][c], p);
    for (auto& value : rows[top]) value = value % p * scale % p;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (r == top || rows[r][c] % p == 0) continue;
      const std::uint64_t factor = rows[r][c] % p;
      for (std::size_t k = 0; k < columns; ++k) {
        rows[r][k] = (rows[r][k] % p + (p - factor) * rows[top][k]) % p;
      }
    }
    ++top;
  }
  rows.resize(top);
  return rows;
}

inline std::uint64_t rank(const Matrix& rows, std::uint64_t p) { return rref(rows, p).size(); }

// The rank of the rows of a and then of b.
inline std::uint64_t rank(const Matrix& a, const Matrix& b, std::uint64_t p) {
  Matrix both = a;
  both.insert(both.end(), b.begin(), b.end());
  return rank(both, p);
}

// A basis of {x : row · x = 0 for every row} over `columns` unknowns.
inline Matrix nullspace(const Matrix& rows, std::size_t columns, std::uint64_t p) {
  const Matrix reduced = rref(rows, p);
  std::vector<std::size_t> pivots;
  for (const Vector& row : reduced) {
    pivots.push_back(static_cast<std::size_t>(std::find_if(row.begin(), row.end(), [&](std::uint64_t v) { return v % p != 0; }) - row.begin()));
  }
  Matrix basis;
  for (std::size_t c = 0; c < columns; ++c) {
    if (std::find(pivots.begin(), pivots.end(), c) != pivots.end()) continue;
    Vector x(columns, 0);
    x[c] = 1;
    for (std::size_t r = 0; r < reduced.size(); ++r) x[pivots[r]] = (p - reduced[r][c] % p) % p;
    basis.push_back(x);
  }
  return basis;
}

// Some x with a x = b (a with `columns` columns), if there is one.
inline std::optional<Vector> solve(const Matrix& a, const Vector& b, std::size_t columns,
                                   std::uint64_t p) {
  Matrix augmented = a;
  for (std::size_t r = 0; r < augmented.size(); ++r) augmented[r].push_back(b[r] % p);
  const Matrix reduced = rref(augmented, p);
  Vector x(columns, 0);
  for (const Vector& row : reduced) {
    const auto pivot = static_cast<std::size_t>(
        std::find_if(row.begin(), row.end(), [&](std::uint64_t v) { return v % p != 0; }) -
        row.begin());
    if (pivot == columns) return std::nullopt;
    x[pivot] = row[columns];
  }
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

// The columns of a, then those of b (same number of rows).
inline Matrix beside(const Matrix& a, const Matrix& b) {
  Matrix m = a;
  for (std::size_t r = 0; r < m.size(); ++r) m[r].insert(m[r].end(), b[r].begin(), b[r].end());
  return m;
}

inline Matrix transpose(const Matrix& m, std::size_t columns) {
  Matrix t(columns, Vector(m.size(), 0));
  for (std::size_t r = 0; r < m.size(); ++r) {
    for (std::size_t c = 0; c < columns; ++c) t[c][r] = m[r][c];
  }
  return t;
}

inline bool in_span(const Matrix& rows, const Vector& v, std::uint64_t p) {
  return rank(rows, Matrix{v}, p) == rank(rows, p);
}

// Σ coefficient × row over the given (row, coefficient) pairs.
inline Vector combine(const Matrix& rows, const std::vector<std::pair<std::size_t, std::uint64_t>>& terms,
                      std::size_t columns, std::uint64_t p) {
  Vector sum(columns, 0);
  for (const auto& [row, coefficient] : terms) {
    for (std::size_t k = 0; k < columns; ++k) sum[k] = (sum[k] + coefficient * rows[row][k]) % p;
  }
  return sum;
}

inline Vector subtract(const Vector& a, const Vector& b, std::uint64_t p) {
  Vector difference(a.size());
  for (std::size_t k = 0; k < a.size(); ++k) difference[k] = (a[k] + p - b[k] % p) % p;
  return difference;
}

using Simplex = std::vector<std::uint64_t>;

// Every clique of the graph on n vertices up to max_dim, by dimension, each
// dimension in lexicographic order, found by testing every vertex subset.
struct CliqueComplex {
  std::vector<std::vector<Simplex>> simplices;

  static CliqueComplex of(std::uint64_t n, const std::set<std::pair<std::uint64_t, std::uint64_t>>& edges,
                          std::uint64_t max_dim) {
    CliqueComplex complex;
    complex.simplices.resize(max_dim + 1);
    for (std::uint64_t mask = 1; mask < (std::uint64_t{1} << n); ++mask) {
      Simplex simplex;
      for (std::uint64_t v = 0; v < n; ++v) {
        if (mask >> v & 1) simplex.push_back(v);
      }
      if (simplex.size() > max_dim + 1) continue;
      bool clique = true;
      for (std::size_t a = 0; a < simplex.size() && clique; ++a) {
        for (std::size_t b = a + 1; b < simplex.size() && clique; ++b) {
          clique = edges.count({simplex[a], simplex[b]}) > 0;
        }
      }
      if (clique) complex.simplices[simplex.size() - 1].push_back(simplex);
    }
    for (auto& list : complex.simplices) std::sort(list.begin(), list.end());
    return complex;
  }

  std::size_t count(std::uint64_t k) const { return k < simplices.size() ? simplices[k].size() : 0; }

  std::size_t index(std::uint64_t k, const Simplex& simplex) const {
    return static_cast<std::size_t>(std::lower_bound(simplices[k].begin(), simplices[k].end(), simplex) -
                                    simplices[k].begin());
  }

  bool contains(std::uint64_t k, const Simplex& simplex) const {
    return k < simplices.size() && std::binary_search(simplices[k].begin(), simplices[k].end(), simplex);
  }

  // δ^k as rows over the (k + 1)-simplices and columns over the k-simplices:
  // (−1)^e at the face without vertex e.
  Matrix coboundary(std::uint64_t k, std::uint64_t p) const {
    Matrix delta(count(k + 1), Vector(count(k), 0));
    for (std::size_t r = 0; r < count(k + 1); ++r) {
      const Simplex& coface = simplices[k + 1][r];
      for (std::size_t e = 0; e < coface.size(); ++e) {
        Simplex face = coface;
        face.erase(face.begin() + static_cast<std::ptrdiff_t>(e));
        delta[r][index(k, face)] = e % 2 == 0 ? 1 : p - 1;
      }
    }
    return delta;
  }

  // The coboundaries of the (k - 1)-simplices as vectors over the
  // k-simplices; none for k = 0.
  Matrix coboundary_rows(std::uint64_t k, std::uint64_t p) const {
    if (k == 0) return {};
    return transpose(coboundary(k - 1, p), count(k - 1));
  }
};

}  // namespace kyven::testing_support::dense_zp
