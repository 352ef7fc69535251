/*
 * Explicitly instantiates the engine template for field::Z2 with distances::SparseDistanceMatrix
 * as Matrix.
 */
#include "engine/engine.hpp"

namespace kyven::engine {
template class Engine<field::Z2, distances::SparseDistanceMatrix>;
}  // namespace kyven::engine
