// How atoms become a program: atom records and local graphs, class spaces
// merged by bar, shared separator pairs, and an atom's spaces re-expressed at
// new weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "atlas/wire/artifact.hpp"
#include "certificate/limits.hpp"
#include "certificate/region.hpp"
#include "classes/persistence.hpp"
#include "pipeline/pipeline.hpp"
#include "program/composition.hpp"
#include "program/fixtures.hpp"

// Cases of their own namespace, so that a unity batch builds them beside
// the module's other tests.
namespace kyven::program::composition_tests {

using namespace kyven::program::fixtures;
using factorization::program::ProgramBlock;

// --- representation scale ---

TEST(RepresentationScale, JustBelowAFiniteDeathElseTheTerminalLevel) {
  // The expected scale is the largest double below the death, so a finite bar's representative is
  // taken where its class is still alive.
  EXPECT_EQ(composition::representation_scale({1, 0.5, 2.0}, 7.0), std::nextafter(2.0, 0.0));
  // 5e-324 is the smallest positive double, so one step towards zero lands on 0.0, which here is
  // also the birth. The terminal level 7.0 plays no part while the death is finite.
  EXPECT_EQ(composition::representation_scale({1, 0.0, 5e-324}, 7.0), 0.0);
  EXPECT_EQ(composition::representation_scale({1, 0.5, inf}, 7.0), 7.0);
}

// --- atom records ---

TEST(AtomInfos, EdgesOrderedWithinThemselvesSeparatorsAndCycles) {
  // The first block gives two of its edges with the higher vertex first, and the path on 3, 4, 5,
  // 6 has three edges on four vertices, so counting three edges is not enough to call a block a
  // cycle.
  const std::vector<ProgramBlock> blocks{
      {{0, 1, 2}, {{1, 0}, {2, 1}, {0, 2}}},
      {{2, 3}, {{3, 2}}},
      {{3, 4, 5, 6}, {{3, 4}, {4, 5}, {5, 6}}},
  };
  const auto atoms = composition::atom_infos(8, blocks);
  // Each edge is turned to put its lower vertex first, but the list keeps the block's own order:
  // {0, 2} stays last, where sorting would place it second. Vertex 2 lies in blocks 0 and 1 and
  // vertex 3 in blocks 1 and 2, so these are the separators. The triangle alone is marked true.
  const std::vector<ProgramAtomInfo> expected{
      {0, {0, 1, 2}, {{0, 1}, {1, 2}, {0, 2}}, {2}, true},
      {1, {2, 3}, {{2, 3}}, {2, 3}, false},
      {2, {3, 4, 5, 6}, {{3, 4}, {4, 5}, {5, 6}}, {3}, false},
  };
  EXPECT_EQ(atoms, expected);
}

// Vertices 2, 5, 7 become 0, 1, 2 by their place in the vertex list. In the refused edge {0, 2},
// vertex 2 becomes 0, while vertex 0 is not in the list and is reported as 3, one past the last
// local id.
TEST(LocalMatrix, AtomEdgesInLocalIdsWithTheGraphsWeights) {
  // The edge {0, 2} of weight 9.0 touches the atom at vertex 2 but is not one of its edges, so it
  // must not turn up in the local graph.
  const auto graph = testing_support::graph_of(
      8, {{2, 5, 0.5}, {5, 7, 1.5}, {2, 7, 2.5}, {0, 2, 9.0}});
  const std::vector<std::uint64_t> vertices{2, 5, 7};
  const auto local =
      composition::local_matrix(vertices, std::vector<EdgeKey>{{2, 5}, {5, 7}, {2, 7}}, graph);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->n, 3u);
  // The edges come back ordered by local ids and not as they were passed in: {2, 7} was given last
  // but becomes {0, 2}, ahead of {1, 2}. The weight follows the edge, here 2.5.
  EXPECT_EQ(local->edges(), (std::vector<Triplet>{{0, 1, 0.5}, {0, 2, 2.5}, {1, 2, 1.5}}));
  // An edge that leaves the atom names a vertex the local graph lacks.
  EXPECT_EQ(testing_support::outcome(
                composition::local_matrix(vertices, std::vector<EdgeKey>{{0, 2}}, graph)),
            "invalid input: triplet 0: vertex out of range (3, 0) for n = 3");
}

// --- merging ---

// Two 4-cycles, apart or through vertex 0, every edge of one weight.
SparseDistanceMatrix two_cycles(double weight) {
  // The cycles are 0-1-2-3 and 4-5-6-7 with no edge between them. No diagonal is present, so there
  // is no triangle to fill either cycle, and both give the same bar from the weight to infinity.
  return testing_support::graph_of(8, {{0, 1, weight}, {1, 2, weight}, {2, 3, weight}, {0, 3, weight},
                                       {4, 5, weight}, {5, 6, weight}, {6, 7, weight}, {4, 7, weight}});
}

// One term with coefficient 1, the lower vertex first. On a cycle without triangles such a cocycle
// is closed, and it is not a coboundary because a coboundary sums to zero around the cycle.
classes::Cocycle on_edge(std::uint64_t u, std::uint64_t v, double scale, std::uint32_t p = 2) {
  return {{{u, v, 1}}, scale, p};
}

// The seeds use edges 5-6 and 2-3 as representatives, whatever edges the whole-graph run settled
// on, so agreement shows that the merge brings them to a form that depends on the span and not on
// the choice.
TEST(MergeSpaces, EqualBarsMakeOneCanonicalSpaceWhateverTheRepresentatives) {
  const auto graph = two_cycles(1.0);
  const auto whole = pipeline::rips_persistence_with_classes(graph, program_parameters(std::nullopt));
  ASSERT_TRUE(whole.has_value());
  // Both cycles have the bar from 1.0 to infinity, so the whole-graph run puts them in one space
  // of rank 2, with one critical pair for each cycle.
  ASSERT_EQ(whole->spaces.size(), 1u);
  const auto& pairs = whole->spaces[0].critical_pairs;
  ASSERT_EQ(pairs.size(), 2u);
  const Bar bar{1, 1.0, inf};
  // Each cycle's own edge, the second cycle first and its pair first.
  std::vector<composition::SpaceSeed> seeds{{{on_edge(5, 6, 1.0)}, {pairs[1]}, bar},
                                            {{on_edge(2, 3, 1.0)}, {pairs[0]}, bar}};
  const auto spaces = composition::merge_spaces(graph, 2, seeds);
  ASSERT_TRUE(spaces.has_value()) << spaces.error().display();
  EXPECT_TRUE(same_spaces(whole->spaces, *spaces));
  // The merged classes are built from seeds and carry no provenance, which is checked here
  // separately from the comparison of the spaces.
  EXPECT_FALSE((*spaces)[0].classes[0].provenance.has_value());
}

// A cocycle across two blocks, beside one of them: the same span, merged on
// the whole graph, gives the same space.
TEST(MergeSpaces, ACocycleAcrossBlocksGivesTheSameSpace) {
  const auto graph = two_cycles(1.0);
  const auto whole = pipeline::rips_persistence_with_classes(graph, program_parameters(std::nullopt));
  ASSERT_TRUE(whole.has_value());
  const auto& pairs = whole->spaces[0].critical_pairs;
  const Bar bar{1, 1.0, inf};
  // Over the field of two elements, subtracting the second seed's edge 2-3 from this sum leaves
  // edge 5-6 alone. The two seeds therefore span the same space as one single-edge cocycle for
  // each cycle.
  const classes::Cocycle both{{{2, 3, 1}, {5, 6, 1}}, 1.0, 2};
  std::vector<composition::SpaceSeed> seeds{{{both}, {pairs[1]}, bar},
                                            {{on_edge(2, 3, 1.0)}, {pairs[0]}, bar}};
  const auto spaces = composition::merge_spaces(graph, 2, seeds);
  ASSERT_TRUE(spaces.has_value()) << spaces.error().display();
  EXPECT_TRUE(same_spaces(whole->spaces, *spaces));
}

// Blocks whose lowest vertex is not the one the rest of the graph reaches
// them through: a square on 1, 2, 3, 4 hung from 4, and one on 5, 6, 7, 8
// hung from 8, both from a path through 0; each space as the explained road
// names it.
TEST(MergeSpaces, BlocksEnteredAboveTheirLowestVertex) {
  // The squares close at different weights, 1-4 at 2.0 and 5-8 at 3.0, so they give two bars and
  // two spaces. The path edges of weight 0.5 join them through 0 without adding a cycle.
  const auto graph = testing_support::graph_of(
      9, {{0, 4, 0.5}, {0, 8, 0.5}, {1, 2, 1.0}, {2, 3, 1.0}, {3, 4, 1.0}, {1, 4, 2.0},
          {5, 6, 1.0}, {6, 7, 1.0}, {7, 8, 1.0}, {5, 8, 3.0}});
  const auto whole = pipeline::rips_persistence_with_classes(graph, program_parameters(std::nullopt, 3));
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->spaces.size(), 2u);
  // The seeds rely on the order of the whole-graph spaces: the one born at 2.0 belongs to the
  // square with edge 1-2, the one born at 3.0 to the square with edge 6-7. Both cocycles are given
  // at scale 3.0, where each edge of the graph is present.
  std::vector<composition::SpaceSeed> seeds{
      {{on_edge(1, 2, 3.0, 3)}, whole->spaces[0].critical_pairs, whole->spaces[0].bar},
      {{on_edge(6, 7, 3.0, 3)}, whole->spaces[1].critical_pairs, whole->spaces[1].bar}};
  const auto spaces = composition::merge_spaces(graph, 3, seeds);
  ASSERT_TRUE(spaces.has_value()) << spaces.error().display();
  EXPECT_TRUE(same_spaces(whole->spaces, *spaces));
}

// 0.0 and -0.0 compare equal as doubles, so a merge that grouped bars with == would join these
// seeds. They have to stay apart because their bits differ.
TEST(MergeSpaces, BarsOfOtherBitPatternsStayApart) {
  const auto graph = two_cycles(0.0);
  // The pairs are written by hand, one edge from each cycle. Neither has death vertices, which
  // marks the class as essential and leaves the death value 0.0 without meaning.
  const classes::CriticalPair first{{0, 3}, 0.0, std::nullopt, 0.0};
  const classes::CriticalPair second{{4, 7}, 0.0, std::nullopt, 0.0};
  std::vector<composition::SpaceSeed> seeds{{{on_edge(0, 1, 0.0)}, {first}, {1, 0.0, inf}},
                                            {{on_edge(4, 5, 0.0)}, {second}, {1, -0.0, inf}}};
  const auto spaces = composition::merge_spaces(graph, 2, seeds);
  ASSERT_TRUE(spaces.has_value()) << spaces.error().display();
  ASSERT_EQ(spaces->size(), 2u);
  // -0.0 first in the total order of floats.
  EXPECT_TRUE(std::signbit((*spaces)[0].bar.birth));
  EXPECT_FALSE(std::signbit((*spaces)[1].bar.birth));
  // The seed with birth -0.0 was given second and comes out first, and its critical pair has moved
  // with it.
  EXPECT_EQ((*spaces)[0].critical_pairs, std::vector<classes::CriticalPair>{second});
  // With the sign removed both bars have the same bits, so the same two seeds now fall into one
  // space with two classes.
  seeds[1].bar.birth = 0.0;
  const auto merged = composition::merge_spaces(graph, 2, seeds);
  ASSERT_TRUE(merged.has_value());
  ASSERT_EQ(merged->size(), 1u);
  EXPECT_EQ((*merged)[0].classes.size(), 2u);
}

// The message is compared in full, so a case pins both the check that refuses the seeds and its
// wording.
struct MergeRefusal {
  std::string name;
  std::vector<composition::SpaceSeed> seeds;
  std::string message;
};

class MergeSpacesRefusal : public testing::TestWithParam<MergeRefusal> {};

// Graph and field are the same for each case, two cycles of weight 1.0 over the field of two
// elements, so a case can differ from the others in its seeds alone.
TEST_P(MergeSpacesRefusal, Message) {
  EXPECT_EQ(testing_support::outcome(composition::merge_spaces(two_cycles(1.0), 2, GetParam().seeds)),
            GetParam().message);
}

// One edge from the first cycle and one from the second, both born at 1.0 and without a death, to
// match the bar from 1.0 to infinity in the cases below.
const classes::CriticalPair pair_a{{0, 3}, 1.0, std::nullopt, 0.0};
const classes::CriticalPair pair_b{{4, 7}, 1.0, std::nullopt, 0.0};

// A cocycle open on a triangle is refused in the whole graph's words.
TEST(MergeSpacesRefusalTest, OpenOnATriangle) {
  // Edge 1-2 lies in the triangle 1, 2, 3 and in no other, so the single-edge cocycle sums to 1
  // there instead of 0. The vertices in the message have to be those of this graph, although the
  // triangles hang from the rest through vertex 5.
  const auto graph = testing_support::graph_of(
      6, {{0, 5, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {3, 5, 1.0}, {1, 5, 1.0}, {1, 3, 1.0}});
  const classes::CriticalPair pair{{3, 5}, 1.0, std::nullopt, 0.0};
  EXPECT_EQ(testing_support::outcome(composition::merge_spaces(
                graph, 2, {{{on_edge(1, 2, 1.0)}, {pair}, {1, 1.0, inf}}})),
            "invalid input: cocycle is not closed on triangle (1, 2, 3)");
}

// In the first case one cocycle stands against two pairs. In SameClassTwice the counts agree, but
// edges 0-1 and 1-2 together are the coboundary of vertex 1, so the two classes are one. In
// ScalesDiffer one seed holds cocycles at 1.0 and 0.5. In Coboundary the terms 0-1 and 0-3 are the
// two edges at vertex 0 and hence its coboundary.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeSpacesRefusal,
    testing::Values(
        MergeRefusal{"MorePairsThanRank",
                     {{{on_edge(0, 1, 1.0)}, {pair_a, pair_b}, {1, 1.0, inf}}},
                     "invalid input: composed class-space rank 1 differs from critical-pair count 2"},
        MergeRefusal{"SameClassTwice",
                     {{{on_edge(0, 1, 1.0)}, {pair_a}, {1, 1.0, inf}},
                      {{on_edge(1, 2, 1.0)}, {pair_b}, {1, 1.0, inf}}},
                     "invalid input: class-space basis contains a coboundary"},
        MergeRefusal{"ScalesDiffer",
                     {{{on_edge(0, 1, 1.0), on_edge(4, 5, 0.5)}, {pair_a, pair_b}, {1, 1.0, inf}}},
                     "invalid input: class-space cocycles do not share a field and scale"},
        MergeRefusal{"Coboundary",
                     {{{{{{0, 1, 1}, {0, 3, 1}}, 1.0, 2}}, {pair_a}, {1, 1.0, inf}}},
                     "invalid input: class-space basis contains a coboundary"}),
    testing_support::CaseName());

// --- shared separators ---

struct Separators {
  // Each inner list holds the vertices of one atom in rising order, and the expected pairs are
  // sorted with the lower vertex first.
  std::string name;
  std::vector<std::vector<std::uint64_t>> atoms;
  std::vector<EdgeKey> expected;
};

class WiderSeparatorEdges : public testing::TestWithParam<Separators> {};

// The atoms get an index and vertices but no edges, so a pair is found from vertex lists alone:
// two atoms that share both vertices are enough, whether or not an edge joins them.
TEST_P(WiderSeparatorEdges, PairsSharedBesideOthers) {
  std::vector<ProgramAtomInfo> atoms;
  for (const auto& vertices : GetParam().atoms) {
    ProgramAtomInfo atom;
    atom.index = atoms.size();
    atom.vertices = vertices;
    atoms.push_back(atom);
  }
  EXPECT_EQ(composition::wider_separator_edges(atoms), GetParam().expected);
}

// Atoms that meet in single vertices give nothing. A pair shared by three atoms is listed once,
// and three shared vertices 1, 2, 3 give their three pairs. In the last case {5, 6} comes from the
// first two atoms, {6, 7} from the first and third, and {2, 6} from the second and third.
INSTANTIATE_TEST_SUITE_P(
    Cases, WiderSeparatorEdges,
    testing::Values(
        Separators{"SingleVertices", {{0, 1, 2}, {2, 3, 4}, {0, 4, 5}}, {}},
        Separators{"ThreeAtomsOnePair", {{0, 1, 2, 3}, {0, 1, 4, 5}, {0, 1, 6, 7}}, {{0, 1}}},
        Separators{"Triple", {{1, 2, 3, 9}, {0, 1, 2, 3}}, {{1, 2}, {1, 3}, {2, 3}}},
        Separators{"PairsOfSeveralAtoms", {{5, 6, 7}, {1, 2, 5, 6}, {2, 6, 7, 8}},
                   {{2, 6}, {5, 6}, {6, 7}}}),
    testing_support::CaseName());

// --- reweighting one atom ---

const std::vector<Triplet> squares_at_zero{{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 2.0},
                                           {0, 4, 1.0}, {4, 5, 1.0}, {5, 6, 1.0}, {0, 6, 2.0}};

// The artifact supplies the explained spaces of the atom, and the region re-evaluates its critical
// pairs at other weights. The reweighting tests need both, taken from one graph.
struct Compiled {
  atlas::wire::AtlasArtifact artifact;
  certificate::CertifiedReductionRegion region;
};

// The region is compiled from the certificate inside the artifact and against the same graph, so
// the two describe the same reduction.
Compiled compile_atom(const SparseDistanceMatrix& graph, std::optional<double> threshold, std::uint32_t p) {
  auto built = atlas::wire::AtlasArtifact::compile(graph, atlas::wire::class_parameters(threshold, p),
                                                   certificate::standard_limits);
  EXPECT_TRUE(built.has_value());
  auto region = built->first.certificate.compile_region(graph, certificate::standard_limits);
  EXPECT_TRUE(region.has_value());
  return {built->first, *region};
}

// Only an edge stored as (u, v) in this order is changed. Asking for (3, 0) would leave the list
// as it is, because the squares store (0, 3).
std::vector<Triplet> with_weight(std::vector<Triplet> edges, std::uint64_t u, std::uint64_t v, double d) {
  for (Triplet& edge : edges)
    if (edge.i == u && edge.j == v) edge.d = d;
  return edges;
}

// An evaluation gives an essential class's pair a death value of +infinity,
// the explained road 0.0: a value that means nothing without death vertices.
std::vector<classes::PersistentClassSpace> death_values_cleared(
    std::vector<classes::PersistentClassSpace> spaces) {
  for (auto& space : spaces)
    for (auto& pair : space.critical_pairs)
      if (!pair.death_vertices) pair.death_value = 0.0;
  return spaces;
}

// Two squares share vertex 0 and close at 2.0 through edges 0-3 and 0-6. Moving both closing edges
// to 2.5 keeps the two births equal, so the old space stays whole and its classes can be carried
// over. The test runs over two fields.
TEST(ReweightExplained, InsideTheRegionTheClassesOfTheNewWeights) {
  for (std::uint32_t p : {2u, 3u}) {
    const auto graph = testing_support::graph_of(7, squares_at_zero);
    const Compiled atom = compile_atom(graph, std::nullopt, p);
    ASSERT_EQ(atom.artifact.explained.spaces.size(), 1u);
    // Both cycles close later, at the same weight.
    const auto moved = testing_support::graph_of(7, with_weight(with_weight(squares_at_zero, 0, 3, 2.5), 0, 6, 2.5));
    const auto evaluation = atom.region.evaluate(moved);
    ASSERT_TRUE(evaluation.has_value()) << evaluation.error().display();
    const auto reweighted = composition::reweight_explained(moved, atom.artifact.explained.spaces,
                                                            *evaluation, p, std::nullopt);
    ASSERT_TRUE(reweighted.has_value()) << reweighted.error().display();
    // The outer result says that no error occurred, the inner optional that the old spaces could
    // be reused. Both have to hold before the value is read.
    ASSERT_TRUE(reweighted->has_value());
    // The reference is a fresh computation on the moved graph, so the carried-over classes are
    // compared with what a run without the old artifact would give.
    const auto fresh = classes::persistence::rips_persistence_with_classes_sparse(
        moved, atlas::wire::class_parameters(std::nullopt, p));
    ASSERT_TRUE(fresh.has_value());
    EXPECT_TRUE(same_bars(fresh->bars, (*reweighted)->bars));
    EXPECT_TRUE(same_spaces(fresh->spaces, death_values_cleared((*reweighted)->spaces)));
  }
}

// Being unable to reuse the spaces is not an error: in each refused case the call succeeds and
// returns an empty optional.
TEST(ReweightExplained, NotReusableWhenPairsPartOrEntriesDiffer) {
  const auto graph = testing_support::graph_of(7, squares_at_zero);
  const Compiled atom = compile_atom(graph, std::nullopt, 2);
  // One cycle closes later: the space's two pairs land on two bars.
  const auto apart = testing_support::graph_of(7, with_weight(squares_at_zero, 0, 3, 2.5));
  // The evaluation itself succeeds at these weights. The births are now 2.5 and 2.0, so a space
  // that held two classes on one bar no longer has a single bar.
  const auto split = atom.region.evaluate(apart);
  ASSERT_TRUE(split.has_value()) << split.error().display();
  const auto parted = composition::reweight_explained(apart, atom.artifact.explained.spaces, *split,
                                                      2, std::nullopt);
  ASSERT_TRUE(parted.has_value());
  EXPECT_FALSE(parted->has_value());

  const auto same = atom.region.evaluate(graph);
  ASSERT_TRUE(same.has_value());
  // Dropping one pair leaves the evaluation with one entry for a space that has two critical
  // pairs.
  certificate::CertifiedRegionEvaluation fewer = *same;
  fewer.critical_pairs.pop_back();
  const auto short_of_one = composition::reweight_explained(graph, atom.artifact.explained.spaces,
                                                            fewer, 2, std::nullopt);
  ASSERT_TRUE(short_of_one.has_value());
  EXPECT_FALSE(short_of_one->has_value());

  // The number of pairs is unchanged here, so the name alone decides: the space's pairs are born
  // on the closing edges 0-3 and 0-6, and 5-6 matches neither.
  certificate::CertifiedRegionEvaluation renamed = *same;
  renamed.critical_pairs.back().pair.birth_vertices = {5, 6};
  const auto unknown = composition::reweight_explained(graph, atom.artifact.explained.spaces,
                                                       renamed, 2, std::nullopt);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->has_value());

  // The same weights give the atom's own classes back.
  const auto kept = composition::reweight_explained(graph, atom.artifact.explained.spaces, *same, 2,
                                                    std::nullopt);
  ASSERT_TRUE(kept.has_value() && kept->has_value());
  EXPECT_TRUE(same_spaces(atom.artifact.explained.spaces, death_values_cleared((*kept)->spaces)));
}

// A cocycle the new scale leaves on an absent edge cannot be kept: a held
// region keeps the critical pairs, not the edges a representative may use
// below its old death, so the spaces are found again rather than refused.
TEST(ReweightExplained, ACocycleBeyondTheThresholdIsFoundAgain) {
  const auto graph = testing_support::graph_of(7, squares_at_zero);
  const Compiled atom = compile_atom(graph, std::nullopt, 2);
  const auto same = atom.region.evaluate(graph);
  ASSERT_TRUE(same.has_value());
  // The edges weigh 1.0 or 2.0, so a threshold of 0.5 leaves none of them, and a cocycle with any
  // term lies on an absent edge. The evaluation and the graph are unchanged, which leaves the
  // threshold as the sole cause.
  const auto cut = composition::reweight_explained(graph, atom.artifact.explained.spaces, *same,
                                                   2, 0.5);
  ASSERT_TRUE(cut.has_value()) << cut.error().display();
  EXPECT_FALSE(cut->has_value());
}

}  // namespace kyven::program::composition_tests
