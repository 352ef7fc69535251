/*
 * Keeps a compiled graph atlas alive between Python calls, so new edge weights can be evaluated
 * without compiling again. Both factories convert their arguments first, then do the library work
 * inside unlocked and hand the outcome to the class object, which becomes the Python result. The
 * methods share one SparseAtlasState: result, evaluate and events read it, while update computes a
 * replacement on the side and installs it last. Graph building is skipped wherever the vertex
 * count already settles the answer. The generation number links cached record parts to the atlas
 * they were made for, so it has to move with each recompile.
 */
#include "atlas.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "atlas/model.hpp"
#include "atlas/wire/artifact.hpp"
#include "atlas/wire/compiled.hpp"
#include "certificate/limits.hpp"
#include "common/arguments.hpp"
#include "common/atlas_records.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/graphs.hpp"
#include "common/objects.hpp"
#include "common/records.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::bindings::atlas {

namespace {

using ::kyven::atlas::wire::AtlasArtifact;
using ::kyven::atlas::wire::CompiledAtlas;
using common::arguments::Bound;
using common::arguments::Signature;
using common::arguments::with_self;
using common::config::display_err;
using common::config::RunOptions;
using common::graphs::GraphInput;
using common::objects::Borrowed;
using common::objects::Use;
using common::records::List;
using common::records::Value;
using distances::SparseDistanceMatrix;

// The object's values, replaced together: the atlas of the current region
// with its checked artifact and the run configuration a recompile uses, and
// the graph most recently supplied (the compiled or loaded one, then that of
// the last successful update).
struct SparseAtlasState {
  CompiledAtlas compiled;
  // The graph that result evaluates, as it takes no arguments. A graph given to evaluate or events
  // is not stored here.
  SparseDistanceMatrix graph;
  // Counts the atlases installed, so that records made for one are never
  // read for the next.
  std::uint64_t generation = 0;
  // The parts of evaluation records the current atlas shares between
  // results; read and made with the interpreter lock held.
  mutable common::atlas_records::AtlasRecords records;
};

// The three named parameters hold positions 0 to 2 and with_settings supplies the run settings,
// which compile_sparse_atlas_body converts from position 3 on. A parameter inserted here moves
// that index.
const Signature compile_sparse_atlas_signature(
    "compile_sparse_atlas",
    common::config::with_settings({{"n"}, {"triplets"}, {"threshold", "None"}}));
const Signature load_sparse_atlas_signature("load_sparse_atlas",
                                            {{"n"}, {"triplets"}, {"artifact"}});
const Signature sparse_result_signature(
    with_self, "result", {}, "Evaluate the graph most recently supplied to this object.");
const Signature sparse_evaluate_signature(with_self, "evaluate", {{"n"}, {"triplets"}},
                                          "Evaluate weights inside the current region without "
                                          "reduction.");
const Signature sparse_events_signature(with_self, "events", {{"n"}, {"triplets"}},
                                        "Return every event that prevents reuse at new weights.");
const Signature sparse_update_signature(with_self, "update", {{"n"}, {"triplets"}},
                                        "Reuse this atlas or compile a new proof-carrying region.");

// Position 0 is n, not self, in the signatures passed here, which is why the conversion starts at
// 0. On false the exception is set and the caller just returns null.
bool convert_graph(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, GraphInput& input) {
  auto bound = Bound::bind(signature, args, nargs, kwnames);
  return bound && bound->convert(0, input.n, input.triplets);
}

// Builds native record values, not Python objects, so sparse_events_body can call it with the lock
// released; the conversion to Python comes later, under the lock.
List event_records(const std::vector<::kyven::atlas::TopologyEvent>& events) {
  List records;
  records.reserve(events.size());
  for (const auto& event : events) {
    records.push_back(common::records::event_record(event));
  }
  return records;
}

// The records of the atlas's evaluation of a graph: its values made with
// the lock released, then the records from them and the shared parts.
PyObject* evaluation_records(const SparseAtlasState& state,
                             Outcome<::kyven::atlas::AtlasValues> values) {
  if (!values) {
    raise(values.error());
    return nullptr;
  }
  // The generation travels with the values so that the shared record parts are matched to the
  // atlas that produced them.
  return state.records.result(state.compiled.atlas, state.generation,
                             std::make_shared<const ::kyven::atlas::AtlasValues>(std::move(*values)));
}

PyObject* sparse_result_body(const Borrowed<SparseAtlasState, Use::Shared>& self,
                             PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // There is nothing to convert, but binding still refuses stray arguments.
  if (!Bound::bind(sparse_result_signature, args, nargs, kwnames)) {
    return nullptr;
  }
  const SparseAtlasState& state = self.native();
  // Fetched before the lock is released, because the records may be touched only under it. The
  // local outlives the unlocked call, where the library reads it through get().
  const auto previous = state.records.previous(state.generation);
  return evaluation_records(state, unlocked([&] {
                              return common::config::reported(
                                  state.compiled.atlas.values_at(state.graph, previous.get()));
                            }));
}

// A query on a graph given in the call: the graph converted and read under
// the object's configuration, then answered with the lock released; nothing
// when the arguments were refused (the exception set). When its vertex count
// alone decides the answer (by_count gives it), the graph is not built.
template <class T, class Answer, class ByCount>
std::optional<Outcome<T>> on_given_graph(const Signature& signature, const SparseAtlasState& state,
                                         PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames, Answer answer, ByCount by_count) {
  GraphInput input;
  if (!convert_graph(signature, args, nargs, kwnames, input)) {
    return std::nullopt;
  }
  return unlocked([&]() -> Outcome<T> {
    // Example: if by_count returns a refusal, graph is told false, yields an empty optional, and
    // the refusal is returned below. If by_count returns nothing, graph is told true and answer
    // runs on what it built.
    std::optional<Outcome<T>> decided = by_count(input.n);
    auto graph = input.graph(!decided, state.compiled.configuration);
    // Tested before the answer by count, so an input error takes precedence over one that the
    // vertex count alone would give.
    if (!graph) {
      return std::unexpected(std::move(graph.error()));
    }
    // The graph is empty only when decided holds a value, which is what makes the dereference
    // below valid.
    if (!*graph) {
      return std::move(*decided);
    }
    return answer(**graph);
  });
}

PyObject* sparse_evaluate_body(const Borrowed<SparseAtlasState, Use::Shared>& self,
                               PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const SparseAtlasState& state = self.native();
  using Values = ::kyven::atlas::AtlasValues;
  const auto previous = state.records.previous(state.generation);
  auto values = on_given_graph<Values>(
      sparse_evaluate_signature, state, args, nargs, kwnames,
      [&](const SparseDistanceMatrix& graph) -> Outcome<Values> {
        return common::config::reported(state.compiled.atlas.values_at(graph, previous.get()));
      },
      [&](std::uint64_t n) -> std::optional<Outcome<Values>> {
        // The count can only refuse an evaluation, never complete it, so a passing check returns
        // nothing and the graph is built.
        if (auto refused = state.compiled.atlas.check_vertex_count(n); !refused) {
          return std::unexpected(common::config::to_err(std::move(refused.error())));
        }
        return std::nullopt;
      });
  // Empty means that the arguments were refused. A library error is still inside the Outcome and
  // is raised by evaluation_records.
  if (!values) {
    return nullptr;
  }
  return evaluation_records(state, std::move(*values));
}

PyObject* sparse_events_body(const Borrowed<SparseAtlasState, Use::Shared>& self,
                             PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const SparseAtlasState& state = self.native();
  // A stop inside the scan leaves as core::stop::Stopped, which unlocked
  // reports.
  auto events = on_given_graph<Value>(
      sparse_events_signature, state, args, nargs, kwnames,
      [&](const SparseDistanceMatrix& graph) -> Outcome<Value> {
        // The call yields the updated values as well, but this query reports just the events and
        // drops the values.
        return event_records(state.compiled.atlas.updated_values_and_events(graph).second);
      },
      [&](std::uint64_t n) -> std::optional<Outcome<Value>> {
        // Unlike in evaluate, a vertex count that does not fit is a successful answer here: its
        // events are the result. An empty list means the count settles nothing and the weights
        // have to be scanned.
        const std::vector<::kyven::atlas::TopologyEvent> events = state.compiled.atlas.vertex_events(n);
        if (events.empty()) {
          return std::nullopt;
        }
        return event_records(events);
      });
  if (!events) {
    return nullptr;
  }
  return common::records::result_object(std::move(*events));
}

// Borrows the object exclusively because it replaces the atlas, the graph and the generation. The
// work runs in two phases: everything that can be computed goes into the local updated, then the
// state is changed in a few moves at the end.
PyObject* sparse_update_body(const Borrowed<SparseAtlasState, Use::Exclusive>& self,
                             PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  GraphInput input;
  if (!convert_graph(sparse_update_signature, args, nargs, kwnames, input)) {
    return nullptr;
  }
  SparseAtlasState& state = self.native();
  const auto previous = state.records.previous(state.generation);
  using Update = std::pair<::kyven::atlas::wire::CompiledAtlasUpdate, SparseDistanceMatrix>;
  auto updated = unlocked([&]() -> Outcome<Update> {
    // A graph the update refuses by its vertex count is not built.
    auto judged =
        state.compiled.check_update_vertex_count(input.n, certificate::standard_limits);
    // One run, made from the stored configuration, serves both the graph building and the update.
    pipeline::Run run(state.compiled.configuration);
    auto input_graph = input.graph(judged.has_value(), run);
    if (!input_graph) {
      return std::unexpected(std::move(input_graph.error()));
    }
    // No graph comes back only if judged failed, so judged.error() is there to be read.
    if (!*input_graph) {
      return std::unexpected(display_err(std::move(judged.error())));
    }
    SparseDistanceMatrix& graph = **input_graph;
    auto update =
        state.compiled.update(run, graph, certificate::standard_limits, previous.get());
    if (!update) {
      // The update's error is a variant; whichever alternative it holds, its display text becomes
      // a value error.
      return std::unexpected(std::visit(
          [](const auto& error) { return Failure::value_error(error.display()); },
          update.error()));
    }
    // The graph is moved out along with the update because input_graph ends with this lambda,
    // while the state needs the graph afterwards.
    return Update{std::move(*update), std::move(graph)};
  });
  if (!updated) {
    raise(updated.error());
    return nullptr;
  }
  auto& [update, graph] = *updated;
  // Read now, since install below consumes update.
  const bool recomputed = update.recomputed();
  const char* tag = recomputed ? "recomputed" : "reused";
  // Converted ahead of the install, as this step can fail and must then return with the state
  // untouched.
  Ref events(common::records::to_python(event_records(update.events)));
  if (!events) {
    return nullptr;
  }
  // Installed only once nothing but the records can fail any more: a failed
  // update leaves the object as it was.
  auto values = std::make_shared<const ::kyven::atlas::AtlasValues>(std::move(update.values));
  // Takes the rest of update; its events and values had to be extracted before this point.
  state.compiled.install(std::move(update));
  state.graph = std::move(graph);
  // A reused atlas keeps the records made for it.
  if (recomputed) {
    // Example: a freshly compiled object is at generation 0. A reusing update leaves it at 0 and
    // the cached parts stay usable; a recompile makes it 1, so parts made for 0 no longer match.
    ++state.generation;
  }
  // The records of the atlas now in force, made as evaluate makes them.
  Ref result(state.records.result(state.compiled.atlas, state.generation, std::move(values)));
  // The new atlas is already in force here: a null return means that its records could not be
  // made, not that the update was undone.
  if (!result) {
    return nullptr;
  }
  // The "O" format takes references of its own, so both Refs can release theirs on return.
  return Py_BuildValue("(sOO)", tag, events.get(), result.get());
}

// Encodes the artifact on each read, so after a recompiling update the attribute gives the new
// region's bytes.
PyObject* sparse_artifact_body(const SparseAtlasState& state) {
  auto bytes = state.compiled.artifact.encode();
  if (!bytes) {
    return common::records::result_object(std::unexpected(display_err(std::move(bytes.error()))));
  }
  return common::records::result_object(common::records::Bytes{std::move(*bytes)});
}

// The Use given for each method has to agree with the Borrowed type its body takes. A method that
// writes to the state, other than to the mutable records, needs Use::Exclusive, as update has.
common::objects::Class<SparseAtlasState> sparse_atlas_class(
    "kyven_tda._core.SparseAtlas", "Compiled sparse graph atlas with `KYVENATL` bytes.",
    {
        common::objects::method<SparseAtlasState, Use::Shared, sparse_result_body>(
            sparse_result_signature),
        common::objects::method<SparseAtlasState, Use::Shared, sparse_evaluate_body>(
            sparse_evaluate_signature),
        common::objects::method<SparseAtlasState, Use::Shared, sparse_events_body>(
            sparse_events_signature),
        common::objects::method<SparseAtlasState, Use::Exclusive, sparse_update_body>(
            sparse_update_signature),
    },
    {
        common::objects::getter<SparseAtlasState, sparse_artifact_body>(
            "artifact", "Canonical `KYVENATL` bytes for the current compiled region."),
    });

PyObject* compile_sparse_atlas_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(compile_sparse_atlas_signature, args, nargs, kwnames);
  GraphInput input;
  RunOptions options;
  // Position 3 is the first run setting, after n, triplets and threshold.
  if (!bound || !bound->convert(0, input.n, input.triplets, options.threshold) ||
      !bound->convert_fields(3, options.settings())) {
    return nullptr;
  }
  return sparse_atlas_class.created(unlocked([&]() -> Outcome<SparseAtlasState> {
    auto parameters = common::config::params(options);
    if (!parameters) {
      return std::unexpected(std::move(parameters.error()));
    }
    // A vertex count the compile refuses builds no graph.
    auto judged = AtlasArtifact::check_compile_vertex_count(input.n, *parameters,
                                                            certificate::standard_limits);
    pipeline::Run run(*parameters);
    auto graph = input.graph(judged.has_value(), run);
    if (!graph) {
      return std::unexpected(std::move(graph.error()));
    }
    // An empty graph implies that judged holds the refusal.
    if (!*graph) {
      return std::unexpected(display_err(std::move(judged.error())));
    }
    auto built = AtlasArtifact::compile(run, **graph, certificate::standard_limits);
    if (!built) {
      return std::unexpected(display_err(std::move(built.error())));
    }
    // compile returns the artifact first and the atlas second, while CompiledAtlas takes the atlas
    // first, hence the swapped order. The parameters are kept for later recompiles, and the object
    // starts at generation 0 with no cached records.
    return SparseAtlasState{
        CompiledAtlas{std::move(built->second), std::move(built->first), *parameters},
        std::move(**graph), 0, {}};
  }));
}

PyObject* load_sparse_atlas_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(load_sparse_atlas_signature, args, nargs, kwnames);
  GraphInput input;
  std::vector<std::uint8_t> bytes;
  if (!bound || !bound->convert(0, input.n, input.triplets, bytes)) {
    return nullptr;
  }
  return sparse_atlas_class.created(unlocked([&]() -> Outcome<SparseAtlasState> {
    // A loaded object runs on one thread. No artifact binds more vertices
    // than its decoder's limit, so a larger graph is not built: the
    // artifact refuses it by its vertex count.
    const bool admitted = input.n <= ::kyven::atlas::wire::standard_atlas_limits.max_vertices;
    auto graph = input.graph(admitted, nullptr);
    if (!graph) {
      return std::unexpected(std::move(graph.error()));
    }
    // Decoding comes after the graph, so a bad graph is reported ahead of bad bytes.
    auto artifact = AtlasArtifact::decode(bytes, ::kyven::atlas::wire::standard_atlas_limits);
    if (!artifact) {
      return std::unexpected(display_err(std::move(artifact.error())));
    }
    if (!*graph) {
      // The graph was skipped because n exceeds the decoder's limit, and a decoded artifact stays
      // within that limit, so this check has to refuse. Success would contradict the two limits
      // and is reported as a panic.
      auto refused = artifact->check_graph_vertex_count(input.n);
      if (refused) {
        return std::unexpected(
            Failure{Failure::Kind::Panic, "an artifact bound an oversized graph"});
      }
      return std::unexpected(display_err(std::move(refused.error())));
    }
    // The atlas is produced by checking the artifact against the supplied graph; decoding the
    // bytes alone does not give one.
    auto atlas = artifact->verify(**graph, certificate::standard_limits);
    if (!atlas) {
      return std::unexpected(display_err(std::move(atlas.error())));
    }
    // The call takes no run settings, so the configuration for later recompiles is derived from
    // the artifact's own threshold and modulus. It is made before the artifact is moved into the
    // state.
    core::model::RipsParameters configuration =
        ::kyven::atlas::wire::class_parameters(artifact->threshold, artifact->modulus);
    return SparseAtlasState{
        CompiledAtlas{std::move(*atlas), std::move(*artifact), std::move(configuration)},
        std::move(**graph), 0, {}};
  }));
}

}  // namespace

// Stays below the signature it reads: objects at namespace scope in one file are initialised in
// the order they are defined.
PyMethodDef compile_sparse_atlas =
    common::arguments::method<compile_sparse_atlas_body>(compile_sparse_atlas_signature);

PyMethodDef load_sparse_atlas =
    common::arguments::method<load_sparse_atlas_body>(load_sparse_atlas_signature);

PyObject* sparse_atlas_type() { return sparse_atlas_class.type(); }

}  // namespace kyven::bindings::atlas
