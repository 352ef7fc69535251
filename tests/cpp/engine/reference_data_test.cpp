// The engine against barcodes of the shared real inputs computed by an
// independent program.

#include <gtest/gtest.h>

#include "distances/dense.hpp"
#include "distances/point_cloud.hpp"
#include "engine/solver.hpp"
#include "support/case_name.hpp"
#include "support/reference.hpp"

namespace {

using namespace kyven::testing_support;
using kyven::distances::DistanceMatrix;
using kyven::core::model::RipsParameters;

// The ending of input picks the road in the test: ".pts" is read as points, anything else as
// condensed distances. A ".pts" case must set threshold, because the graph is built from its
// value; the matrix cases here leave it empty.
struct DataCase {
  const char* name;
  const char* input;
  const char* reference;
  std::uint64_t max_dim;
  std::uint32_t modulus;
  std::optional<double> threshold;
};

class ReferenceDataTest : public testing::TestWithParam<DataCase> {};

TEST_P(ReferenceDataTest, MatchesTheReferenceBarcode) {
  const DataCase& c = GetParam();
  RipsParameters parameters;
  parameters.max_dim = c.max_dim;
  parameters.modulus = c.modulus;
  parameters.threshold = c.threshold;
  // Read once, outside the loop, so that one and four threads are held to the same expected
  // diagram.
  const Diagram expected = read_reference(data_path(c.reference));
  std::string input = c.input;
  for (std::uint64_t threads : {1, 4}) {
    parameters.threads = threads;
    // Starts as an error, so the check after the branches passes only if the road taken has stored
    // a real diagram.
    kyven::Result<Diagram> actual = kyven::fail(kyven::Error::invalid_input("unset"));
    if (input.ends_with(".pts")) {
      auto graph = kyven::distances::PointCloudGraph::build(read_points(data_path(input)),
                                                            {*c.threshold, threads, {}});
      ASSERT_TRUE(graph.has_value());
      actual = kyven::engine::solver::compute_in(graph->matrix, parameters);
    } else {
      auto matrix = DistanceMatrix::from_condensed(read_numbers(data_path(input)));
      ASSERT_TRUE(matrix.has_value());
      actual = kyven::engine::solver::compute(*matrix, parameters);
      ASSERT_TRUE(actual.has_value());
      // The same distances are solved again as a graph cut at the enclosing radius. Both runs are
      // the engine's own, so their diagrams must be exactly equal; the tolerance is kept for the
      // comparison with the reference file.
      auto sparse = matrix->to_sparse_at(matrix->enclosing_radius());
      parameters.threshold = matrix->enclosing_radius();
      auto through_graph = kyven::engine::solver::compute_in(*sparse, parameters);
      // Puts back the case's own threshold, which is empty for the matrix cases. Otherwise the
      // dense run of the next thread count would start with the enclosing radius set.
      parameters.threshold = c.threshold;
      ASSERT_TRUE(through_graph.has_value());
      EXPECT_EQ(*through_graph, *actual);
    }
    ASSERT_TRUE(actual.has_value()) << actual.error().display();
    // The comparison returns text, empty when the diagrams agree, so a failure prints the
    // difference itself.
    EXPECT_EQ(compare_with_tolerance(*actual, expected, c.max_dim), "") << "threads " << threads;
  }
}

// The projective plane matrix is run modulo 2 and modulo 3 against separate references: its
// homology has 2-torsion, so the barcode depends on the field.
INSTANTIATE_TEST_SUITE_P(
    SharedData, ReferenceDataTest,
    testing::Values(
        DataCase{"Sphere3_192_Dim2", "sphere_3_192.lower_distance_matrix",
                 "reference/sphere_3_192.dim2.txt", 2, 2, {}},
        DataCase{"Random16_Dim7", "random16.lower_distance_matrix", "reference/random16.dim7.txt",
                 7, 2, {}},
        DataCase{"ProjectivePlane_Dim2_Mod2", "projective_plane.lower_distance_matrix",
                 "reference/projective_plane.dim2.mod2.txt", 2, 2, {}},
        DataCase{"ProjectivePlane_Dim2_Mod3", "projective_plane.lower_distance_matrix",
                 "reference/projective_plane.dim2.mod3.txt", 2, 3, {}},
        DataCase{"O3_1024_Dim2_Threshold1_8", "o3_1024.pts",
                 "reference/o3_1024.dim2.threshold1.8.txt", 2, 2, 1.8}),
    kyven::testing_support::CaseName());

}  // namespace
