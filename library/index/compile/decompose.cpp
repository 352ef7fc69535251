/*
 * Splits a scope into a tree by repeatedly looking for a small set of vertices whose removal
 * leaves at least two components. decompose takes a scope off its stack, asks cut for a split and
 * gives each child the separator plus one component. cut reads connectivity from scope_components
 * and tries candidates on the rows built by cut_graph. The scopes share one counter,
 * candidates_used; a search that hits its limit clears open, and scopes still waiting become
 * leaves, so visiting order shapes the tree.
 */
#include "index/compile/decompose.hpp"

#include <algorithm>
#include <optional>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "factorization/cuts.hpp"

namespace kyven::index::decompose {

namespace {

// Candidates evaluated between two polls of the call's cancellation.
constexpr std::uint64_t poll_candidates = 1024;

// Gives the insertion point when v is absent: in {2, 5, 9}, 5 gives 1 but 6 gives 2. Callers
// either test holds first or pass vertices known to be listed.
std::uint64_t rank_of(std::span<const std::uint64_t> sorted, std::uint64_t v) {
  return static_cast<std::uint64_t>(std::lower_bound(sorted.begin(), sorted.end(), v) -
                                    sorted.begin());
}

bool holds(std::span<const std::uint64_t> sorted, std::uint64_t v) {
  return std::binary_search(sorted.begin(), sorted.end(), v);
}

// The scope's edges as compressed rows over vertex ranks.
factorization::cuts::CutGraph cut_graph(const Scope& scope, std::span<const EdgeKey> envelope) {
  const std::uint64_t n = scope.vertices.size();
  core::memory::require(n + 1 + 2 * scope.edges.size(), sizeof(std::uint64_t),
                        "index separator search");
  factorization::cuts::CutGraph graph;
  std::vector<std::uint64_t> degree(n + 1, 0);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ends;
  ends.reserve(scope.edges.size());
  for (std::uint64_t e : scope.edges) {
    const EdgeKey edge = envelope[e];
    if (!holds(scope.vertices, edge.u) || !holds(scope.vertices, edge.v)) {
      continue;
    }
    const std::uint64_t a = rank_of(scope.vertices, edge.u);
    const std::uint64_t b = rank_of(scope.vertices, edge.v);
    ends.emplace_back(a, b);
    // Degrees are counted one slot late so that the running sum turns them into row starts:
    // degrees 1, 2, 1 are stored as 0, 1, 2, 1 and become 0, 1, 3, 4.
    ++degree[a + 1];
    ++degree[b + 1];
  }
  for (std::uint64_t p = 0; p < n; ++p) {
    degree[p + 1] += degree[p];
  }
  // The offsets must be copied here, because the fill below uses degree as write cursors and moves
  // each row's start to its end.
  graph.offsets = degree;
  graph.neighbours.resize(degree[n]);
  for (const auto& [a, b] : ends) {
    graph.neighbours[degree[a]++] = static_cast<std::uint32_t>(b);
    graph.neighbours[degree[b]++] = static_cast<std::uint32_t>(a);
  }
  return graph;
}

// The next (k-1)-combination of positions below limit, in lexicographic
// order; false after the last.
bool next_prefix(std::vector<std::uint64_t>& prefix, std::uint64_t limit) {
  // The scan finds the rightmost position that can still grow and packs the rest right behind it.
  // With limit 4, {0, 3} has its last position at the maximum, so 0 becomes 1 and the result is
  // {1, 2}; after {2, 3} nothing can grow.
  const std::uint64_t size = prefix.size();
  std::uint64_t i = size;
  while (i > 0 && prefix[i - 1] == limit - size + (i - 1)) {
    --i;
  }
  if (i == 0) {
    return false;
  }
  ++prefix[i - 1];
  for (std::uint64_t j = i; j < size; ++j) {
    prefix[j] = prefix[j - 1] + 1;
  }
  return true;
}

}  // namespace

TreeSpec::~TreeSpec() {
  if (children.empty()) {
    return;
  }
  std::vector<TreeSpec> pending = std::move(children);
  while (!pending.empty()) {
    TreeSpec last = std::move(pending.back());
    pending.pop_back();
    try {
      // Room is made before any child moves, so the push_back calls below cannot throw halfway
      // through the destructor.
      pending.reserve(pending.size() + last.children.size());
    } catch (...) {
      // Without room for the list the subtree goes as a nested release.
      continue;
    }
    for (TreeSpec& child : last.children) {
      pending.push_back(std::move(child));
    }
    last.children.clear();
  }
}

std::vector<std::vector<std::uint64_t>> scope_components(const Scope& scope,
                                                         std::span<const std::uint64_t> removed,
                                                         std::span<const EdgeKey> envelope) {
  std::vector<std::uint64_t> gone(removed.begin(), removed.end());
  std::sort(gone.begin(), gone.end());
  const std::uint64_t n = scope.vertices.size();
  std::vector<std::vector<std::uint64_t>> neighbours(n);
  for (std::uint64_t e : scope.edges) {
    const EdgeKey edge = envelope[e];
    if (!holds(scope.vertices, edge.u) || !holds(scope.vertices, edge.v) || holds(gone, edge.u) ||
        holds(gone, edge.v)) {
      continue;
    }
    const std::uint64_t a = rank_of(scope.vertices, edge.u);
    const std::uint64_t b = rank_of(scope.vertices, edge.v);
    neighbours[a].push_back(b);
    neighbours[b].push_back(a);
  }
  std::vector<std::uint8_t> visited(n, 0);
  std::vector<std::vector<std::uint64_t>> components;
  std::vector<std::uint64_t> stack;
  for (std::uint64_t start = 0; start < n; ++start) {
    if (visited[start] || holds(gone, scope.vertices[start])) {
      continue;
    }
    std::vector<std::uint64_t> component;
    visited[start] = 1;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::uint64_t p = stack.back();
      stack.pop_back();
      component.push_back(scope.vertices[p]);
      for (std::uint64_t q : neighbours[p]) {
        if (!visited[q]) {
          visited[q] = 1;
          stack.push_back(q);
        }
      }
    }
    std::sort(component.begin(), component.end());
    components.push_back(std::move(component));
  }
  std::sort(components.begin(), components.end());
  return components;
}

std::optional<SeparatorSearch::Split> SeparatorSearch::cut(const Scope& scope) {
  const std::uint64_t n = scope.vertices.size();
  // Once open is false even a disconnected scope stays whole, since this test precedes the
  // component check.
  if (n <= leaf_vertices || !open) {
    return std::nullopt;
  }
  auto whole = scope_components(scope, {}, envelope_);
  if (whole.size() >= 2) {
    return Split{{}, std::move(whole)};
  }
  // Two components need two vertices outside the separator, hence n - 2: five vertices and a width
  // of 4 allow at most 3. The n < 2 case keeps the subtraction from wrapping.
  const std::uint64_t w = n < 2 ? 0 : std::min(separator_width, n - 2);
  if (w == 0) {
    return std::nullopt;
  }
  const factorization::cuts::CutGraph graph = cut_graph(scope, envelope_);
  factorization::cuts::CutScratch scratch;
  std::vector<factorization::cuts::VertexCut> cuts;
  std::vector<std::uint8_t> removed(n, 0);
  struct Best {
    std::uint64_t largest = 0;
    std::vector<std::uint64_t> positions;
  };
  auto split_at = [&](const Best& best) {
    std::vector<std::uint64_t> separator;
    for (std::uint64_t p : best.positions) {
      separator.push_back(scope.vertices[p]);
    }
    auto components = scope_components(scope, separator, envelope_);
    return Split{std::move(separator), std::move(components)};
  };
  for (std::uint64_t k = 1; k <= w; ++k) {
    std::optional<Best> best;
    // Candidates of one size come in runs that share their first k - 1
    // vertices: the shared part is removed once and every last vertex read
    // off one pass, in the lexicographic order of the candidates.
    std::vector<std::uint64_t> prefix(k - 1);
    for (std::uint64_t i = 0; i + 1 < k; ++i) {
      prefix[i] = i;
    }
    // With n = 5 and k = 3 the prefixes run from {0, 1}, with last from 2 to 4, up to {2, 3}, with
    // last 4. Prefix positions stay below n - 1 so that a last vertex remains for each.
    do {
      const std::uint64_t first_last = prefix.empty() ? 0 : prefix.back() + 1;
      bool passed = false;
      for (std::uint64_t last = first_last; last < n; ++last) {
        // When the budget ends partway through a size, the best candidate found so far at that
        // size is still used.
        if (candidates_used == separator_search_limit) {
          open = false;
          if (best) {
            return split_at(*best);
          }
          return std::nullopt;
        }
        ++candidates_used;
        if (candidates_used % poll_candidates == 0) {
          core::cancel::poll();
        }
        if (!passed) {
          for (std::uint64_t p : prefix) {
            removed[p] = 1;
          }
          factorization::cuts::vertex_cuts(graph, removed, scratch, cuts);
          for (std::uint64_t p : prefix) {
            removed[p] = 0;
          }
          passed = true;
        }
        const factorization::cuts::VertexCut& cut = cuts[last];
        // The comparison is strict, so a tie keeps the lexicographically first candidate and the
        // choice stays deterministic.
        if (cut.components >= 2 && (!best || cut.largest < best->largest)) {
          Best found;
          found.largest = cut.largest;
          found.positions = prefix;
          found.positions.push_back(last);
          best = std::move(found);
        }
      }
    } while (k > 1 && next_prefix(prefix, n - 1));
    if (best) {
      return split_at(*best);
    }
  }
  return std::nullopt;
}

TreeSpec SeparatorSearch::decompose(Scope scope) {
  TreeSpec root;
  struct Pending {
    // The pointers stay valid because a node's children list is sized once, before addresses into
    // it are taken.
    TreeSpec* node;
    Scope scope;
  };
  std::vector<Pending> stack;
  stack.push_back(Pending{&root, std::move(scope)});
  // Depth first with an explicit stack, children in order, each subtree
  // completely before the next: the order a recursion spends the budget in.
  while (!stack.empty()) {
    core::cancel::poll();
    Pending current = std::move(stack.back());
    stack.pop_back();
    TreeSpec& node = *current.node;
    // cut reads the scope, so it has to run before the vertices and edges are moved into the node.
    auto split = cut(current.scope);
    node.vertices = std::move(current.scope.vertices);
    node.edges = std::move(current.scope.edges);
    if (!split) {
      continue;
    }
    node.separator = std::move(split->separator);
    const std::uint64_t count = split->components.size();
    // Every vertex's child (count for a separator vertex, which joins them
    // all), then every edge to the child of its endpoints, or to all of them
    // for an edge between separator vertices.
    const std::uint64_t n = node.vertices.size();
    // For vertices {1, 4, 7, 9}, separator {4} and components {1} and {7, 9}, owner becomes {0, 2,
    // 1, 1}. Edge (4, 7) then goes to child 1. No edge joins two different components, so at most
    // one real child is named by its endpoints.
    std::vector<std::uint64_t> owner(n, count);
    std::uint64_t listed = 0;
    for (std::uint64_t c = 0; c < count; ++c) {
      for (std::uint64_t v : split->components[c]) {
        owner[rank_of(node.vertices, v)] = c;
      }
      listed += split->components[c].size() + node.separator.size();
    }
    core::memory::require(listed + node.edges.size(), sizeof(std::uint64_t), "index scopes");
    std::vector<Scope> scopes(count);
    for (std::uint64_t c = 0; c < count; ++c) {
      std::vector<std::uint64_t>& vertices = scopes[c].vertices;
      vertices = node.separator;
      // Each child lacks at least one other component, so it is strictly smaller than its parent
      // and the loop ends.
      vertices.insert(vertices.end(), split->components[c].begin(), split->components[c].end());
      std::sort(vertices.begin(), vertices.end());
    }
    for (std::uint64_t e : node.edges) {
      const EdgeKey edge = envelope_[e];
      const std::uint64_t a = owner[rank_of(node.vertices, edge.u)];
      const std::uint64_t b = owner[rank_of(node.vertices, edge.v)];
      if (a == count && b == count) {
        for (Scope& child : scopes) {
          child.edges.push_back(e);
        }
      } else {
        scopes[a == count ? b : a].edges.push_back(e);
      }
    }
    node.children.resize(count);
    // Pushed in reverse so that child 0 is popped, and its whole subtree finished, first.
    for (std::uint64_t c = count; c-- > 0;) {
      core::memory::make_room(stack, 1, "index scopes");
      stack.push_back(Pending{&node.children[c], std::move(scopes[c])});
    }
  }
  return root;
}

}  // namespace kyven::index::decompose
