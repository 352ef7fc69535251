/*
 * Loads inputs and expected barcodes from text files, and computes barcodes a second way, by plain
 * matrix reduction, with only the model's Bar, Diagram and canonicalize taken from the library. An
 * expected diagram comes from read_reference or brute_force_persistence and can go to
 * compare_with_tolerance, which answers with an empty string or the first difference it finds. The
 * functions share no state. A file that cannot be opened gives an empty result and no error.
 */
#pragma once

// Test support: the shared real inputs and their reference barcodes, and an
// independent brute-force persistence computation to compare the engine with.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/model.hpp"
#include "distances/points.hpp"

namespace kyven::testing_support {

using core::model::Bar;
using core::model::Diagram;

// The folder of the shared inputs (tests/data).
std::string data_directory();

inline std::string data_path(const std::string& name) { return data_directory() + "/" + name; }

// Every number of a text file, commas and white space separating them.
inline std::vector<double> read_numbers(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::replace(text.begin(), text.end(), ',', ' ');
  std::istringstream words(text);
  std::vector<double> numbers;
  double value;
  // Ends at the end of the text or at the first word that is not a number; nothing after such a
  // word is read.
  while (words >> value) {
    numbers.push_back(value);
  }
  return numbers;
}

// One point per line.
inline distances::Points read_points(const std::string& path) {
  std::ifstream in(path);
  distances::Points rows;
  std::string line;
  while (std::getline(in, line)) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream words(line);
    std::vector<double> row;
    double value;
    while (words >> value) {
      row.push_back(value);
    }
    // Lines without a leading number add no point, so the index of a point can differ from its
    // line in the file.
    if (!row.empty()) {
      rows.push_back(row);
    }
  }
  return rows;
}

// The interval layout "persistence intervals in dim {}:" / " [b,d)" / " [b, )".
inline Diagram read_reference(const std::string& path) {
  std::ifstream in(path);
  Diagram bars;
  std::string line;
  std::uint64_t dim = 0;
  while (std::getline(in, line)) {
    // With position 0, rfind looks only at the start of the line. The prefix has 29 characters, so
    // substr(29) begins at the number, and stoull stops at the colon: "1:" gives 1.
    if (line.rfind("persistence intervals in dim ", 0) == 0) {
      dim = std::stoull(line.substr(29));
      continue;
    }
    if (line.rfind(" [", 0) != 0) {
      continue;
    }
    auto open = line.find('[');
    auto comma = line.find(',');
    double birth = std::stod(line.substr(open + 1, comma - open - 1));
    std::string rest = line.substr(comma + 1);
    // A line such as " [0.5, )" leaves only " )" after the comma. stod would throw on that, so the
    // search for a digit comes first and gives an infinite death.
    double death = rest.find_first_of("0123456789") == std::string::npos
                       ? std::numeric_limits<double>::infinity()
                       : std::stod(rest);
    bars.push_back(Bar{dim, birth, death});
  }
  core::model::canonicalize(bars);
  return bars;
}

// Multisets per dimension, endpoints matched with a relative tolerance: the
// reference program computes in 32-bit floats and prints 6 digits.
inline std::string compare_with_tolerance(const Diagram& actual, const Diagram& expected,
                                          std::uint64_t max_dim, double tolerance = 1e-5) {
  // Infinite values need plain equality: infinity minus infinity is NaN, so two endless bars would
  // not match, while 5 against infinity would pass as infinity <= infinity. For finite values the
  // allowance grows with their size, from 1e-5 at 0.3 to 2e-3 at 200.
  auto close = [&](double a, double b) {
    if (std::isinf(a) || std::isinf(b)) {
      return a == b;
    }
    return std::fabs(a - b) <= tolerance * std::max({1.0, std::fabs(a), std::fabs(b)});
  };
  for (std::uint64_t dim = 0; dim <= max_dim; ++dim) {
    Diagram a;
    Diagram e;
    std::copy_if(actual.begin(), actual.end(), std::back_inserter(a), [&](const Bar& b) { return b.dim == dim; });
    std::copy_if(expected.begin(), expected.end(), std::back_inserter(e), [&](const Bar& b) { return b.dim == dim; });
    if (a.size() != e.size()) {
      return "dimension " + std::to_string(dim) + ": " + std::to_string(a.size()) + " bars, expected " +
             std::to_string(e.size());
    }
    // Marks the expected bars already taken, so a bar that occurs twice needs two partners. As the
    // sizes are equal, matching all of a leaves nothing over in e.
    std::vector<bool> used(e.size(), false);
    for (const Bar& bar : a) {
      bool matched = false;
      for (std::size_t k = 0; k < e.size() && !matched; ++k) {
        if (!used[k] && close(bar.birth, e[k].birth) && close(bar.death, e[k].death)) {
          used[k] = true;
          matched = true;
        }
      }
      if (!matched) {
        return "dimension " + std::to_string(dim) + ": unmatched bar " + core::model::debug_text(bar);
      }
    }
  }
  return {};
}

// The whole filtered Rips complex of a small symmetric matrix up to
// dimension max_dim + 1, reduced by the textbook algorithm over Z/p.
inline Diagram brute_force_persistence(const std::vector<std::vector<double>>& distance,
                                       double threshold, std::uint64_t max_dim, std::uint64_t p) {
  // Only entries whose row is below their column are read, so the diagonal and the lower half have
  // no effect. p must be prime, or some of the inverses below do not exist.
  const std::uint64_t n = distance.size();
  struct Cell {
    std::vector<std::uint64_t> vertices;
    double diameter;
  };
  std::vector<Cell> cells;
  std::vector<Cell> layer;
  for (std::uint64_t v = 0; v < n; ++v) {
    layer.push_back({{v}, 0.0});
  }
  // The extra dimension supplies the deaths: a class of dimension max_dim ends when a cell one
  // dimension higher enters.
  for (std::uint64_t dim = 0; dim <= max_dim + 1 && !layer.empty(); ++dim) {
    cells.insert(cells.end(), layer.begin(), layer.end());
    std::vector<Cell> next;
    for (const Cell& cell : layer) {
      // Adding only vertices above the last one builds each cell once, with its vertices
      // ascending: {0, 1, 2} comes from {0, 1} and not again from {0, 2}.
      for (std::uint64_t w = cell.vertices.back() + 1; w < n; ++w) {
        double diameter = cell.diameter;
        bool within = true;
        for (std::uint64_t v : cell.vertices) {
          double d = distance[v][w];
          // The negated form also rejects a NaN distance, which d > threshold would let through.
          if (!(d <= threshold)) {
            within = false;
            break;
          }
          diameter = std::max(diameter, d);
        }
        if (within) {
          Cell grown = cell;
          grown.vertices.push_back(w);
          grown.diameter = diameter;
          next.push_back(grown);
        }
      }
    }
    layer = std::move(next);
  }
  // Faces must stand before the cells they bound. A face's diameter is never larger, and on a tie
  // the smaller cell goes first: in a triangle with sides 3, 4 and 5, the longest edge and the
  // triangle both have diameter 5.
  std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
    if (a.diameter != b.diameter) return a.diameter < b.diameter;
    return a.vertices.size() < b.vertices.size();
  });
  std::map<std::vector<std::uint64_t>, std::uint64_t> position;
  for (std::uint64_t i = 0; i < cells.size(); ++i) {
    position[cells[i].vertices] = i;
  }
  // Columns as sparse maps row -> coefficient.
  std::vector<std::map<std::uint64_t, std::uint64_t>> columns(cells.size());
  for (std::uint64_t j = 0; j < cells.size(); ++j) {
    const auto& vertices = cells[j].vertices;
    if (vertices.size() < 2) continue;
    for (std::uint64_t k = 0; k < vertices.size(); ++k) {
      auto face = vertices;
      face.erase(face.begin() + static_cast<std::ptrdiff_t>(k));
      // The sign alternates with the vertex left out, and p - 1 stands for -1; with p = 2 both
      // values are 1.
      columns[j][position.at(face)] = (k % 2 == 0) ? 1 : p - 1;
    }
  }
  auto inverse = [p](std::uint64_t a) {
    for (std::uint64_t x = 1; x < p; ++x) if (a * x % p == 1) return x;
    return std::uint64_t{0};
  };
  std::map<std::uint64_t, std::uint64_t> low_owner;
  std::vector<bool> paired(cells.size(), false);
  Diagram bars;
  for (std::uint64_t j = 0; j < cells.size(); ++j) {
    auto& column = columns[j];
    // Adds multiples of earlier columns until the column is empty or its lowest row has no owner
    // yet. Each step clears the lowest entry, so that row moves up and the loop ends.
    while (!column.empty()) {
      auto low = std::prev(column.end());
      auto owner = low_owner.find(low->first);
      if (owner == low_owner.end()) break;
      const auto& other = columns[owner->second];
      // Chosen so that the lowest entries cancel. With p = 5, 3 here and 2 in the other column,
      // the inverse of 2 is 3, 3 * 3 % 5 = 4 and 5 - 4 = 1; then 3 + 1 * 2 = 5, which is 0. It is
      // computed before the loop erases the entry that low points at.
      const std::uint64_t factor = (p - low->second * inverse(std::prev(other.end())->second) % p) % p;
      for (auto [row, value] : other) {
        std::uint64_t sum = (column[row] + factor * value) % p;
        if (sum == 0) column.erase(row); else column[row] = sum;
      }
    }
    if (!column.empty()) {
      const std::uint64_t i = std::prev(column.end())->first;
      low_owner[i] = j;
      paired[i] = paired[j] = true;
      const std::uint64_t dim = cells[i].vertices.size() - 1;
      // A pair with equal diameters has no length and gives no bar, yet both cells stay marked as
      // paired, which keeps them out of the endless bars below.
      if (dim <= max_dim && cells[j].diameter > cells[i].diameter) {
        bars.push_back(Bar{dim, cells[i].diameter, cells[j].diameter});
      }
    }
  }
  for (std::uint64_t i = 0; i < cells.size(); ++i) {
    const std::uint64_t dim = cells[i].vertices.size() - 1;
    // Cells of dimension max_dim + 1 are left out, since the cells that could end their classes
    // were not built.
    if (!paired[i] && dim <= max_dim) {
      bars.push_back(Bar{dim, cells[i].diameter, std::numeric_limits<double>::infinity()});
    }
  }
  core::model::canonicalize(bars);
  return bars;
}

}  // namespace kyven::testing_support
