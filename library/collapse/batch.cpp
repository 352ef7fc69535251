/*
 * Fills one Tested record for one edge: test or test_or_recall settles whether it can go, prove
 * adds the witness a recalled removable edge lacks, and find_closed, find_dirtied and find_marks
 * work out what its removal would touch. The records are reused from batch to batch, so each way
 * of settling an edge clears the closed and dirtied lists an earlier one left. The later steps
 * need a removable edge on the same graph.
 */
#include "collapse/batch.hpp"

namespace kyven::collapse::batch {

void test(const preparation::PreparedCollapse& prepared, std::uint64_t edge,
          domination::Scratch& scratch, Tested& result) {
  const preparation::EdgeRec& rec = prepared.edges[edge];
  const auto witness = domination::test_edge(prepared.adjacency, rec.u, rec.v, scratch, rec.value,
                                             prepared.terminal_level);
  result.removable = witness.has_value();
  result.recalled = false;
  result.common = scratch.common.size();
  result.refused_at = scratch.refused_at;
  result.closed.clear();
  result.dirtied.clear();
  result.marking_gives_up = false;
  if (witness) {
    // Copied out, since the witness lies in scratch and the next test there overwrites it; after a
    // refusal the old copy stays, and proof looks at removable first.
    result.witness.assign(witness->begin(), witness->end());
  }
}

void test_or_recall(const preparation::PreparedCollapse& prepared, std::uint64_t edge,
                    domination::Scratch& scratch, const domination::KeptOutcomes& kept,
                    Tested& result) {
  if (auto outcome = kept.find(edge)) {
    result.removable = outcome->removable;
    // refused_at is not set on this path, so it belongs to a fresh test only.
    result.recalled = true;
    result.common = outcome->common;
    result.witness.clear();
    result.closed.clear();
    result.dirtied.clear();
    result.marking_gives_up = false;
    return;
  }
  test(prepared, edge, scratch, result);
}

void pass_over(Tested& result) {
  result.removable = false;
  result.recalled = true;
  // A size of 0 leaves largest_common unchanged.
  result.common = 0;
  result.witness.clear();
  result.closed.clear();
  result.dirtied.clear();
  result.marking_gives_up = false;
}

bool prove(const preparation::PreparedCollapse& prepared, std::uint64_t edge,
           domination::Scratch& scratch, Tested& result) {
  const preparation::EdgeRec& rec = prepared.edges[edge];
  const auto witness = domination::test_edge(prepared.adjacency, rec.u, rec.v, scratch, rec.value,
                                             prepared.terminal_level);
  if (!witness) {
    // The record is left as it was, its removable flag included.
    return false;
  }
  result.witness.assign(witness->begin(), witness->end());
  return true;
}

void find_closed(const preparation::PreparedCollapse& prepared, std::uint64_t edge,
                 Tested& result) {
  const preparation::EdgeRec& rec = prepared.edges[edge];
  domination::closed_neighbourhood(prepared.adjacency, rec.u, rec.v, result.closed);
}

void find_dirtied(const preparation::PreparedCollapse& prepared, std::uint64_t edge,
                  domination::Scratch& scratch, Tested& result) {
  const preparation::EdgeRec& rec = prepared.edges[edge];
  result.dirtied.clear();
  // Empty means not found yet: a found set holds at least the two endpoints.
  if (result.closed.empty()) {
    result.marking_gives_up = !domination::for_each_dirtied(
        prepared.adjacency, rec.u, rec.v, scratch,
        [&](std::uint64_t dirtied) { result.dirtied.push_back(dirtied); });
    return;
  }
  // The limits are asked before a pair is visited, so giving up leaves dirtied empty.
  result.marking_gives_up = !domination::markable_lists(prepared.adjacency, rec.u, rec.v) ||
                            !domination::markable_set(result.closed.size());
  if (!result.marking_gives_up) {
    domination::for_each_live_pair(prepared.adjacency, result.closed,
                                   [&](std::uint64_t dirtied) { result.dirtied.push_back(dirtied); });
  }
}

void find_marks(const preparation::PreparedCollapse& prepared, std::uint64_t edge,
                domination::Scratch& scratch, bool per_pair, Tested& result) {
  if (!per_pair) {
    find_dirtied(prepared, edge, scratch, result);
    return;
  }
  const preparation::EdgeRec& rec = prepared.edges[edge];
  if (!result.closed.empty()) {
    result.marking_gives_up = !domination::markable_lists(prepared.adjacency, rec.u, rec.v) ||
                              !domination::markable_set(result.closed.size());
    return;
  }
  result.marking_gives_up = !domination::markable_closed(prepared.adjacency, rec.u, rec.v, scratch);
  // Copied even when marking gives up; mark_found then returns before it reads the set.
  result.closed.assign(scratch.closed.begin(), scratch.closed.end());
}

std::uint64_t Results::largest_common() const {
  std::uint64_t largest = 0;
  // view stops at the current batch, so leftovers of a longer earlier one do not count.
  for (const Tested& result : view()) {
    largest = std::max(largest, result.common);
  }
  return largest;
}

}  // namespace kyven::collapse::batch
