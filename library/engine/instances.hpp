#pragma once

// The four engines: one algorithm over two fields and two distance
// representations, each compiled once in its own translation unit.

#include "engine/model.hpp"

namespace kyven::engine {

extern template class Engine<field::Z2, distances::DistanceMatrix>;
extern template class Engine<field::Fp, distances::DistanceMatrix>;
extern template class Engine<field::Z2, distances::SparseDistanceMatrix>;
extern template class Engine<field::Fp, distances::SparseDistanceMatrix>;

}  // namespace kyven::engine
