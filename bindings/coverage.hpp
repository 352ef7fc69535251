#pragma once

#include "common/python.hpp"

// The exact relative coverage check of one planar sensor network, and the
// fault-tolerant coverage synthesis of finite, geometric and affine networks.
namespace kyven::bindings::coverage {

extern PyMethodDef check_relative_coverage;
extern PyMethodDef synthesize_finite_coverage;
extern PyMethodDef synthesize_geometric_coverage;
extern PyMethodDef synthesize_affine_coverage;

}  // namespace kyven::bindings::coverage
