#include "synthesis.hpp"

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/records.hpp"
#include "intervention/cohomology/artifact/model.hpp"

namespace kyven::bindings::synthesis {

namespace {

using common::arguments::Bound;
using common::arguments::Signature;
using common::records::List;
using common::records::Tuple;
using common::records::Value;
using distances::SparseDistanceMatrix;
using distances::Triplet;
using intervention::cohomology::CohomologyInterventionCandidate;
using intervention::cohomology::CohomologyInterventionLimits;
using intervention::cohomology::CohomologyInterventionScenario;
using intervention::cohomology::artifact::CohomologyInterventionArtifact;

const Signature intervene_signature("intervene_fixed_cohomology", {{"n"},
                                                                   {"scenarios"},
                                                                   {"candidates"},
                                                                   {"dimension"},
                                                                   {"scale"},
                                                                   {"max_edits"},
                                                                   {"modulus", "2"},
                                                                   {"oracle_limit", "1000000"},
                                                                   {"node_limit", "1000000"}});

struct InterveneRequest {
  std::uint64_t n = 0;
  std::vector<std::tuple<std::vector<Triplet>, std::uint64_t>> scenarios;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> candidates;
  std::uint64_t dimension = 0;
  double scale = 0.0;
  std::uint64_t max_edits = 0;
  std::uint32_t modulus = 2;
  std::uint64_t oracle_limit = 1000000;
  std::uint64_t node_limit = 1000000;
};

Value optional_value(const std::optional<std::uint64_t>& value) {
  return value ? Value(*value) : Value();
}

// The eleven items of the result.
Value intervention_record(const CohomologyInterventionArtifact& artifact,
                          std::vector<std::uint8_t> bytes) {
  List edits;
  edits.reserve(artifact.edits.size());
  for (const auto& edit : artifact.edits) {
    edits.emplace_back(Tuple{{edit.u, edit.v, edit.cost}});
  }
  List blockers;
  blockers.reserve(artifact.root_blockers.size());
  for (const auto& blocker : artifact.root_blockers) {
    blockers.emplace_back(std::vector<std::uint64_t>(blocker.begin(), blocker.end()));
  }
  return Tuple{{common::records::Bytes{std::move(bytes)},
                std::string(status_text(artifact.status)), std::move(edits),
                optional_value(artifact.lower_bound), optional_value(artifact.upper_bound),
                artifact.oracle_calls, artifact.nodes, artifact.cache_hits, std::move(blockers),
                artifact.base_ranks, artifact.edited_ranks}};
}

Outcome<Value> intervene(InterveneRequest& request) {
  using common::config::to_err;
  const auto limits =
      CohomologyInterventionLimits::with_search_limits(request.oracle_limit, request.node_limit);
  // A vertex count over the cap builds no graph: each scenario's triplets
  // get the builder's refusals and its scale the scenario's, and the count
  // is refused after the candidates, where the problem's checks begin.
  const auto judged = intervention::cohomology::check_vertex_count(request.n, limits);
  std::vector<CohomologyInterventionScenario> scenarios;
  scenarios.reserve(request.scenarios.size());
  for (auto& [triplets, target] : request.scenarios) {
    auto graph = SparseDistanceMatrix::from_admitted_triplets(judged.has_value(), request.n,
                                                              triplets);
    if (!graph) {
      return std::unexpected(to_err(std::move(graph.error())));
    }
    if (!*graph) {
      if (auto checked = intervention::cohomology::check_scale(request.scale); !checked) {
        return std::unexpected(to_err(std::move(checked.error())));
      }
      continue;
    }
    auto scenario = CohomologyInterventionScenario::from_graph(**graph, target, request.scale);
    if (!scenario) {
      return std::unexpected(to_err(std::move(scenario.error())));
    }
    scenarios.push_back(std::move(*scenario));
    // The scenario keeps its edges; the graph and its triplets go.
    triplets = {};
  }
  std::vector<CohomologyInterventionCandidate> candidates;
  candidates.reserve(request.candidates.size());
  for (const auto& [u, v, cost] : request.candidates) {
    candidates.push_back({u, v, cost});
  }
  if (!intervention::cohomology::canonicalize_candidates(candidates)) {
    return std::unexpected(Failure::value_error("candidates repeat an edge"));
  }
  if (!judged) {
    return std::unexpected(to_err(judged.error()));
  }
  auto artifact =
      CohomologyInterventionArtifact::build(request.n, request.dimension, request.modulus,
                                            scenarios, request.scale, candidates,
                                            request.max_edits, limits);
  if (!artifact) {
    return std::unexpected(to_err(std::move(artifact.error())));
  }
  auto bytes = artifact->encode(limits);
  if (!bytes) {
    return std::unexpected(to_err(std::move(bytes.error())));
  }
  return intervention_record(*artifact, std::move(*bytes));
}

PyObject* intervene_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(intervene_signature, args, nargs, kwnames);
  InterveneRequest request;
  if (!bound ||
      !bound->convert(0, request.n, request.scenarios, request.candidates, request.dimension,
                      request.scale, request.max_edits, request.modulus, request.oracle_limit,
                      request.node_limit)) {
    return nullptr;
  }
  return common::records::result_object(unlocked([&] { return intervene(request); }));
}

}  // namespace

PyMethodDef intervene_fixed_cohomology =
    common::arguments::method<intervene_body>(intervene_signature);

}  // namespace kyven::bindings::synthesis
