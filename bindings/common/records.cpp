#include "common/records.hpp"

namespace kyven::bindings::common::records {

namespace {

PyObject* bar_tuple(const core::model::Bar& bar) {
  Ref items[3] = {Ref(PyLong_FromUnsignedLongLong(bar.dim)), Ref(PyFloat_FromDouble(bar.birth)),
                  Ref(PyFloat_FromDouble(bar.death))};
  Ref tuple(PyTuple_New(3));
  if (!items[0] || !items[1] || !items[2] || !tuple) {
    return nullptr;
  }
  for (Py_ssize_t k = 0; k < 3; ++k) {
    // Takes the item over, on failure too.
    if (PyTuple_SetItem(tuple.get(), k, items[k].release()) < 0) {
      return nullptr;
    }
  }
  return tuple.release();
}

}  // namespace

PyObject* bar_list(const core::model::Diagram& bars) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(bars.size())));
  if (!list) {
    return nullptr;
  }
  for (std::size_t k = 0; k < bars.size(); ++k) {
    PyObject* tuple = bar_tuple(bars[k]);
    if (tuple == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(k), tuple) < 0) {
      return nullptr;
    }
  }
  return list.release();
}

}  // namespace kyven::bindings::common::records
