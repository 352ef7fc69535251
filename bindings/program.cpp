/*
 * Wraps a compiled persistence program as the Python class SparseProgram, with module functions
 * that compile one from a graph, load one from artifact bytes, or write a run of updates as trace
 * bytes. Method bodies bind and convert their arguments first, so that the library work in the
 * callables given to unlocked or held sees native values only. Its Outcome then becomes a Python
 * object or a raised exception. An object's state pairs a program with the artifact of the same
 * graph. update and update_many replace that pair through moved, while the other methods borrow
 * the object shared and leave it alone; fork puts its results into new objects.
 */
#include "program.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "certificate/limits.hpp"
#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/graphs.hpp"
#include "common/objects.hpp"
#include "common/records.hpp"
#include "intervention/lifetime/plan.hpp"
#include "pipeline/pipeline.hpp"
#include "proof_checks.hpp"
#include "program/model.hpp"
#include "program/proof/model.hpp"
#include "program/trace/model.hpp"
#include "program/update/update.hpp"
#include "program/wire/model.hpp"

namespace kyven::bindings::program {

namespace {

using ::kyven::program::PersistenceProgram;
using ::kyven::program::wire::ProgramArtifact;
using common::arguments::Bound;
using common::arguments::Signature;
using common::arguments::with_self;
using common::config::display_err;
using common::config::to_err;
using common::graphs::GraphInput;
using common::objects::Borrowed;
using common::objects::Use;
using common::records::Bytes;
using common::records::List;
using common::records::Tuple;
using common::records::Value;
using distances::SparseDistanceMatrix;
using distances::Triplet;

// The object's values, replaced together: the program and the checked
// artifact of the same state.
struct SparseProgramState {
  // What the query methods read, and the starting point from which advance_captured and
  // branch_with move.
  PersistenceProgram program;
  // Encoded by the artifact getter without a look at program, so replacing one without the other
  // would export bytes for a different graph.
  ProgramArtifact artifact;
};

// The parameters stand in the order in which compile_body passes its targets to convert, so one
// added or moved here needs the same change there. The defaults also appear as member initialisers
// in ProgramOptions, and the two have to agree.
const Signature compile_signature("compile_sparse_program", {{"n"},
                                                             {"triplets"},
                                                             {"threshold", "None"},
                                                             {"modulus", "2"},
                                                             {"threads", "1"}});
// Takes no threshold, modulus or thread count, and load_body passes none on: the program comes
// from the artifact and the graph alone.
const Signature load_signature("load_sparse_program", {{"n"}, {"triplets"}, {"artifact"}});
const Signature trace_signature("compile_sparse_program_trace", {{"n"},
                                                                 {"initial"},
                                                                 {"updates"},
                                                                 {"threshold", "None"},
                                                                 {"modulus", "2"},
                                                                 {"threads", "1"}});
const Signature result_signature(
    with_self, "result", {}, "Exact diagram and canonical H1 class spaces at the current graph.");
const Signature summary_signature(with_self, "summary", {},
                                  "Structural program size and result-sensitive guard count.");
const Signature atoms_signature(with_self, "atoms", {},
                                "Articulation-separated atoms in stable program order.");
const Signature evaluate_signature(with_self, "evaluate", {{"n"}, {"triplets"}},
                                   "Evaluate a graph inside every touched result-sensitive "
                                   "region.");
// correspondence is on by default and is negated on its way to the library, see moved.
const Signature update_signature(with_self, "update",
                                 {{"n"}, {"triplets"}, {"correspondence", "True"}},
                                 "Reuse valid atoms, rebuild invalid atoms, or recompile after "
                                 "topology changes.");
const Signature update_many_signature(with_self, "update_many",
                                      {{"n"}, {"updates"}, {"correspondence", "True"}},
                                      "Apply an ordered update batch atomically.");
const Signature fork_signature(with_self, "fork", {{"n"}, {"alternatives"}},
                               "Advance independent alternatives without changing this "
                               "program.");
const Signature intervene_signature(with_self, "intervene",
                                    {{"space"}, {"before"}, {"budget"}},
                                    "Certify one restricted finite H1 lifetime intervention.");

// The run configuration of a compiled program: max_dim 1, the caller's
// threshold, modulus and threads, the fixed settings of the options.
struct ProgramOptions {
  // Empty stands for the None default, meaning that the caller named no threshold.
  std::optional<double> threshold;
  std::uint32_t modulus = 2;
  std::uint64_t threads = 1;

  // Starts from default RunOptions and overwrites only the fields below, so a setting that is not
  // assigned here cannot be reached from Python through compile or trace.
  core::model::RipsParameters parameters() const {
    common::config::RunOptions options;
    // Pinned rather than read from the caller: neither compile_signature nor trace_signature
    // offers a max_dim.
    options.max_dim = 1;
    options.threshold = threshold;
    options.modulus = modulus;
    options.threads = threads;
    // The fixed settings are the options' defaults, which always convert.
    return *common::config::params(options);
  }
};

// The failure of a move with its capture: the move's library error, or the
// capture's behind "program artifact: ".
Failure advance_failure(::kyven::program::wire::CapturedAdvanceError error) {
  // The generic lambda is compiled once for each alternative of the variant, so the converter is
  // picked by type at compile time and a new alternative would fall to display_err.
  return std::visit(
      [](auto& failure) {
        // failure is declared auto&, so decltype yields a reference type; without the decay the
        // comparison with Error would not hold for the library error either.
        if constexpr (std::is_same_v<std::decay_t<decltype(failure)>, Error>) {
          return to_err(std::move(failure));
        } else {
          return display_err(std::move(failure));
        }
      },
      error);
}

// Converts the explanation already stored in the program, so no reduction is run again. The state
// is read in place with the lock released, under a shared borrow, whereas the methods that replace
// it ask for an exclusive one.
PyObject* result_body(const Borrowed<SparseProgramState, Use::Shared>& self, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames) {
  // There is nothing to convert, but binding still checks the call against the empty parameter
  // list.
  if (!Bound::bind(result_signature, args, nargs, kwnames)) {
    return nullptr;
  }
  const SparseProgramState& state = self.native();
  return common::records::result_object(unlocked([&]() -> Outcome<Value> {
    return common::records::to_program_result(state.program.explained);
  }));
}

PyObject* summary_body(const Borrowed<SparseProgramState, Use::Shared>& self,
                       PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!Bound::bind(summary_signature, args, nargs, kwnames)) {
    return nullptr;
  }
  const auto& summary = self.native().program.summary;
  // The nine values are positional, so their order is what a Python reader relies on: inserting
  // one in the middle shifts the meaning of those after it. They are plain stored figures, which
  // is why this body packs them directly without releasing the lock.
  return common::records::to_python(Tuple{{summary.atoms, summary.cyclic_atoms,
                                           summary.separator_vertices, summary.separator_splits,
                                           summary.widest_separator, summary.separator_candidates,
                                           summary.separator_search_complete,
                                           summary.max_atom_edges, summary.guards}});
}

// Copies the atoms out in the program's own order as tuples of index, vertices, edges, separators
// and cyclic flag. A program without atoms gives an empty list.
PyObject* atoms_body(const Borrowed<SparseProgramState, Use::Shared>& self, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames) {
  if (!Bound::bind(atoms_signature, args, nargs, kwnames)) {
    return nullptr;
  }
  const SparseProgramState& state = self.native();
  return common::records::result_object(held([&]() -> Outcome<Value> {
    List atoms;
    atoms.reserve(state.program.atoms.size());
    for (const auto& atom : state.program.atoms) {
      List edges;
      edges.reserve(atom.edges.size());
      for (const auto& edge : atom.edges) {
        edges.push_back(common::records::edge_record(edge));
      }
      // edges was built in this loop and can be moved; the other members belong to the const
      // program and must stay there intact.
      atoms.emplace_back(Tuple{{atom.index, atom.vertices, std::move(edges), atom.separators,
                                atom.cyclic}});
    }
    return atoms;
  }));
}

// Folds a failed bind and a failed conversion into one false. The caller then returns nullptr
// straight away, which Python accepts only with an exception set, so both steps have to set one.
// bound is dereferenced only after it has tested true.
bool convert_graph(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, GraphInput& input) {
  auto bound = Bound::bind(signature, args, nargs, kwnames);
  return bound && bound->convert(0, input.n, input.triplets);
}

// Asks the stored program for the diagram of another graph without moving to it: state is const
// here, so the program and its artifact still describe the old graph afterwards. Use update to
// make the new graph current.
PyObject* evaluate_body(const Borrowed<SparseProgramState, Use::Shared>& self,
                        PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  GraphInput input;
  if (!convert_graph(evaluate_signature, args, nargs, kwnames, input)) {
    return nullptr;
  }
  const SparseProgramState& state = self.native();
  return common::records::result_object(unlocked([&]() -> Outcome<Value> {
    auto graph = input.graph();
    if (!graph) {
      return std::unexpected(std::move(graph.error()));
    }
    // A graph that the program cannot evaluate comes back as a library error and is raised; this
    // body does not fall back to a recompile.
    auto evaluation = state.program.evaluate_diagram(*graph);
    if (!evaluation) {
      return std::unexpected(to_err(std::move(evaluation.error())));
    }
    // Bars leave in canonical form, so callers can compare diagrams without depending on the order
    // in which the evaluation produced them.
    core::model::canonicalize(evaluation->bars);
    // A reference into evaluation, still valid below because only the bars member is moved from.
    const auto& work = evaluation->work;
    // The result is a pair: the bars, then ten work counters whose positions are fixed for the
    // Python reader.
    return Tuple{{std::move(evaluation->bars),
                  Tuple{{work.edges_checked, work.h0_edges_scanned, work.guards_checked,
                         work.atoms_touched, work.atoms_reused, work.atoms_repaired,
                         work.atoms_rebuilt, work.reduction_columns_reused,
                         work.reduction_columns_reduced, work.reduction_column_additions}}}};
  }));
}

// A move of the object through graphs (one for update): the graphs are
// built, the program moved on a copy and captured with the lock released;
// the object takes over the new program and artifact together only once
// the call has succeeded, an interrupt included, so that a failure of any
// kind leaves it as it was. single gives the one record of update, else the
// list of update_many.
template <class BuildGraphs>
PyObject* moved(SparseProgramState& state, BuildGraphs build_graphs, bool correspondence,
                bool single) {
  // Brings the records and the new state out of the unlocked section together. advanced is empty
  // when there was no graph to move to, and the state is then left as it is.
  struct Moved {
    Value records;
    std::optional<::kyven::program::wire::CapturedAdvance> advanced;
  };
  // state is only read in this section; the new program and artifact live in advanced until the
  // lock is held again.
  auto outcome = unlocked([&]() -> Outcome<Moved> {
    Outcome<std::vector<SparseDistanceMatrix>> graphs = build_graphs();
    if (!graphs) {
      return std::unexpected(std::move(graphs.error()));
    }
    // Reached by update_many with an empty batch, which returns an empty list and changes nothing.
    // update passes exactly one graph, so the records.front() below is not reached with an empty
    // batch.
    if (graphs->empty()) {
      return Moved{List{}, std::nullopt};
    }
    // The library's last flag has the opposite sense to the Python argument: correspondence=True
    // goes in as false, the value fork_body also passes to have correspondences computed.
    auto advanced = ::kyven::program::wire::advance_captured(state.program, *graphs,
                                                             !correspondence);
    if (!advanced) {
      return std::unexpected(advance_failure(std::move(advanced.error())));
    }
    List records;
    records.reserve(advanced->updates.size());
    for (auto& update : advanced->updates) {
      records.push_back(common::records::program_update_record(std::move(update)));
    }
    // The explicit Value gives both branches of the conditional one type. For a single update the
    // record is moved out and the list around it is dropped.
    Value shaped = single ? std::move(records.front()) : Value(std::move(records));
    // The update records have already been moved from by the loop above; only the program and
    // artifact inside advanced are used from here on.
    return Moved{std::move(shaped), std::move(*advanced)};
  });
  if (!outcome) {
    raise(outcome.error());
    return nullptr;
  }
  // Has to come before the assignments below, since building Python objects can fail. If the
  // records of a batch of three fail to convert, the object still stands at the graph it had
  // before the first of them.
  PyObject* result = common::records::to_python(std::move(outcome->records));
  if (result == nullptr) {
    return nullptr;
  }
  if (outcome->advanced) {
    // No failure return lies between these two assignments or after them, so a failed call cannot
    // leave a program beside the artifact of another state.
    state.program = std::move(outcome->advanced->program);
    state.artifact = std::move(outcome->advanced->artifact);
  }
  return result;
}

// Wraps its one graph in a vector so that update shares the batch path of update_many, and asks
// moved for the bare record instead of a list.
PyObject* update_body(const Borrowed<SparseProgramState, Use::Exclusive>& self,
                      PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(update_signature, args, nargs, kwnames);
  GraphInput input;
  bool correspondence = true;
  if (!bound || !bound->convert(0, input.n, input.triplets, correspondence)) {
    return nullptr;
  }
  // The lambda captures the locals by reference, which holds because moved calls it before
  // returning and does not keep it.
  return moved(
      self.native(),
      [&]() -> Outcome<std::vector<SparseDistanceMatrix>> {
        auto graph = input.graph();
        if (!graph) {
          return std::unexpected(std::move(graph.error()));
        }
        std::vector<SparseDistanceMatrix> graphs;
        graphs.push_back(std::move(*graph));
        return graphs;
      },
      correspondence, true);
}

// n and a batch of triplet lists.
struct BatchInput {
  // One vertex count serves all the lists, so the graphs of a batch cannot differ in it.
  std::uint64_t n = 0;
  std::vector<std::vector<Triplet>> batches;

  // Yields the whole vector or an error, so a list that is refused stops the call before the
  // program is moved at all.
  Outcome<std::vector<SparseDistanceMatrix>> graphs() const {
    return common::graphs::update_graphs(n, batches);
  }
};

PyObject* update_many_body(const Borrowed<SparseProgramState, Use::Exclusive>& self,
                           PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(update_many_signature, args, nargs, kwnames);
  BatchInput input;
  bool correspondence = true;
  if (!bound || !bound->convert(0, input.n, input.batches, correspondence)) {
    return nullptr;
  }
  // single is false, so the result is a list whatever the batch size: one update gives a list with
  // one record, none gives an empty list.
  return moved(
      self.native(), [&] { return input.graphs(); }, correspondence, false);
}

// Declared ahead because fork_body creates objects of this class, while the class's method table
// in turn names fork_body.
common::objects::Class<SparseProgramState>& sparse_program_class();

// Works in three stages: the branches are computed from the shared state with the lock released,
// each is paired with a freshly captured artifact, and the pairs of record and new object are
// listed in branch order. Each alternative starts from this program, so with alternatives A and B,
// B is advanced from the current graph and not from A.
PyObject* fork_body(const Borrowed<SparseProgramState, Use::Shared>& self, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(fork_signature, args, nargs, kwnames);
  BatchInput input;
  if (!bound || !bound->convert(0, input.n, input.batches)) {
    return nullptr;
  }
  const SparseProgramState& state = self.native();
  auto branches = unlocked([&]() -> Outcome<std::vector<::kyven::program::ProgramBranch>> {
    auto graphs = input.graphs();
    if (!graphs) {
      return std::unexpected(std::move(graphs.error()));
    }
    // Class correspondences are always computed for a fork.
    return common::config::reported(state.program.branch_with(*graphs, false));
  });
  if (!branches) {
    raise(branches.error());
    return nullptr;
  }
  // The records and the new objects' artifacts are made with the lock held.
  struct Forked {
    // The native half of one result pair. All of them are finished before the first Python object
    // is created, so a capture that fails on the last branch leaves no half-made list behind.
    Value record;
    SparseProgramState state;
  };
  auto forked = held([&]() -> Outcome<std::vector<Forked>> {
    std::vector<Forked> made;
    made.reserve(branches->size());
    for (auto& branch : *branches) {
      // Reads the branch's graph and program, so it must run before the program is moved into the
      // new state below.
      auto artifact = ProgramArtifact::capture(branch.program.graph, branch.program);
      if (!artifact) {
        return std::unexpected(display_err(std::move(artifact.error())));
      }
      made.push_back(Forked{common::records::program_update_record(std::move(branch.update)),
                            SparseProgramState{std::move(branch.program), std::move(*artifact)}});
    }
    return made;
  });
  if (!forked) {
    raise(forked.error());
    return nullptr;
  }
  // The Ref owns the list, so an early return in the loop also drops the pairs collected so far.
  Ref list(PyList_New(0));
  if (!list) {
    return nullptr;
  }
  for (Forked& one : *forked) {
    Ref record(common::records::to_python(std::move(one.record)));
    if (!record) {
      return nullptr;
    }
    Ref object(sparse_program_class().create(std::move(one.state)));
    if (!object) {
      return nullptr;
    }
    // PyTuple_Pack and PyList_Append take references of their own, so the Refs for record, object
    // and pair can let go of theirs at the end of each turn.
    Ref pair(PyTuple_Pack(2, record.get(), object.get()));
    if (!pair || PyList_Append(list.get(), pair.get()) < 0) {
      return nullptr;
    }
  }
  return list.release();
}

// Works on one H1 class space of the current state and leaves the program as it is; the edits it
// finds are returned, not applied. To adopt them, the caller has to pass the edited graph to
// update.
PyObject* intervene_body(const Borrowed<SparseProgramState, Use::Shared>& self,
                         PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  namespace lifetime = ::kyven::intervention::lifetime;
  auto bound = Bound::bind(intervene_signature, args, nargs, kwnames);
  std::uint64_t space = 0;
  double before = 0.0;
  std::uint64_t budget = 0;
  if (!bound || !bound->convert(0, space, before, budget)) {
    return nullptr;
  }
  const SparseProgramState& state = self.native();
  return common::records::result_object(unlocked([&]() -> Outcome<Value> {
    const auto& spaces = state.program.explained.spaces;
    // space is a position in the list of spaces, while the library wants the space's id, so the
    // index is checked before the lookup. With 3 spaces, 0 to 2 pass and 3 raises a ValueError;
    // with none, every index is refused. It is unsigned, so no lower bound is needed.
    if (space >= spaces.size()) {
      return std::unexpected(Failure::value_error(fmt::format(
          "H1 class-space index {} is out of range for {} spaces", space, spaces.size())));
    }
    // The library takes budget ahead of before, the reverse of the Python order. Both are numbers
    // and convert implicitly, so a swap could compile unnoticed.
    auto outcome = common::config::reported(
        lifetime::kill_h1_before(state.program, spaces[space].id, budget, before));
    if (!outcome) {
      return std::unexpected(std::move(outcome.error()));
    }
    // Stays empty when the outcome carries no artifact. That is not an error: the record still
    // goes back with its status and bounds.
    std::optional<std::vector<std::uint8_t>> bytes;
    if (outcome->artifact) {
      auto encoded = outcome->artifact->encode();
      if (!encoded) {
        return std::unexpected(display_err(std::move(encoded.error())));
      }
      bytes = std::move(*encoded);
    }
    return proof_checks::intervention_record(outcome->status, outcome->space,
                                             outcome->lower_bound, outcome->upper_bound,
                                             outcome->edits, std::move(outcome->diagram),
                                             std::move(bytes));
  }));
}

// Encodes the stored artifact afresh on each read, so after an update the bytes follow the new
// state without a cache to invalidate.
PyObject* artifact_body(const SparseProgramState& state) {
  return common::records::result_object(held([&]() -> Outcome<Value> {
    auto bytes = state.artifact.encode();
    if (!bytes) {
      return std::unexpected(display_err(std::move(bytes.error())));
    }
    return Bytes{std::move(*bytes)};
  }));
}

// Unlike the artifact, the proof is not part of the state: it is derived from the program on each
// read and then encoded, and either step can fail and raise.
PyObject* proof_body(const SparseProgramState& state) {
  return common::records::result_object(held([&]() -> Outcome<Value> {
    auto proof = ::kyven::program::proof::ProofArtifact::from_program(state.program);
    if (!proof) {
      return std::unexpected(display_err(std::move(proof.error())));
    }
    auto bytes = proof->encode();
    if (!bytes) {
      return std::unexpected(display_err(std::move(bytes.error())));
    }
    return Bytes{std::move(*bytes)};
  }));
}

// The Use in each table entry has to match the Borrowed type of its body. A method that writes to
// the state belongs under Use::Exclusive, as update and update_many do, because moved needs a
// mutable reference to it.
common::objects::Class<SparseProgramState>& sparse_program_class() {
  // A static local is constructed on the first call and shared by later ones, so the compile, load
  // and fork paths all create objects of one class.
  static common::objects::Class<SparseProgramState> made(
      "kyven_tda._core.SparseProgram",
      "Compositional sparse persistence with checked local updates.",
      {
          common::objects::method<SparseProgramState, Use::Shared, result_body>(result_signature),
          common::objects::method<SparseProgramState, Use::Shared, summary_body>(
              summary_signature),
          common::objects::method<SparseProgramState, Use::Shared, atoms_body>(atoms_signature),
          common::objects::method<SparseProgramState, Use::Shared, evaluate_body>(
              evaluate_signature),
          common::objects::method<SparseProgramState, Use::Exclusive, update_body>(
              update_signature),
          common::objects::method<SparseProgramState, Use::Exclusive, update_many_body>(
              update_many_signature),
          common::objects::method<SparseProgramState, Use::Shared, fork_body>(fork_signature),
          common::objects::method<SparseProgramState, Use::Shared, intervene_body>(
              intervene_signature),
      },
      {
          common::objects::getter<SparseProgramState, artifact_body>(
              "artifact", "Canonical `KYVENPRG` bytes for the current checked program."),
          common::objects::getter<SparseProgramState, proof_body>(
              "proof", "Canonical `KYVENPF` bytes for the current checked state."),
      });
  return made;
}

PyObject* compile_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(compile_signature, args, nargs, kwnames);
  GraphInput input;
  ProgramOptions options;
  if (!bound || !bound->convert(0, input.n, input.triplets, options.threshold, options.modulus,
                                options.threads)) {
    return nullptr;
  }
  // created turns the Outcome into a new SparseProgram or a raised exception, so no object exists
  // until graph, program and artifact have all succeeded.
  return sparse_program_class().created(unlocked([&]() -> Outcome<SparseProgramState> {
    const core::model::RipsParameters parameters = options.parameters();
    // Made before the graph because building the graph and compiling the program both take this
    // same run.
    pipeline::Run run(parameters);
    auto graph = input.graph(true, run);
    if (!graph) {
      return std::unexpected(std::move(graph.error()));
    }
    // graph is dereferenced twice: once through the Outcome and once through the handle it holds.
    auto compiled = ProgramArtifact::compile(run, **graph, certificate::standard_limits);
    if (!compiled) {
      return std::unexpected(display_err(std::move(compiled.error())));
    }
    // compile returns the artifact first and the program second, the reverse of the member order
    // of SparseProgramState.
    return SparseProgramState{std::move(compiled->second), std::move(compiled->first)};
  }));
}

// Restores an object from saved bytes together with the graph they belong to. Decoding yields only
// an artifact; the program comes from verifying that artifact against the caller's graph, so a
// mismatch reported there leaves no object.
PyObject* load_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(load_signature, args, nargs, kwnames);
  GraphInput input;
  std::vector<std::uint8_t> bytes;
  if (!bound || !bound->convert(0, input.n, input.triplets, bytes)) {
    return nullptr;
  }
  return sparse_program_class().created(unlocked([&]() -> Outcome<SparseProgramState> {
    auto graph = input.graph();
    if (!graph) {
      return std::unexpected(std::move(graph.error()));
    }
    // Decoding is bounded by two sets of limits, one for the program format and one for
    // certificates, and happens before the artifact is compared with the graph.
    auto artifact = ProgramArtifact::decode(bytes, ::kyven::program::wire::standard_program_limits,
                                            certificate::standard_limits);
    if (!artifact) {
      return std::unexpected(display_err(std::move(artifact.error())));
    }
    // Reads the artifact, so it has to finish before the artifact is moved into the state below.
    auto program = artifact->verify(*graph, certificate::standard_limits);
    if (!program) {
      return std::unexpected(display_err(std::move(program.error())));
    }
    return SparseProgramState{std::move(*program), std::move(*artifact)};
  }));
}

// Returns only the encoded trace; no SparseProgram is created, so a caller who wants to go on from
// the last version has to compile or load one separately.
PyObject* trace_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(trace_signature, args, nargs, kwnames);
  GraphInput input;
  std::vector<std::vector<Triplet>> updates;
  ProgramOptions options;
  if (!bound || !bound->convert(0, input.n, input.triplets, updates, options.threshold,
                                options.modulus, options.threads)) {
    return nullptr;
  }
  return common::records::result_object(unlocked([&]() -> Outcome<Value> {
    const core::model::RipsParameters parameters = options.parameters();
    pipeline::Run run(parameters);
    auto graph = input.graph(true, run);
    if (!graph) {
      return std::unexpected(std::move(graph.error()));
    }
    // The updates are built with the n of the initial graph, so all versions in a trace share one
    // vertex count.
    auto graphs = common::graphs::update_graphs(input.n, updates);
    if (!graphs) {
      return std::unexpected(std::move(graphs.error()));
    }
    auto trace = ::kyven::program::trace::ProgramTraceArtifact::build(
        run, **graph, *graphs, certificate::standard_limits);
    if (!trace) {
      return std::unexpected(display_err(std::move(trace.error())));
    }
    auto encoded = trace->encode();
    if (!encoded) {
      return std::unexpected(display_err(std::move(encoded.error())));
    }
    return Bytes{std::move(*encoded)};
  }));
}

}  // namespace

// Each definition pairs a body with the signature that the same body binds against; pairing it
// with another would advertise parameters that the body does not read.
PyMethodDef compile_sparse_program = common::arguments::method<compile_body>(compile_signature);
PyMethodDef load_sparse_program = common::arguments::method<load_body>(load_signature);
PyMethodDef compile_sparse_program_trace = common::arguments::method<trace_body>(trace_signature);

PyObject* sparse_program_type() { return sparse_program_class().type(); }

}  // namespace kyven::bindings::program
