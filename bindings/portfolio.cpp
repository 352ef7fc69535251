/*
 * Compiles a portfolio of edge collapses for a weighted graph and returns its artifact bytes, the
 * selected entry and a summary of each entry. The body converts the Python arguments into a
 * Request under the interpreter lock, and compile then works on that alone with the lock released.
 * Its checks run in a fixed order that decides which error a caller sees when several inputs are
 * wrong, so moving one changes visible behaviour.
 */
#include "portfolio.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bytes/contract.hpp"
#include "collapse/portfolio/model.hpp"
#include "collapse/portfolio/selection.hpp"
#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/records.hpp"

namespace kyven::bindings::portfolio {

namespace {

namespace model = collapse::portfolio::model;
namespace selection = collapse::portfolio::selection;
using common::arguments::Bound;
using common::arguments::Signature;
using common::config::to_err;
using common::records::List;
using common::records::Tuple;
using common::records::Value;

// Each default text agrees with the initial value of the same field in Request, so a change to one
// belongs in both.
const Signature signature("compile_collapse_portfolio", {{"n"},
                                                         {"triplets"},
                                                         {"max_dim", "1"},
                                                         {"threshold", "None"},
                                                         {"threads", "4"},
                                                         {"score", "\"columns\""},
                                                         {"adaptive_objective", "\"h1\""},
                                                         {"adaptive_work_limit", "None"}});

// Every call asks for the same candidates under the same limits; only the
// rounds workers, the adaptive settings and the score come from the caller.
constexpr std::uint64_t max_candidates = 16;
constexpr std::uint64_t max_cliques = 100000000;
// Goes into the artifact limits together with max_candidates, while max_cliques goes into the
// portfolio limits.
constexpr std::uint64_t max_bytes = bytes::default_max_bytes;

// Plain native values with no Python objects among them, which is what lets compile read them
// without the lock.
struct Request {
  std::uint64_t n = 0;
  std::vector<distances::Triplet> triplets;
  std::uint64_t max_dim = 1;
  std::optional<double> threshold;
  std::uint64_t threads = 4;
  std::string score = "columns";
  std::string adaptive_objective = "h1";
  std::optional<std::uint64_t> adaptive_work_limit;
};

// Matches the word exactly, so "Edges" is refused with "score must be edges or columns, not
// Edges". The dimension matters to the columns score alone.
Outcome<model::PortfolioScore> score_named(const std::string& word, std::uint64_t max_dim) {
  if (word == "edges") {
    return model::PortfolioScore::edges();
  }
  if (word == "columns") {
    return model::PortfolioScore::columns(max_dim);
  }
  return std::unexpected(
      Failure::value_error(fmt::format("score must be edges or columns, not {}", word)));
}

// (name, score, surviving edges) of one entry.
Value summary(const model::CollapsePortfolioEntry& entry) {
  List score;
  score.reserve(entry.score.size());
  for (std::uint64_t count : entry.score) {
    score.emplace_back(count);
  }
  return Tuple{{std::string(model::kind_name(entry.candidate.kind)), std::move(score),
                entry.collapsed.reduced.edge_count()}};
}

// Checks the triplets, the objective, the score word and then the request as a whole. A bad
// triplet together with an unknown score is therefore reported as the bad triplet.
Outcome<Value> compile(const Request& request) {
  // A vertex count the portfolio refuses builds no graph: the triplets and
  // the request are judged all the same, then comes that refusal.
  const auto judged = selection::admit_vertex_count(request.n);
  auto graph = distances::SparseDistanceMatrix::from_admitted_triplets(
      judged.has_value(), request.n, request.triplets);
  // There are two levels to test: the outer one fails on refused triplets, and the inner one,
  // tested further down, is empty when no graph was built.
  if (!graph) {
    return std::unexpected(to_err(std::move(graph.error())));
  }
  auto objective = common::config::parse_collapse_objective(request.adaptive_objective);
  if (!objective) {
    return std::unexpected(std::move(objective.error()));
  }
  auto score = score_named(request.score, request.max_dim);
  if (!score) {
    return std::unexpected(std::move(score.error()));
  }
  // Three candidates are offered on each call, well within the limit of 16. The caller's thread
  // count reaches the rounds candidate only.
  const std::vector<model::PortfolioCandidate> candidates{
      model::PortfolioCandidate::serial(), model::PortfolioCandidate::rounds(request.threads),
      model::PortfolioCandidate::adaptive(*objective, request.adaptive_work_limit)};
  const model::PortfolioLimits limits{max_candidates, request.max_dim, max_cliques};
  const auto artifact_limits = model::artifact_limits(max_bytes, max_candidates);
  // With no graph to compile, the request is still checked in full, so its own errors come before
  // the one about the vertex count. Reading judged.error() is valid because an empty graph here
  // goes with a refused count.
  if (!*graph) {
    if (auto admitted = selection::admit_request(candidates, *score, limits, artifact_limits);
        !admitted) {
      return std::unexpected(to_err(std::move(admitted.error())));
    }
    return std::unexpected(to_err(judged.error()));
  }
  auto compiled = selection::compile_portfolio(**graph, request.threshold, candidates, *score,
                                               limits, artifact_limits);
  if (!compiled) {
    return std::unexpected(to_err(std::move(compiled.error())));
  }
  List entries;
  entries.reserve(compiled->portfolio.entries.size());
  for (const auto& entry : compiled->portfolio.entries) {
    entries.push_back(summary(entry));
  }
  // Moving the bytes out leaves the portfolio member intact, so the selection can still be read
  // from it.
  return Tuple{{common::records::Bytes{std::move(compiled->bytes)}, compiled->portfolio.selected,
                std::move(entries)}};
}

// The fields must be passed to convert in the order of the signature, because they are matched by
// position.
PyObject* body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(signature, args, nargs, kwnames);
  Request request;
  if (!bound || !bound->convert(0, request.n, request.triplets, request.max_dim,
                                request.threshold, request.threads, request.score,
                                request.adaptive_objective, request.adaptive_work_limit)) {
    return nullptr;
  }
  auto result = unlocked([&]() { return compile(request); });
  if (!result) {
    raise(result.error());
    return nullptr;
  }
  // Python objects are made here, after unlocked has returned and the lock is held again.
  return common::records::to_python(std::move(*result));
}

}  // namespace

PyMethodDef compile_collapse_portfolio = common::arguments::method<body>(signature);

}  // namespace kyven::bindings::portfolio
