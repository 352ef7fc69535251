/*
 * Fills the extension module with its functions, types and metadata. Every path ends in
 * register_object, which keeps __all__ in step with the attributes: functions arrive there through
 * register_function and types through register_class. The group functions stop at the first
 * failure and return -1, leaving names registered before it in place. Registration order is the
 * order of names in __all__.
 */
#include "registration.hpp"

#include "atlas.hpp"
#include "circular.hpp"
#include "cli.hpp"
#include "index.hpp"
#include "core/revision.hpp"
#include "point.hpp"
#include "program.hpp"

namespace kyven::bindings::registration {

int register_object(PyObject* module, const char* name, PyObject* value) {
  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing __all__ leads to a new list; another failure of the lookup is passed on. The
    // AttributeError must be cleared before more Python calls are made, or it would remain pending
    // after success.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
      return -1;
    }
    PyErr_Clear();
    all = Ref(PyList_New(0));
    if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) {
      return -1;
    }
  }
  Ref text(PyUnicode_FromString(name));
  if (!text || PyList_Append(all.get(), text.get()) < 0) {
    return -1;
  }
  return PyModule_AddObjectRef(module, name, value);
}

int register_function(PyObject* module, PyMethodDef* def) {
  Ref module_name(PyModule_GetNameObject(module));
  if (!module_name) {
    return -1;
  }
  // The module becomes the function's self argument and the module's name its __module__.
  Ref function(PyCFunction_NewEx(def, module, module_name.get()));
  if (!function) {
    return -1;
  }
  return register_object(module, def->ml_name, function.get());
}

int register_circular_coordinates(PyObject* module) {
  for (PyMethodDef* function :
       {&circular::circular_points, &circular::circular_condensed, &circular::circular_sparse,
        &circular::circular_points_class, &circular::circular_condensed_class,
        &circular::circular_sparse_class}) {
    if (register_function(module, function) < 0) {
      return -1;
    }
  }
  return 0;
}

int register_class(PyObject* module, const char* name, PyObject* type) {
  if (type == nullptr) {
    return -1;
  }
  return register_object(module, name, type);
}

int register_types(PyObject* module) {
  // Short-circuit evaluation makes each type only after the names before it are registered, so no
  // further type is made once an exception is pending.
  if (register_function(module, &point::compile_points_atlas) < 0 ||
      register_class(module, "SparseAtlas", atlas::sparse_atlas_type()) < 0 ||
      register_class(module, "SparseIndex", index::sparse_index_type()) < 0 ||
      register_class(module, "SparseProgram", program::sparse_program_type()) < 0 ||
      register_class(module, "PointAtlas", point::point_atlas_type()) < 0) {
    return -1;
  }
  return register_function(module, &cli::run_cli);
}

int register_metadata(PyObject* module) {
  Ref version(PyUnicode_FromString(core::revision::version()));
  if (!version || register_object(module, "__version__", version.get()) < 0) {
    return -1;
  }
  Ref hash(PyUnicode_FromString(core::revision::git_hash()));
  if (!hash || register_object(module, "GIT_HASH", hash.get()) < 0) {
    return -1;
  }
  return 0;
}

}  // namespace kyven::bindings::registration
