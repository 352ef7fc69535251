#include "cohomology/model.hpp"

#include <algorithm>

namespace kyven::cohomology::model {

void SimplexList::push_back(std::span<const Vertex> simplex) {
  vertices_.insert(vertices_.end(), simplex.begin(), simplex.end());
}

void SimplexList::push_back(std::span<const std::uint64_t> simplex) {
  for (const std::uint64_t vertex : simplex) {
    vertices_.push_back(static_cast<Vertex>(vertex));
  }
}

template <class Id>
std::optional<std::uint64_t> SimplexList::find_simplex(std::span<const Id> simplex) const {
  if (simplex.size() != width_) {
    return std::nullopt;
  }
  std::uint64_t low = 0;
  std::uint64_t high = size();
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (simplex_less((*this)[middle], simplex)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low < size() && std::ranges::equal((*this)[low], simplex)) {
    return low;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> SimplexList::find(std::span<const Vertex> simplex) const {
  return find_simplex(simplex);
}

std::optional<std::uint64_t> SimplexList::find(std::span<const std::uint64_t> simplex) const {
  return find_simplex(simplex);
}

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
  return {};
}

}  // namespace kyven::cohomology::model
