// The update of a kept graph atlas: reused while the new weights raise no
// event, compiled again at the first one, evaluated either way, and nothing
// of the old atlas changed until the caller installs the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atlas/wire/artifact_fixtures.hpp"
#include "atlas/wire/compiled.hpp"

namespace kyven::atlas::wire {
namespace {

using namespace fixtures;
using certificate::standard_limits;
using testing_support::graph_of;

CompiledAtlas compiled_atlas(const SparseDistanceMatrix& graph) {
  const RipsParameters configuration = atlas::fixtures::atlas_parameters(3.5);
  auto made = AtlasArtifact::compile(graph, configuration, standard_limits);
  EXPECT_TRUE(made.has_value()) << made.error().display();
  return CompiledAtlas{std::move(made->second), std::move(made->first), configuration};
}

std::vector<Triplet> with_weight(std::vector<Triplet> edges, std::uint64_t u, std::uint64_t v,
                                 double d) {
  for (Triplet& e : edges) {
    if (e.i == u && e.j == v) e.d = d;
  }
  return edges;
}

// The kinds of the events against the sample atlas; none means reused.
struct UpdateCase {
  std::string name;
  std::uint64_t n;
  std::vector<Triplet> edges;
  std::vector<TopologyEventKind> events;
};

using CompiledAtlasUpdate = testing::TestWithParam<UpdateCase>;

TEST_P(CompiledAtlasUpdate, ReusesOrRecompilesAsTheEventsSay) {
  const UpdateCase& c = GetParam();
  CompiledAtlas kept = compiled_atlas(sample_graph());
  const CompiledAtlas before = kept;
  const auto graph = graph_of(c.n, c.edges);

  auto updated = kept.update(graph, standard_limits);
  ASSERT_TRUE(updated.has_value());
  std::vector<TopologyEventKind> kinds;
  for (const TopologyEvent& event : updated->events) kinds.push_back(event.kind);
  EXPECT_EQ(kinds, c.events);
  EXPECT_EQ(updated->events, kept.atlas.updated_values_and_events(graph).second);
  EXPECT_EQ(updated->recomputed(), !c.events.empty());

  // The values are the graph read off the atlas in force afterwards: the
  // old one, or the one a compile at the graph gives.
  const CompiledAtlas fresh = compiled_atlas(graph);
  if (updated->recomputed()) {
    EXPECT_EQ(updated->compiled->first, fresh.artifact);
    atlas::fixtures::expect_same_atlas(updated->compiled->second, fresh.atlas);
  }
  auto expected = (updated->recomputed() ? fresh.atlas : kept.atlas).evaluate(graph);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(updated->in_force(kept.atlas).evaluation_of(updated->values), *expected);

  // Nothing is changed before the install; the install takes over a
  // compiled region and leaves a reused one.
  EXPECT_EQ(kept.artifact, before.artifact);
  kept.install(std::move(*updated));
  EXPECT_EQ(kept.artifact, c.events.empty() ? before.artifact : fresh.artifact);
  atlas::fixtures::expect_same_atlas(kept.atlas,
                                            c.events.empty() ? before.atlas : fresh.atlas);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompiledAtlasUpdate,
    testing::Values(
        UpdateCase{"SameGraph", 6, sample_edges(), {}},
        // 3.0 -> 3.25 keeps the order and stays below the threshold 3.5.
        UpdateCase{"InsideTheRegion", 6, with_weight(sample_edges(), 1, 5, 3.25), {}},
        UpdateCase{"OrderSwap", 6, with_weight(sample_edges(), 0, 2, 3.25),
                   {TopologyEventKind::OrderSwap}},
        UpdateCase{"ThresholdCrossing", 6, with_weight(sample_edges(), 1, 5, 3.75),
                   {TopologyEventKind::ThresholdCrossing}},
        UpdateCase{"VertexSetChanged", 7, sample_edges(), {TopologyEventKind::VertexSetChanged}}),
    testing_support::CaseName());

// A recompile the certificate refuses fails with the artifact's error, the
// one the vertex count alone is judged by; a graph the atlas keeps is not
// compiled, so the same limits do not matter to it.
TEST(CompiledAtlas, ARefusedRecompileGivesTheArtifactError) {
  const CompiledAtlas kept = compiled_atlas(sample_graph());
  certificate::CertificateLimits limits = standard_limits;
  limits.max_vertices = 6;

  auto refused = kept.update(graph_of(7, sample_edges()), limits);
  ASSERT_FALSE(refused.has_value());
  const auto* error = std::get_if<AtlasArtifactError>(&refused.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->display(), "atlas artifact: reduction certificate: 7 vertices exceed the limit 6");
  auto judged = kept.check_update_vertex_count(7, limits);
  ASSERT_FALSE(judged.has_value());
  EXPECT_EQ(judged.error(), *error);
  EXPECT_TRUE(kept.check_update_vertex_count(6, limits).has_value());

  limits.max_vertices = 1;
  auto reused = kept.update(sample_graph(), limits);
  ASSERT_TRUE(reused.has_value());
  EXPECT_FALSE(reused->recomputed());
}

}  // namespace
}  // namespace kyven::atlas::wire
