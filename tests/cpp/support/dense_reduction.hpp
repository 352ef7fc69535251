#pragma once

// Test support: a column reduction's matrices written out densely over Z/p,
// so that R = D·V can be formed and read by the textbook rules.

#include <cstdint>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "bytes/model.hpp"

namespace kyven::testing_support::dense_reduction {

using Dense = std::vector<std::vector<std::uint64_t>>;  // [row][column]
using Positions = std::map<std::vector<std::uint64_t>, std::uint64_t>;

// D (rows x cells) with the alternating signs over Z/p; each cell has its
// vertex list as `vertices`, and every face is found in face_position.
template <class Cell>
Dense boundary(const std::vector<Cell>& cells, std::uint64_t rows, const Positions& face_position,
               std::uint64_t p) {
  Dense d(rows, std::vector<std::uint64_t>(cells.size(), 0));
  for (std::uint64_t j = 0; j < cells.size(); ++j) {
    const auto& vertices = cells[j].vertices;
    for (std::uint64_t k = 0; k < vertices.size(); ++k) {
      auto face = vertices;
      face.erase(face.begin() + static_cast<std::ptrdiff_t>(k));
      d[face_position.at(face)][j] = k % 2 == 0 ? 1 : p - 1;
    }
  }
  return d;
}

// V as a dense square matrix from its sparse change columns, after checking
// it is unit upper triangular with coefficients in 1 .. p-1.
template <class Columns>
Dense dense_v(const Columns& columns, std::uint64_t p) {
  const std::uint64_t m = columns.size();
  Dense v(m, std::vector<std::uint64_t>(m, 0));
  for (std::uint64_t j = 0; j < m; ++j) {
    for (const auto& term : columns[j]) {
      const auto [index, coefficient] = bytes::fields_of(term);
      EXPECT_LE(index, j);
      EXPECT_GT(coefficient, 0u);
      EXPECT_LT(coefficient, p);
      v[index][j] = coefficient;
    }
    EXPECT_EQ(v[j][j], 1u);
  }
  return v;
}

}  // namespace kyven::testing_support::dense_reduction
