#include "distances/point_cloud.hpp"

namespace kyven::distances {

const char* debug_name(PointCloudStrategy strategy) {
  switch (strategy) {
    case PointCloudStrategy::Auto:
      return "Auto";
    case PointCloudStrategy::KdTree:
      return "KdTree";
    case PointCloudStrategy::Exhaustive:
      return "Exhaustive";
  }
  return "";
}

std::optional<std::uint64_t> KdTree::build_node(const Points&, std::uint64_t,
                                                 std::span<std::uint64_t>, std::vector<KdNode>&) {
  return std::nullopt;
}

void KdTree::query_lower(std::optional<std::uint64_t>, const Points&, std::uint64_t, double,
                         ThresholdRow&) const {}

// Placeholder until the neighbourhood graph lands.
Result<PointCloudGraph> PointCloudGraph::build(const Points&, const PointCloudOptions&) {
  return fail(Error::invalid_input("point-cloud neighbourhood graph is not built yet"));
}

}  // namespace kyven::distances
