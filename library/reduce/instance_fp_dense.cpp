/*
 * Instantiates the reduction engine for field::Fp over dense distance matrices.
 */
#include "reduce/engine.hpp"

namespace kyven::reduce {
template class Engine<field::Fp, distances::DistanceMatrix>;
}  // namespace kyven::reduce
