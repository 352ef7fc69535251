/*
 * Derives new versions of an index from edge edits or from alternative graphs, and compares two
 * versions. Edits are checked, collected per edge and merged with the old weights into a graph
 * over the same envelope; the positions whose weights really changed then drive
 * transition_fixed_envelope. branch runs transition_with once per alternative, in line or on a
 * worker pool. The methods are const: results are new objects, and the index they start from stays
 * as it was.
 */
#include <algorithm>
#include <bit>
#include <limits>
#include <map>

#include "core/cancel.hpp"
#include "core/float_text.hpp"
#include "core/memory.hpp"
#include "core/pool.hpp"
#include "core/stop.hpp"
#include "index/model.hpp"
#include "index/summary.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::index {

namespace {

using core::float_text::Shown;

// The weight a deactivated edge gets: above every threshold an index may have.
constexpr double deactivated = std::numeric_limits<double>::max();

// A binary search, so the envelope must be sorted by EdgeKey. The result is the same kind of
// position that nodes keep in their edge lists.
std::optional<std::uint64_t> position_of(const Envelope& envelope, std::uint64_t u,
                                         std::uint64_t v) {
  const EdgeKey key{u, v};
  const auto found = std::lower_bound(envelope.begin(), envelope.end(), key);
  if (found == envelope.end() || *found != key) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(found - envelope.begin());
}

}  // namespace

Result<IndexTransition> PersistenceIndex::transition_edits_with(
    pipeline::Run& run, const std::vector<IndexEdit>& edits, bool skip) const {
  return core::stop::guard([&]() -> Result<IndexTransition> {
    // An empty edit list still takes the transition path, with no changed positions and 0 edges
    // checked, and comes back as Unchanged.
    if (edits.empty()) {
      return transition_fixed_envelope(run, *graph, {}, skip, 0);
    }
    // Filled completely before a graph is built, so one bad edit late in the list rejects the
    // whole batch.
    std::map<EdgeKey, double> weights;
    for (const IndexEdit& edit : edits) {
      core::cancel::poll();
      if (!position_of(*envelope, edit.u, edit.v)) {
        return fail(Error::invalid_input(
            "index edit edge ({}, {}) is outside the listed-edge envelope", edit.u, edit.v));
      }
      double weight = edit.value;
      if (edit.kind == IndexEdit::Kind::Activate) {
        if (!params.threshold) {
          return fail(Error::invalid_input("edge activation requires a finite index threshold"));
        }
        // A value equal to the threshold is accepted, because an edge counts as present when its
        // weight is <= the threshold: at threshold 2.0, 2.0 passes and 2.5 is refused.
        if (*params.threshold < edit.value) {
          return fail(Error::invalid_input("edge activation value {} exceeds the threshold {}",
                                           Shown{edit.value}, Shown{*params.threshold}));
        }
      } else if (edit.kind == IndexEdit::Kind::Deactivate) {
        if (!params.threshold) {
          return fail(
              Error::invalid_input("edge deactivation requires a finite index threshold"));
        }
        // The marker weight has to lie strictly above the threshold, or the deactivated edge would
        // still compare as present in the update.
        if (*params.threshold >= deactivated) {
          return fail(
              Error::invalid_input("edge deactivation requires a threshold below f64::MAX"));
        }
        weight = deactivated;
      }
      // try_emplace leaves an existing entry alone and reports it, so naming an edge twice is an
      // error even when both edits carry the same weight.
      if (!weights.try_emplace(EdgeKey{edit.u, edit.v}, weight).second) {
        return fail(
            Error::invalid_input("index edit repeats edge ({}, {})", edit.u, edit.v));
      }
    }
    if (auto room = core::memory::check_allocation(envelope->size(), sizeof(distances::Triplet),
                                                   "index edited graph");
        !room) {
      return fail(std::move(room.error()));
    }
    std::vector<distances::Triplet> triplets;
    triplets.reserve(envelope->size());
    // Walks the whole envelope, so a deactivated edge is still passed on with its marker weight
    // and edge positions keep their meaning.
    for (const EdgeKey& edge : *envelope) {
      const auto edited = weights.find(edge);
      triplets.push_back({edge.u, edge.v,
                          edited != weights.end() ? edited->second : graph->get(edge.u, edge.v)});
    }
    auto edited = distances::SparseDistanceMatrix::from_triplets(graph->n, triplets);
    if (!edited) {
      return fail(std::move(edited.error()));
    }
    std::vector<std::uint64_t> changed;
    for (const auto& [edge, weight] : weights) {
      // Compared on the built graph and by bits: an edit that sets the weight an edge already has
      // adds no position.
      if (std::bit_cast<std::uint64_t>(edited->get(edge.u, edge.v)) !=
          std::bit_cast<std::uint64_t>(graph->get(edge.u, edge.v))) {
        // Every key passed position_of in the first loop, so the optional holds a value here.
        changed.push_back(*position_of(*envelope, edge.u, edge.v));
      }
    }
    // first_changed searches these positions by bisection and needs them ascending.
    std::sort(changed.begin(), changed.end());
    // Edits that change no weight keep the old graph object.
    const distances::SparseDistanceMatrix& next = changed.empty() ? *graph : *edited;
    return transition_fixed_envelope(run, next, std::move(changed), skip, edits.size());
  });
}

Result<IndexTransition> PersistenceIndex::transition_edits_with(
    const std::vector<IndexEdit>& edits, bool skip) const {
  pipeline::Run run(params);
  return transition_edits_with(run, edits, skip);
}

// This index is the before side: removed holds its own unmatched bars, added those of other.
IndexDiff PersistenceIndex::diff(const PersistenceIndex& other) const {
  IndexDiff result;
  result.same_envelope = graph->n == other.graph->n && *envelope == *other.envelope;
  result.shared_nodes = summary::shared_nodes(root, other.root);
  result.delta = summary::diagram_delta(diagram(), other.diagram());
  return result;
}

Result<std::vector<IndexBranch>> PersistenceIndex::branch(
    const std::vector<distances::SparseDistanceMatrix>& alternatives) const {
  std::vector<IndexBranch> branches;
  if (alternatives.empty()) {
    return branches;
  }
  const std::uint64_t threads = core::model::thread_count(params.threads);
  return core::stop::guard([&]() -> Result<std::vector<IndexBranch>> {
    if (auto room = core::memory::check_allocation(alternatives.size(), sizeof(IndexBranch),
                                                   "index branches");
        !room) {
      return fail(std::move(room.error()));
    }
    // A single alternative, or a single thread, runs in line. The alternatives then share one run
    // with the index's full parameters, and the first failure ends the loop.
    if (alternatives.size() == 1 || threads < 2) {
      pipeline::Run run(params);
      for (const auto& alternative : alternatives) {
        core::cancel::poll();
        auto transition = transition_with(run, alternative, true);
        if (!transition) {
          return fail(std::move(transition.error()));
        }
        branches.push_back(IndexBranch{std::move(*transition)});
      }
      return branches;
    }
    // No more workers than alternatives: 3 alternatives on 8 threads build 3.
    auto pool = core::pool::WorkerPool::build(
        std::min<std::uint64_t>(alternatives.size(), threads));
    if (!pool) {
      return fail(Error::invalid_input("cannot create index branch workers: {}",
                                       pool.error().message()));
    }
    // Each task writes only its own slot k, so the tasks need no lock among themselves and the
    // results keep the order of alternatives, whichever finishes first.
    std::vector<std::optional<Result<IndexTransition>>> outcomes(alternatives.size());
    pool->for_each_task(alternatives.size(), [&](std::uint64_t k) {
      // Each worker's transition runs on a run of its own, on its own
      // thread: the workers are the branch's parallelism.
      RipsParameters one = params;
      one.threads = 1;
      pipeline::Run run(one);
      outcomes[k].emplace(transition_with(run, alternatives[k], true));
    });
    // All outcomes are checked before one is moved out. If several failed, the error of the lowest
    // position is returned, whatever the timing was.
    for (auto& outcome : outcomes) {
      if (!*outcome) {
        return fail(std::move(outcome->error()));
      }
    }
    for (auto& outcome : outcomes) {
      branches.push_back(IndexBranch{std::move(**outcome)});
    }
    return branches;
  });
}

}  // namespace kyven::index
