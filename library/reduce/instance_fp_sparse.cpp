/*
 * Instantiates the reduction engine for field::Fp over sparse distance matrices.
 */
#include "reduce/engine.hpp"

namespace kyven::reduce {
template class Engine<field::Fp, distances::SparseDistanceMatrix>;
}  // namespace kyven::reduce
