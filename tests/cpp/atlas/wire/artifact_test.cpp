// Atlas artifacts of small random graphs: compiled ones verify, survive their
// bytes, move to new weights by rebinding or repair; and the structural
// checks, each on a fixture that breaks exactly one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "atlas/wire/artifact_fixtures.hpp"
#include "atlas/wire/validation.hpp"
#include "classes/persistence.hpp"

namespace {

using namespace kyven::atlas;
using namespace kyven::atlas::wire;
using namespace kyven::atlas::wire::fixtures;
using kyven::certificate::standard_limits;
using kyven::testing_support::graph_of;

// Gives the bare message, without the "atlas artifact: " that display puts before it.
std::string outcome(const AtlasResult<void>& result) {
  return result ? "ok" : result.error().message;
}

// One strictly increasing new value per distinct old value, each on its old
// side of t: the filtration order and the threshold sides are kept.
std::vector<Triplet> order_keeping(std::vector<Triplet> edges, double t) {
  // Sets sort the values and drop repeats, so tied edges share one new value.
  std::set<double> below_values, above_values;
  for (const Triplet& e : edges) (e.d <= t ? below_values : above_values).insert(e.d);
  std::map<double, double> renamed;
  double k = 0;
  // With t = 3.5, the values 0.5, 1, 2 and 3 become 0.875, 1.75, 2.625 and 3.5, and a value of 4
  // above it becomes 4.125.
  for (double d : below_values) {
    k += 1;
    // The largest value within a finite threshold becomes the threshold.
    renamed[d] = std::isfinite(t) ? t * k / static_cast<double>(below_values.size()) : 0.75 * k;
  }
  // An infinite t leaves nothing above it, so this base matters only for a finite one.
  const double base = std::isfinite(t) ? t : 0.75 * k;
  k = 0;
  for (double d : above_values) renamed[d] = base + 0.625 * ++k;
  for (Triplet& e : edges) e.d = renamed[e.d];
  return edges;
}

TEST(AtlasArtifact, RandomGraphsVerifyRoundTripAndMove) {
  std::mt19937_64 random(20261216);
  for (int round = 0; round < 90; ++round) {
    SCOPED_TRACE(round);
    const auto tied = kyven::testing_support::random_tied_graph(random, 7, 0.4);
    // The kind of threshold changes with each round and the modulus after three, so nine rounds
    // cover each pairing and the 90 rounds run it ten times.
    const std::uint32_t moduli[] = {2, 3, 5};
    // Left empty in rounds divisible by 3, to test no threshold apart from an infinite one.
    std::optional<double> threshold;
    if (round % 3 == 1) threshold = inf;
    if (round % 3 == 2) threshold = kyven::testing_support::random_edge_length(random, tied.edges);
    const auto graph = graph_of(tied.n, tied.edges);
    const auto parameters = kyven::atlas::fixtures::atlas_parameters(threshold, moduli[(round / 3) % 3]);
    auto made = AtlasArtifact::compile(graph, parameters, standard_limits);
    ASSERT_TRUE(made.has_value()) << made.error().display();
    const AtlasArtifact& artifact = made->first;
    auto verified = artifact.verify(graph, standard_limits);
    ASSERT_TRUE(verified.has_value()) << verified.error().display();
    // The atlas that verify hands back must explain the same classes as the one compile built.
    EXPECT_EQ(verified->explained, made->second.explained);

    auto bytes = artifact.encode();
    ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
    auto decoded = AtlasArtifact::decode(*bytes, standard_atlas_limits);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
    EXPECT_EQ(*decoded, artifact);
    // Equal bytes as well as equal objects: a decoded artifact writes exactly what it was read
    // from.
    EXPECT_EQ(decoded->encode(), bytes);

    // Inside the region: rebinding verifies and the repair reduces nothing.
    const double t = threshold.value_or(inf);
    const auto moved = graph_of(tied.n, order_keeping(tied.edges, t));
    // The old atlas reads the diagram at the new weights; rebind then takes that diagram and holds
    // it against the reduction moved to the new graph.
    auto evaluation = made->second.evaluate(moved);
    ASSERT_TRUE(evaluation.has_value()) << evaluation.error().display();
    auto rebound = artifact.rebind(graph, moved, evaluated_diagram(*evaluation), standard_limits);
    ASSERT_TRUE(rebound.has_value()) << rebound.error().display();
    auto rebound_bytes = rebound->encode();
    ASSERT_TRUE(rebound_bytes.has_value());
    auto rebound_back = AtlasArtifact::decode(*rebound_bytes, standard_atlas_limits);
    ASSERT_TRUE(rebound_back.has_value()) << rebound_back.error().display();
    EXPECT_EQ(*rebound_back, *rebound);
    auto kept = artifact.repair(graph, moved, standard_limits);
    ASSERT_TRUE(kept.has_value()) << kept.error().display();
    EXPECT_EQ(kept->mode, 0);

    // A reordering of the weights on their sides: the repair verifies and
    // carries what compiling the new graph gives.
    std::vector<Triplet> shuffled = tied.edges;
    std::vector<double> below, above;
    for (const Triplet& e : shuffled) (e.d <= t ? below : above).push_back(e.d);
    std::shuffle(below.begin(), below.end(), random);
    std::shuffle(above.begin(), above.end(), random);
    for (Triplet& e : shuffled) {
      // The side is read from the old weight before it is overwritten. Each pool holds as many
      // weights as its side has edges, so it runs empty only after its last edge.
      auto& pool = e.d <= t ? below : above;
      e.d = pool.back();
      pool.pop_back();
    }
    const auto reordered = graph_of(tied.n, shuffled);
    // The mode is not checked, because a shuffle may happen to keep the order.
    auto repaired = artifact.repair(graph, reordered, standard_limits);
    ASSERT_TRUE(repaired.has_value()) << repaired.error().display();
    ASSERT_TRUE(repaired->artifact.verify(reordered, standard_limits).has_value());
    // Compiling anew gives the reference. The digest, bars, space identifiers and critical pairs
    // are compared, not the whole artifact, so the test leaves open whether the repaired
    // certificate equals the fresh one.
    const AtlasArtifact fresh = compiled(reordered, threshold, parameters.modulus);
    EXPECT_EQ(repaired->artifact.graph_digest, fresh.graph_digest);
    EXPECT_EQ(repaired->artifact.explained.bars, fresh.explained.bars);
    ASSERT_EQ(repaired->artifact.explained.spaces.size(), fresh.explained.spaces.size());
    for (std::size_t s = 0; s < fresh.explained.spaces.size(); ++s) {
      EXPECT_EQ(repaired->artifact.explained.spaces[s].id, fresh.explained.spaces[s].id);
      EXPECT_EQ(repaired->artifact.explained.spaces[s].critical_pairs,
                fresh.explained.spaces[s].critical_pairs);
    }
  }
}

TEST(AtlasArtifact, NegativeZeroThresholdIsBuiltThenRefused) {
  // -0.0 compares equal to 0.0, so a plain test for negative values would let it through; the
  // check has to go by the sign as well.
  auto made = AtlasArtifact::compile(sample_graph(), kyven::atlas::fixtures::atlas_parameters(-0.0),
                                     standard_limits);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().display(),
            "atlas artifact: threshold must be canonical and non-negative, got -0");
}

// Shared by two suites: change edits a freshly compiled artifact, and message is that of the first
// check it fails, or ok.
struct StructureCase {
  const char* name;
  std::function<void(AtlasArtifact&)> change;
  std::string message;
};

class Structure : public testing::TestWithParam<StructureCase> {};

TEST_P(Structure, FirstFailingCheckNamesItself) {
  AtlasArtifact artifact = compiled(sample_graph(), 3.5);
  ASSERT_FALSE(artifact.explained.spaces.empty());
  GetParam().change(artifact);
  EXPECT_EQ(outcome(artifact.check_structure(nullptr)), GetParam().message);
}

// Searches from the end, as H0 bars come before H1 bars; the diagram must hold an H0 bar, which
// any graph with a vertex gives.
Bar& last_h0(AtlasArtifact& artifact) {
  auto& bars = artifact.explained.bars;
  auto it = std::find_if(bars.rbegin(), bars.rend(), [](const Bar& b) { return b.dim == 0; });
  return *it;
}

// Changes the artifact's bars and the certificate's alike.
void on_both_bars(AtlasArtifact& artifact, const std::function<void(Diagram&)>& change) {
  // The diagram is stored twice and the copies are compared; changing one alone would end at that
  // difference and not reach the check a case is after.
  change(artifact.explained.bars);
  change(artifact.certificate.bars);
}

// The sample has eight bars: six H0 bars at 0 to 5, one for each vertex, and two H1 bars at 6 and
// 7. So the last H0 bar is bar 5 and an added one is bar 8. Space 0 has the interval from 1 to 2,
// where the diagonal fills the square; space 1 has the essential one, born at 3 with the edge (1,
// 5).
const StructureCase structure_cases[] = {
    {"negative_zero_threshold",
     [](AtlasArtifact& a) { a.threshold = -0.0; },
     "threshold must be canonical and non-negative, got -0"},
    {"nan_threshold",
     [](AtlasArtifact& a) { a.threshold = std::numeric_limits<double>::quiet_NaN(); },
     "threshold must be canonical and non-negative, got nan"},
    {"certificate_modulus", [](AtlasArtifact& a) { a.certificate.modulus = 3; },
     "reduction header differs from the atlas header"},
    {"certificate_threshold_absent", [](AtlasArtifact& a) { a.certificate.threshold.reset(); },
     "reduction header differs from the atlas header"},
    {"one_bar_bit",
     [](AtlasArtifact& a) {
       // The smallest positive double differs from 0.0 in one bit; only the atlas copy gets it, so
       // the two diagrams must be compared exactly.
       last_h0(a).birth = std::nextafter(0.0, 1.0);
     },
     "reduction diagram differs from the atlas diagram"},
    {"h0_birth_not_zero",
     [](AtlasArtifact& a) {
       on_both_bars(a, [&](Diagram& bars) {
         for (auto it = bars.rbegin(); it != bars.rend(); ++it)
           if (it->dim == 0) { it->birth = 0.5; break; }
       });
     },
     "bar 5 is invalid: H0 birth is not positive zero"},
    {"bars_out_of_order",
     [](AtlasArtifact& a) { on_both_bars(a, [](Diagram& bars) { std::swap(bars[0], bars.back()); }); },
     "bars are not in canonical order"},
    {"dimension_two",
     [](AtlasArtifact& a) { on_both_bars(a, [](Diagram& bars) { bars.push_back({2, 1.0, 2.0}); }); },
     "bar 8 is invalid: dimension exceeds one"},
    {"inconsistent_multiplicity",
     [](AtlasArtifact& a) {
       auto& space = a.explained.spaces[0];
       space.classes.push_back(space.classes[0]);
     },
     "space 0 has inconsistent multiplicity"},
    {"space_identity", [](AtlasArtifact& a) { a.explained.spaces[0].id.bytes[0] ^= 1; },
     "space 0 identifier does not match its basis"},
    {"class_index", [](AtlasArtifact& a) { a.explained.spaces[0].classes[0].index = 1; },
     "space 0 basis 0 is not canonical"},
    {"essential_with_death",
     [](AtlasArtifact& a) {
       // Space 1 is essential, so a death is refused for being there at all, whatever its vertices
       // and value.
       auto& pair = a.explained.spaces[1].critical_pairs[0];
       pair.death_vertices = std::vector<std::uint64_t>{1, 2, 3};
       pair.death_value = 4.0;
     },
     "space 1 critical pair has wrong death presence"},
    {"birth_simplex_value",
     [](AtlasArtifact& a) { a.explained.spaces[0].critical_pairs[0].birth_value = 1.5; },
     "critical simplex is not canonical for its interval"},
    {"repeated_space",
     [](AtlasArtifact& a) {
       // Repeating the space alone would also break the match between intervals and H1 bars, so
       // its bar is repeated too and only the strict order of the spaces is broken.
       a.explained.spaces.insert(a.explained.spaces.begin(), a.explained.spaces[0]);
       on_both_bars(a, [](Diagram& bars) {
         auto h1 = std::find_if(bars.begin(), bars.end(), [](const Bar& b) { return b.dim == 1; });
         bars.insert(h1, *h1);
       });
     },
     "class spaces are not in strict canonical order"},
    {"interval_without_bar",
     [](AtlasArtifact& a) {
       // Both copies lose the bar, so they still agree with each other and the space is left
       // without its interval.
       on_both_bars(a, [](Diagram& bars) {
         bars.erase(std::find_if(bars.begin(), bars.end(), [](const Bar& b) { return b.dim == 1; }));
       });
     },
     "class-space intervals do not match the H1 diagram"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Structure, testing::ValuesIn(structure_cases),
                         kyven::testing_support::CaseName());

// The checks against the graph: those read off the active graph at each
// space's scale are made for all spaces in scale order, yet the failure
// reported is still the first in space order.
class StructureAgainstGraph : public testing::TestWithParam<StructureCase> {};

// Two squares, each closed by one diagonal: the first space (born first)
// dies last, so the later space in space order has the smaller scale.
SparseDistanceMatrix squares_dying_in_reverse() {
  // The first square closes at 1.03 and is filled by its diagonal at 3.0; the second closes at
  // 1.53 and is filled at 2.0. No two edges share a weight, so ties play no part.
  return graph_of(8, {{0, 1, 1.0}, {1, 2, 1.01}, {2, 3, 1.02}, {0, 3, 1.03}, {0, 2, 3.0},
                      {4, 5, 1.5}, {5, 6, 1.51}, {6, 7, 1.52}, {4, 7, 1.53}, {4, 6, 2.0}});
}

TEST_P(StructureAgainstGraph, FirstFailingCheckInSpaceOrderNamesItself) {
  const SparseDistanceMatrix graph = squares_dying_in_reverse();
  AtlasArtifact artifact = compiled(graph, std::nullopt);
  ASSERT_EQ(artifact.explained.spaces.size(), 2u);
  // Guards the fixture: the order cases prove nothing unless the earlier space has the larger
  // scale.
  ASSERT_GT(artifact.explained.spaces[0].bar.death, artifact.explained.spaces[1].bar.death);
  GetParam().change(artifact);
  EXPECT_EQ(outcome(artifact.check_structure(&graph)), GetParam().message);
}

// Flips one bit of the digest that ties the class to the active graph at its space's scale.
void corrupt_digest(AtlasArtifact& a, std::size_t space) {
  a.explained.spaces[space].classes[0].provenance->active_graph_digest.bytes[0] ^= 1;
}

// A term on an edge of the other square: not the canonical basis any more.
void corrupt_basis(AtlasArtifact& a, std::size_t space) {
  // An edge from vertex 4 sorts after the first square's edges and one from vertex 0 before the
  // second's, so the added term goes last or first to keep the terms in edge order.
  auto& terms = a.explained.spaces[space].classes[0].cocycle.terms;
  if (space == 0) {
    terms.push_back({4, 5, 1});
  } else {
    terms.insert(terms.begin(), {0, 3, 1});
  }
}

const std::string other_active_graph =
    "invalid input: persistent class belongs to a different active graph";

// Space 1 has the smaller scale, so work done in scale order meets its faults first. Three cases
// break both spaces, each at a different check, and expect the fault of space 0.
const StructureCase graph_cases[] = {
    {"untouched", [](AtlasArtifact&) {}, "ok"},
    {"digest_of_the_later_space", [](AtlasArtifact& a) { corrupt_digest(a, 1); },
     other_active_graph},
    {"basis_of_the_later_space", [](AtlasArtifact& a) { corrupt_basis(a, 1); },
     "space 1 basis is not in canonical row-reduced form"},
    {"earlier_digest_before_later_identity",
     [](AtlasArtifact& a) {
       corrupt_digest(a, 0);
       // A wrong index shows without the graph, yet it must not overtake the digest fault of space
       // 0.
       a.explained.spaces[1].classes[0].index = 1;
     },
     other_active_graph},
    {"earlier_identity_before_later_basis",
     [](AtlasArtifact& a) {
       a.explained.spaces[0].classes[0].index = 1;
       corrupt_basis(a, 1);
     },
     "space 0 basis 0 is not canonical"},
    {"earlier_basis_before_later_digest",
     [](AtlasArtifact& a) {
       corrupt_basis(a, 0);
       corrupt_digest(a, 1);
     },
     "space 0 basis is not in canonical row-reduced form"},
};

INSTANTIATE_TEST_SUITE_P(Cases, StructureAgainstGraph, testing::ValuesIn(graph_cases),
                         kyven::testing_support::CaseName());

// What a graph's vertex count alone decides is judged without the graph,
// with the refusal or the events the graph itself would get.
TEST(AtlasArtifact, VertexCountsAreJudgedWithoutTheGraph) {
  const auto graph = sample_graph();
  kyven::certificate::CertificateLimits limits = standard_limits;
  limits.max_vertices = 5;
  auto run = kyven::atlas::fixtures::atlas_parameters(3.5);
  auto dimension_two = run;
  dimension_two.max_dim = 2;
  auto modulus_four = run;
  modulus_four.modulus = 4;
  for (const auto& parameters : {run, dimension_two, modulus_four}) {
    // The text compile gives with the graph is the expected one, so whichever check comes first
    // for these parameters must come first without the graph too.
    auto made = AtlasArtifact::compile(graph, parameters, limits);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(outcome(AtlasArtifact::check_compile_vertex_count(6, parameters, limits)),
              made.error().message);
  }
  EXPECT_EQ(outcome(AtlasArtifact::check_compile_vertex_count(6, run, limits)),
            "reduction certificate: 6 vertices exceed the limit 5");
  // Within the limit nothing is judged without the graph.
  EXPECT_EQ(outcome(AtlasArtifact::check_compile_vertex_count(5, dimension_two, limits)), "ok");
  // Indices the engine cannot pack (C(200000, 3) above 2^49, Z/32749's index
  // bits) come before the certificate's limit, as in the atlas build.
  auto wide = run;
  wide.modulus = 32749;
  // A graph without edges is enough, as the vertex count alone decides the refusal.
  auto refused = PersistenceAtlas::build(graph_of(200000, {}), wide);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(outcome(AtlasArtifact::check_compile_vertex_count(200000, wide, limits)),
            refused.error().display());
  EXPECT_EQ(refused.error().display(), "simplex index space overflows u64 for 200000 points in dimension 1");

  const AtlasArtifact artifact = compiled(graph, 3.5);
  // The same edges with a seventh, isolated vertex, so nothing but the vertex count differs.
  const auto larger = graph_of(7, sample_edges());
  auto verified = artifact.verify(larger, standard_limits);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(outcome(artifact.check_graph_vertex_count(7)), verified.error().message);
  EXPECT_EQ(outcome(artifact.check_graph_vertex_count(6)), "ok");
  AtlasArtifact noncanonical = artifact;
  // Both the threshold and the count are now wrong, and the threshold is to be named first.
  noncanonical.threshold = -0.0;
  EXPECT_EQ(outcome(noncanonical.check_graph_vertex_count(7)),
            "threshold must be canonical and non-negative, got -0");

  auto atlas = PersistenceAtlas::build(graph, run);
  ASSERT_TRUE(atlas.has_value());
  // Judging the count alone must give the same list of events as comparing with the whole larger
  // graph.
  EXPECT_EQ(atlas->vertex_events(7), atlas->updated_values_and_events(larger).second);
  EXPECT_TRUE(atlas->vertex_events(6).empty());
  auto evaluated = atlas->evaluate(larger);
  ASSERT_FALSE(evaluated.has_value());
  auto judged = atlas->check_vertex_count(7);
  ASSERT_FALSE(judged.has_value());
  // Whole errors are compared here, not just their texts.
  EXPECT_EQ(judged.error(), evaluated.error());
  EXPECT_TRUE(atlas->check_vertex_count(6).has_value());
}

TEST(AtlasArtifact, GraphBindingCoversEdgesAboveTheThreshold) {
  const AtlasArtifact artifact = compiled(sample_graph(), 3.5);
  ASSERT_EQ(outcome(artifact.check_structure(nullptr)), "ok");
  auto edges = sample_edges();
  // (3, 5) stays above the 3.5 threshold, so the diagram does not change, but verify must still
  // refuse the graph.
  for (Triplet& e : edges) if (e.d == 4.0) e.d = 5.0;
  const auto changed = graph_of(6, edges);
  auto verified = artifact.verify(changed, standard_limits);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().display(), "atlas artifact: complete input graph binding does not match");
  EXPECT_TRUE(artifact.verify(sample_graph(), standard_limits).has_value());
}

TEST(AtlasArtifact, VerifyAgainstTheGraphChecksCriticalValues) {
  AtlasArtifact artifact = compiled(sample_graph(), 3.5);
  // A stored critical pair naming other vertices of the same values passes
  // without the graph and is caught by the certificate's pairs with it.
  auto& pair = artifact.explained.spaces[0].critical_pairs[0];
  ASSERT_EQ(pair.birth_vertices, (std::vector<std::uint64_t>{0, 1}));
  // (1, 2) weighs 1.0 like (0, 1), so the stated birth value still fits.
  pair.birth_vertices = {1, 2};
  ASSERT_EQ(outcome(artifact.check_structure(nullptr)), "ok");
  auto verified = artifact.verify(sample_graph(), standard_limits);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().message, "checked reduction differs from the declared critical pairs");
  // Vertices 1 and 4 share no edge, which takes the graph to notice; check_critical_values is
  // called by itself so that no other check answers first.
  pair.birth_vertices = {1, 4};
  EXPECT_EQ(outcome(artifact.check_structure(nullptr)), "ok");
  const auto graph = sample_graph();
  EXPECT_EQ(outcome(validation::check_critical_values(&graph, artifact.explained.spaces)),
            "critical simplex contains an absent edge");
}

TEST(AtlasArtifact, RebindRefusesAnotherDiagram) {
  const auto graph = sample_graph();
  auto made = AtlasArtifact::compile(graph, kyven::atlas::fixtures::atlas_parameters(3.5), standard_limits);
  ASSERT_TRUE(made.has_value());
  auto evaluation = made->second.evaluate(graph);
  ASSERT_TRUE(evaluation.has_value());
  auto explained = evaluated_diagram(*evaluation);
  // No edge weighs 7, the largest being 4, so no bar of this graph can end there.
  explained.bars.back().death = 7.0;
  // The graph serves as both old and new, so the altered diagram is the only thing left to refuse.
  auto rebound = made->first.rebind(graph, graph, explained, standard_limits);
  ASSERT_FALSE(rebound.has_value());
  EXPECT_EQ(rebound.error().message, "reindexed reduction differs from the evaluated class result");
}

}  // namespace
