#pragma once

#include <cstdint>
#include <vector>

namespace kyven::engine::union_find {

// Full path compression and union by rank; on equal ranks the first root
// given to unite stays root.
class UnionFind {
 public:
  explicit UnionFind(std::uint64_t n) : parent_(n), rank_(n, 0) {
    for (std::uint64_t v = 0; v < n; ++v) {
      parent_[v] = v;
    }
  }

  std::uint64_t find(std::uint64_t v) {
    std::uint64_t root = v;
    while (parent_[root] != root) {
      root = parent_[root];
    }
    while (parent_[v] != root) {
      std::uint64_t next = parent_[v];
      parent_[v] = root;
      v = next;
    }
    return root;
  }

  // ru and rv are distinct roots.
  void unite(std::uint64_t ru, std::uint64_t rv) {
    if (rank_[ru] < rank_[rv]) {
      parent_[ru] = rv;
    } else {
      parent_[rv] = ru;
      if (rank_[ru] == rank_[rv]) {
        ++rank_[ru];
      }
    }
  }

 private:
  std::vector<std::uint64_t> parent_;
  std::vector<std::uint8_t> rank_;
};

}  // namespace kyven::engine::union_find
