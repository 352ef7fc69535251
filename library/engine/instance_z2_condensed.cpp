/*
 * Generates the Z/2 condensed engine's non-template members; member templates need their own use.
 */
#include "engine/engine.hpp"

namespace kyven::engine {
template class Engine<field::Z2, representation::Condensed>;
}  // namespace kyven::engine
