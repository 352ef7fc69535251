#include "certificate/verify/guards.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

namespace kyven::certificate::guards {

namespace {

constexpr std::uint8_t change_bit = 1;
constexpr std::uint8_t pivot_bit = 2;

// A pair's kind once merged: Pivot only when no change-of-basis guard names
// it.
constexpr ReductionGuardKind merged_kind(std::uint8_t kinds) {
  return kinds == pivot_bit ? ReductionGuardKind::Pivot : ReductionGuardKind::ChangeOfBasis;
}

// One merged pair seen from its earlier node. Index is 32 bits wide
// whenever the nodes allow it: the lists are sorted twice and searched, and
// half the width is half the memory they stream.
template <class Index>
struct Successor {
  Index later;
  // The kinds that produced the pair, as bits.
  std::uint8_t kinds;
  bool kept;
};

// The merged guards as a graph: the successors of each node, ascending.
template <class Index>
struct GuardGraph {
  std::vector<std::uint64_t> offsets;
  std::vector<Successor<Index>> successors;

  std::span<Successor<Index>> of(std::uint64_t node) {
    return {successors.data() + offsets[node], successors.data() + offsets[node + 1]};
  }
};

template <class Index, class Pairs>
GuardGraph<Index> merge(std::uint64_t node_count, const Pairs& pairs) {
  GuardGraph<Index> graph;
  graph.offsets.assign(node_count + 1, 0);
  for (const auto& pair : pairs) {
    ++graph.offsets[pair.earlier + 1];
  }
  std::partial_sum(graph.offsets.begin(), graph.offsets.end(), graph.offsets.begin());
  graph.successors.resize(pairs.size());
  std::vector<std::uint64_t> cursor(graph.offsets.begin(), graph.offsets.end() - 1);
  for (const auto& pair : pairs) {
    graph.successors[cursor[pair.earlier]++] = {static_cast<Index>(pair.later),
                                                pair.pivot ? pivot_bit : change_bit, false};
  }
  // Each list sorted by later node, a pair found more than once folded into
  // one entry with all its kinds.
  std::uint64_t write = 0;
  std::uint64_t begin = 0;
  for (std::uint64_t node = 0; node < node_count; ++node) {
    const std::uint64_t end = graph.offsets[node + 1];
    auto first = graph.successors.begin() + static_cast<std::ptrdiff_t>(begin);
    auto last = graph.successors.begin() + static_cast<std::ptrdiff_t>(end);
    std::sort(first, last, [](const Successor<Index>& a, const Successor<Index>& b) {
      return a.later < b.later;
    });
    graph.offsets[node] = write;
    for (std::uint64_t k = begin; k < end; ++k) {
      const Successor<Index> entry = graph.successors[k];
      if (write > graph.offsets[node] && graph.successors[write - 1].later == entry.later) {
        graph.successors[write - 1].kinds |= entry.kinds;
      } else {
        graph.successors[write++] = entry;
      }
    }
    begin = end;
  }
  graph.offsets[node_count] = write;
  graph.successors.resize(write);
  return graph;
}

// Marks the pairs no path of two or more guards implies. One search per
// node: its successors in filtration order, everything reached from the
// earlier ones stamped, so a successor found stamped is implied. Guards point
// forward, so no path to a successor passes a node beyond the largest one
// still undecided.
template <class Index>
void keep_transitive_reduction(GuardGraph<Index>& graph) {
  const std::uint64_t node_count = graph.offsets.size() - 1;
  // Stamps and the stack are as wide as a node: the search is bound by their
  // random reads.
  constexpr Index unseen = std::numeric_limits<Index>::max();
  std::vector<Index> stamp(node_count, unseen);
  std::vector<Index> stack;
  for (std::uint64_t node = 0; node < node_count; ++node) {
    const auto successors = graph.of(node);
    if (successors.empty()) {
      continue;
    }
    const auto mark = static_cast<Index>(node);
    // The last successor not yet stamped: no later one is left to decide,
    // so the search need not pass it.
    std::uint64_t last = successors.size() - 1;
    for (std::uint64_t k = 0; k < successors.size(); ++k) {
      Successor<Index>& successor = successors[k];
      if (stamp[successor.later] == mark) {
        continue;
      }
      successor.kept = true;
      stamp[successor.later] = mark;
      while (last > k && stamp[successors[last].later] == mark) {
        --last;
      }
      if (last == k) {
        continue;
      }
      const std::uint64_t bound = successors[last].later;
      stack.push_back(successor.later);
      while (!stack.empty()) {
        const Index reached = stack.back();
        stack.pop_back();
        for (const Successor<Index>& next : graph.of(reached)) {
          if (next.later > bound) {
            break;
          }
          if (stamp[next.later] != mark) {
            stamp[next.later] = mark;
            stack.push_back(next.later);
          }
        }
      }
    }
  }
}

}  // namespace

void add_change_guards(GuardSet& set, const ChangeColumns& columns, std::uint64_t first_node) {
  for (std::uint64_t i = 0; i < columns.size(); ++i) {
    for (const CertificateTerm& term : columns[i]) {
      if (term.index != i) {
        set.insert(first_node + term.index, first_node + i, ReductionGuardKind::ChangeOfBasis);
      }
    }
  }
}

void add_pivot_guards(GuardSet& set, const columns::SparseMatrix& triangle_reduced,
                      std::uint64_t first_node) {
  for (const auto column : triangle_reduced) {
    if (column.empty()) {
      continue;
    }
    const std::uint64_t pivot = column.back().index;
    for (const columns::Entry& entry : column.first(column.size() - 1)) {
      set.insert(first_node + entry.index, first_node + pivot, ReductionGuardKind::Pivot);
    }
  }
}

namespace {

template <class Index, class Pairs>
GuardLists minimize_as(const std::vector<FiltrationSimplex>& nodes, Pairs& pairs) {
  GuardGraph<Index> graph = merge<Index>(nodes.size(), pairs);
  pairs = {};
  keep_transitive_reduction(graph);

  // Guard order reads simplices as vertex lists, not in filtration order.
  std::vector<std::uint64_t> by_simplex(nodes.size());
  std::iota(by_simplex.begin(), by_simplex.end(), 0);
  std::sort(by_simplex.begin(), by_simplex.end(),
            [&](std::uint64_t a, std::uint64_t b) { return nodes[a] < nodes[b]; });
  std::vector<std::uint64_t> rank(nodes.size());
  for (std::uint64_t r = 0; r < by_simplex.size(); ++r) {
    rank[by_simplex[r]] = r;
  }
  // From here a successor names its simplex by rank, which sorts each list
  // into guard order without looking ranks up.
  std::uint64_t kept = 0;
  for (std::uint64_t node = 0; node < nodes.size(); ++node) {
    auto successors = graph.of(node);
    for (Successor<Index>& successor : successors) {
      successor.later = static_cast<Index>(rank[successor.later]);
      kept += successor.kept ? 1 : 0;
    }
    std::sort(successors.begin(), successors.end(),
              [](const Successor<Index>& a, const Successor<Index>& b) {
                return a.later < b.later;
              });
  }

  // The simplices in guard order, read as the lists are spelled out.
  std::vector<FiltrationSimplex> sorted(nodes.size());
  for (std::uint64_t r = 0; r < by_simplex.size(); ++r) {
    sorted[r] = nodes[by_simplex[r]];
  }
  GuardLists lists;
  lists.kept.reserve(kept);
  lists.kept_nodes.reserve(kept);
  for (const ReductionGuardKind kind : {ReductionGuardKind::ChangeOfBasis, ReductionGuardKind::Pivot}) {
    for (std::uint64_t r = 0; r < by_simplex.size(); ++r) {
      const std::uint64_t node = by_simplex[r];
      for (const Successor<Index>& successor : graph.of(node)) {
        if (successor.kept && merged_kind(successor.kinds) == kind) {
          lists.kept.push_back({sorted[r], sorted[successor.later], kind});
          lists.kept_nodes.emplace_back(node, by_simplex[successor.later]);
        }
      }
    }
  }

  // The collected guards stay compact: per simplex in guard order its pairs
  // as (later position, kinds).
  std::vector<std::uint64_t> offsets(nodes.size() + 1, 0);
  const bool narrow = nodes.size() < (std::uint64_t{1} << 30);
  std::vector<std::uint32_t> narrow_pairs;
  std::vector<std::uint64_t> wide_pairs;
  if (narrow) {
    narrow_pairs.reserve(graph.successors.size());
  } else {
    wide_pairs.reserve(graph.successors.size());
  }
  for (std::uint64_t r = 0; r < by_simplex.size(); ++r) {
    for (const Successor<Index>& successor : graph.of(by_simplex[r])) {
      const std::uint64_t pair = std::uint64_t{successor.later} << 2 | successor.kinds;
      if (narrow) {
        narrow_pairs.push_back(static_cast<std::uint32_t>(pair));
      } else {
        wide_pairs.push_back(pair);
      }
    }
    offsets[r + 1] = narrow ? narrow_pairs.size() : wide_pairs.size();
  }
  graph = {};
  lists.collected = CollectedGuards(std::move(sorted), std::move(offsets), std::move(narrow_pairs),
                                    std::move(wide_pairs));
  return lists;
}

}  // namespace

GuardLists minimize_guards(GuardSet&& set) {
  if (set.nodes_.size() <= std::numeric_limits<std::uint32_t>::max()) {
    return minimize_as<std::uint32_t>(set.nodes_, set.pairs_);
  }
  return minimize_as<std::uint64_t>(set.nodes_, set.pairs_);
}

}  // namespace kyven::certificate::guards
