/*
 * Names the kinds of class continuation and works out how the class spaces of one list carry over
 * into another. Both lists are indexed by term list, a single merge over the two ordered indexes
 * links old spaces to the new ones holding an equal class, and a breadth-first walk gathers linked
 * spaces into components. Each component becomes one record whose kind follows from its space
 * counts, class totals and distinct matches; spaces without a link become deaths or births at the
 * end.
 */
#include "program/continuation.hpp"

#include <algorithm>
#include <deque>
#include <tuple>
#include <utility>

#include "core/cancel.hpp"
#include "core/memory.hpp"

namespace kyven::program {

std::string_view kind_text(ClassContinuationKind kind) {
  switch (kind) {
    case ClassContinuationKind::Isomorphism:
      return "isomorphism";
    case ClassContinuationKind::Split:
      return "split";
    case ClassContinuationKind::Merge:
      return "merge";
    case ClassContinuationKind::Mixing:
      return "mixing";
    case ClassContinuationKind::Birth:
      return "birth";
    case ClassContinuationKind::Death:
      return "death";
    case ClassContinuationKind::Ambiguous:
      return "ambiguous";
  }
  // Reached only by a value outside the enumerators, for instance a number cast to the type.
  return "ambiguous";
}

}  // namespace kyven::program

namespace kyven::program::continuation {

namespace {

using classes::PersistentClassSpace;

// The kind of a component of o old and n new spaces whose distinct matched
// pairs number `matched`: only when every class on both sides has exactly
// one partner does the count of spaces say what happened.
ClassContinuationKind component_kind(std::uint64_t o, std::uint64_t n, std::uint64_t old_rank,
                                     std::uint64_t new_rank, std::uint64_t matched) {
  // One old space of 2 classes matched by two new spaces of 1 class each has 2, 2 and 2 here and
  // goes on to be a split. With a third, unmatched old class, old_rank is 3 against 2 matches and
  // the answer is ambiguous.
  if (o == 0 || n == 0 || old_rank != matched || new_rank != matched) {
    return ClassContinuationKind::Ambiguous;
  }
  if (o == 1) {
    return n == 1 ? ClassContinuationKind::Isomorphism : ClassContinuationKind::Split;
  }
  return n == 1 ? ClassContinuationKind::Merge : ClassContinuationKind::Mixing;
}

}  // namespace

bool TermListLess::operator()(std::span<const classes::CocycleTerm> a,
                              std::span<const classes::CocycleTerm> b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

BasisTermIndex basis_terms(std::span<const PersistentClassSpace> spaces) {
  BasisTermIndex index;
  for (std::uint64_t s = 0; s < spaces.size(); ++s) {
    core::cancel::poll();
    for (const classes::PersistentClass& basis_class : spaces[s].classes) {
      // Classes with equal terms gather under one key, even within one space. The key stays a view
      // of the first one's terms, so those must not change or move while the index is in use.
      index[std::span<const classes::CocycleTerm>(basis_class.cocycle.terms)].push_back(
          {s, basis_class.id});
    }
  }
  return index;
}

std::vector<ClassContinuation> class_continuation(std::span<const PersistentClassSpace> old_spaces,
                                                  std::span<const PersistentClassSpace> new_spaces) {
  const std::uint64_t a = old_spaces.size();
  const std::uint64_t b = new_spaces.size();
  const BasisTermIndex old_index = basis_terms(old_spaces);
  const BasisTermIndex new_index = basis_terms(new_spaces);

  // Node i is old space i, node a + j new space j.
  core::memory::require(a + b, sizeof(std::vector<std::uint64_t>), "class continuation");
  std::vector<std::vector<std::uint64_t>> neighbours(a + b);
  // Ordered by old position and then new, which lets the pairs of one old space be read as a
  // single run.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<BasisTransport>> transports;
  // Both indexes are ordered by term list: one merge finds the lists they
  // share.
  auto old_entry = old_index.begin();
  auto new_entry = new_index.begin();
  const TermListLess less;
  while (old_entry != old_index.end() && new_entry != new_index.end()) {
    if (less(old_entry->first, new_entry->first)) {
      ++old_entry;
      continue;
    }
    if (less(new_entry->first, old_entry->first)) {
      ++new_entry;
      continue;
    }
    core::cancel::poll();
    // A term list held by several classes pairs each old holder with each new one: 2 old and 1 new
    // give 2 transports, and if these are all the classes, new_rank 1 differs from 2 and the kind
    // is ambiguous.
    for (const BasisEntry& from : old_entry->second) {
      for (const BasisEntry& to : new_entry->second) {
        neighbours[from.space].push_back(a + to.space);
        neighbours[a + to.space].push_back(from.space);
        transports[{from.space, to.space}].push_back({from.id, to.id, 1});
      }
    }
    ++old_entry;
    ++new_entry;
  }
  // Two spaces that share three term lists were linked three times; one link is enough for the
  // walk.
  for (auto& list : neighbours) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }

  std::vector<ClassContinuation> records;
  std::vector<bool> visited(a + b, false);
  std::deque<std::uint64_t> queue;
  // Unlinked nodes are left for the loops after this one. A link always joins an old and a new
  // space, so each component found here has members on both sides.
  for (std::uint64_t start = 0; start < a + b; ++start) {
    if (visited[start] || neighbours[start].empty()) {
      continue;
    }
    core::cancel::poll();
    std::vector<std::uint64_t> old_members;
    std::vector<std::uint64_t> new_members;
    // Marked when queued, not when taken out, so a node reached from two neighbours enters the
    // queue once.
    visited[start] = true;
    queue.push_back(start);
    while (!queue.empty()) {
      const std::uint64_t node = queue.front();
      queue.pop_front();
      (node < a ? old_members : new_members).push_back(node < a ? node : node - a);
      for (const std::uint64_t next : neighbours[node]) {
        if (!visited[next]) {
          visited[next] = true;
          queue.push_back(next);
        }
      }
    }
    // The walk meets nodes in link order; sorting restores list order, which the group ids below
    // follow.
    std::sort(old_members.begin(), old_members.end());
    std::sort(new_members.begin(), new_members.end());

    ClassContinuation record;
    // Every new space linked to an old member is a member too, so the pairs
    // of an old member, read in order, are the inner loop over new members.
    for (const std::uint64_t i : old_members) {
      // Position 0 is the smallest new position, so the search lands on the first pair of old
      // space i.
      for (auto pair = transports.lower_bound({i, 0});
           pair != transports.end() && pair->first.first == i; ++pair) {
        record.transports.insert(record.transports.end(), pair->second.begin(),
                                 pair->second.end());
      }
    }
    // Sorting brings equal transports together for the erase below, which must come before the
    // kind is chosen because the remaining size is the count of matches.
    std::stable_sort(record.transports.begin(), record.transports.end(),
                     [](const BasisTransport& x, const BasisTransport& y) {
                       return std::pair(x.old_class, x.new_class) <
                              std::pair(y.old_class, y.new_class);
                     });
    record.transports.erase(std::unique(record.transports.begin(), record.transports.end()),
                            record.transports.end());
    // The ranks count every class of the members, matched or not, so leftovers show up as a
    // difference.
    std::uint64_t old_rank = 0;
    std::uint64_t new_rank = 0;
    for (const std::uint64_t i : old_members) {
      old_rank += old_spaces[i].classes.size();
      record.old_groups.push_back(old_spaces[i].id);
    }
    for (const std::uint64_t j : new_members) {
      new_rank += new_spaces[j].classes.size();
      record.new_groups.push_back(new_spaces[j].id);
    }
    record.kind = component_kind(old_members.size(), new_members.size(), old_rank, new_rank,
                                 record.transports.size());
    records.push_back(std::move(record));
  }

  for (std::uint64_t i = 0; i < a; ++i) {
    if (neighbours[i].empty()) {
      records.push_back({{old_spaces[i].id}, {}, {}, ClassContinuationKind::Death});
    }
  }
  for (std::uint64_t j = 0; j < b; ++j) {
    if (neighbours[a + j].empty()) {
      records.push_back({{}, {new_spaces[j].id}, {}, ClassContinuationKind::Birth});
    }
  }
  // An empty list sorts before a filled one, so births, which have no old groups, lead the
  // records.
  std::stable_sort(records.begin(), records.end(),
                   [](const ClassContinuation& x, const ClassContinuation& y) {
                     return std::tie(x.old_groups, x.new_groups) <
                            std::tie(y.old_groups, y.new_groups);
                   });
  return records;
}

}  // namespace kyven::program::continuation
