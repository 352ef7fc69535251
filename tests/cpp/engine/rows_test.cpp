// A sparse graph's common neighbours are found in the bit rows when the run
// keeps them, and by merging the sorted rows when it does not: both roads
// give the same pivot maps and bars, on graphs whose rows span several words
// and whose stored edges run past the threshold.

#include <gtest/gtest.h>

#include <random>

#include "drive.hpp"
#include "engine/engine.hpp"
#include "support/case_name.hpp"

namespace rows_road_test {

using kyven::core::model::RipsParameters;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
using kyven::engine::Engine;
using kyven::engine::representation::Sparse;
using kyven::engine::testing_drive::drive;
using kyven::engine::testing_drive::Trace;

struct RowsCase {
  const char* name;
  std::uint64_t n;
  // Each pair is an edge with this probability, of a whole distance drawn
  // from 1 .. levels (many ties).
  double present;
  int levels;
  double threshold;
  std::uint64_t max_dim;
  std::uint32_t modulus;
  std::uint64_t threads;
};

SparseDistanceMatrix random_graph(const RowsCase& c) {
  std::mt19937_64 random(c.n * 31 + c.max_dim);
  std::uniform_int_distribution<int> level(1, c.levels);
  std::bernoulli_distribution present(c.present);
  std::vector<Triplet> triplets;
  for (std::uint64_t i = 0; i < c.n; ++i) {
    for (std::uint64_t j = i + 1; j < c.n; ++j) {
      if (present(random)) {
        triplets.push_back({i, j, static_cast<double>(level(random))});
      }
    }
  }
  return *SparseDistanceMatrix::from_triplets(c.n, triplets);
}

// 130 vertices: three words per row, the last one partly used; 200: four.
const RowsCase rows_cases[] = {
    {"n130_dim3_Z2", 130, 0.35, 20, 14.0, 3, 2, 1},
    {"n130_dim3_Z3_threads3", 130, 0.35, 20, 14.0, 3, 3, 3},
    {"n200_dim2_Z5", 200, 0.3, 30, 20.0, 2, 5, 1},
    {"n200_dim2_Z2_threads3", 200, 0.3, 30, 20.0, 2, 2, 3},
};

class RowsRoadTest : public testing::TestWithParam<RowsCase> {};

Trace run(const SparseDistanceMatrix& graph, const RipsParameters& parameters) {
  return parameters.modulus == 2
             ? drive(graph, parameters, kyven::engine::field::Z2{}, {}, false)
             : drive(graph, parameters, kyven::engine::field::Fp::create(parameters.modulus), {},
                     false);
}

TEST_P(RowsRoadTest, BitRowsGiveTheSortedRowsPivots) {
  const RowsCase& c = GetParam();
  const SparseDistanceMatrix graph = random_graph(c);
  ASSERT_GT(graph.max_distance, c.threshold);
  RipsParameters parameters;
  parameters.max_dim = c.max_dim;
  parameters.modulus = c.modulus;
  parameters.threads = c.threads;
  parameters.threshold = c.threshold;
  Trace with_lists;
  Trace with_rows;
  for (bool rows : {false, true}) {
    parameters.adjacency_rows = rows;
    // Each road is the one the case means to reach.
    kyven::core::pool::CallPool pool(parameters.threads);
    auto engine = Engine<kyven::engine::field::Z2, Sparse>::create(graph, parameters, {}, pool);
    ASSERT_TRUE(engine.has_value());
    ASSERT_EQ(engine->adjacency != nullptr, rows);
    (rows ? with_rows : with_lists) = run(graph, parameters);
  }
  ASSERT_EQ(with_lists.pivots.size(), c.max_dim);
  ASSERT_FALSE(with_lists.pivots.back().empty());
  for (std::uint64_t d = 0; d < c.max_dim; ++d) {
    EXPECT_TRUE(with_rows.pivots[d] == with_lists.pivots[d]) << "dimension " << d + 1;
  }
  EXPECT_EQ(with_rows.bars, with_lists.bars);
}

INSTANTIATE_TEST_SUITE_P(Engine, RowsRoadTest, testing::ValuesIn(rows_cases),
                         kyven::testing_support::CaseName());

}  // namespace rows_road_test
