/*
 * Implements three module functions that return encoded bytes: a relative interface compiled from
 * a graph, a proof over an initial graph and its updates, and a merge of interface artifacts
 * through a durable store. For each, a body converts the Python arguments into a request struct,
 * then a work function reads that struct with the lock released and returns a Value or a Failure.
 * The request holds native values only, which is what allows the work to run without the lock. No
 * state is kept in memory between calls; merge works against the store that the caller names.
 */
#include "proof.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "certificate/limits.hpp"
#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/graphs.hpp"
#include "common/records.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "distributed/store.hpp"
#include "pipeline/pipeline.hpp"
#include "program/proof/model.hpp"
#include "relative_interface/model.hpp"

namespace kyven::bindings::proof {

namespace {

using common::arguments::Bound;
using common::arguments::Signature;
using common::config::display_err;
using common::config::to_err;
using common::records::Tuple;
using common::records::Value;
using relative_interface::RelativeInterfaceCertificate;

const Signature relative_signature("compile_relative_interface", {{"n"},
                                                                  {"triplets"},
                                                                  {"protected", "..."},
                                                                  {"max_dim", "1"},
                                                                  {"threshold", "None"},
                                                                  {"modulus", "2"}});

// The initial values repeat the defaults in relative_signature, so a change to one needs the same
// change to the other.
struct RelativeRequest {
  std::uint64_t n = 0;
  std::vector<distances::Triplet> triplets;
  // Called protected in Python, a name that C++ reserves as a keyword.
  std::vector<std::uint64_t> protected_vertices;
  std::uint64_t max_dim = 1;
  std::optional<double> threshold;
  std::uint32_t modulus = 2;
};

// Returns the certificate bytes, the bars and three cell counts. The request is judged first, but
// its refusal is reported only after the triplets have been read.
Outcome<Value> compile_relative(const RelativeRequest& request) {
  const core::model::RipsParameters parameters = relative_interface::graph_build_parameters(
      request.threshold, request.max_dim, request.modulus);
  const certificate::CertificateLimits limits = certificate::standard_limits;
  // A request the build refuses before reading edges builds no graph: n
  // alone could ask for gigabytes of rows.
  auto judged = RelativeInterfaceCertificate::check_build_request(
      request.n, parameters, request.protected_vertices, limits);
  auto graph = distances::SparseDistanceMatrix::from_admitted_triplets(
      judged.has_value(), request.n, request.triplets);
  // Checked ahead of judged, so when a request has both a faulty triplet that the reading reports
  // and a refusal, the caller sees the triplet's error.
  if (!graph) {
    return std::unexpected(to_err(std::move(graph.error())));
  }
  // Must stay ahead of the build: a refused request has no graph behind the handle, and the double
  // dereference below relies on one.
  if (!judged) {
    return std::unexpected(display_err(std::move(judged.error())));
  }
  pipeline::Run run(parameters);
  auto built =
      RelativeInterfaceCertificate::build(run, **graph, request.protected_vertices, limits);
  if (!built) {
    return std::unexpected(display_err(std::move(built.error())));
  }
  // Encodes the certificate while it is still whole, since the bars are moved out of it next.
  auto bytes = built->encode(limits);
  if (!bytes) {
    return std::unexpected(display_err(std::move(bytes.error())));
  }
  core::model::Diagram bars = std::move(built->bars);
  // Applied to the moved-out bars after encoding, so it affects the returned list and not the
  // bytes.
  core::model::canonicalize(bars);
  return Tuple{{common::records::Bytes{std::move(*bytes)}, std::move(bars),
                Tuple{{built->input_cell_count, built->cancellation_count,
                       built->retained_cell_count}}}};
}

PyObject* relative_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(relative_signature, args, nargs, kwnames);
  RelativeRequest request;
  if (!bound || !bound->convert(0, request.n, request.triplets, request.protected_vertices,
                                request.max_dim, request.threshold, request.modulus)) {
    return nullptr;
  }
  // The lambda refers to request on this stack frame, which outlives the call because unlocked
  // returns the finished outcome.
  return common::records::result_object(
      unlocked([&]() { return compile_relative(request); }));
}

// The same parameters and defaults as compile_sparse_program_trace, so one set of arguments serves
// for both the trace and the proof.
const Signature sparse_proof_signature("compile_sparse_proof", {{"n"},
                                                                {"initial"},
                                                                {"updates"},
                                                                {"threshold", "None"},
                                                                {"modulus", "2"},
                                                                {"threads", "1"}});

// The updates carry no vertex count of their own; they are built with the one in initial.
struct SparseProofRequest {
  common::graphs::GraphInput initial;
  std::vector<std::vector<distances::Triplet>> updates;
  common::config::RunOptions options;
};

// Builds the initial graph, then the updates, then the proof over both, and stops at the first
// failure. Graph building and proof share one run, so they work under the same parameters.
Outcome<Value> compile_proof(const SparseProofRequest& request) {
  // max_dim 1 and the fixed settings are the options' defaults, which
  // always convert.
  const core::model::RipsParameters parameters = *common::config::params(request.options);
  pipeline::Run run(parameters);
  auto initial = request.initial.graph(true, run);
  if (!initial) {
    return std::unexpected(std::move(initial.error()));
  }
  auto updates = common::graphs::update_graphs(request.initial.n, request.updates);
  if (!updates) {
    return std::unexpected(std::move(updates.error()));
  }
  auto proof = ::kyven::program::proof::ProofArtifact::build(run, **initial, *updates,
                                                             certificate::standard_limits);
  if (!proof) {
    return std::unexpected(display_err(std::move(proof.error())));
  }
  auto bytes = proof->encode();
  if (!bytes) {
    return std::unexpected(display_err(std::move(bytes.error())));
  }
  return common::records::Bytes{std::move(*bytes)};
}

PyObject* sparse_proof_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(sparse_proof_signature, args, nargs, kwnames);
  SparseProofRequest request;
  // convert writes straight into the request's options; the fields not named in the call below
  // keep their defaults.
  auto& options = request.options;
  if (!bound || !bound->convert(0, request.initial.n, request.initial.triplets, request.updates,
                                options.threshold, options.modulus, options.threads)) {
    return nullptr;
  }
  return common::records::result_object(unlocked([&]() { return compile_proof(request); }));
}

const Signature merge_signature("merge_relative_interfaces", {{"artifacts"},
                                                              {"store"},
                                                              {"separator", "..."},
                                                              {"protected", "..."}});

// Holds the artifacts as raw bytes; nothing is decoded here, so a malformed one is left for the
// commit to report.
struct MergeRequest {
  std::vector<std::vector<std::uint8_t>> artifacts;
  common::arguments::OsString store;
  std::vector<std::uint64_t> separator;
  std::vector<std::uint64_t> protected_vertices;
};

// Prepares the store, commits the shards to it and returns what the commit reports. Folds are
// counted as reused or computed, so repeating a merge can give different counters.
Outcome<Value> merge(const MergeRequest& request) {
  auto store = distributed::DurableInterfaceStore::prepare(request.store.bytes);
  if (!store) {
    return std::unexpected(display_err(std::move(store.error())));
  }
  auto commit = store->commit(request.artifacts, request.separator, request.protected_vertices,
                              certificate::standard_limits);
  if (!commit) {
    return std::unexpected(display_err(std::move(commit.error())));
  }
  // Encoding the manifest gives plain bytes with no failure to check, unlike the certificate,
  // which is encoded under limits.
  std::vector<std::uint8_t> manifest = commit->manifest.encode();
  auto certificate = commit->certificate.encode(certificate::standard_limits);
  if (!certificate) {
    return std::unexpected(display_err(std::move(certificate.error())));
  }
  // The largest fold input of this call's folds: none computed, none held.
  const std::uint64_t largest = commit->computed_folds == 0 ? 0 : commit->peak_bytes;
  // The result is the manifest bytes, the certificate bytes, the manifest's result as hex text and
  // four counters. If a commit reuses 3 folds and computes none, the counters end in 3, 0, 0,
  // whatever peak_bytes holds.
  return Tuple{{common::records::Bytes{std::move(manifest)},
                common::records::Bytes{std::move(*certificate)}, commit->manifest.result.to_hex(),
                Tuple{{commit->shards, commit->reused_folds, commit->computed_folds, largest}}}};
}

PyObject* merge_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(merge_signature, args, nargs, kwnames);
  MergeRequest request;
  // The targets follow the order of merge_signature. separator and protected_vertices have the
  // same type, so swapping them would compile and merge along the wrong vertices.
  if (!bound || !bound->convert(0, request.artifacts, request.store, request.separator,
                                request.protected_vertices)) {
    return nullptr;
  }
  return common::records::result_object(unlocked([&]() { return merge(request); }));
}

}  // namespace

// Ties the body to the signature it binds against; the two must be changed together.
PyMethodDef compile_sparse_proof =
    common::arguments::method<sparse_proof_body>(sparse_proof_signature);

PyMethodDef merge_relative_interfaces = common::arguments::method<merge_body>(merge_signature);

PyMethodDef compile_relative_interface = common::arguments::method<relative_body>(relative_signature);

}  // namespace kyven::bindings::proof
