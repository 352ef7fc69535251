/*
 * Explicitly instantiates the engine template for field::Fp with distances::DistanceMatrix as
 * Matrix.
 */
#include "engine/engine.hpp"

namespace kyven::engine {
template class Engine<field::Fp, distances::DistanceMatrix>;
}  // namespace kyven::engine
