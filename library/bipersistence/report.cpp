/*
 * Turns a module and four spans of results into one JSON text by streaming through a single
 * json::Writer in a fixed order: head, nodes, rectangles, regions, class atlases, circular
 * families. Ranks, kinds and phases are copied from the arguments, with no check against the
 * module. write_section opens and closes the list and the object around each item, while the
 * lambda given to it writes that object's members, so both sides must keep their begin and end
 * calls balanced on the shared writer.
 */
#include "bipersistence/report.hpp"

#include "bytes/model.hpp"
#include "json/writer.hpp"

namespace kyven::bipersistence {

namespace {

using json::Layout;

// [scale index, density index]
void write_grade(json::Writer& writer, const bifiltration::Bigrade& grade) {
  // Writes no key itself, so it serves both as the value after writer.key(...) and as a bare
  // element of an open array. Scale 2 and density 0 give the pair 2, 0.
  writer.begin_array().integer(grade.scale).integer(grade.density).end_array();
}

// One top-level list of the report: each item written by write on a line of
// its own.
template <class Items, class Write>
void write_section(json::Writer& writer, std::string_view name, const Items& items,
                   Write write) {
  writer.key(name).begin_array(Layout::Open);
  for (const auto& item : items) {
    writer.begin_object(Layout::Inline);
    // The callback runs inside the open object: it may add only keyed members and must close
    // whatever it opens, or the end_object below would close the wrong level.
    write(item);
    writer.end_object();
  }
  writer.end_array();
}

}  // namespace

std::string report_text(const BipersistenceModule& module,
                        std::span<const artifact::BipersistenceRectangleClaim> rectangles,
                        std::span<const artifact::BipersistenceRegionClaim> regions,
                        std::span<const CohomologyClassAtlas> atlases,
                        std::span<const CircularCoordinateFamily> families) {
  json::Writer writer;
  writer.begin_object();
  writer.key("format").string("kyven-degree-rips-report-v1");
  writer.key("modulus").integer(module.modulus());
  writer.key("scales").begin_array(Layout::Inline);
  for (const double scale : module.scales()) {
    writer.display_number(scale);
  }
  writer.end_array();
  writer.key("minimum_degrees").begin_array(Layout::Inline);
  for (const std::uint64_t degree : module.minimum_degrees()) {
    writer.integer(degree);
  }
  writer.end_array();
  write_section(writer, "nodes", module.nodes(), [&](const auto& node) {
    writer.key("scale_index").integer(node.grade.scale);
    writer.key("density_index").integer(node.grade.density);
    writer.key("rank").integer(node.rank);
  });
  write_section(writer, "rectangles", rectangles, [&](const auto& claim) {
    // The JSON names are low and high although the fields are lower and upper; renaming either key
    // changes the file format.
    write_grade(writer.key("low"), claim.lower);
    write_grade(writer.key("high"), claim.upper);
    writer.key("rank").integer(claim.rank);
  });
  write_section(writer, "regions", regions, [&](const auto& claim) {
    writer.key("grades").begin_array();
    for (const auto& grade : claim.grades) {
      write_grade(writer, grade);
    }
    writer.end_array();
    writer.key("rank").integer(claim.rank);
  });
  write_section(writer, "class_atlases", atlases, [&](const CohomologyClassAtlas& atlas) {
    write_grade(writer.key("base"), atlas.base);
    writer.key("class").begin_array();
    for (const auto& term : atlas.class_terms) {
      const auto [index, coefficient] = bytes::fields_of(term);
      writer.begin_array().integer(index).integer(coefficient).end_array();
    }
    writer.end_array();
    writer.key("extensions").begin_array();
    for (const auto& extension : atlas.extensions) {
      writer.begin_object();
      write_grade(writer.key("grade"), extension.grade);
      writer.key("kind").string(extension_kind_text(extension.kind));
      // Only the number of ambiguity vectors is reported, not their terms; the atlas's regions are
      // likewise reduced to a count below.
      writer.key("ambiguity_rank").integer(extension.ambiguity.size());
      writer.end_object();
    }
    writer.end_array();
    writer.key("region_count").integer(atlas.regions.size());
  });
  write_section(writer, "circular_families", families, [&](const CircularCoordinateFamily& family) {
    write_grade(writer.key("base"), family.base);
    writer.key("entries").begin_array();
    for (const auto& entry : family.entries) {
      writer.begin_object();
      write_grade(writer.key("grade"), entry.grade);
      writer.key("kind").string(extension_kind_text(entry.kind));
      // The key is written before the branch, so each branch must supply exactly one value: null
      // without a coordinate, otherwise the array of phases.
      writer.key("phase");
      if (!entry.coordinate) {
        writer.null();
      } else {
        writer.begin_array();
        for (const double phase : entry.coordinate->phases) {
          writer.display_number(phase);
        }
        writer.end_array();
      }
      writer.end_object();
    }
    writer.end_array();
  });
  writer.end_object();
  // Taking the text consumes the writer, so this follows the last end_object.
  std::string text = std::move(writer).take();
  text += '\n';
  return text;
}

}  // namespace kyven::bipersistence
