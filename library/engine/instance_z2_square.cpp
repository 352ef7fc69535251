/*
 * Supplies the Z/2 square engine that instances.hpp stops other units from instantiating
 * implicitly.
 */
#include "engine/engine.hpp"

namespace kyven::engine {
template class Engine<field::Z2, representation::Square>;
}  // namespace kyven::engine
