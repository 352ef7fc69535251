/*
 * These tests build filtered simplicial complexes in two ways: from explicit lists of simplices,
 * which create validates, and from a weighted graph, whose cliques from_flag_graph turns into
 * simplices under a threshold and per-dimension limits. The failure tables fix which rule is
 * reported when several are broken, so the order of the checks is part of the tested behavior.
 * Successful builds are compared with hand-written lists, with the result of create, and with a
 * brute-force search over vertex subsets. One further test stops a build at each of its
 * cancellation polls.
 */
#include "filtration/complex.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <random>

#include "core/cancel.hpp"
#include "core/stop.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace {

namespace cancel = kyven::core::cancel;
using kyven::distances::SparseDistanceMatrix;
using kyven::distances::Triplet;
using kyven::filtration::FilteredSimplex;
using kyven::filtration::FilteredSimplicialComplex;
using kyven::filtration::FlagComplexOptions;
using kyven::filtration::ScalarGrade;
using Lists = std::vector<std::vector<FilteredSimplex>>;

using kyven::testing_support::inf;
using kyven::testing_support::nan;
const std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

// Keeps the vertices in the order given, so the tables below can make keys that are falling or
// repeated. The value() call expects a grade that from_value accepts.
FilteredSimplex simplex(std::vector<std::uint64_t> vertices, double grade = 0.0) {
  return FilteredSimplex{std::move(vertices), ScalarGrade::from_value(grade).value()};
}

// Gives one vertex simplex of grade 0 for each label, in the order given.
std::vector<FilteredSimplex> vertices(std::vector<std::uint64_t> labels) {
  std::vector<FilteredSimplex> out;
  for (std::uint64_t label : labels) {
    out.push_back(simplex({label}));
  }
  return out;
}

// The position of a list within lists is the dimension it claims to hold. The message is the bare
// text, without the prefix that display() adds.
struct CreateCase {
  const char* name;
  std::vector<std::uint64_t> labels;
  Lists lists;
  const char* message;
};

class CreateFailureTest : public testing::TestWithParam<CreateCase> {};

TEST_P(CreateFailureTest, FirstBrokenRule) {
  auto complex = FilteredSimplicialComplex::create(GetParam().labels, GetParam().lists);
  ASSERT_FALSE(complex.has_value());
  EXPECT_EQ(complex.error().message, GetParam().message);
  EXPECT_EQ(complex.error().display(), std::string("filtered complex: ") + GetParam().message);
}

// A simplex in list d needs d + 1 vertices, so [0, 1] in list 2 is refused. In MissingFace both
// [0, 2] and [1, 2] are absent; [1, 2], the face without the first vertex, is the one reported. In
// LateFace the vertex [1] has grade 1.0 and its edge 0.5, but a face may not have a higher grade
// than its coface.
INSTANTIATE_TEST_SUITE_P(
    Rules, CreateFailureTest,
    testing::Values(
        CreateCase{"RepeatedLabel", {0, 0}, {}, "vertex labels must be strictly increasing"},
        CreateCase{"FallingLabels", {1, 0}, {vertices({0, 1})},
                   "vertex labels must be strictly increasing"},
        CreateCase{"EdgeInTriangleList",
                   {0, 1},
                   {vertices({0, 1}), {}, {simplex({0, 1})}},
                   "simplex [0, 1] is stored in dimension 2"},
        CreateCase{"FallingEdge",
                   {0, 1},
                   {vertices({0, 1}), {simplex({1, 0})}},
                   "simplex [1, 0] does not have a canonical vertex key"},
        CreateCase{"RepeatedVertexInEdge",
                   {0, 1},
                   {vertices({0, 1}), {simplex({1, 1})}},
                   "simplex [1, 1] does not have a canonical vertex key"},
        CreateCase{"UnknownLabel",
                   {0, 1},
                   {vertices({0, 1}), {simplex({0, 5})}},
                   "simplex [0, 5] uses an unknown vertex label"},
        CreateCase{"EdgeTwice",
                   {0, 1},
                   {vertices({0, 1}), {simplex({0, 1}, 1.0), simplex({0, 1}, 2.0)}},
                   "simplex [0, 1] occurs more than once"},
        CreateCase{"VertexTwice",
                   {0, 1},
                   {{simplex({0}), simplex({1}), simplex({0})}},
                   "simplex [0] occurs more than once"},
        CreateCase{"MissingVertexSimplex",
                   {0, 1, 2},
                   {vertices({0, 1})},
                   "zero-dimensional simplices must match the vertex labels"},
        CreateCase{"NoVertexSimplices", {4}, {}, "zero-dimensional simplices must match the vertex labels"},
        // Several rules broken at once: the order of the checks decides.
        CreateCase{"WrongSizeBeforeKey",
                   {0, 1},
                   {vertices({0, 1}), {simplex({7, 1, 0})}},
                   "simplex [7, 1, 0] is stored in dimension 1"},
        CreateCase{"KeyBeforeLabel",
                   {0, 1},
                   {vertices({0, 1}), {simplex({9, 3})}},
                   "simplex [9, 3] does not have a canonical vertex key"},
        // Lists are sorted before they are checked.
        CreateCase{"SortedBeforeChecked",
                   {0, 1},
                   {vertices({0, 1}), {simplex({5, 6}), simplex({0, 9})}},
                   "simplex [0, 9] uses an unknown vertex label"},
        // Every simplex is checked before the vertex simplices are compared
        // with the labels, and those before any face.
        CreateCase{"SimplexRulesBeforeLabelMatch",
                   {0, 1, 2},
                   {vertices({0, 1}), {simplex({1, 0})}},
                   "simplex [1, 0] does not have a canonical vertex key"},
        CreateCase{"LabelMatchBeforeFaces",
                   {0, 1, 2},
                   {vertices({0, 1}), {}, {simplex({0, 1, 2})}},
                   "zero-dimensional simplices must match the vertex labels"},
        CreateCase{"MissingFace",
                   {0, 1, 2},
                   {vertices({0, 1, 2}), {simplex({0, 1})}, {simplex({0, 1, 2})}},
                   "simplex [0, 1, 2] is missing the face [1, 2]"},
        CreateCase{"LateFace",
                   {0, 1},
                   {{simplex({0}), simplex({1}, 1.0)}, {simplex({0, 1}, 0.5)}},
                   "face [1] appears after its coface [0, 1]"}),
    kyven::testing_support::CaseName());

TEST(CreateTest, EmptyComplexHasOneEmptyVertexList) {
  auto complex = FilteredSimplicialComplex::create({}, {});
  ASSERT_TRUE(complex.has_value());
  EXPECT_TRUE(complex->labels().empty());
  // No lists go in, yet one comes out: the vertex list is present even when it is empty.
  EXPECT_EQ(complex->simplices(), Lists{{}});
}

TEST(CreateTest, ListsAreSortedByVertexListAndEqualGradesAreAllowed) {
  // The order is by vertices and not by grade: [5] at 1.0 ends up before [7] at 0.0. The triangle
  // shares grade 1.0 with its faces [2, 5] and [5, 7], which is allowed. The empty last list is
  // kept.
  auto complex = FilteredSimplicialComplex::create(
      {2, 5, 7}, {{simplex({7}), simplex({2}), simplex({5}, 1.0)},
                  {simplex({5, 7}, 1.0), simplex({2, 7}), simplex({2, 5}, 1.0)},
                  {simplex({2, 5, 7}, 1.0)},
                  {}});
  ASSERT_TRUE(complex.has_value()) << complex.error().message;
  EXPECT_EQ(complex->labels(), (std::vector<std::uint64_t>{2, 5, 7}));
  EXPECT_EQ(complex->simplices(),
            (Lists{{simplex({2}), simplex({5}, 1.0), simplex({7})},
                   {simplex({2, 5}, 1.0), simplex({2, 7}), simplex({5, 7}, 1.0)},
                   {simplex({2, 5, 7}, 1.0)},
                   {}}));
}

// 10 - 20 - 30 - 40 - 10 with the diagonal 10 - 30.
SparseDistanceMatrix square_with_diagonal() {
  // Triplets use indices 0 to 3, not labels. The last side is given as 3, 0 and still has to come
  // out as the edge [10, 40]. Indices 1 and 3 have no entry, so 20 and 40 are not joined.
  std::vector<Triplet> edges{{0, 1, 1.0}, {1, 2, 2.0}, {2, 3, 3.0}, {3, 0, 4.0}, {0, 2, 1.5}};
  return SparseDistanceMatrix::from_triplets(4, edges).value();
}

// Index i has label 10 * (i + 1), so a mix-up of indices and labels shows in the results.
const std::vector<std::uint64_t> square_labels{10, 20, 30, 40};

// Leaves all four count limits open, for tests that are about the threshold and the dimension.
FlagComplexOptions options(std::optional<double> threshold, std::uint64_t dimension) {
  return FlagComplexOptions{threshold, dimension, unlimited, unlimited, unlimited, unlimited};
}

TEST(FlagComplexTest, SquareWithADiagonal) {
  auto complex = FilteredSimplicialComplex::from_flag_graph(square_with_diagonal(), square_labels,
                                                            options(std::nullopt, 2));
  ASSERT_TRUE(complex.has_value()) << complex.error().message;
  // A simplex takes the largest weight among its edges: [10, 20, 30] gets max(1.0, 1.5, 2.0) = 2.0
  // and [10, 30, 40] gets max(1.5, 4.0, 3.0) = 4.0. Without a threshold all five edges enter.
  EXPECT_EQ(complex->simplices(),
            (Lists{vertices({10, 20, 30, 40}),
                   {simplex({10, 20}, 1.0), simplex({10, 30}, 1.5), simplex({10, 40}, 4.0),
                    simplex({20, 30}, 2.0), simplex({30, 40}, 3.0)},
                   {simplex({10, 20, 30}, 2.0), simplex({10, 30, 40}, 4.0)}}));
}

TEST(FlagComplexTest, EdgesAtTheThresholdAreIncluded) {
  auto complex = FilteredSimplicialComplex::from_flag_graph(square_with_diagonal(), square_labels,
                                                            options(2.0, 3));
  ASSERT_TRUE(complex.has_value()) << complex.error().message;
  // The edge of weight 2.0 stays at threshold 2.0, while 3.0 and 4.0 drop out and take the second
  // triangle with them. Dimension 3 was asked for, so its list is there though empty.
  EXPECT_EQ(complex->simplices(),
            (Lists{vertices({10, 20, 30, 40}),
                   {simplex({10, 20}, 1.0), simplex({10, 30}, 1.5), simplex({20, 30}, 2.0)},
                   {simplex({10, 20, 30}, 2.0)},
                   {}}));
}

TEST(FlagComplexTest, DimensionZeroGivesTheVerticesAlone) {
  // Negative zero compares equal to zero and so passes as a non-negative threshold.
  auto complex = FilteredSimplicialComplex::from_flag_graph(square_with_diagonal(), square_labels,
                                                            options(-0.0, 0));
  ASSERT_TRUE(complex.has_value());
  EXPECT_EQ(complex->simplices(), Lists{vertices({10, 20, 30, 40})});
}

// A flag complex is not validated again when it is made: what it holds must
// pass the validation of an explicit complex unchanged, ties of weight and
// labels spaced apart included.
TEST(FlagComplexTest, PassesTheValidationOfAnExplicitComplex) {
  for (std::uint64_t seed = 0; seed < 12; ++seed) {
    const std::uint64_t n = 4 + seed;
    std::mt19937_64 random(seed);
    std::vector<Triplet> edges;
    for (std::uint64_t i = 0; i < n; ++i) {
      for (std::uint64_t j = i + 1; j < n; ++j) {
        if (random() % 4 != 0) {
          // Weights are 0, 1 or 2, which makes ties frequent; the threshold 1.5 used below leaves
          // out the edges of weight 2.
          edges.push_back({i, j, static_cast<double>(random() % 3)});
        }
      }
    }
    auto graph = SparseDistanceMatrix::from_triplets(n, edges).value();
    std::vector<std::uint64_t> labels;
    for (std::uint64_t k = 0; k < n; ++k) {
      // The labels run 3, 10, 17 and so on, rising as create demands but with gaps.
      labels.push_back(7 * k + 3);
    }
    auto complex = FilteredSimplicialComplex::from_flag_graph(graph, labels, options(1.5, 3));
    ASSERT_TRUE(complex.has_value()) << complex.error().message;
    // The lists must come back unchanged: sorting them again in create must make no difference.
    auto validated = FilteredSimplicialComplex::create(labels, complex->simplices());
    ASSERT_TRUE(validated.has_value()) << "seed " << seed << ": " << validated.error().message;
    EXPECT_EQ(validated->simplices(), complex->simplices()) << "seed " << seed;
  }
}

// Every clique of a random graph, found by testing every vertex subset.
TEST(FlagComplexTest, MatchesEveryCliqueOfARandomGraph) {
  const std::uint64_t n = 12;
  std::mt19937_64 random(42);
  std::vector<Triplet> edges;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      if (random() % 3 != 0) {
        // Weights run from 0 to 7, so the threshold 5 removes some edges and keeps others exactly
        // at the bound.
        edges.push_back({i, j, static_cast<double>(random() % 8)});
      }
    }
  }
  auto graph = SparseDistanceMatrix::from_triplets(n, edges).value();
  std::vector<std::uint64_t> labels;
  for (std::uint64_t k = 0; k < n; ++k) {
    labels.push_back(3 * k + 1);
  }
  const double threshold = 5.0;
  auto complex = FilteredSimplicialComplex::from_flag_graph(graph, labels, options(threshold, 4));
  ASSERT_TRUE(complex.has_value()) << complex.error().message;

  // One list for each dimension from 0 to 4.
  Lists expected(5);
  for (std::uint64_t dim = 0; dim <= 4; ++dim) {
    // Subsets in lexicographic order of their members: enumerate sorted
    // member lists by recursion over the next member.
    std::vector<std::uint64_t> members;
    // A lambda cannot name itself, so it receives itself as an argument. Going on from the vertex
    // after the last one chosen visits each subset once, in rising order, which is also the order
    // of the lists in the complex.
    auto visit = [&](auto&& self, std::uint64_t from) -> void {
      if (members.size() == dim + 1) {
        // A single vertex has no pairs to test and keeps this grade of 0.
        double grade = 0.0;
        for (std::size_t a = 0; a < members.size(); ++a) {
          for (std::size_t b = a + 1; b < members.size(); ++b) {
            double d = graph.get(members[a], members[b]);
            // The negated comparison also rejects NaN, which a plain d > threshold would let
            // through.
            if (!(d <= threshold)) {
              // Gives up this subset only; the caller pops its last member and tries the next
              // vertex.
              return;
            }
            grade = std::max(grade, d);
          }
        }
        std::vector<std::uint64_t> named;
        for (std::uint64_t m : members) {
          // The search works on indices but the complex holds labels. These rise with the index,
          // so the translated lists stay sorted.
          named.push_back(labels[m]);
        }
        expected[dim].push_back(simplex(named, grade));
        return;
      }
      for (std::uint64_t v = from; v < n; ++v) {
        members.push_back(v);
        self(self, v + 1);
        members.pop_back();
      }
    };
    visit(visit, 0);
  }
  // Guards against an empty comparison: the graph must contain groups of four joined vertices for
  // the higher dimensions to be tested.
  ASSERT_GT(expected[3].size(), 0u);
  EXPECT_EQ(complex->simplices(), expected);
}

// Each case runs on the same square with its diagonal, which has four vertices, five edges and two
// triangles; the limits in the table are chosen around these counts.
struct FlagFailureCase {
  const char* name;
  std::vector<std::uint64_t> labels;
  FlagComplexOptions options;
  const char* message;
};

class FlagFailureTest : public testing::TestWithParam<FlagFailureCase> {};

TEST_P(FlagFailureTest, FirstBrokenRule) {
  auto complex = FilteredSimplicialComplex::from_flag_graph(square_with_diagonal(),
                                                            GetParam().labels, GetParam().options);
  ASSERT_FALSE(complex.has_value());
  EXPECT_EQ(complex.error().message, GetParam().message);
}

// The counts come in order of dimension, then the dimension to build and last the threshold. The
// limit for cells above triangles stays open.
FlagComplexOptions limited(std::uint64_t vertices, std::uint64_t edges, std::uint64_t triangles,
                           std::uint64_t dimension, std::optional<double> threshold = std::nullopt) {
  return FlagComplexOptions{threshold, dimension, vertices, edges, triangles, unlimited};
}

// A wrong number of labels and a wrong order share one message.
const char* labels_message = "flag-complex labels must match the graph and increase strictly";
// NaN is refused with the same text as a negative number, though it would pass a plain test for
// being below zero.
const char* threshold_message = "a flag-complex threshold must be non-negative";

// Some cases break later rules too, which fixes the order. FallingLabels also has a NaN threshold,
// and the labels are reported. NaNThreshold also has limits of 0, and the threshold is reported.
// TooManyVertices would fail on its edges as well, but the four vertices against a limit of 3 come
// first.
INSTANTIATE_TEST_SUITE_P(
    Rules, FlagFailureTest,
    testing::Values(
        FlagFailureCase{"TooFewLabels", {10, 20, 30}, options(1.0, 1), labels_message},
        FlagFailureCase{"FallingLabels", {10, 30, 20, 40}, options(nan, 1), labels_message},
        FlagFailureCase{"NaNThreshold", square_labels, limited(0, 0, 0, 1, nan), threshold_message},
        FlagFailureCase{"NegativeThreshold", square_labels, options(-1.0, 1), threshold_message},
        FlagFailureCase{"TooManyVertices", square_labels, limited(3, 0, 0, 1),
                        "flag-complex vertices exceed the per-dimension limit"},
        FlagFailureCase{"TooManyEdges", square_labels, limited(4, 4, 0, 1),
                        "flag-complex dimension 1 exceeds the simplex limit"},
        FlagFailureCase{"TooManyTriangles", square_labels, limited(4, 5, 1, 2),
                        "flag-complex dimension 2 exceeds the simplex limit"},
        // Limits only apply to the dimensions built.
        FlagFailureCase{"LimitsOfLowerDimensionsFirst", square_labels, limited(4, 4, 0, 2),
                        "flag-complex dimension 1 exceeds the simplex limit"}),
    kyven::testing_support::CaseName());

TEST(FlagComplexTest, LimitsAreInclusive) {
  // The limits equal the counts of the square exactly: 4 vertices, 5 edges and 2 triangles.
  auto complex = FilteredSimplicialComplex::from_flag_graph(square_with_diagonal(), square_labels,
                                                            limited(4, 5, 2, 2));
  ASSERT_TRUE(complex.has_value()) << complex.error().message;
  // The triangle limit of 0 has no effect here, because the build stops at dimension 1.
  auto edges_only = FilteredSimplicialComplex::from_flag_graph(square_with_diagonal(),
                                                               square_labels, limited(4, 5, 0, 1));
  EXPECT_TRUE(edges_only.has_value());
}

TEST(FlagComplexTest, HigherCellLimit) {
  std::vector<Triplet> edges;
  for (std::uint64_t i = 0; i < 5; ++i) {
    for (std::uint64_t j = i + 1; j < 5; ++j) {
      edges.push_back({i, j, 1.0});
    }
  }
  auto graph = SparseDistanceMatrix::from_triplets(5, edges).value();
  std::vector<std::uint64_t> labels{0, 1, 2, 3, 4};
  // Five vertices all joined give 10 edges, 10 triangles, 5 tetrahedra and one cell of dimension
  // 4. The last limit of 5 passes although the two higher dimensions hold 6 cells together, so it
  // applies to each dimension and not to their sum.
  FlagComplexOptions opts{std::nullopt, 4, 5, 10, 10, 5};
  EXPECT_TRUE(FilteredSimplicialComplex::from_flag_graph(graph, labels, opts).has_value());
  opts.max_higher_cells = 4;  // five tetrahedra
  auto complex = FilteredSimplicialComplex::from_flag_graph(graph, labels, opts);
  ASSERT_FALSE(complex.has_value());
  EXPECT_EQ(complex.error().message, "flag-complex dimension 3 exceeds the simplex limit");
}

TEST(FlagComplexTest, AbsurdDimensionIsRefusedBeforeAllocating) {
  // With the largest 64-bit dimension, the number of lists, one more than the dimension, would
  // wrap to 0 if computed without care.
  auto complex = FilteredSimplicialComplex::from_flag_graph(
      square_with_diagonal(), square_labels,
      options(std::nullopt, std::numeric_limits<std::uint64_t>::max()));
  ASSERT_FALSE(complex.has_value());
  // Only the start of the message is fixed; whatever follows it may change.
  EXPECT_TRUE(complex.error().message.starts_with(
      "flag-complex dimension lists needs more than 18446744073709551615 bytes"))
      << complex.error().message;
}

// A stop asked at any poll of a flag complex's build (the growth of every
// dimension, the checks of the whole complex) ends it there with the
// interruption, raised for the caller's guard; watched but never asked, the
// build gives its complex.
TEST(FlagComplexTest, EveryPollRaisesTheInterruption) {
  const std::uint64_t n = 40;
  std::vector<Triplet> edges;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      // Weights run from 1 to 7, so the threshold 5 drops some edges while enough remain for a
      // build with many polls.
      edges.push_back({i, j, static_cast<double>(1 + (i * j) % 7)});
    }
  }
  const auto graph = SparseDistanceMatrix::from_triplets(n, edges).value();
  std::vector<std::uint64_t> labels(n);
  for (std::uint64_t k = 0; k < n; ++k) {
    labels[k] = 2 * k;
  }
  // The reference result, built with no token in place.
  const auto plain = FilteredSimplicialComplex::from_flag_graph(graph, labels, options(5.0, 2));
  ASSERT_TRUE(plain.has_value()) << plain.error().message;
  std::uint64_t calls = 0;
  // The counter is already at least 1 when it is compared, so this token counts the polls and
  // never asks for a stop.
  cancel::Token counting([&] { return ++calls == 0; }, std::chrono::nanoseconds(0));
  {
    // The scope ends with this block, so the counting token is no longer in force when the
    // stopping runs begin.
    cancel::Scope scope(&counting);
    const auto watched = FilteredSimplicialComplex::from_flag_graph(graph, labels, options(5.0, 2));
    ASSERT_TRUE(watched.has_value());
    EXPECT_EQ(watched->simplices(), plain->simplices());
  }
  // Saved here because the loop resets and reuses the counter.
  const std::uint64_t polls = calls;
  // With too few polls the loop below would prove little.
  ASSERT_GT(polls, 5u) << "the build polls too seldom";
  for (std::uint64_t stop_at = 1; stop_at <= polls; ++stop_at) {
    calls = 0;
    // Asks for a stop at one poll only and answers no at the others, so a poll that ignored the
    // answer would let the build run on. The inputs are those of the counted run, so every stop_at
    // up to polls should be reached.
    cancel::Token token([&] { return ++calls == stop_at; }, std::chrono::nanoseconds(0));
    // Declared after the token and therefore destroyed before it, also when the exception leaves
    // the block.
    cancel::Scope scope(&token);
    // The interruption arrives as an exception and not as an error in the returned value, so a
    // normal return from the build counts as a failure.
    try {
      (void)FilteredSimplicialComplex::from_flag_graph(graph, labels, options(5.0, 2));
      ADD_FAILURE() << "the build went on after a stop at poll " << stop_at;
    } catch (const kyven::core::stop::Stopped& stopped) {
      EXPECT_EQ(stopped.error, cancel::interrupted()) << "stopped at poll " << stop_at;
    }
  }
}

TEST(FlagComplexTest, EmptyGraph) {
  auto complex = FilteredSimplicialComplex::from_flag_graph(
      SparseDistanceMatrix::from_triplets(0, {}).value(), {}, options(std::nullopt, 2));
  ASSERT_TRUE(complex.has_value());
  // The number of lists follows the dimension asked for, not the content: dimension 2 gives three
  // lists even without a vertex.
  EXPECT_EQ(complex->simplices(), (Lists{{}, {}, {}}));
}

}  // namespace
