// The degree-Rips report's text, byte for byte: a module on a grid whose
// scales are not whole numbers, with claims, an atlas and a family written
// as the report sets them out, and the sections a run without claims leaves
// empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bipersistence/report.hpp"
#include "bipersistence/fixtures.hpp"

namespace {

using namespace kyven::bipersistence_test;
using namespace kyven::bipersistence;

// A square of weight 0.5 on the scales 0.0000001 and 0.5 and the minimum
// degrees 2 and 0.
BipersistenceModule square_module() {
  // All four edges have length 0.5, so the smaller scale has none of them and rank 0. At 0.5 each
  // vertex has degree 2, which meets both minimum degrees and gives rank 1 twice.
  const auto graph = graph_of(4, {{0, 1, 0.5}, {1, 2, 0.5}, {2, 3, 0.5}, {0, 3, 0.5}});
  auto bifiltration = DegreeRipsBifiltration::from_graph_on_grid(graph, {1e-7, 0.5}, {2, 0},
                                                                 DegreeRipsParameters{});
  EXPECT_TRUE(bifiltration.has_value());
  auto module = BipersistenceModule::from_degree_rips(*bifiltration, 3, {});
  EXPECT_TRUE(module.has_value());
  // The module lives inside the result object, so a plain return would not move it out by itself.
  return std::move(*module);
}

// The part both reports share. The scale 1e-7 must appear in full decimal digits without an
// exponent, and the nodes run by scale first and density second.
const std::string head =
    "{\n"
    "  \"format\": \"kyven-degree-rips-report-v1\",\n"
    "  \"modulus\": 3,\n"
    "  \"scales\": [0.0000001,0.5],\n"
    "  \"minimum_degrees\": [2,0],\n"
    "  \"nodes\": [\n"
    "    {\"scale_index\":0,\"density_index\":0,\"rank\":0},\n"
    "    {\"scale_index\":0,\"density_index\":1,\"rank\":0},\n"
    "    {\"scale_index\":1,\"density_index\":0,\"rank\":1},\n"
    "    {\"scale_index\":1,\"density_index\":1,\"rank\":1}\n"
    "  ],\n";

// An empty list still takes an opening and a closing line, and only the last section goes without
// a comma.
TEST(BipersistenceReport, EmptySectionsStayOpenOverTwoLines) {
  EXPECT_EQ(report_text(square_module(), {}, {}, {}, {}),
            head +
                "  \"rectangles\": [\n"
                "  ],\n"
                "  \"regions\": [\n"
                "  ],\n"
                "  \"class_atlases\": [\n"
                "  ],\n"
                "  \"circular_families\": [\n"
                "  ]\n"
                "}\n");
}

TEST(BipersistenceReport, ClaimsAtlasesAndFamiliesOneLineEach) {
  const std::vector<artifact::BipersistenceRectangleClaim> rectangles{{{0, 0}, {1, 1}, 0},
                                                            {{1, 0}, {1, 1}, 1}};
  // The second claim has no grades, which a region object would refuse; the report writes claims
  // as given.
  const std::vector<artifact::BipersistenceRegionClaim> regions{{{{1, 0}, {1, 1}}, 1}, {{}, 0}};
  CohomologyClassAtlas atlas;
  atlas.base = {1, 0};
  atlas.class_terms = {{0, 2}};
  // The report gives the length of the last list as the ambiguity rank, here 0 and 2, and leaves
  // out the vectors themselves.
  atlas.extensions = {{{1, 0}, ExtensionKind::Unique, {{0, 2}}, {}},
                      {{1, 1}, ExtensionKind::Ambiguous, {}, {{{0, 1}}, {{1, 1}}}}};
  // Only the number of regions is written, so two default ones are enough.
  atlas.regions.resize(2);
  CircularCoordinateFamily family;
  family.base = {1, 0};
  family.class_terms = {{0, 2}};
  family.entries.push_back({{1, 0}, ExtensionKind::Unique, kyven::circular::model::CircularCoordinate{}});
  // The values cover the number format: whole numbers lose their decimal point, and 1e-7 is
  // written out in full. This must happen before the next entry is added, as back() then means
  // another one.
  family.entries.back().coordinate->phases = {0.0, 0.25, 1e-7, 2.0};
  // An entry without a coordinate has its phase written as null, which differs from an empty list.
  family.entries.push_back({{1, 1}, ExtensionKind::NoExtension, std::nullopt});
  // An atlas with nothing but a base still gets its own line, with empty lists and a count of 0.
  const CohomologyClassAtlas empty_atlas{{1, 1}, {}, {}, {}};
  const std::vector<CohomologyClassAtlas> atlases{atlas, empty_atlas};
  const std::vector<CircularCoordinateFamily> families{family};

  EXPECT_EQ(
      report_text(square_module(), rectangles, regions, atlases, families),
      head +
          "  \"rectangles\": [\n"
          "    {\"low\":[0,0],\"high\":[1,1],\"rank\":0},\n"
          "    {\"low\":[1,0],\"high\":[1,1],\"rank\":1}\n"
          "  ],\n"
          "  \"regions\": [\n"
          "    {\"grades\":[[1,0],[1,1]],\"rank\":1},\n"
          "    {\"grades\":[],\"rank\":0}\n"
          "  ],\n"
          "  \"class_atlases\": [\n"
          "    {\"base\":[1,0],\"class\":[[0,2]],\"extensions\":["
          "{\"grade\":[1,0],\"kind\":\"unique\",\"ambiguity_rank\":0},"
          "{\"grade\":[1,1],\"kind\":\"ambiguous\",\"ambiguity_rank\":2}],\"region_count\":2},\n"
          "    {\"base\":[1,1],\"class\":[],\"extensions\":[],\"region_count\":0}\n"
          "  ],\n"
          "  \"circular_families\": [\n"
          "    {\"base\":[1,0],\"entries\":["
          "{\"grade\":[1,0],\"kind\":\"unique\",\"phase\":[0,0.25,0.0000001,2]},"
          "{\"grade\":[1,1],\"kind\":\"no_extension\",\"phase\":null}]}\n"
          "  ]\n"
          "}\n");
}

}  // namespace
