/*
 * Compiles the Fp, Square engine once; users of instances.hpp link to it.
 */
#include "engine/engine.hpp"

namespace kyven::engine {
template class Engine<field::Fp, representation::Square>;
}  // namespace kyven::engine
