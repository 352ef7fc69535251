#include <cstdint>

#include "atlas.hpp"
#include "bipersistence.hpp"
#include "common/python.hpp"
#include "core/tally.hpp"
#include "coverage.hpp"
#include "index.hpp"
#include "kinetic.hpp"
#include "persistence.hpp"
#include "portfolio.hpp"
#include "program.hpp"
#include "proof.hpp"
#include "proof_checks.hpp"
#include "registration.hpp"
#include "synthesis.hpp"
#include "topology.hpp"

namespace kyven::bindings {
namespace {

// Registers every name in the module's fixed order and stops at the first
// failure, leaving its exception set.
int execute(PyObject* module) {
  using namespace registration;
  // The Vietoris-Rips functions first, then their class twins.
  for (PyMethodDef* function :
       {&persistence::rips_points, &persistence::rips_condensed, &persistence::rips_sparse,
        &persistence::rips_points_classes, &persistence::rips_condensed_classes,
        &persistence::rips_sparse_classes}) {
    if (register_function(module, function) < 0) {
      return -1;
    }
  }
  if (register_circular_coordinates(module) < 0) {
    return -1;
  }
  // The bipersistence classes, then the functions that make their objects.
  if (register_class(module, "Bipersistence", bipersistence::bipersistence_type()) < 0 ||
      register_class(module, "BipersistenceArtifact",
                     bipersistence::bipersistence_artifact_type()) < 0 ||
      register_function(module, &bipersistence::degree_rips_bipersistence) < 0 ||
      register_function(module, &bipersistence::load_bipersistence_artifact) < 0) {
    return -1;
  }
  // The graph atlas (compiled and loaded), the index, the program (compiled,
  // loaded, traced), the collapse portfolio, the certified persistence of
  // explicit complexes, the trajectory proof, the relative interfaces and
  // their merge, the trace and intervention checks, the cohomology and kinetic functions, the
  // cohomology intervention, the coverage check and synthesis, then the classes,
  // the artifact functions and run_cli.
  for (PyMethodDef* function :
       {&atlas::compile_sparse_atlas, &atlas::load_sparse_atlas,
        &index::compile_sparse_index, &program::compile_sparse_program,
        &program::load_sparse_program, &program::compile_sparse_program_trace,
        &portfolio::compile_collapse_portfolio, &topology::compile_explicit_persistence,
        &proof::compile_sparse_proof, &proof::compile_relative_interface,
        &proof::merge_relative_interfaces, &proof_checks::verify_program_trace,
        &proof_checks::verify_intervention,
        &topology::fixed_cohomology, &topology::relate_fixed_cohomology, &kinetic::affine_events,
        &kinetic::kinetic_zigzag, &synthesis::intervene_fixed_cohomology,
        &coverage::check_relative_coverage, &coverage::synthesize_finite_coverage,
        &coverage::synthesize_geometric_coverage, &coverage::synthesize_affine_coverage,
        &synthesis::synthesize_fixed_cohomology, &synthesis::synthesize_affine_cohomology}) {
    if (register_function(module, function) < 0) {
      return -1;
    }
  }
  if (register_types(module) < 0) {
    return -1;
  }
  // The version and the source revision last.
  return register_metadata(module);
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&execute)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "_core",
    "",
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace kyven::bindings

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__core() {
  return PyModuleDef_Init(&kyven::bindings::definition);
}

// For the tests: what the calling thread's calls have set going so far, the
// worker pools built, the engine's solves and the edge collapses, in that
// order; a test reads it through ctypes before and after a call. The
// module's Python face does not show it.
extern "C" __attribute__((visibility("default"))) void kyven_call_counts(std::uint64_t* counts) {
  const kyven::core::tally::Counts now = kyven::core::tally::counts();
  counts[0] = now.pools;
  counts[1] = now.solves;
  counts[2] = now.collapses;
}
