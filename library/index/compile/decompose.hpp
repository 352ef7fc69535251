#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "index/model.hpp"

// Cutting a graph's vertex set into the tree of scopes an index certifies: a
// deterministic search tries separators of growing size under one candidate
// budget for the whole compilation. Only the vertex count, the envelope and
// the options decide the tree; weights and the threshold play no part.
namespace kyven::index::decompose {

// The part of the graph one tree node covers: ascending vertices and the
// ascending envelope positions of every listed edge between them.
struct Scope {
  std::vector<std::uint64_t> vertices;
  std::vector<std::uint64_t> edges;
};

// One node of the decomposition tree. Children come one per component left
// without the separator, ordered by their smallest vertex.
struct TreeSpec {
  std::vector<std::uint64_t> vertices;
  std::vector<std::uint64_t> edges;
  // Empty for a leaf and for the split of a disconnected scope.
  std::vector<std::uint64_t> separator;
  std::vector<TreeSpec> children;

  TreeSpec() = default;
  TreeSpec(TreeSpec&&) noexcept = default;
  TreeSpec& operator=(TreeSpec&&) noexcept = default;
  TreeSpec(const TreeSpec&) = default;
  TreeSpec& operator=(const TreeSpec&) = default;
  // Released level by level from a list, as deep trees need.
  ~TreeSpec();

  friend bool operator==(const TreeSpec&, const TreeSpec&) = default;
};

// The components of a scope without the removed vertices, each ascending,
// ordered by their smallest vertex. A vertex without listed edges inside the
// scope is a component of its own.
std::vector<std::vector<std::uint64_t>> scope_components(const Scope& scope,
                                                         std::span<const std::uint64_t> removed,
                                                         std::span<const EdgeKey> envelope);

// The search state of one compilation.
class SeparatorSearch {
 public:
  SeparatorSearch(const IndexOptions& options, std::span<const EdgeKey> envelope)
      : separator_width(options.separator_width),
        separator_search_limit(options.separator_search_limit),
        leaf_vertices(options.leaf_vertices),
        envelope_(envelope) {}

  // The tree of a scope: each scope is cut, and its children decomposed in
  // order, depth first, with this one state. Polls the call's cancellation
  // per scope and every 1024 candidates.
  TreeSpec decompose(Scope scope);

  std::uint64_t separator_width;
  std::uint64_t separator_search_limit;
  std::uint64_t leaf_vertices;
  std::uint64_t candidates_used = 0;
  bool open = true;

 private:
  struct Split {
    std::vector<std::uint64_t> separator;
    std::vector<std::vector<std::uint64_t>> components;
  };
  // The scope's separator and components, or none for a leaf.
  std::optional<Split> cut(const Scope& scope);

  std::span<const EdgeKey> envelope_;
};

}  // namespace kyven::index::decompose
