/*
 * Holds the one instantiation definition behind instances.hpp's extern Fp, Sparse engine.
 */
#include "engine/engine.hpp"

namespace kyven::engine {
template class Engine<field::Fp, representation::Sparse>;
}  // namespace kyven::engine
