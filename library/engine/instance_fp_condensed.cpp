/*
 * Emits the Z/p engine over condensed distances, which instances.hpp declares extern.
 */
#include "engine/engine.hpp"

namespace kyven::engine {
template class Engine<field::Fp, representation::Condensed>;
}  // namespace kyven::engine
