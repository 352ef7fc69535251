#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "common/arguments.hpp"
#include "common/failure.hpp"
#include "common/python.hpp"

// The frame of the module's classes: heap types on the limited API, made
// once per process and never instantiable from Python (objects come from the
// module's functions), whose objects each own one native value. Every member
// borrows its object for the whole call, also while the interpreter lock is
// released: any number of shared uses, or one exclusive use. A call never
// waits for another: one that cannot get its use raises RuntimeError at once,
// "Already mutably borrowed" while an exclusive use is held, "Already
// borrowed" for an exclusive use while any other use is held.
namespace kyven::bindings::common::objects {

enum class Use : std::uint8_t { Shared, Exclusive };

// The uses held of one object. Safe from any thread.
class BorrowState {
 public:
  // Takes a use; false, with the RuntimeError of the conflict raised, when a
  // conflicting use is held. Needs the interpreter lock.
  bool take(Use use) noexcept;
  // Gives back a use taken before; needs no lock.
  void give_back(Use use) noexcept;

 private:
  // The shared uses held, or exclusive_held.
  static constexpr std::int64_t exclusive_held = -1;
  std::atomic<std::int64_t> uses_{0};
};

// The Python object of a class over Native.
template <class Native>
struct Instance {
  PyObject_HEAD
  Native* native;
  BorrowState borrows;
};

// One use of an object, given back when it goes out of scope, however the
// call ends.
template <class Native, Use use>
class Borrowed {
 public:
  using Access = std::conditional_t<use == Use::Exclusive, Native&, const Native&>;

  // The use of the object, or none with the conflict raised.
  static std::optional<Borrowed> take(PyObject* self) noexcept {
    auto* instance = reinterpret_cast<Instance<Native>*>(self);
    if (!instance->borrows.take(use)) {
      return std::nullopt;
    }
    return Borrowed(instance);
  }

  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  Borrowed(Borrowed&& other) noexcept : instance_(std::exchange(other.instance_, nullptr)) {}
  Borrowed& operator=(Borrowed&&) = delete;
  ~Borrowed() {
    if (instance_ != nullptr) {
      instance_->borrows.give_back(use);
    }
  }

  Access native() const { return *instance_->native; }

 private:
  explicit Borrowed(Instance<Native>* instance) : instance_(instance) {}

  Instance<Native>* instance_;
};

// A method of a class over Native: the object borrowed with the use, then
// the vectorcall arguments; a new reference or null with the exception set.
template <class Native, Use use>
using MethodBody = PyObject* (*)(const Borrowed<Native, use>& self, PyObject* const* args,
                                 Py_ssize_t nargs, PyObject* kwnames);

// A read-only attribute of a class over Native, read under a shared use
// with the interpreter lock held.
template <class Native>
using GetterBody = PyObject* (*)(const Native& native);

namespace detail {

template <class Native, Use use, MethodBody<Native, use> body>
PyObject* borrowing(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The use is taken before any argument is looked at.
  auto borrowed = Borrowed<Native, use>::take(self);
  if (!borrowed) {
    return nullptr;
  }
  return body(*borrowed, args, nargs, kwnames);
}

template <class Native, GetterBody<Native> body>
PyObject* reading(PyObject* self, void*) noexcept {
  try {
    auto borrowed = Borrowed<Native, Use::Shared>::take(self);
    if (!borrowed) {
      return nullptr;
    }
    return body(borrowed->native());
  } catch (...) {
    raise_current_exception();
    return nullptr;
  }
}

}  // namespace detail

// The definition of a method whose body borrows its object with the use.
template <class Native, Use use, MethodBody<Native, use> body>
PyMethodDef method(const arguments::Signature& signature) {
  return arguments::method<&detail::borrowing<Native, use, body>>(signature);
}

// The definition of a read-only attribute with its documentation.
template <class Native, GetterBody<Native> body>
PyGetSetDef getter(const char* name, const char* doc) {
  return PyGetSetDef{name, &detail::reading<Native, body>, nullptr, doc, nullptr};
}

// One class: its qualified name ("kyven_tda._core.PointAtlas"), its doc
// string, its methods and attributes. Declared with static storage: the
// interpreter keeps pointing at the names and tables.
template <class Native>
class Class {
 public:
  Class(const char* qualified_name, const char* doc, std::vector<PyMethodDef> methods,
        std::vector<PyGetSetDef> getters)
      : methods_(std::move(methods)), getters_(std::move(getters)) {
    methods_.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    getters_.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
    slots_ = {
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
        {Py_tp_methods, methods_.data()},
        {Py_tp_getset, getters_.data()},
        {0, nullptr},
    };
    spec_ = PyType_Spec{qualified_name, static_cast<int>(sizeof(Instance<Native>)), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION |
                            Py_TPFLAGS_IMMUTABLETYPE,
                        slots_.data()};
  }

  Class(const Class&) = delete;
  Class& operator=(const Class&) = delete;

  // The type object, made once per process on the first call and shared by
  // every module object after; borrowed. Null with the exception set when it
  // cannot be made. Needs the interpreter lock.
  PyObject* type() {
    if (type_ == nullptr) {
      type_ = PyType_FromSpec(&spec_);
    }
    return type_;
  }

  // A new object owning the outcome's value, or null with its failure (or
  // the object's) raised. Needs the interpreter lock.
  PyObject* created(Outcome<Native> outcome) {
    if (!outcome) {
      raise(outcome.error());
      return nullptr;
    }
    return create(std::move(*outcome));
  }

  // A new object owning the value; null with the exception set. Needs the
  // interpreter lock.
  PyObject* create(Native value) {
    PyObject* made = type();
    if (made == nullptr) {
      return nullptr;
    }
    auto native = std::make_unique<Native>(std::move(value));
    auto* type_object = reinterpret_cast<PyTypeObject*>(made);
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type_object, Py_tp_alloc));
    PyObject* object = alloc(type_object, 0);
    if (object == nullptr) {
      return nullptr;
    }
    auto* instance = reinterpret_cast<Instance<Native>*>(object);
    new (&instance->borrows) BorrowState();
    instance->native = native.release();
    return object;
  }

 private:
  static void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto* instance = reinterpret_cast<Instance<Native>*>(self);
    delete instance->native;
    instance->borrows.~BorrowState();
    auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free(self);
    Py_DECREF(reinterpret_cast<PyObject*>(type));
  }

  std::vector<PyMethodDef> methods_;
  std::vector<PyGetSetDef> getters_;
  std::vector<PyType_Slot> slots_;
  PyType_Spec spec_{};
  PyObject* type_ = nullptr;
};

}  // namespace kyven::bindings::common::objects
