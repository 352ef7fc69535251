#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "atlas/model.hpp"
#include "bytes/model.hpp"
#include "classes/correspondence.hpp"
#include "classes/model.hpp"
#include "common/failure.hpp"
#include "common/python.hpp"
#include "core/model.hpp"
#include "index/model.hpp"
#include "program/update/update.hpp"

// The shapes in which library results reach Python. Records are built as
// native values while the interpreter lock is released and become Python
// objects in one pass once the lock is back; identifiers and digests are 64
// lowercase hexadecimal digits, an infinite death is None in class records
// and stays +inf in bars.
namespace kyven::bindings::common::records {

struct Value;

// A Python list of the values, in order.
using List = std::vector<Value>;

// A Python tuple of the items, in order.
struct Tuple {
  std::vector<Value> items;
};

// Bytes, as Python bytes.
struct Bytes {
  std::vector<std::uint8_t> data;
};

// A native value of a record. The bulk lists of a result (a cocycle's terms,
// the bars) keep their library form and are moved in whole, never copied
// element by element into values.
struct Value {
  // std::monostate is None.
  std::variant<std::monostate, std::string, std::uint64_t, double, List, Tuple,
               std::vector<classes::CocycleTerm>, core::model::Diagram, bool, Bytes,
               std::vector<double>, std::vector<std::uint64_t>, std::int64_t>
      data;

  // None.
  Value() = default;
  Value(std::string text) : data(std::move(text)) {}
  Value(std::uint64_t integer) : data(integer) {}
  // A signed int.
  Value(std::int64_t integer) : data(integer) {}
  Value(double real) : data(real) {}
  Value(List list) : data(std::move(list)) {}
  Value(Tuple tuple) : data(std::move(tuple)) {}
  // A list of (u, v, coefficient) tuples.
  Value(std::vector<classes::CocycleTerm> terms) : data(std::move(terms)) {}
  // A list of (dimension, birth, death) tuples.
  Value(core::model::Diagram bars) : data(std::move(bars)) {}
  Value(bool flag) : data(flag) {}
  Value(Bytes bytes) : data(std::move(bytes)) {}
  // A list of floats.
  Value(std::vector<double> reals) : data(std::move(reals)) {}
  // A list of ints.
  Value(std::vector<std::uint64_t> counts) : data(std::move(counts)) {}
};

// The 64 lowercase hexadecimal digits of a digest or identifier.
std::string hex_digest(const bytes::Digest& digest);
// The same text, under the name the index records use.
std::string digest_string(const bytes::Digest& digest);

// (group id, class id, index, birth, death or None, modulus, scale, terms)
// of one class; its provenance is not read.
Value class_record(classes::PersistentClass persistent);

// (old space, new space, scale, old basis size, new basis size, old image
// vectors, new image vectors, correspondence vectors, [(old terms, new
// terms)]), each side a list of (class id, coefficient).
Value correspondence_record(classes::ClassCorrespondence correspondence);

// (u, v) of an atlas edge.
Value edge_record(const ::kyven::atlas::EdgeKey& edge);

// (kind, first edge or None, second edge or None, a, b, c, d) of one atlas
// event, the kind "vertex_set_changed", "edge_set_changed",
// "threshold_crossing", "equality_split", "equality_merge" or "order_swap",
// the four values floats or None in the event's stored order.
Value event_record(const ::kyven::atlas::TopologyEvent& event);

// (bars in the canonical order, explained class records): one record per
// basis class, spaces in the diagram's order and classes in basis order,
// each the class record followed by its provenance's active graph digest and
// class digest. InvalidInput when any class lacks its provenance.
Result<Value> to_explained(classes::ExplainedDiagram explained);

// (bars in the canonical order, class spaces) of an explained diagram: per
// space in the diagram's order (space id, birth, death or None, class
// records, critical pairs), a critical pair (birth vertices, birth value,
// (death vertices, death value) or None).
Value to_program_result(classes::ExplainedDiagram explained);

// (kind, atom changes, continuations, correspondences, work, program
// result) of one program update: an atom change is (reason, atom or None,
// (u, v) or None, guard kind or None), a continuation (kind, old space ids,
// new space ids, [(old class id, new class id, coefficient)]), the work the
// ten counters in their order.
Value program_update_record(::kyven::program::ProgramUpdate update);

// (kind, new bars, removed bars, added bars, node changes, correspondences,
// work, new root digest, delta proof or None, snapshot proof or None) of
// the transition from older: the delta proof for every kind but a
// recompile, the new version's snapshot proof for a recompile; a proof
// refused is the ValueError of its family.
Outcome<Value> index_update_record(const ::kyven::index::PersistenceIndex& older,
                                   const ::kyven::index::IndexTransition& transition);

// The Python object of a value, consumed; null with the exception set on
// failure. Needs the interpreter lock.
PyObject* to_python(Value value);

// The Python object of a call's outcome, or null with its failure raised.
// Needs the interpreter lock.
PyObject* result_object(Outcome<Value> outcome);

// A new list of (dimension, birth, death) tuples, an int and two floats per
// bar, in the diagram's order; null with the exception set on failure.
// Needs the interpreter lock.
PyObject* bar_list(const core::model::Diagram& bars);

}  // namespace kyven::bindings::common::records
