// The monotone search and its proof trees, each against a step of the same
// run:
//   - hitting sets on 32 and 64 candidates with an oracle that costs a few
//     word operations: the search's time per node outside the oracle (its
//     time less the same oracle calls timed alone) against one memo lookup
//     of a selection of a node's size, and the memo's memory per entry
//     (its blocks of candidates and its table, for a memo holding the same
//     entries) against 32 bytes plus 8 per selected candidate;
//   - chains of growing depth, with the candidates their memo holds: each
//     level packs blockers over every open candidate, so a chain's work
//     grows with the cube of its depth whatever the oracle, and what chains
//     of 20 000 and 40 000 levels would take;
//   - a proof built and verified with an oracle that does real work (an s-t
//     connectivity search on a grid graph without the selected edges, so the
//     search is a minimum cut): the verification against the oracle calls
//     it makes, timed alone.
//
//   bench_monotone_bench [--repeat N] [--proof-only]
//       --proof-only runs only the proofs (for profilers).

#include <malloc.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "measure.hpp"
#include "search/memo.hpp"
#include "search/minimize.hpp"
#include "search/proof/proof.hpp"

namespace {

using namespace kyven;
using core::model::Result;
using search::Candidate;
using search::Selection;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sufficient when the selection meets every set; sets as bit masks.
struct HittingSets {
  std::vector<std::uint64_t> sets;
  bool survives(std::span<const Candidate> selection) const {
    std::uint64_t mask = 0;
    for (const Candidate c : selection) mask |= std::uint64_t{1} << c;
    for (const std::uint64_t set : sets) {
      if ((set & mask) == 0) return true;
    }
    return false;
  }
};

HittingSets random_sets(std::mt19937_64& random, std::size_t n, std::size_t count,
                        std::size_t size) {
  HittingSets problem;
  for (std::size_t s = 0; s < count; ++s) {
    std::uint64_t set = 0;
    while (static_cast<std::size_t>(std::popcount(set)) < size) {
      set |= std::uint64_t{1} << (random() % n);
    }
    problem.sets.push_back(set);
  }
  return problem;
}

// Times the oracle alone on the selections a run asked.
template <class Oracle>
double oracle_alone(const std::vector<Selection>& asked, Oracle& oracle) {
  const auto start = Clock::now();
  std::uint64_t sink = 0;
  for (int round = 0; round < 5; ++round) {
    for (const Selection& s : asked) sink += oracle(s) ? 1 : 0;
  }
  std::printf("%s", sink == 1 ? " " : "");
  return seconds_since(start) / 5;
}

void hitting_sets(std::size_t n, std::size_t count, std::size_t size, int repeat) {
  std::mt19937_64 random(n * 131 + count);
  const HittingSets problem = random_sets(random, n, count, size);
  std::vector<std::uint64_t> costs(n);
  for (auto& cost : costs) cost = 1 + random() % 9;
  std::vector<Selection> asked;
  bool recording = true;
  auto oracle = [&](std::span<const Candidate> s) -> Result<bool> {
    if (recording) asked.emplace_back(s.begin(), s.end());
    return problem.survives(s);
  };
  search::SearchResult result;
  double search_seconds = 1e30;
  for (int k = 0; k < repeat; ++k) {
    recording = k == 0;
    const auto start = Clock::now();
    result = bench::value(search::minimize_antitone(costs, n, 10000000, 10000000, oracle),
                          "search");
    search_seconds = std::min(search_seconds, seconds_since(start));
  }
  auto plain = [&](std::span<const Candidate> s) { return problem.survives(s); };
  const double alone = oracle_alone(asked, plain);
  std::uint64_t words = 0;
  for (const Selection& s : asked) words += s.size();
  const double mean_size = static_cast<double>(words) / static_cast<double>(asked.size());

  // One memo lookup of a selection of a node's size, on a memo holding the
  // run's entries. Its bytes are its blocks of candidates and its table:
  // the slots and control bytes of a capacity grown as the map grows it
  // (2^k - 1 slots, at most 7/8 of them full).
  search::Memo memo;
  for (const Selection& s : asked) memo.remember(s, true);
  std::uint64_t capacity = 15;
  while (memo.size() > capacity - capacity / 8) capacity = 2 * capacity + 1;
  const double slot = static_cast<double>(search::Memo::slot_bytes());
  const double table_bytes = static_cast<double>(capacity) * (slot + 1);
  const double key_bytes = static_cast<double>(memo.block_bytes());
  const auto lookups_start = Clock::now();
  std::uint64_t found = 0;
  for (int round = 0; round < 5; ++round) {
    for (const Selection& s : asked) found += memo.find(s) != nullptr ? 1 : 0;
  }
  const double lookup = seconds_since(lookups_start) / (5.0 * static_cast<double>(asked.size()));
  const double per_node =
      (search_seconds - alone) / static_cast<double>(std::max<std::uint64_t>(result.nodes, 1));
  const double entries = static_cast<double>(asked.size());
  const double evaluations = static_cast<double>(result.oracle_calls + result.cache_hits);
  const double per_evaluation = (search_seconds - alone) / evaluations;
  std::printf(
      "hitting sets n=%zu (%zu sets of %zu): %s, cost %llu, %llu calls, %llu nodes, %llu hits\n"
      "  search %.4f s, oracle alone %.4f s, one memo lookup %.0f ns\n"
      "  outside the oracle: per node %.0f ns = %.1f lookups; per evaluation %.0f ns = %.1f "
      "lookups (target at most 20)\n"
      "  memo %zu entries of %.1f candidates: %.1f bytes per entry: %.1f candidates and a %.0f-byte "
      "slot, then %.1f of blocks not yet filled and %.1f of the map's free slots and control "
      "bytes (target %.1f for the entry; found %llu)\n",
      n, count, size, std::string(search::status_text(result.status)).c_str(),
      static_cast<unsigned long long>(result.upper_bound.value_or(0)),
      static_cast<unsigned long long>(result.oracle_calls),
      static_cast<unsigned long long>(result.nodes),
      static_cast<unsigned long long>(result.cache_hits), search_seconds, alone, lookup * 1e9,
      per_node * 1e9, per_node / lookup, per_evaluation * 1e9, per_evaluation / lookup,
      asked.size(), mean_size, (table_bytes + key_bytes) / entries, 8 * mean_size, slot,
      key_bytes / entries - 8 * mean_size, table_bytes / entries - slot, 32 + 8 * mean_size,
      static_cast<unsigned long long>(found));
  std::fflush(stdout);
}

// A chain as deep as it has candidates but one (the search's test chain),
// with the words of the selections its memo holds: every selection the
// oracle is asked is stored.
void chain(std::size_t depth) {
  std::vector<std::uint64_t> costs(depth + 1, 1);
  costs[depth] = depth + 1;
  std::uint64_t words = 0;
  auto oracle = [&](std::span<const Candidate> s) -> Result<bool> {
    words += s.size();
    return !(s.size() >= depth || (!s.empty() && s.back() == depth));
  };
  search::SearchResult result;
  const bench::Measure m = bench::measure(1, [&] {
    words = 0;
    result = bench::value(
        search::minimize_antitone(costs, depth + 1, UINT64_MAX, UINT64_MAX, oracle), "chain");
  });
  const double d = static_cast<double>(depth);
  const double calls = static_cast<double>(result.oracle_calls);
  bench::show(("chain " + std::to_string(depth)).c_str(), m,
              std::to_string(result.nodes) + " nodes, " + std::to_string(result.oracle_calls) +
                  " calls (" + std::to_string(calls / (d * d)).substr(0, 4) + " d^2), " +
                  std::to_string(words) + " candidates in the memo (" +
                  std::to_string(static_cast<double>(words) / (d * d * d)).substr(0, 4) +
                  " d^3), " + std::string(search::status_text(result.status)));
}

// What chains of the depths the search was once asked for would take. Every
// node on the path to depth d packs blockers over its remaining candidates,
// which hold the d - k candidates the path adds below its depth k, and the
// first round of a packing asks one trial per remaining candidate, each
// holding the node's k candidates and the one tried. Whatever the oracle, a
// chain of depth d thus makes at least d(d+1)/2 evaluations reading
// d(d+1)(d+2)/6 candidates (each is hashed and compared, or given to the
// oracle and stored). The chain above asks the oracle almost every one of
// them: its memo holds about d^2/2 selections of d^3/3 candidates.
void deep_chains() {
  for (const double d : {20000.0, 40000.0}) {
    std::printf("  chain %.0f: at least %.1e evaluations reading %.1e candidates; the chain "
                "above: %.1e selections of %.1e candidates (%.0f TB) in its memo\n",
                d, d * (d + 1) / 2, d * (d + 1) * (d + 2) / 6, d * d / 2, d * d * d / 3,
                8 * d * d * d / 3 / 1e12);
  }
  std::fflush(stdout);
}

// A path from the grid's left column to its right column avoiding the
// selected edges.
struct GridCut {
  std::size_t width;
  std::size_t height;
  std::vector<std::pair<std::size_t, std::size_t>> edges;

  GridCut(std::size_t w, std::size_t h) : width(w), height(h) {
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t v = y * w + x;
        if (x + 1 < w) edges.push_back({v, v + 1});
        if (y + 1 < h) edges.push_back({v, v + w});
      }
    }
  }

  bool survives(std::span<const Candidate> cut) const {
    std::vector<char> removed(edges.size(), 0);
    for (const Candidate c : cut) removed[c] = 1;
    std::vector<std::vector<std::size_t>> adjacent(width * height);
    for (std::size_t e = 0; e < edges.size(); ++e) {
      if (removed[e]) continue;
      adjacent[edges[e].first].push_back(edges[e].second);
      adjacent[edges[e].second].push_back(edges[e].first);
    }
    std::vector<char> seen(width * height, 0);
    std::vector<std::size_t> stack;
    for (std::size_t y = 0; y < height; ++y) {
      stack.push_back(y * width);
      seen[y * width] = 1;
    }
    while (!stack.empty()) {
      const std::size_t v = stack.back();
      stack.pop_back();
      if (v % width == width - 1) return true;
      for (const std::size_t u : adjacent[v]) {
        if (!seen[u]) {
          seen[u] = 1;
          stack.push_back(u);
        }
      }
    }
    return false;
  }
};

void proof_of_cut(std::size_t width, std::size_t height) {
  const GridCut grid(width, height);
  std::mt19937_64 random(5);
  std::vector<std::uint64_t> costs(grid.edges.size());
  for (auto& cost : costs) cost = 1 + random() % 9;
  auto oracle = [&](std::span<const Candidate> s) -> Result<bool> { return grid.survives(s); };
  const auto search_start = Clock::now();
  const search::SearchResult result = bench::value(
      search::minimize_antitone(costs, costs.size(), 10000000, 10000000, oracle), "cut search");
  const double search_seconds = seconds_since(search_start);
  Selection all;
  for (Candidate k = 0; k < costs.size(); ++k) all.push_back(k);
  const search::proof::ProofLimits limits{10000000, 1024, 100000000, 10000000};
  search::proof::Builder builder(result.upper_bound, costs, oracle, costs.size(), limits,
                                 search::proof::monotone_texts);
  const auto build_start = Clock::now();
  const search::proof::ProofNode tree = bench::value(builder.prove({}, all, 0), "proof");
  const double build_seconds = seconds_since(build_start);
  std::vector<Selection> asked;
  std::vector<char> answers;
  auto recording = [&](std::span<const Candidate> s) -> Result<bool> {
    asked.emplace_back(s.begin(), s.end());
    answers.push_back(grid.survives(s) ? 1 : 0);
    return answers.back() != 0;
  };
  search::proof::Verifier recorder(result.upper_bound, costs, recording, costs.size(), limits,
                                   search::proof::monotone_texts);
  bench::value(recorder.verify_node(tree, {}, all, 0), "recorded verification");
  double verify_seconds = 1e30;
  for (int k = 0; k < 5; ++k) {
    search::proof::Verifier verifier(result.upper_bound, costs, oracle, costs.size(), limits,
                                     search::proof::monotone_texts);
    const auto start = Clock::now();
    bench::value(verifier.verify_node(tree, {}, all, 0), "verification");
    verify_seconds = std::min(verify_seconds, seconds_since(start));
  }
  // The verifier's own work: the same verification with the answers
  // replayed in order.
  double own_seconds = 1e30;
  for (int k = 0; k < 5; ++k) {
    std::size_t next = 0;
    auto replaying = [&](std::span<const Candidate>) -> Result<bool> {
      return answers[next++] != 0;
    };
    search::proof::Verifier verifier(result.upper_bound, costs, replaying, costs.size(), limits,
                                     search::proof::monotone_texts);
    const auto start = Clock::now();
    bench::value(verifier.verify_node(tree, {}, all, 0), "replayed verification");
    own_seconds = std::min(own_seconds, seconds_since(start));
  }
  auto plain = [&](std::span<const Candidate> s) { return grid.survives(s); };
  const double alone = oracle_alone(asked, plain);
  std::printf(
      "grid cut %zux%zu (%zu edges): %s, cost %llu; search %.4f s, %llu calls, %llu nodes\n"
      "  proof: build %.4f s, %llu nodes, %llu checks, %llu terms; verify %.4f s, its %zu "
      "checks alone %.4f s: %.3f times (target at most 1.1); its own work %.0f ns a check "
      "(answers replayed), %.3f of a check alone\n",
      width, height, grid.edges.size(), std::string(search::status_text(result.status)).c_str(),
      static_cast<unsigned long long>(result.upper_bound.value_or(0)), search_seconds,
      static_cast<unsigned long long>(result.oracle_calls),
      static_cast<unsigned long long>(result.nodes), build_seconds,
      static_cast<unsigned long long>(builder.nodes()),
      static_cast<unsigned long long>(search::proof::proof_topology_checks(tree)),
      static_cast<unsigned long long>(builder.terms()), verify_seconds, asked.size(), alone,
      verify_seconds / alone, own_seconds / static_cast<double>(asked.size()) * 1e9,
      own_seconds / alone);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  bool proof_only = false;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--repeat") == 0 && k + 1 < argc) repeat = std::atoi(argv[k + 1]);
    if (std::strcmp(argv[k], "--proof-only") == 0) proof_only = true;
  }
  if (!proof_only) {
    hitting_sets(32, 24, 3, repeat);
    hitting_sets(64, 40, 4, repeat);
    for (const std::size_t depth : {100, 200, 400}) chain(depth);
    deep_chains();
  }
  proof_of_cut(6, 3);
  proof_of_cut(7, 4);
  return 0;
}
