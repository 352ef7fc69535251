/*
 * Exposes a compiled persistence index to Python as a class, together with the function that makes
 * its objects. A method body binds its arguments against a signature constant, works on the
 * borrowed native index inside unlocked or held, and returns a Python object, or null with the
 * exception set. Reading bodies take a shared borrow; update, patch and update_many take an
 * exclusive one and pass their transitions to moved, which replaces the index in place only after
 * the Python result exists. fork leaves its own index as it is and wraps each branch in a new
 * object.
 */
#include "index.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "certificate/limits.hpp"
#include "classes/persistence.hpp"
#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/graphs.hpp"
#include "common/objects.hpp"
#include "common/records.hpp"
#include "index/model.hpp"
#include "index/proof/proof.hpp"
#include "index/summary.hpp"
#include "pipeline/pipeline.hpp"
#include "text/quote.hpp"

namespace kyven::bindings::index {

PyObject* sparse_index_type();

namespace {

using ::kyven::index::IndexEdit;
using ::kyven::index::IndexTransition;
using ::kyven::index::PersistenceIndex;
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

// The defaults appear twice: as text here and as starting values in compile_body and
// CompileRequest. Keep the two in step, and keep the parameter order equal to the order of targets
// in the convert call there.
const Signature compile_signature("compile_sparse_index",
                                  {{"n"},
                                   {"triplets"},
                                   {"max_dim", "1"},
                                   {"threshold", "None"},
                                   {"modulus", "2"},
                                   {"threads", "1"},
                                   {"separator_width", "4"},
                                   {"separator_search_limit", "100000"},
                                   {"leaf_vertices", "4"},
                                   {"interface_policy", "\"relative\""}});
const Signature result_signature(
    with_self, "result", {}, "Exact current diagram through the configured homology dimension.");
const Signature explain_signature(with_self, "explain", {},
                                  "Compute canonical H1 class spaces on demand.");
const Signature summary_signature(with_self, "summary", {},
                                  "Structural size of the compiled interface tree.");
const Signature interfaces_signature(
    with_self, "interfaces", {},
    "Composed and materialized interfaces in deterministic preorder.");
const Signature update_signature(with_self, "update",
                                 {{"n"}, {"triplets"}, {"correspondence", "True"}},
                                 "Install an exact next version.");
const Signature patch_signature(with_self, "patch", {{"edits"}, {"correspondence", "True"}},
                                "Apply an atomic active-topology patch inside the edge envelope.");
const Signature update_many_signature(with_self, "update_many",
                                      {{"n"}, {"updates"}, {"correspondence", "True"}},
                                      "Apply an ordered version batch atomically.");
const Signature fork_signature(with_self, "fork", {{"n"}, {"alternatives"}},
                               "Advance independent alternatives without changing this version.");
const Signature diff_signature(with_self, "diff", {{"other"}},
                               "Compare roots, sharing, and exact diagrams with another version.");

// Declared ahead because of a cycle: fork_body makes new objects through the class, while the
// class's method table names fork_body.
common::objects::Class<PersistenceIndex>& sparse_index_class();

PyObject* result_body(const Borrowed<PersistenceIndex, Use::Shared>& self, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames) {
  // Nothing is converted from the result; the bind is there so that a call that does not fit the
  // empty parameter list fails before any work starts.
  if (!Bound::bind(result_signature, args, nargs, kwnames)) {
    return nullptr;
  }
  const PersistenceIndex& index = self.native();
  return common::records::result_object(unlocked([&]() -> Outcome<Value> {
    core::model::Diagram bars = index.diagram();
    // Works on the local bars, so the index, which is held under a shared borrow, is not altered
    // by the reordering.
    core::model::canonicalize(bars);
    return bars;
  }));
}

PyObject* explain_body(const Borrowed<PersistenceIndex, Use::Shared>& self, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames) {
  if (!Bound::bind(explain_signature, args, nargs, kwnames)) {
    return nullptr;
  }
  const PersistenceIndex& index = self.native();
  return common::records::result_object(unlocked([&]() -> Outcome<Value> {
    // Dimensions 0 and 1 with their classes, whatever max_dim the index
    // keeps.
    core::model::RipsParameters parameters = index.params;
    // parameters is a copy: an index compiled with max_dim 3 still has 3 afterwards, and only this
    // run uses 1. The other settings, such as the modulus, carry over from the index.
    parameters.max_dim = 1;
    // Computes from the stored graph rather than from the interface tree, and keeps nothing on the
    // index, so a second explain does the whole work again.
    auto explained = classes::persistence::rips_persistence_with_classes_sparse(*index.graph, parameters);
    if (!explained) {
      return std::unexpected(to_err(std::move(explained.error())));
    }
    return common::records::to_program_result(std::move(*explained));
  }));
}

PyObject* summary_body(const Borrowed<PersistenceIndex, Use::Shared>& self, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames) {
  if (!Bound::bind(summary_signature, args, nargs, kwnames)) {
    return nullptr;
  }
  const auto& s = self.native().summary;
  // The fields travel without names, in groups of nine, five and three, so a reader on the Python
  // side depends on their positions. Adding or moving one changes the format. Only ready counters
  // are copied, which is why the lock is not released here.
  return common::records::to_python(Tuple{{
      Tuple{{s.nodes, s.leaves, s.separator_nodes, s.disconnected_nodes, s.max_separator,
             s.max_materialized_vertices, s.max_materialized_edges, s.composed_nodes,
             s.materialized_nodes}},
      Tuple{{s.relative_nodes, s.relative_input_cells, s.relative_core_cells,
             s.max_relative_core_cells, s.relative_cancellations}},
      Tuple{{s.interface_root, s.separator_candidates, s.search_complete}},
  }});
}

PyObject* interfaces_body(const Borrowed<PersistenceIndex, Use::Shared>& self,
                          PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!Bound::bind(interfaces_signature, args, nargs, kwnames)) {
    return nullptr;
  }
  const PersistenceIndex& index = self.native();
  // Runs through held, unlike result and explain, so the lock is kept while the tree is walked and
  // the records are built.
  return common::records::result_object(held([&]() -> Outcome<Value> {
    std::vector<::kyven::index::summary::InterfaceSummary> rows;
    ::kyven::index::summary::collect_interfaces(*index.root, 0, rows);
    List records;
    records.reserve(rows.size());
    for (auto& row : rows) {
      // Each row becomes eleven positional entries, the last of them a triple of cell counts. The
      // rows are local to this call, so their vectors can be moved out without touching the tree.
      records.emplace_back(Tuple{{common::records::digest_string(row.digest), row.depth,
                                  std::move(row.vertices), std::move(row.separator),
                                  std::move(row.protected_vertices), row.edges, row.children,
                                  std::string(::kyven::index::mode_name(row.mode)), row.columns,
                                  std::move(row.dimension_columns),
                                  Tuple{{row.input_cells, row.core_cells, row.cancellations}}}});
    }
    return records;
  }));
}

// The transitions of one call, each recorded against the version before
// it; the object takes over the last version only once the call has
// succeeded, an interrupt included.
template <class Transitions>
PyObject* moved(PersistenceIndex& index, Transitions transitions, bool single) {
  // What the unlocked part hands back: the finished records and the newest version. last stays
  // empty when no transition was recorded.
  struct Moved {
    Value records;
    std::optional<PersistenceIndex> last;
  };
  auto outcome = unlocked([&]() -> Outcome<Moved> {
    List records;
    std::optional<PersistenceIndex> last;
    auto recorded = transitions([&](IndexTransition transition) -> Outcome<void> {
      // Picks the version the step started from: the caller's index for the first transition, the
      // previously recorded one after that. With two graphs, the second record is therefore made
      // against the first one's result, not against index.
      const PersistenceIndex& older = last ? *last : index;
      auto record = common::records::index_update_record(older, transition);
      if (!record) {
        return std::unexpected(std::move(record.error()));
      }
      records.push_back(std::move(*record));
      // Has to follow the record. The record reads both the transition and older; this line takes
      // the index out of the former and, from the second step on, overwrites the latter.
      last = std::move(transition.index);
      return {};
    });
    if (!recorded) {
      return std::unexpected(std::move(recorded.error()));
    }
    // front() needs at least one record. The callers that pass single as true, update_body and
    // patch_body, call record exactly once on their successful path; update_many_body may call it
    // zero times and therefore passes false.
    Value shaped = single ? std::move(records.front()) : Value(std::move(records));
    return Moved{std::move(shaped), std::move(last)};
  });
  if (!outcome) {
    raise(outcome.error());
    return nullptr;
  }
  // Converted before the index is replaced: if building the Python object fails, the call returns
  // null and the object still holds its old version.
  PyObject* result = common::records::to_python(std::move(outcome->records));
  if (result == nullptr) {
    return nullptr;
  }
  // An update_many call that yields no graphs records nothing, so there is no version to install
  // and the index stays as it was.
  if (outcome->last) {
    index = std::move(*outcome->last);
  }
  return result;
}

// The borrow is exclusive because moved writes to the index at its end, and the lock is released
// between reading the old version and that write.
PyObject* update_body(const Borrowed<PersistenceIndex, Use::Exclusive>& self,
                      PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(update_signature, args, nargs, kwnames);
  GraphInput input;
  bool correspondence = true;
  if (!bound || !bound->convert(0, input.n, input.triplets, correspondence)) {
    return nullptr;
  }
  PersistenceIndex& index = self.native();
  return moved(
      index,
      [&](auto record) -> Outcome<void> {
        auto graph = input.graph();
        if (!graph) {
          return std::unexpected(std::move(graph.error()));
        }
        // The native call takes the opposite sense of the Python argument, so correspondence=True
        // is passed as false. patch_body and update_many_body invert it in the same way.
        auto transition = index.transition_with(*graph, !correspondence);
        if (!transition) {
          return std::unexpected(to_err(std::move(transition.error())));
        }
        return record(std::move(*transition));
      },
      true);
}

// One patch edit as given: kind, u, v and the weight or None.
using EditInput = std::tuple<std::string, std::uint64_t, std::uint64_t, std::optional<double>>;

// Checks that the kind and the weight fit together, then puts the smaller vertex first. For
// example, ("set", 7, 2, 0.5) becomes a Set edit with u = 2, v = 7 and value 0.5, while
// ("deactivate", 7, 2, 0.5) is an error because of its weight. Kinds match by exact spelling.
// Equal ends pass through unchanged; vertex ranges are not looked at here.
Outcome<IndexEdit> edit_of(const EditInput& input) {
  const auto& [kind, u, v, weight] = input;
  IndexEdit edit;
  if (kind == "deactivate") {
    if (weight) {
      return std::unexpected(Failure::value_error("deactivate does not accept a value"));
    }
    // value is left at the default of IndexEdit, since this kind has none to give.
    edit.kind = IndexEdit::Kind::Deactivate;
  } else if (kind == "set" || kind == "activate") {
    if (!weight) {
      return std::unexpected(Failure::value_error(fmt::format("{} requires a value", kind)));
    }
    edit.kind = kind == "set" ? IndexEdit::Kind::Set : IndexEdit::Kind::Activate;
    edit.value = *weight;
  } else {
    return std::unexpected(Failure::value_error(
        fmt::format("patch kind must be set, activate, or deactivate, not {}", kind)));
  }
  edit.u = std::min(u, v);
  edit.v = std::max(u, v);
  return edit;
}

PyObject* patch_body(const Borrowed<PersistenceIndex, Use::Exclusive>& self,
                     PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(patch_signature, args, nargs, kwnames);
  std::vector<EditInput> inputs;
  bool correspondence = true;
  if (!bound || !bound->convert(0, inputs, correspondence)) {
    return nullptr;
  }
  PersistenceIndex& index = self.native();
  return moved(
      index,
      [&](auto record) -> Outcome<void> {
        std::vector<IndexEdit> edits;
        edits.reserve(inputs.size());
        // Every edit is translated before the index is asked for a transition, so one bad entry
        // fails the whole patch. The edits then go in together and yield a single transition and a
        // single record, however many there are.
        for (const EditInput& input : inputs) {
          auto edit = edit_of(input);
          if (!edit) {
            return std::unexpected(std::move(edit.error()));
          }
          edits.push_back(*edit);
        }
        auto transition = index.transition_edits_with(edits, !correspondence);
        if (!transition) {
          return std::unexpected(to_err(std::move(transition.error())));
        }
        return record(std::move(*transition));
      },
      true);
}

// n and a batch of triplet lists.
struct BatchInput {
  std::uint64_t n = 0;
  // Each inner list describes one complete graph on the same n vertices. update_many reads the
  // outer list as successive versions, fork as independent alternatives.
  std::vector<std::vector<Triplet>> batches;
};

PyObject* update_many_body(const Borrowed<PersistenceIndex, Use::Exclusive>& self,
                           PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(update_many_signature, args, nargs, kwnames);
  BatchInput input;
  bool correspondence = true;
  if (!bound || !bound->convert(0, input.n, input.batches, correspondence)) {
    return nullptr;
  }
  PersistenceIndex& index = self.native();
  return moved(
      index,
      [&](auto record) -> Outcome<void> {
        // All graphs are made before the first step, so a malformed last batch is reported before
        // any transition has been computed.
        auto graphs = common::graphs::update_graphs(input.n, input.batches);
        if (!graphs) {
          return std::unexpected(std::move(graphs.error()));
        }
        // Each step starts from the version the one before reached.
        std::optional<PersistenceIndex> current;
        for (const SparseDistanceMatrix& graph : *graphs) {
          const PersistenceIndex& from = current ? *current : index;
          auto transition = from.transition_with(graph, !correspondence);
          if (!transition) {
            return std::unexpected(to_err(std::move(transition.error())));
          }
          // A copy, because the next line moves the transition into record while the following
          // step still needs this index to start from. It must also come after transition_with,
          // since from may refer to the value being replaced.
          current = transition->index;
          // A failed record ends the batch. moved has not written to the index yet, so the steps
          // already taken are dropped along with it.
          if (auto recorded = record(std::move(*transition)); !recorded) {
            return recorded;
          }
        }
        return {};
      },
      false);
}

// Returns a list of (record, new index object) pairs. The branches all start from this index, so
// unlike in update_many the records are all made against it and none builds on another. Reading is
// enough, hence the shared borrow.
PyObject* fork_body(const Borrowed<PersistenceIndex, Use::Shared>& self, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(fork_signature, args, nargs, kwnames);
  BatchInput input;
  if (!bound || !bound->convert(0, input.n, input.batches)) {
    return nullptr;
  }
  const PersistenceIndex& index = self.native();
  auto branches = unlocked([&]() -> Outcome<std::vector<::kyven::index::IndexBranch>> {
    auto graphs = common::graphs::update_graphs(input.n, input.batches);
    if (!graphs) {
      return std::unexpected(std::move(graphs.error()));
    }
    // Only the computation runs with the lock released. Errors travel out as a value and are
    // raised below, after unlocked has returned.
    return common::config::reported(index.branch(*graphs));
  });
  if (!branches) {
    raise(branches.error());
    return nullptr;
  }
  // The records and the new objects are made with the lock held.
  auto records = held([&]() -> Outcome<std::vector<Value>> {
    std::vector<Value> made;
    made.reserve(branches->size());
    for (const auto& branch : *branches) {
      auto record = common::records::index_update_record(index, branch.transition);
      if (!record) {
        return std::unexpected(std::move(record.error()));
      }
      made.push_back(std::move(*record));
    }
    return made;
  });
  if (!records) {
    raise(records.error());
    return nullptr;
  }
  // The Ref owns the list during the loop, so an early return gives up the list and the pairs
  // already appended to it.
  Ref list(PyList_New(0));
  if (!list) {
    return nullptr;
  }
  for (std::size_t k = 0; k < branches->size(); ++k) {
    Ref record(common::records::to_python(std::move((*records)[k])));
    if (!record) {
      return nullptr;
    }
    // Takes the index out of the branch. This can happen only now that every record is finished,
    // because index_update_record reads the same transition.
    Ref object(sparse_index_class().create(std::move((*branches)[k].transition.index)));
    if (!object) {
      return nullptr;
    }
    // PyTuple_Pack and PyList_Append take references of their own, so record, object and pair can
    // drop theirs at the end of each round.
    Ref pair(PyTuple_Pack(2, record.get(), object.get()));
    if (!pair || PyList_Append(list.get(), pair.get()) < 0) {
      return nullptr;
    }
  }
  return list.release();
}

// The other index of diff: a SparseIndex object (or one of a subclass).
struct OtherIndex {
  // A borrowed pointer: no reference is taken, so it is good only while the call's arguments are
  // alive, which covers the use in diff_body.
  PyObject* object = nullptr;
};

// Conversion for the argument of diff: accepts an instance of the SparseIndex type and stores the
// pointer, or returns false with an exception set. out is written on success only.
bool from_python(PyObject* object, OtherIndex& out) {
  PyObject* type = sparse_index_type();
  if (type == nullptr) {
    return false;
  }
  const int is_index = PyObject_IsInstance(object, type);
  // A negative answer means that the instance check itself raised. It is handled apart from zero
  // so that its exception stands and is not replaced by the TypeError below.
  if (is_index < 0) {
    return false;
  }
  if (is_index == 0) {
    PyErr_SetString(PyExc_TypeError, "expected SparseIndex");
    return false;
  }
  out.object = object;
  return true;
}

PyObject* diff_body(const Borrowed<PersistenceIndex, Use::Shared>& self, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(diff_signature, args, nargs, kwnames);
  OtherIndex other;
  if (!bound || !bound->convert(0, other)) {
    return nullptr;
  }
  // The second index needs its own borrow, which must stay in scope as long as theirs is used.
  // Both sides are only read, so both borrows are shared.
  auto borrowed = Borrowed<PersistenceIndex, Use::Shared>::take(other.object);
  if (!borrowed) {
    return nullptr;
  }
  const PersistenceIndex& index = self.native();
  const PersistenceIndex& theirs = borrowed->native();
  return common::records::result_object(held([&]() -> Outcome<Value> {
    ::kyven::index::IndexDiff diff = index.diff(theirs);
    // removed and added come from index.diff(theirs), so self is the side the call is made on and
    // other is its argument; swapping the two changes the question asked.
    return Tuple{{diff.same_envelope, diff.shared_nodes, std::move(diff.delta.removed),
                  std::move(diff.delta.added)}};
  }));
}

// A property that does real work: each read builds the proof from the current index and encodes it
// again, with the lock held. Either step can fail, and both errors go through display_err, not
// to_err as in the methods above.
PyObject* snapshot_body(const PersistenceIndex& index) {
  return common::records::result_object(held([&]() -> Outcome<Value> {
    auto proof = ::kyven::index::proof::IndexSnapshotProof::from_index(index);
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

// Read from the index at each access, so it follows the version that moved installed last.
PyObject* version_body(const PersistenceIndex& index) {
  return common::records::to_python(common::records::digest_string(index.version()));
}

PyObject* max_dim_body(const PersistenceIndex& index) {
  return common::records::to_python(index.max_dim());
}

// The class is made on the first call and then shared by compile_body, fork_body and the instance
// check in from_python, so all of them agree on one type. In the method table, Shared or Exclusive
// has to match the borrow in the body's first parameter: a body that goes through moved needs
// Exclusive.
common::objects::Class<PersistenceIndex>& sparse_index_class() {
  static common::objects::Class<PersistenceIndex> made(
      "kyven_tda._core.SparseIndex", "Immutable persistence over filtered separator interfaces.",
      {
          common::objects::method<PersistenceIndex, Use::Shared, result_body>(result_signature),
          common::objects::method<PersistenceIndex, Use::Shared, explain_body>(explain_signature),
          common::objects::method<PersistenceIndex, Use::Shared, summary_body>(summary_signature),
          common::objects::method<PersistenceIndex, Use::Shared, interfaces_body>(
              interfaces_signature),
          common::objects::method<PersistenceIndex, Use::Exclusive, update_body>(
              update_signature),
          common::objects::method<PersistenceIndex, Use::Exclusive, patch_body>(patch_signature),
          common::objects::method<PersistenceIndex, Use::Exclusive, update_many_body>(
              update_many_signature),
          common::objects::method<PersistenceIndex, Use::Shared, fork_body>(fork_signature),
          common::objects::method<PersistenceIndex, Use::Shared, diff_body>(diff_signature),
      },
      {
          common::objects::getter<PersistenceIndex, snapshot_body>(
              "snapshot", "Canonical `KYVENIP` bytes for the current version."),
          common::objects::getter<PersistenceIndex, version_body>(
              "version", "Content identifier of the current root."),
          common::objects::getter<PersistenceIndex, max_dim_body>(
              "max_dim", "Highest homology dimension maintained by this index."),
      });
  return made;
}

struct CompileRequest {
  GraphInput input;
  common::config::RunOptions options;
  ::kyven::index::IndexOptions index_options;
  // Stays text until compile_body looks it up, so that an unknown name can be quoted in the error.
  std::string policy = "relative";
};

// Converts the arguments, then builds the graph and compiles the index with the lock released;
// created turns the outcome into a Python object.
PyObject* compile_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(compile_signature, args, nargs, kwnames);
  CompileRequest request;
  // Set before convert runs, and equal to the defaults spelled out in compile_signature: 4, 100000
  // and 4.
  request.index_options.separator_width = 4;
  request.index_options.separator_search_limit = 100000;
  request.index_options.leaf_vertices = 4;
  auto& o = request.options;
  auto& x = request.index_options;
  // The ten targets follow the parameters of compile_signature one by one. Several are plain
  // numbers, so two swapped targets could go unnoticed.
  if (!bound || !bound->convert(0, request.input.n, request.input.triplets, o.max_dim,
                                o.threshold, o.modulus, o.threads, x.separator_width,
                                x.separator_search_limit, x.leaf_vertices, request.policy)) {
    return nullptr;
  }
  return sparse_index_class().created(unlocked([&]() -> Outcome<PersistenceIndex> {
    // The fixed settings are the options' defaults, which always convert.
    const core::model::RipsParameters parameters = *common::config::params(request.options);
    pipeline::Run run(parameters);
    // The same run is given to the graph construction and to compile below, so both steps belong
    // to one run.
    auto graph = request.input.graph(true, run);
    if (!graph) {
      return std::unexpected(std::move(graph.error()));
    }
    // Looked up after the graph is built: a call with both a bad graph and an unknown policy
    // reports the graph.
    auto policy = ::kyven::index::policy_named(request.policy);
    if (!policy) {
      return std::unexpected(Failure::value_error(fmt::format(
          "interface_policy must be 'relative', 'compose', or 'materialize', got {}",
          text::quoted(request.policy))));
    }
    x.interface_policy = *policy;
    return common::config::reported(
        PersistenceIndex::compile(run, **graph, x, certificate::standard_limits));
  }));
}

}  // namespace

// Needs static storage, because Python function objects keep a pointer to their PyMethodDef.
PyMethodDef compile_sparse_index = common::arguments::method<compile_body>(compile_signature);

// Defined outside the unnamed namespace, so that other files can link to it through the header.
PyObject* sparse_index_type() { return sparse_index_class().type(); }

}  // namespace kyven::bindings::index
