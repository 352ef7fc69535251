/*
 * Instantiates the reduction engine for field::Z2 over sparse distance matrices.
 */
#include "reduce/engine.hpp"

namespace kyven::reduce {
template class Engine<field::Z2, distances::SparseDistanceMatrix>;
}  // namespace kyven::reduce
