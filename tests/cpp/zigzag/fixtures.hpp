#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "support/dense_zp.hpp"
#include "zigzag/model.hpp"

namespace kyven::zigzag_test {

using kyven::zigzag::Column;
using kyven::zigzag::ZigzagDirection;
using kyven::zigzag::ZigzagMap;
namespace dense_zp = kyven::testing_support::dense_zp;
using dense_zp::Matrix;
using dense_zp::Vector;

// A map from its dense matrix (rows over the target, columns over the
// source): column k holds the nonzero rows of matrix column k.
inline ZigzagMap map_of(ZigzagDirection direction, const Matrix& matrix, std::size_t source_dim,
                        std::uint64_t p) {
  ZigzagMap map{direction, {}};
  for (std::size_t k = 0; k < source_dim; ++k) {
    Column column;
    for (std::size_t r = 0; r < matrix.size(); ++r) {
      if (matrix[r][k] % p != 0) column.push_back({r, static_cast<std::uint32_t>(matrix[r][k] % p)});
    }
    map.columns.push_back(column);
  }
  return map;
}

// The dense matrix of a map with the given target and source dimensions.
inline Matrix matrix_of(const ZigzagMap& map, std::size_t target_dim, std::size_t source_dim) {
  Matrix m(target_dim, Vector(source_dim, 0));
  for (std::size_t k = 0; k < map.columns.size(); ++k) {
    for (const auto& term : map.columns[k]) m[term.index][k] = term.coefficient;
  }
  return m;
}

inline Matrix multiply(const Matrix& a, const Matrix& b, std::size_t inner, std::size_t columns,
                       std::uint64_t p) {
  Matrix c(a.size(), Vector(columns, 0));
  for (std::size_t r = 0; r < a.size(); ++r) {
    for (std::size_t k = 0; k < inner; ++k) {
      if (a[r][k] == 0) continue;
      for (std::size_t j = 0; j < columns; ++j) c[r][j] = (c[r][j] + a[r][k] * b[k][j]) % p;
    }
  }
  return c;
}

inline Matrix identity(std::size_t d) {
  Matrix m(d, Vector(d, 0));
  for (std::size_t k = 0; k < d; ++k) m[k][k] = 1;
  return m;
}

// A random invertible d × d matrix and its inverse.
inline std::pair<Matrix, Matrix> random_invertible(std::mt19937_64& random, std::size_t d,
                                                   std::uint64_t p) {
  for (;;) {
    Matrix m(d, Vector(d, 0));
    for (auto& row : m) for (auto& x : row) x = random() % p;
    if (dense_zp::rank(m, p) != d) continue;
    // [m | I] reduced gives [I | m^-1].
    const Matrix reduced = dense_zp::rref(dense_zp::beside(m, identity(d)), p);
    Matrix inverse(d, Vector(d, 0));
    for (std::size_t r = 0; r < d; ++r) {
      for (std::size_t c = 0; c < d; ++c) inverse[r][c] = reduced[r][d + c];
    }
    return {m, inverse};
  }
}

// A planted interval [start..=end] with its copies.
struct Planted {
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t multiplicity;
};

struct PlantedModule {
  std::vector<std::uint64_t> dimensions;
  std::vector<ZigzagMap> maps;
};

// The direct sum of the planted interval modules (identity along each
// interval, zero elsewhere), seen in a random basis at every node.
inline PlantedModule planted_module(std::mt19937_64& random, const std::vector<ZigzagDirection>& directions,
                                    const std::vector<Planted>& planted, std::uint64_t p) {
  const std::size_t n = directions.size() + 1;
  // The copies that live at each node, in a fixed order.
  std::vector<std::vector<std::size_t>> copies(n);
  std::size_t copy = 0;
  for (const Planted& interval : planted) {
    for (std::uint64_t m = 0; m < interval.multiplicity; ++m, ++copy) {
      for (std::uint64_t i = interval.start; i <= interval.end; ++i) copies[i].push_back(copy);
    }
  }
  PlantedModule module;
  std::vector<std::pair<Matrix, Matrix>> bases;
  for (std::size_t i = 0; i < n; ++i) {
    module.dimensions.push_back(copies[i].size());
    bases.push_back(random_invertible(random, copies[i].size(), p));
  }
  for (std::size_t j = 0; j + 1 < n; ++j) {
    const bool forward = directions[j] == ZigzagDirection::Forward;
    const std::size_t s = forward ? j : j + 1;
    const std::size_t t = forward ? j + 1 : j;
    Matrix plain(copies[t].size(), Vector(copies[s].size(), 0));
    for (std::size_t k = 0; k < copies[s].size(); ++k) {
      for (std::size_t r = 0; r < copies[t].size(); ++r) {
        if (copies[t][r] == copies[s][k]) plain[r][k] = 1;
      }
    }
    // x' = P x at every node: the map becomes P_t M P_s^-1.
    const Matrix left = multiply(bases[t].first, plain, copies[t].size(), copies[s].size(), p);
    const Matrix changed = multiply(left, bases[s].second, copies[s].size(), copies[s].size(), p);
    module.maps.push_back(map_of(directions[j], changed, copies[s].size(), p));
  }
  return module;
}

}  // namespace kyven::zigzag_test
