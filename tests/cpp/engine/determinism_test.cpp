// The pivot maps, bars and H1 class records of a run are the same at every
// thread count: the parallel reduction ends where the serial one does.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "drive.hpp"

namespace {

using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
using kyven::engine::Engine;
using kyven::engine::PivotMap;
using kyven::engine::representation::Sparse;
using kyven::core::model::Diagram;
using kyven::core::model::RipsParameters;

SparseDistanceMatrix random_graph(std::uint64_t seed, std::uint64_t n, int levels) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> level(1, levels);
  std::bernoulli_distribution present(0.7);
  std::vector<Triplet> triplets;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      if (present(random)) {
        triplets.push_back({i, j, static_cast<double>(level(random))});
      }
    }
  }
  return *SparseDistanceMatrix::from_triplets(n, triplets);
}

using kyven::engine::testing_drive::drive;
using kyven::engine::testing_drive::same_classes;
using kyven::engine::testing_drive::Trace;

class DeterminismTest : public testing::TestWithParam<std::uint32_t> {};

TEST_P(DeterminismTest, SameAtEveryThreadCount) {
  const std::uint32_t modulus = GetParam();
  for (std::uint64_t seed : {1, 2, 3}) {
    const auto graph = random_graph(seed, 34 + seed * 4, 5);
    RipsParameters parameters;
    parameters.max_dim = 3;
    parameters.modulus = modulus;
    // Class records need the reduction without the pair shortcuts.
    parameters.apparent_pairs = parameters.emergent_pairs = parameters.adjacency_rows = false;
    Trace serial = modulus == 2 ? drive(graph, parameters, kyven::engine::field::Z2{})
                                : drive(graph, parameters, kyven::engine::field::Fp::create(modulus));
    ASSERT_FALSE(serial.classes.empty());
    for (std::uint64_t threads : {2, 3, 8}) {
      parameters.threads = threads;
      Trace parallel = modulus == 2 ? drive(graph, parameters, kyven::engine::field::Z2{})
                                    : drive(graph, parameters, kyven::engine::field::Fp::create(modulus));
      EXPECT_EQ(parallel.pivots, serial.pivots) << "threads " << threads;
      EXPECT_EQ(parallel.bars, serial.bars) << "threads " << threads;
      EXPECT_TRUE(same_classes(parallel.classes, serial.classes)) << "threads " << threads;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, DeterminismTest, testing::Values(2u, 3u),
                         [](const auto& info) { return fmt::format("Z{}", info.param); });

// With every shortcut on, the serial and the parallel reduction of the same
// columns give the same pivot map, coefficients included.
TEST(DeterminismTest, ParallelReductionEqualsSerialWithShortcuts) {
  for (std::uint32_t modulus : {2u, 5u}) {
    const auto graph = random_graph(7, 45, 6);
    RipsParameters parameters;
    parameters.max_dim = 2;
    parameters.modulus = modulus;
    parameters.threads = 4;
    Trace reference;
    for (bool parallel : {false, true}) {
      auto run = [&](auto field) {
        kyven::core::pool::CallPool pool(parameters.threads);
        auto engine = Engine<decltype(field), Sparse>::create(graph, parameters, field, pool);
        Diagram bars;
        auto edges = engine->edges();
        auto columns = engine->dim0_pairs(edges, bars);
        std::vector<PivotMap> maps;
        PivotMap previous;
        kyven::engine::simplex::SimplexList simplices;
        simplices.append(edges);
        for (std::uint64_t d = 1; d <= 2; ++d) {
          PivotMap map = parallel ? engine->reduce_dimension_parallel(columns, d, previous, 4).first
                                  : engine->reduce_dimension_impl(columns, d, previous, bars, nullptr);
          if (d < 2) {
            columns = engine->assemble(simplices, 2, map, false).second;
          }
          maps.push_back(map);
          previous = std::move(map);
        }
        return maps;
      };
      auto maps = modulus == 2 ? run(kyven::engine::field::Z2{}) : run(kyven::engine::field::Fp::create(modulus));
      if (!parallel) {
        reference.pivots = maps;
      } else {
        EXPECT_EQ(maps, reference.pivots) << "modulus " << modulus;
      }
    }
  }
}

}  // namespace

namespace {

// A dense matrix of levels 1 to 9 on n vertices, condensed or square.
kyven::distances::DistanceMatrix random_dense(std::uint64_t seed, std::uint64_t n, bool square) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> level(1, 9);
  std::vector<double> condensed(n * (n - 1) / 2);
  for (double& value : condensed) {
    value = static_cast<double>(level(random));
  }
  auto matrix = *kyven::distances::DistanceMatrix::from_condensed(std::move(condensed));
  return square ? *matrix.to_square() : std::move(matrix);
}

// The edge list and the copy the assembly reads, listed by blocks of rows
// and copied by blocks over the pool, hold the edges of one thread in the
// same order. The vertex counts are large enough that the blocks are used,
// and the threshold leaves pairs out of every block.
struct EdgeListCase {
  const char* name;
  std::uint64_t n;
  double threshold;
};

class EdgeListThreadsTest : public testing::TestWithParam<EdgeListCase> {};

template <class Matrix, class Source>
void expect_same_edges(const Source& source, double threshold) {
  using Engine = kyven::engine::Engine<kyven::engine::field::Z2, Matrix>;
  ASSERT_GE(source.n, Engine::edge_rows_in_parallel);
  using Listed =
      std::pair<kyven::engine::simplex::Simplices, kyven::engine::simplex::Simplices>;
  auto listed = [&](std::uint64_t threads) {
    RipsParameters parameters;
    parameters.max_dim = 1;
    parameters.threads = threads;
    parameters.threshold = threshold;
    kyven::core::pool::CallPool pool(threads);
    auto engine = Engine::create(source, parameters, {}, pool);
    EXPECT_TRUE(engine.has_value());
    Listed out;
    out.first = engine->edges();
    const auto copy = engine->edge_copy(out.first);
    for (std::size_t k = 0; k < copy.size(); ++k) {
      out.second.push_back(copy[k]);
    }
    return out;
  };
  const Listed serial = listed(1);
  // More than one block of the copy, and not every pair.
  ASSERT_GT(serial.first.size(), kyven::engine::simplex::SimplexList::block_size);
  ASSERT_LT(serial.first.size(), source.n * (source.n - 1) / 2);
  EXPECT_EQ(serial.second, serial.first);
  for (std::uint64_t threads : {2, 3, 8}) {
    const Listed parallel = listed(threads);
    EXPECT_EQ(parallel.first, serial.first) << "threads " << threads;
    EXPECT_EQ(parallel.second, serial.first) << "threads " << threads;
  }
}

TEST_P(EdgeListThreadsTest, SameEdgesInTheSameOrder) {
  const EdgeListCase c = GetParam();
  const std::string name = c.name;
  if (name == "sparse") {
    expect_same_edges<Sparse>(random_graph(5, c.n, 9), c.threshold);
  } else if (name == "condensed") {
    expect_same_edges<kyven::engine::representation::Condensed>(random_dense(5, c.n, false), c.threshold);
  } else {
    expect_same_edges<kyven::engine::representation::Square>(random_dense(5, c.n, true), c.threshold);
  }
}

INSTANTIATE_TEST_SUITE_P(Representations, EdgeListThreadsTest,
                         testing::Values(EdgeListCase{"condensed", 1100, 6.0},
                                         EdgeListCase{"square", 1030, 4.0},
                                         EdgeListCase{"sparse", 1200, 7.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Dimension 0 of a dense matrix with more edges than a bucket sort of the
// edge keys needs and several chunks of the parallel cycle tests: the bars
// and the columns it leaves are those of one thread. Whole levels make long
// runs of equal diameters, which a chunk never separates; drawn distances
// make chunk ends fall between single edges.
struct Dimension0Case {
  const char* name;
  std::uint64_t n;
  // Distances of 1 .. levels, or drawn from [1, 2) when 0.
  int levels;
  bool rows;
};

class Dimension0ThreadsTest : public testing::TestWithParam<Dimension0Case> {};

TEST_P(Dimension0ThreadsTest, SameBarsAndColumns) {
  const Dimension0Case c = GetParam();
  std::mt19937_64 random(c.n + static_cast<std::uint64_t>(c.levels));
  std::uniform_int_distribution<int> level(1, std::max(c.levels, 1));
  std::uniform_real_distribution<double> drawn(1.0, 2.0);
  std::vector<double> condensed(c.n * (c.n - 1) / 2);
  for (double& value : condensed) {
    value = c.levels == 0 ? drawn(random) : static_cast<double>(level(random));
  }
  const auto matrix = *kyven::distances::DistanceMatrix::from_condensed(std::move(condensed));
  using Dense = kyven::engine::representation::Condensed;
  auto outcome = [&](std::uint64_t threads) {
    RipsParameters parameters;
    parameters.max_dim = 1;
    parameters.threads = threads;
    parameters.adjacency_rows = c.rows;
    kyven::core::pool::CallPool pool(threads);
    auto engine = Engine<kyven::engine::field::Z2, Dense>::create(matrix, parameters, {}, pool);
    EXPECT_TRUE(engine.has_value());
    EXPECT_EQ(engine->adjacency != nullptr, c.rows);
    Diagram bars;
    const auto edges = engine->edges();
    EXPECT_GT(edges.size(), 2u * 65536u);
    auto columns = engine->dim0_pairs(edges, bars);
    return std::pair{bars, columns};
  };
  const auto [bars, columns] = outcome(1);
  ASSERT_EQ(bars.size(), c.n);
  ASSERT_GT(columns.size(), 0u);
  for (std::uint64_t threads : {2, 3, 8}) {
    const auto [parallel_bars, parallel_columns] = outcome(threads);
    EXPECT_EQ(parallel_bars, bars) << "threads " << threads;
    EXPECT_EQ(parallel_columns, columns) << "threads " << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(Matrices, Dimension0ThreadsTest,
                         testing::Values(Dimension0Case{"levels_rows", 700, 9, true},
                                         Dimension0Case{"drawn_rows", 700, 0, true},
                                         Dimension0Case{"levels_searched", 600, 9, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The assembly's kept simplices and columns, from many more chunks than a
// worker holds at once, against those of one thread.
class AssemblyThreadsTest : public testing::TestWithParam<std::uint64_t> {};

TEST_P(AssemblyThreadsTest, SameKeptSimplicesAndColumns) {
  const auto graph = random_graph(11, 120, 9);
  auto assembled = [&](std::uint64_t threads) {
    RipsParameters parameters;
    parameters.max_dim = 3;
    parameters.threads = threads;
    kyven::core::pool::CallPool pool(threads);
    auto engine =
        Engine<kyven::engine::field::Z2, Sparse>::create(graph, parameters, {}, pool);
    EXPECT_TRUE(engine.has_value());
    Diagram bars;
    auto edges = engine->edges();
    auto columns = engine->dim0_pairs(edges, bars);
    const PivotMap pivots = engine->reduce_dimension_impl(columns, 1, {}, bars, nullptr);
    auto [kept, next] = engine->assemble(edges, 2, pivots, true);
    std::vector<kyven::engine::simplex::Simplex> listed;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      listed.push_back(kept[k]);
    }
    return std::pair{listed, next};
  };
  const auto [kept, columns] = assembled(1);
  ASSERT_GT(kept.size(), 50000u);
  const auto [parallel_kept, parallel_columns] = assembled(GetParam());
  EXPECT_EQ(parallel_kept, kept);
  EXPECT_EQ(parallel_columns, columns);
}

INSTANTIATE_TEST_SUITE_P(Threads, AssemblyThreadsTest, testing::Values(2u, 3u, 8u),
                         [](const auto& info) { return fmt::format("threads_{}", info.param); });

// Dimension 1 reduced while the idle workers assemble dimension 2 gives the
// pivot map, bars, kept simplices and columns of the reduction followed by
// the assembly on one thread, the cleared cofacets left out.
TEST_P(AssemblyThreadsTest, AssemblyBesideTheReductionIsTheSame) {
  const auto graph = random_graph(11, 120, 9);
  struct Outcome {
    PivotMap pivots;
    Diagram bars;
    std::vector<kyven::engine::simplex::Simplex> kept;
    kyven::engine::simplex::Simplices columns;
  };
  auto listed = [](const kyven::engine::simplex::SimplexList& kept) {
    std::vector<kyven::engine::simplex::Simplex> out;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      out.push_back(kept[k]);
    }
    return out;
  };
  auto outcome = [&](std::uint64_t threads) {
    RipsParameters parameters;
    parameters.max_dim = 3;
    parameters.threads = threads;
    kyven::core::pool::CallPool pool(threads);
    auto engine = Engine<kyven::engine::field::Z2, Sparse>::create(graph, parameters, {}, pool);
    EXPECT_TRUE(engine.has_value());
    Diagram dim0;
    auto edges = engine->edges();
    auto columns = engine->dim0_pairs(edges, dim0);
    Outcome out;
    if (threads == 1) {
      out.pivots = engine->reduce_dimension_impl(columns, 1, {}, out.bars, nullptr);
      auto [kept, next] = engine->assemble(edges, 2, out.pivots, true);
      // The clearing must leave out some cofacets, or the test would not
      // see it done after the reduction.
      EXPECT_LT(next.size(), engine->assemble(edges, 2, PivotMap{}, false).second.size());
      out.kept = listed(kept);
      out.columns = std::move(next);
    } else {
      EXPECT_NE(engine->parallel_workers(columns.size()), 0u);
      auto [pivots, bars, kept, next] = engine->reduce_and_assemble(columns, 1, {}, edges, true);
      out.pivots = std::move(pivots);
      out.bars = std::move(bars);
      out.kept = listed(kept);
      out.columns = std::move(next);
    }
    kyven::core::model::canonicalize(out.bars);
    return out;
  };
  const Outcome serial = outcome(1);
  ASSERT_GT(serial.kept.size(), 50000u);
  const Outcome overlapped = outcome(GetParam());
  EXPECT_EQ(overlapped.pivots, serial.pivots);
  EXPECT_EQ(overlapped.bars, serial.bars);
  EXPECT_EQ(overlapped.kept, serial.kept);
  EXPECT_EQ(overlapped.columns, serial.columns);
}

}  // namespace

namespace {



// The last dimension reduced beside the last columns of the one before: its
// columns then include, until the pivots before are known, the cofacets
// those clear. Forced here so that every one of its columns is reduced before
// the clearing is applied, the cleared ones must still be dropped (they
// reduce to zero and would give essential bars), and the pivots and bars
// are those of the serial run. Left to the timing (Auto), the last dimension
// may or may not be reduced there, with the same pivots and bars.
struct BesideVariant {
  std::uint32_t modulus;
  bool clearing;
  bool shortcuts;
};

TEST_P(AssemblyThreadsTest, LastDimensionReducedBesideIsTheSame) {
  const auto graph = random_graph(11, 50, 9);
  using kyven::engine::Form;
  for (const BesideVariant variant :
       {BesideVariant{2, true, true}, BesideVariant{3, true, true}, BesideVariant{2, false, true},
        BesideVariant{5, true, false}}) {
    auto outcome = [&](std::uint64_t threads, Form overlap, auto field) {
      RipsParameters parameters;
      parameters.max_dim = 2;
      parameters.threads = threads;
      parameters.modulus = variant.modulus;
      parameters.clearing = variant.clearing;
      parameters.apparent_pairs = parameters.emergent_pairs = variant.shortcuts;
      kyven::core::pool::CallPool pool(threads);
      auto engine = Engine<decltype(field), Sparse>::create(graph, parameters, field, pool);
      EXPECT_TRUE(engine.has_value());
      engine->forms.overlap = overlap;
      Diagram bars;
      auto edges = engine->edges();
      auto columns = engine->dim0_pairs(edges, bars);
      bars.clear();
      PivotMap pivots;
      if (threads == 1) {
        pivots = engine->reduce_dimension_impl(columns, 1, {}, bars, nullptr);
        auto next = engine->assemble(edges, 2, pivots, false).second;
        if (variant.clearing) {
          // Cleared cofacets must be among the columns reduced beside.
          EXPECT_LT(next.size(), engine->assemble(edges, 2, PivotMap{}, false).second.size());
        }
        engine->reduce_dimension_impl(next, 2, pivots, bars, nullptr);
      } else {
        auto beside = engine->reduce_beside(columns, 1, {}, edges, false, true);
        pivots = std::move(beside.pivots);
        bars = std::move(beside.bars);
        if (overlap == Form::On) {
          EXPECT_TRUE(beside.reduced);
        }
        if (beside.reduced) {
          EXPECT_TRUE(beside.next.empty());
        } else {
          auto found = engine->reduce_dimension_parallel(beside.next, 2, pivots, threads).second;
          bars.insert(bars.end(), found.begin(), found.end());
        }
      }
      kyven::core::model::canonicalize(bars);
      return std::pair{std::move(pivots), std::move(bars)};
    };
    auto run = [&](std::uint64_t threads, Form overlap) {
      return variant.modulus == 2
                 ? outcome(threads, overlap, kyven::engine::field::Z2{})
                 : outcome(threads, overlap, kyven::engine::field::Fp::create(variant.modulus));
    };
    const auto [serial_pivots, serial_bars] = run(1, Form::Off);
    ASSERT_TRUE(std::any_of(serial_bars.begin(), serial_bars.end(),
                            [](const auto& bar) { return bar.dim == 2; }));
    for (Form overlap : {Form::On, Form::Auto}) {
      const auto [pivots, bars] = run(GetParam(), overlap);
      const std::string name =
          fmt::format("modulus {} clearing {} shortcuts {} forced {}", variant.modulus,
                      variant.clearing, variant.shortcuts, overlap == Form::On);
      EXPECT_EQ(pivots, serial_pivots) << name;
      EXPECT_EQ(bars, serial_bars) << name;
    }
  }
}

}  // namespace
