/*
 * Turns library results into trees of Value records and, as a separate last step, those trees into
 * Python objects. The record builders handle native data only, so they can run with the
 * interpreter lock released; to_python, result_object and bar_list create objects and need the
 * lock. Records are plain tuples without field names, so the order in which a builder lists its
 * items is what gives them their meaning. Digests travel as hex text, and an empty Value becomes
 * None. Several helpers move data out of their arguments, so a result is meant to be recorded
 * once.
 */
#include "common/records.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/config.hpp"
#include "index/proof/proof.hpp"

namespace kyven::bindings::common::records {

namespace {

// Only positive infinity, the death of a class that never dies, becomes None; any other number
// stays a float.
Value death_or_none(double death) {
  if (death == std::numeric_limits<double>::infinity()) {
    return Value();
  }
  return Value(death);
}

// Sets item k of a new tuple or list to the object, which it takes over on
// failure too.
template <int (*set)(PyObject*, Py_ssize_t, PyObject*)>
PyObject* filled(Ref container, std::size_t count, auto&& item_at) {
  // A null container means that creating it failed, with the exception already set, so new_tuple
  // and new_list can pass their result on unchecked.
  if (!container) {
    return nullptr;
  }
  for (std::size_t k = 0; k < count; ++k) {
    PyObject* item = item_at(k);
    // Leaving early lets the Ref drop the container together with the items already placed. Slots
    // not yet filled are null, which tuples and lists accept when they are freed.
    if (item == nullptr || set(container.get(), static_cast<Py_ssize_t>(k), item) < 0) {
      return nullptr;
    }
  }
  return container.release();
}

PyObject* new_tuple(std::size_t count, auto&& item_at) {
  return filled<PyTuple_SetItem>(Ref(PyTuple_New(static_cast<Py_ssize_t>(count))), count, item_at);
}

PyObject* new_list(std::size_t count, auto&& item_at) {
  return filled<PyList_SetItem>(Ref(PyList_New(static_cast<Py_ssize_t>(count))), count, item_at);
}

PyObject* term_tuple(const classes::CocycleTerm& term) {
  const std::uint64_t fields[3] = {term.u, term.v, term.coefficient};
  return new_tuple(3, [&](std::size_t k) { return PyLong_FromUnsignedLongLong(fields[k]); });
}

// A bar of dimension 1 from 0.5 to infinity becomes (1, 0.5, inf): the death stays a float here,
// where the class and space records give None.
PyObject* bar_tuple(const core::model::Bar& bar) {
  return new_tuple(3, [&](std::size_t k) {
    return k == 0 ? PyLong_FromUnsignedLongLong(bar.dim)
                  : PyFloat_FromDouble(k == 1 ? bar.birth : bar.death);
  });
}

// The visitor behind to_python, with an overload for each kind of data a Value holds. List and
// Tuple recurse and move every child out as they go, so a tree can be converted only once. A child
// that fails returns null with its exception set, and each enclosing container is dropped on the
// way up.
struct ToPython {
  PyObject* operator()(std::monostate) const { return Py_NewRef(Py_None); }
  PyObject* operator()(std::string& text) const {
    // The bytes must be valid UTF-8, or the conversion itself raises UnicodeDecodeError. The hex
    // digests and fixed labels made here are plain ASCII.
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  }
  PyObject* operator()(std::uint64_t integer) const { return PyLong_FromUnsignedLongLong(integer); }
  PyObject* operator()(std::int64_t integer) const { return PyLong_FromLongLong(integer); }
  PyObject* operator()(double real) const { return PyFloat_FromDouble(real); }
  PyObject* operator()(List& list) const {
    return new_list(list.size(), [&](std::size_t k) { return to_python(std::move(list[k])); });
  }
  PyObject* operator()(Tuple& tuple) const {
    return new_tuple(tuple.items.size(),
                     [&](std::size_t k) { return to_python(std::move(tuple.items[k])); });
  }
  PyObject* operator()(std::vector<classes::CocycleTerm>& terms) const {
    return new_list(terms.size(), [&](std::size_t k) { return term_tuple(terms[k]); });
  }
  PyObject* operator()(core::model::Diagram& bars) const { return bar_list(bars); }
  PyObject* operator()(bool flag) const { return PyBool_FromLong(flag ? 1 : 0); }
  PyObject* operator()(Bytes& bytes) const {
    // An empty buffer may hand over a null pointer; with a length of 0 that still makes an empty
    // bytes object.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data.data()),
                                     static_cast<Py_ssize_t>(bytes.data.size()));
  }
  PyObject* operator()(std::vector<double>& reals) const {
    return new_list(reals.size(), [&](std::size_t k) { return PyFloat_FromDouble(reals[k]); });
  }
  PyObject* operator()(std::vector<std::uint64_t>& counts) const {
    return new_list(counts.size(),
                    [&](std::size_t k) { return PyLong_FromUnsignedLongLong(counts[k]); });
  }
};

List term_list(const std::vector<classes::CorrespondenceTerm>& terms) {
  List list;
  list.reserve(terms.size());
  for (const auto& term : terms) {
    list.emplace_back(Tuple{{hex_digest(term.class_id), std::uint64_t{term.coefficient}}});
  }
  return list;
}

List class_records(std::vector<classes::PersistentClass>& classes);
List critical_pair_records(std::vector<core::model::CriticalPair>& pairs);

List id_list(const std::vector<bytes::Digest>& ids) {
  List list;
  list.reserve(ids.size());
  for (const auto& id : ids) {
    list.emplace_back(hex_digest(id));
  }
  return list;
}

Value edge_or_none(const std::optional<::kyven::atlas::EdgeKey>& edge) {
  return edge ? edge_record(*edge) : Value();
}

const char* continuation_label(::kyven::program::ClassContinuationKind kind) {
  using Kind = ::kyven::program::ClassContinuationKind;
  switch (kind) {
    case Kind::Isomorphism:
      return "isomorphism";
    case Kind::Split:
      return "split";
    case Kind::Merge:
      return "merge";
    case Kind::Mixing:
      return "mixing";
    case Kind::Birth:
      return "birth";
    case Kind::Death:
      return "death";
    // Leaves the switch for the final return, which also answers for a value that is none of the
    // enumerators.
    case Kind::Ambiguous:
      break;
  }
  return "ambiguous";
}

Value guard_label(const std::optional<certificate::ReductionGuardKind>& guard) {
  if (!guard) {
    return Value();
  }
  // Any kind other than Pivot is reported as a change of basis, so a further guard kind would need
  // a branch of its own here.
  return std::string(*guard == certificate::ReductionGuardKind::Pivot ? "pivot"
                                                                       : "change_of_basis");
}

Value work_record(const ::kyven::program::ProgramWork& work) {
  return Tuple{{work.edges_checked, work.h0_edges_scanned, work.guards_checked,
                work.atoms_touched, work.atoms_reused, work.atoms_repaired, work.atoms_rebuilt,
                work.reduction_columns_reused, work.reduction_columns_reduced,
                work.reduction_column_additions}};
}

Value index_work_record(const ::kyven::index::IndexWork& work) {
  // The five counters of the relative cores form a tuple of their own at position 6, so the outer
  // tuple has ten items and the reduction counters start at position 7.
  return Tuple{{work.edges_checked, work.nodes_touched, work.nodes_reused, work.nodes_repaired,
                work.nodes_rebuilt, work.nodes_composed,
                Tuple{{work.relative_cores_rebuilt, work.relative_cores_composed,
                       work.input_cells, work.core_cells, work.cancellations}},
                work.reduction_columns_reused, work.reduction_columns_reduced,
                work.reduction_column_additions}};
}

List correspondence_records(std::vector<classes::ClassCorrespondence> correspondences) {
  List records;
  records.reserve(correspondences.size());
  for (auto& correspondence : correspondences) {
    records.push_back(correspondence_record(std::move(correspondence)));
  }
  return records;
}

// Encodes a proof that was just made. Making it and encoding it can fail separately; either error
// becomes a ValueError with the display text of its family, and no partial bytes are returned.
template <class Proof>
Outcome<Value> proof_bytes(::kyven::index::proof::ProofResult<Proof> proof) {
  if (!proof) {
    return std::unexpected(config::display_err(std::move(proof.error())));
  }
  auto bytes = proof->encode();
  if (!bytes) {
    return std::unexpected(config::display_err(std::move(bytes.error())));
  }
  return Value(Bytes{std::move(*bytes)});
}

}  // namespace

std::string hex_digest(const bytes::Digest& digest) { return bytes::to_hex(digest); }

std::string digest_string(const bytes::Digest& digest) { return hex_digest(digest); }

Value class_record(classes::PersistentClass persistent) {
  Tuple record;
  // Eight items are filled in here; the room for ten leaves space for the two provenance digests
  // that to_explained appends.
  record.items.reserve(10);
  record.items.emplace_back(hex_digest(persistent.group_id));
  record.items.emplace_back(hex_digest(persistent.id));
  record.items.emplace_back(persistent.index);
  record.items.emplace_back(persistent.bar.birth);
  record.items.push_back(death_or_none(persistent.bar.death));
  record.items.emplace_back(std::uint64_t{persistent.cocycle.modulus});
  record.items.emplace_back(persistent.cocycle.scale);
  // Moved, not copied, which is why the class is taken by value: the list of terms can be long.
  record.items.emplace_back(std::move(persistent.cocycle.terms));
  return record;
}

Value correspondence_record(classes::ClassCorrespondence correspondence) {
  List vectors;
  vectors.reserve(correspondence.vectors.size());
  for (const auto& vector : correspondence.vectors) {
    vectors.emplace_back(Tuple{{term_list(vector.old_terms), term_list(vector.new_terms)}});
  }
  Tuple record;
  record.items.reserve(9);
  record.items.emplace_back(hex_digest(correspondence.old_space));
  record.items.emplace_back(hex_digest(correspondence.new_space));
  record.items.emplace_back(correspondence.scale);
  record.items.emplace_back(correspondence.old_basis_size);
  record.items.emplace_back(correspondence.new_basis_size);
  record.items.emplace_back(correspondence.old_image_vectors);
  record.items.emplace_back(correspondence.new_image_vectors);
  // The library's own count, passed on as it stands and not derived from the length of the vectors
  // list that follows it.
  record.items.emplace_back(correspondence.correspondence_vectors);
  record.items.emplace_back(std::move(vectors));
  return record;
}

Value edge_record(const ::kyven::atlas::EdgeKey& edge) { return Tuple{{edge.u, edge.v}}; }

namespace {

// Moves each class into its record, so the caller's vector keeps its length but its elements must
// not be read afterwards.
List class_records(std::vector<classes::PersistentClass>& classes) {
  List records;
  records.reserve(classes.size());
  for (auto& persistent : classes) {
    records.push_back(class_record(std::move(persistent)));
  }
  return records;
}

List critical_pair_records(std::vector<core::model::CriticalPair>& pairs) {
  List records;
  records.reserve(pairs.size());
  for (auto& pair : pairs) {
    // Stays None for a pair without death vertices, whose death_value is then not read. A birth on
    // vertices 0 and 2 at 1.0 with no death gives ([0, 2], 1.0, None).
    Value death;
    if (pair.death_vertices) {
      death = Tuple{{std::move(*pair.death_vertices), pair.death_value}};
    }
    records.emplace_back(
        Tuple{{std::move(pair.birth_vertices), pair.birth_value, std::move(death)}});
  }
  return records;
}

}  // namespace

Value event_record(const ::kyven::atlas::TopologyEvent& event) {
  using Kind = ::kyven::atlas::TopologyEventKind;
  const char* kind = "";
  switch (event.kind) {
    case Kind::VertexSetChanged:
      kind = "vertex_set_changed";
      break;
    case Kind::EdgeSetChanged:
      kind = "edge_set_changed";
      break;
    case Kind::ThresholdCrossing:
      kind = "threshold_crossing";
      break;
    case Kind::EqualitySplit:
      kind = "equality_split";
      break;
    case Kind::EqualityMerge:
      kind = "equality_merge";
      break;
    case Kind::OrderSwap:
      kind = "order_swap";
      break;
  }
  const auto edge_or_none = [](const std::optional<::kyven::atlas::EdgeKey>& edge) {
    return edge ? edge_record(*edge) : Value();
  };
  const auto value_or_none = [](std::optional<double> value) {
    return value ? Value(*value) : Value();
  };
  // Seven items whatever the kind: a field the event does not carry is None instead of being left
  // out, so the positions hold for all events.
  return Tuple{{std::string(kind), edge_or_none(event.edge), edge_or_none(event.other_edge),
                value_or_none(event.before), value_or_none(event.after),
                value_or_none(event.other_before), value_or_none(event.other_after)}};
}

Value to_program_result(classes::ExplainedDiagram explained) {
  // Only the bars are canonicalized. The spaces keep the order the library gave them, so position
  // k in one list need not match position k in the other.
  core::model::canonicalize(explained.bars);
  List spaces;
  spaces.reserve(explained.spaces.size());
  for (auto& space : explained.spaces) {
    // The two helpers empty the classes and critical pairs of the space, which is why the loop
    // takes it by mutable reference; its id and bar are only read.
    spaces.emplace_back(Tuple{{hex_digest(space.id), space.bar.birth,
                               death_or_none(space.bar.death), class_records(space.classes),
                               critical_pair_records(space.critical_pairs)}});
  }
  return Tuple{{std::move(explained.bars), std::move(spaces)}};
}

Value program_update_record(::kyven::program::ProgramUpdate update) {
  List changes;
  changes.reserve(update.events.size());
  for (const auto& event : update.events) {
    changes.emplace_back(Tuple{{std::string(::kyven::program::reason_text(event.reason)),
                                event.atom ? Value(*event.atom) : Value(),
                                edge_or_none(event.edge), guard_label(event.guard)}});
  }
  List continuations;
  continuations.reserve(update.continuations.size());
  for (const auto& continuation : update.continuations) {
    // A continuation relates groups, while its transports relate single classes as (old class, new
    // class, coefficient). The ids have the same hex form as those in class_record, so they can be
    // compared as text.
    List transports;
    transports.reserve(continuation.transports.size());
    for (const auto& transport : continuation.transports) {
      transports.emplace_back(Tuple{{hex_digest(transport.old_class),
                                     hex_digest(transport.new_class),
                                     std::uint64_t{transport.coefficient}}});
    }
    continuations.emplace_back(Tuple{{std::string(continuation_label(continuation.kind)),
                                      id_list(continuation.old_groups),
                                      id_list(continuation.new_groups),
                                      std::move(transports)}});
  }
  // The full result after the update is the last item, in the same shape that to_program_result
  // gives on its own.
  return Tuple{{std::string(::kyven::program::kind_text(update.kind)), std::move(changes),
                std::move(continuations),
                correspondence_records(std::move(update.correspondences)),
                work_record(update.work), to_program_result(std::move(update.explained))}};
}

// Describes a transition together with a proof of it. A recompiled index is proved by itself, with
// a snapshot; any other kind is proved as a delta from older, which must therefore be the index
// the transition started from. A proof that cannot be made or encoded fails the whole record, so a
// successful one carries exactly one proof.
Outcome<Value> index_update_record(const ::kyven::index::PersistenceIndex& older,
                                   const ::kyven::index::IndexTransition& transition) {
  const ::kyven::index::PersistenceIndex& newer = transition.index;
  // Both start out as None. The record ends in (None, bytes) after a recompile and in (bytes,
  // None) otherwise.
  Value delta_proof;
  Value snapshot_proof;
  if (transition.kind == ::kyven::index::IndexTransitionKind::Recompiled) {
    auto bytes = proof_bytes(::kyven::index::proof::IndexSnapshotProof::from_index(newer));
    if (!bytes) {
      return std::unexpected(std::move(bytes.error()));
    }
    snapshot_proof = std::move(*bytes);
  } else {
    auto bytes = proof_bytes(::kyven::index::proof::IndexDeltaProof::between(older, newer));
    if (!bytes) {
      return std::unexpected(std::move(bytes.error()));
    }
    delta_proof = std::move(*bytes);
  }
  List changes;
  changes.reserve(transition.changes.size());
  for (const auto& change : transition.changes) {
    Value edge;
    if (change.edge) {
      edge = Tuple{{change.edge->u, change.edge->v}};
    }
    changes.emplace_back(
        Tuple{{std::string(::kyven::index::reason_name(change.reason)),
               change.previous_digest ? Value(hex_digest(*change.previous_digest)) : Value(),
               std::move(edge)}});
  }
  // Canonicalizing works in place, so it is done on a local diagram and the index in the
  // transition stays as it is.
  core::model::Diagram bars = newer.diagram();
  core::model::canonicalize(bars);
  return Tuple{{std::string(::kyven::index::kind_name(transition.kind)), std::move(bars),
                transition.delta.removed, transition.delta.added, std::move(changes),
                correspondence_records(transition.correspondences),
                index_work_record(transition.work), hex_digest(newer.version()),
                std::move(delta_proof), std::move(snapshot_proof)}};
}

// The flat counterpart of to_program_result: the classes of all spaces go into one list, by space
// and then by class, and each record has ten items instead of eight. One class without provenance
// fails the whole call. The error is still a library Error, which config::reported can turn into a
// ValueError.
Result<Value> to_explained(classes::ExplainedDiagram explained) {
  core::model::canonicalize(explained.bars);
  std::uint64_t count = 0;
  for (const auto& space : explained.spaces) {
    count += space.classes.size();
  }
  List records;
  records.reserve(count);
  for (auto& space : explained.spaces) {
    for (auto& persistent : space.classes) {
      if (!persistent.provenance) {
        return fail(Error::invalid_input("scalar persistence class has no interval-bound provenance"));
      }
      // Copied out first, because the next line moves the class away and its provenance could not
      // be relied on after that.
      const classes::PersistentClassProvenance provenance = *persistent.provenance;
      Value record = class_record(std::move(persistent));
      // class_record returns a Tuple on every path, so this get cannot throw. The two digests land
      // at positions 8 and 9.
      auto& items = std::get<Tuple>(record.data).items;
      items.emplace_back(hex_digest(provenance.active_graph_digest));
      items.emplace_back(hex_digest(provenance.class_digest));
      records.push_back(std::move(record));
    }
  }
  return Tuple{{std::move(explained.bars), std::move(records)}};
}

// Consumes the value and returns a new reference, or null with the exception set. Needs the
// interpreter lock.
PyObject* to_python(Value value) { return std::visit(ToPython{}, value.data); }

PyObject* result_object(Outcome<Value> outcome) {
  if (!outcome) {
    // For an Interrupted failure this sets nothing, since the signal handler's exception is
    // already pending; returning null then lets that one through.
    raise(outcome.error());
    return nullptr;
  }
  return to_python(std::move(*outcome));
}

// ToPython uses this for diagrams inside a record too, so bars look the same there as in a list
// returned on its own.
PyObject* bar_list(const core::model::Diagram& bars) {
  return new_list(bars.size(), [&](std::size_t k) { return bar_tuple(bars[k]); });
}

}  // namespace kyven::bindings::common::records
