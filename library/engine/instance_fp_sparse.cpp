#include "engine/engine.hpp"

namespace kyven::engine {
template class Engine<field::Fp, distances::SparseDistanceMatrix>;
}  // namespace kyven::engine
