#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/failure.hpp"
#include "common/python.hpp"
#include "common/signature.hpp"
#include "distances/dense.hpp"
#include "distances/sparse.hpp"
#include "core/memory.hpp"

namespace kyven::kinetic {
struct KineticEdge;
}

// The argument binder of every module function: call-shape checks worded as
// the interpreter words them for its own functions, and the conversions from
// Python values into owned native values. Every converter returns false with
// the Python exception set.
namespace kyven::bindings::common::arguments {

// Scalars. Unsigned 64-bit values go through the interpreter's index
// conversion; unsigned 32-bit values accept exactly 0 .. 4294967295.
bool from_python(PyObject* object, std::uint64_t& out);
bool from_python(PyObject* object, std::uint32_t& out);
// A byte: exactly 0 .. 255, so that bytes, bytearray and integer sequences
// convert as byte strings.
bool from_python(PyObject* object, std::uint8_t& out);
// Signed 64-bit values through the interpreter's index conversion.
bool from_python(PyObject* object, std::int64_t& out);
// The interpreter's float conversion.
bool from_python(PyObject* object, double& out);
// True, False and NumPy booleans only: 0 and 1 are not switches.
bool from_python(PyObject* object, bool& out);
// A str, encoded as UTF-8.
bool from_python(PyObject* object, std::string& out);

// A word of a command line, which may be a path: operating-system bytes.
struct OsString {
  std::string bytes;
};
// A str, encoded as the file system encodes names, so that a str decoded from
// bytes with surrogate escapes (as sys.argv and os.fsdecode give it) yields
// those bytes again; a str that is not such a decoding raises the
// interpreter's encoding error.
bool from_python(PyObject* object, OsString& out);
// A tuple of exactly (i, j, d).
bool from_python(PyObject* object, distances::Triplet& out);

// A tuple of exactly (u, v, intercept, velocity).
bool from_python(PyObject* object, ::kyven::kinetic::KineticEdge& out);

// A simplex given as a tuple of exactly (vertices, grade): a sequence of
// unsigned 64-bit labels and any object the interpreter converts to float.
struct SimplexInput {
  std::vector<std::uint64_t> vertices;
  double grade = 0.0;
};
bool from_python(PyObject* object, SimplexInput& out);

// Float sequences: C-contiguous float64 or float32 buffers (NumPy arrays) are
// copied directly, anything else goes through the sequence protocol.
bool from_python(PyObject* object, std::vector<double>& out);
// Rows of coordinates: a C-contiguous two-dimensional float64 or float32
// buffer, or a sequence of float sequences.
bool from_python(PyObject* object, distances::Points& out);

// The containers, defined below, convert their items with every overload.
template <class T>
bool from_python(PyObject* object, std::vector<T>& out);
template <class... Items>
bool from_python(PyObject* object, std::tuple<Items...>& out);
template <class T>
bool from_python(PyObject* object, std::optional<T>& out);

// None is absent.
template <class T>
bool from_python(PyObject* object, std::optional<T>& out) {
  if (object == Py_None) {
    out.reset();
    return true;
  }
  T value{};
  if (!from_python(object, value)) {
    return false;
  }
  out = std::move(value);
  return true;
}

namespace detail {

// The items of a tuple of exactly count items (a list or any other sequence
// is refused); null with the exception set otherwise. Borrowed.
PyObject* const* tuple_items(PyObject* object, std::size_t count, std::vector<PyObject*>& items);

// An iterator over a sequence argument, refusing a str and every object
// without the sequence protocol; length_hint receives the sequence's length
// when it has one (0 otherwise), used only to size the buffer.
Ref sequence_iterator(PyObject* object, std::uint64_t& length_hint);

// A conversion holds the interpreter lock, so the interpreter's signal
// handlers cannot run during it: a long one runs them every so many items,
// and ends, false with its exception set, when one raises (KeyboardInterrupt
// for Ctrl-C).
inline constexpr std::uint64_t signal_items = std::uint64_t{1} << 14;
inline bool keep_converting(std::uint64_t converted) {
  return converted % signal_items != 0 || PyErr_CheckSignals() == 0;
}

template <class T>
void reserve_hint(std::vector<T>& items, std::uint64_t hint) {
  // A hint is only a hint: a length the machine could not hold is left to
  // the items themselves.
  if (hint != 0 && core::memory::check_allocation(hint, sizeof(T), "sequence")) {
    items.reserve(hint);
  }
}

}  // namespace detail

template <class T>
bool from_python(PyObject* object, std::vector<T>& out) {
  std::uint64_t hint = 0;
  Ref iterator = detail::sequence_iterator(object, hint);
  if (!iterator) {
    return false;
  }
  std::vector<T> items;
  detail::reserve_hint(items, hint);
  while (Ref item{PyIter_Next(iterator.get())}) {
    T value{};
    if (!from_python(item.get(), value)) {
      return false;
    }
    items.push_back(std::move(value));
    if (!detail::keep_converting(items.size())) {
      return false;
    }
  }
  if (PyErr_Occurred() != nullptr) {
    return false;
  }
  out = std::move(items);
  return true;
}

// A tuple of exactly as many items as the record, converted item by item.
template <class... Items>
bool from_python(PyObject* object, std::tuple<Items...>& out) {
  std::vector<PyObject*> items;
  if (detail::tuple_items(object, sizeof...(Items), items) == nullptr) {
    return false;
  }
  std::tuple<Items...> value;
  const bool converted = [&]<std::size_t... k>(std::index_sequence<k...>) {
    return (from_python(items[k], std::get<k>(value)) && ...);
  }(std::index_sequence_for<Items...>{});
  if (!converted) {
    return false;
  }
  out = std::move(value);
  return true;
}

// Adds the note "while processing '{name}'" to the exception being raised.
void note_argument(const char* name);

// The arguments of one call matched to the parameters of a signature.
class Bound {
 public:
  // Matches positional arguments, then keywords, as the interpreter does for
  // a Python function, and raises its TypeError for an unexpected keyword, a
  // parameter given twice, too many positional arguments or missing required
  // ones.
  static std::optional<Bound> bind(const Signature& signature, PyObject* const* args,
                                   Py_ssize_t nargs, PyObject* kwnames);

  // Converts the arguments of the parameters first, first + 1, ... into outs,
  // in order, stopping at the first failure, which carries the note naming
  // its parameter. A parameter that was not given leaves its out (the
  // default) alone.
  template <class... Outs>
  bool convert(std::size_t first, Outs&... outs) const {
    std::size_t index = first;
    return (convert_one(index++, outs) && ...);
  }

  // The same for the fields of a record with a visit member (such as the run
  // options), taken from the parameters first, first + 1, ...
  template <class Record>
  bool convert_fields(std::size_t first, Record&& record) const {
    std::size_t index = first;
    return record.visit([&](auto& field) { return convert_one(index++, field); });
  }

 private:
  template <class T>
  bool convert_one(std::size_t index, T& out) const {
    PyObject* object = slots_[index];
    if (object == nullptr || from_python(object, out)) {
      return true;
    }
    note_argument(signature_->parameters()[index].name);
    return false;
  }

  const Signature* signature_ = nullptr;
  std::vector<PyObject*> slots_;  // borrowed; null for a parameter not given
};

// A module function body: the vectorcall arguments in, a new reference or
// null with the exception set out.
using Body = PyObject* (*)(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// A method body: the same after the object the method was called on.
using MethodBody = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames);

// The C entry of a body (a Body or a MethodBody): no C++ exception crosses
// into the interpreter.
template <auto body>
PyObject* entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) noexcept {
  static_assert(std::is_same_v<decltype(body), Body> || std::is_same_v<decltype(body), MethodBody>);
  try {
    if constexpr (std::is_same_v<decltype(body), MethodBody>) {
      return body(self, args, nargs, kwnames);
    } else {
      return body(args, nargs, kwnames);
    }
  } catch (...) {
    raise_current_exception();
    return nullptr;
  }
}

// The method definition of a body under its signature, for a module function
// or a method of a class. The definition must outlive the function objects
// made from it.
template <auto body>
PyMethodDef method(const Signature& signature) {
  return PyMethodDef{signature.function(),
                     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&entry<body>)),
                     METH_FASTCALL | METH_KEYWORDS, signature.doc()};
}

}  // namespace kyven::bindings::common::arguments
