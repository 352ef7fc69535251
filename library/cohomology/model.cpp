/*
 * Gives each continuation kind its enumerator's name as a view of a string literal.
 */
#include "cohomology/model.hpp"

#include <algorithm>

namespace kyven::cohomology::model {

std::string_view debug_name(CohomologyContinuationKind kind) {
  switch (kind) {
    case CohomologyContinuationKind::Unique:
      return "Unique";
    case CohomologyContinuationKind::Ambiguous:
      return "Ambiguous";
    case CohomologyContinuationKind::NoExtension:
      return "NoExtension";
    case CohomologyContinuationKind::NoNonzeroContinuation:
      return "NoNonzeroContinuation";
  }
  // A value outside the enumerators, such as a cast integer, gives an empty view.
  return {};
}

}  // namespace kyven::cohomology::model
