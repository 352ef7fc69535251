#include "support/reference.hpp"

namespace kyven::testing_support {

// The only unit that sees the data directory's absolute path, so that the
// test units compile to the same thing in every checkout (and a compiler
// cache can serve another clone).
std::string data_directory() { return KYVEN_DATA_DIR; }

}  // namespace kyven::testing_support
