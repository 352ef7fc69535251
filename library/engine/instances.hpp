#pragma once

// The six engines: one algorithm over two fields and three distance
// representations, each compiled once in its own translation unit.

#include "engine/model.hpp"

namespace kyven::engine {

extern template class Engine<field::Z2, representation::Condensed>;
extern template class Engine<field::Fp, representation::Condensed>;
extern template class Engine<field::Z2, representation::Square>;
extern template class Engine<field::Fp, representation::Square>;
extern template class Engine<field::Z2, representation::Sparse>;
extern template class Engine<field::Fp, representation::Sparse>;

}  // namespace kyven::engine
