#pragma once

#include "common/python.hpp"

// The module's names are registered in one fixed order; each registration
// appends the name to __all__ and then sets the attribute. Every helper
// returns 0, or -1 with the failure's exception set.
namespace kyven::bindings::registration {

int register_object(PyObject* module, const char* name, PyObject* value);
// def must have static storage: the function object keeps pointing at it.
int register_function(PyObject* module, PyMethodDef* def);

// type is a class's type object, or null with the exception of its making
// set.
int register_class(PyObject* module, const char* name, PyObject* type);

int register_circular_coordinates(PyObject* module);
int register_types(PyObject* module);
int register_metadata(PyObject* module);

}  // namespace kyven::bindings::registration
