#pragma once

#include "common/python.hpp"
#include "core/model.hpp"

namespace kyven::bindings::common::records {

// A new list of (dimension, birth, death) tuples, an int and two floats per
// bar, in the diagram's order; null with the exception set on failure.
// Needs the interpreter lock.
PyObject* bar_list(const core::model::Diagram& bars);

}  // namespace kyven::bindings::common::records
