/*
 * Finds a cheapest sufficient selection by branch and bound, in a plain form that can be compared
 * with the library's search. run asks about the empty and the full selection, packs disjoint
 * blockers at the root for a lower bound, takes a first incumbent from greedy and then lets
 * explore close the tree. Every question goes through evaluate, which shares one memo, one call
 * limit and the counters among all steps. Since those counters are part of the result, the order
 * of questions matters as much as the answers, and dropping a repeated one changes the outcome.
 */
#pragma once

// The search written down as it reads, recursion and all, with an ordered
// memo and nothing shared with the library beyond the result type: what the
// library's search must give bit for bit.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "search/model.hpp"

namespace kyven::search_test {

class ReferenceSearch {
 public:
  using Oracle = std::function<bool(const search::Selection&)>;

  ReferenceSearch(std::vector<std::uint64_t> costs, std::uint64_t limit,
                  std::uint64_t oracle_limit, std::uint64_t node_limit, Oracle oracle)
      : costs_(std::move(costs)),
        max_selected_(std::min<std::uint64_t>(costs_.size(), limit)),
        oracle_limit_(oracle_limit),
        node_limit_(node_limit),
        oracle_(std::move(oracle)) {}

  search::SearchResult run() {
    Selection all;
    for (std::size_t k = 0; k < costs_.size(); ++k) all.push_back(k);
    const Outcome empty = evaluate({});
    if (empty == Outcome::Sufficient) return result(Status::Optimal, {}, 0, 0, {});
    if (empty == Outcome::Limit) return result(Status::Incomplete, {}, 0, {}, {});
    const Outcome everything = evaluate(all);
    if (everything == Outcome::Survives) return result(Status::Infeasible, {}, {}, {}, {});
    if (everything == Outcome::Limit) return result(Status::Incomplete, {}, 0, {}, {});
    const Packing root = pack({}, all);
    // The root blockers are disjoint and a sufficient selection must hit each one, so the sum of
    // their cheapest members is a lower bound. It holds for a packing cut short as well, though
    // greedy and explore are then skipped.
    const std::uint64_t b0 = bound(root.blockers);
    bool closed = false;
    if (root.complete) {
      greedy(all);
      closed = explore({}, all);
    }
    if (incumbent_) {
      const std::uint64_t cost = incumbent_->first;
      // An incumbent that costs exactly the lower bound is optimal even when a limit kept explore
      // from finishing.
      if (closed || b0 == cost) {
        return result(Status::Optimal, incumbent_->second, cost, cost, root.blockers);
      }
      return result(Status::Incomplete, incumbent_->second, b0, cost, root.blockers);
    }
    if (closed) return result(Status::Infeasible, {}, {}, {}, root.blockers);
    return result(Status::Incomplete, {}, b0, {}, root.blockers);
  }

 private:
  using Selection = search::Selection;
  using Status = search::SearchStatus;
  enum class Outcome { Sufficient, Survives, Limit };
  struct Packing {
    std::vector<Selection> blockers;
    bool complete = true;
  };

  static Selection unite(const Selection& a, const Selection& b) {
    std::set<std::size_t> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    return Selection(all.begin(), all.end());
  }
  static Selection minus(const Selection& a, const Selection& b) {
    Selection out;
    for (auto x : a) {
      if (std::find(b.begin(), b.end(), x) == b.end()) out.push_back(x);
    }
    return out;
  }

  // Memo hits are answered even after the call limit is reached; a new question then gives Limit
  // and is not stored. Keys must be in ascending order for equal sets to match, which unite
  // ensures by going through a set.
  Outcome evaluate(const Selection& s) {
    if (auto found = memo_.find(s); found != memo_.end()) {
      ++hits_;
      return found->second ? Outcome::Survives : Outcome::Sufficient;
    }
    if (calls_ == oracle_limit_) return Outcome::Limit;
    const bool survives = oracle_(s);
    ++calls_;
    memo_[s] = survives;
    return survives ? Outcome::Survives : Outcome::Sufficient;
  }

  std::uint64_t cost(const Selection& s) const {
    std::uint64_t sum = 0;
    for (auto x : s) sum += costs_[x];
    return sum;
  }
  std::uint64_t bound(const std::vector<Selection>& blockers) const {
    std::uint64_t sum = 0;
    for (const auto& b : blockers) {
      std::uint64_t least = UINT64_MAX;
      for (auto x : b) least = std::min(least, costs_[x]);
      sum += least;
    }
    return sum;
  }

  // Grows kept from the candidates already used while the union with S survives; what is left of R
  // is the next blocker. Starting from used keeps the blockers disjoint. If 0, 1 and 2 are needed
  // together and R is {0, 1, 2, 3}, kept becomes {0, 1, 3} and the first blocker is {2}, followed
  // by {1} and {0}. On a limit the blockers found so far are returned and remain valid.
  Packing pack(const Selection& s, const Selection& r) {
    Packing p;
    Selection used;
    for (;;) {
      const Outcome first = evaluate(unite(s, used));
      if (first == Outcome::Sufficient) return p;
      if (first == Outcome::Limit) {
        p.complete = false;
        return p;
      }
      Selection kept = used;
      for (auto x : r) {
        if (std::find(used.begin(), used.end(), x) != used.end()) continue;
        const Outcome o = evaluate(unite(s, unite(kept, {x})));
        if (o == Outcome::Limit) {
          p.complete = false;
          return p;
        }
        if (o == Outcome::Survives) kept = unite(kept, {x});
      }
      const Selection blocker = minus(r, kept);
      if (blocker.empty()) return p;
      p.blockers.push_back(blocker);
      used = unite(used, blocker);
    }
  }

  void offer(const Selection& x) {
    const std::uint64_t c = cost(x);
    // Equal costs are settled by the lexicographically smaller selection, so the answer does not
    // depend on which one was found first.
    if (!incumbent_ || c < incumbent_->first || (c == incumbent_->first && x < incumbent_->second)) {
      incumbent_ = {c, x};
    }
  }

  // Returns true when the subtree is closed and false when a limit left it open. A sufficient
  // selection is offered before the cost test, so one that ties with the incumbent can still
  // replace it.
  bool explore(const Selection& s, const Selection& r) {
    if (nodes_ == node_limit_) return false;
    ++nodes_;
    const Outcome own = evaluate(s);
    if (own == Outcome::Limit) return false;
    if (own == Outcome::Sufficient) {
      offer(s);
      return true;
    }
    if (s.size() == max_selected_) return true;
    const std::uint64_t c = cost(s);
    if (incumbent_ && c >= incumbent_->first) return true;
    const Outcome maximal = evaluate(unite(s, r));
    if (maximal == Outcome::Limit) return false;
    if (maximal == Outcome::Survives) return true;
    const Packing p = pack(s, r);
    const std::uint64_t b = c + bound(p.blockers);
    // Disjoint blockers need at least one more candidate each: with 1 selected, 3 blockers and a
    // limit of 3, the node is closed because 1 + 3 > 3. This comes before the test for
    // completeness, since a partial packing may already be enough.
    if (s.size() + p.blockers.size() > max_selected_ || (incumbent_ && b >= incumbent_->first)) {
      return true;
    }
    if (!p.complete) return false;
    if (p.blockers.empty()) return true;
    std::size_t pick = 0;
    for (std::size_t k = 1; k < p.blockers.size(); ++k) {
      const auto& a = p.blockers[k];
      const auto& best = p.blockers[pick];
      // Prefers the fewest children, then the lower cheapest cost; on a full tie the earlier
      // blocker stays.
      if (a.size() < best.size() ||
          (a.size() == best.size() && bound({a}) < bound({best}))) {
        pick = k;
      }
    }
    Selection blocker = p.blockers[pick];
    std::stable_sort(blocker.begin(), blocker.end(),
                     [&](auto a, auto b) { return costs_[a] < costs_[b]; });
    return explore_branch(s, r, blocker);
  }

  bool explore_branch(const Selection& s, const Selection& r, const Selection& blocker) {
    Selection excluded;
    for (auto e : blocker) {
      // Leaving out earlier candidates sends each sufficient selection to the child of the first
      // blocker member it holds, so none is visited twice. For [0, 2], the child of 0 may still
      // take 2, but the child of 2 may not take 0.
      if (!explore(unite(s, {e}), minus(minus(r, {e}), excluded))) return false;
      excluded.push_back(e);
    }
    return true;
  }

  void greedy(const Selection& all) {
    Selection x;
    for (;;) {
      const Outcome o = evaluate(x);
      if (o != Outcome::Survives) break;
      if (x.size() == max_selected_) return;
      const Packing p = pack(x, minus(all, x));
      if (p.blockers.empty()) return;
      auto cheapest = p.blockers.front().front();
      for (auto c : p.blockers.front()) {
        if (costs_[c] < costs_[cheapest]) cheapest = c;
      }
      x = unite(x, {cheapest});
      if (!p.complete) return;
    }
    // The loop also ends here on a limit, and asking again tells the two apart. After a sufficient
    // answer this is a memo hit, which raises the hit count.
    if (evaluate(x) == Outcome::Limit) return;
    Selection current = x;
    // Tries to drop candidates from the highest index down, walking x while current shrinks, so
    // the iterators stay valid.
    for (auto it = x.rbegin(); it != x.rend(); ++it) {
      const Selection smaller = minus(current, {*it});
      const Outcome o = evaluate(smaller);
      if (o == Outcome::Limit) return;
      if (o == Outcome::Sufficient) current = smaller;
    }
    offer(current);
  }

  search::SearchResult result(Status status, Selection incumbent,
                              std::optional<std::uint64_t> lower,
                              std::optional<std::uint64_t> upper,
                              std::vector<Selection> blockers) const {
    search::SearchResult out;
    out.status = status;
    out.incumbent = std::move(incumbent);
    out.lower_bound = lower;
    out.upper_bound = upper;
    // Must come before the move below, which empties blockers.
    out.root_blocker_bound = bound(blockers);
    out.root_blockers = std::move(blockers);
    out.oracle_calls = calls_;
    out.nodes = nodes_;
    out.cache_hits = hits_;
    return out;
  }

  // Declared before max_selected_, whose initializer reads the size of this member after the
  // constructor argument has been moved from.
  std::vector<std::uint64_t> costs_;
  std::uint64_t max_selected_;
  std::uint64_t oracle_limit_;
  std::uint64_t node_limit_;
  Oracle oracle_;
  std::map<Selection, bool> memo_;
  std::optional<std::pair<std::uint64_t, Selection>> incumbent_;
  std::uint64_t calls_ = 0;
  std::uint64_t hits_ = 0;
  std::uint64_t nodes_ = 0;
};

}  // namespace kyven::search_test
