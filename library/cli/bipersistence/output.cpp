#include "cli/bipersistence/output.hpp"

#include <utility>

#include <fmt/format.h>

#include "bytes/model.hpp"
#include "core/float_text.hpp"
#include "files/path.hpp"

namespace kyven::cli::bipersistence {

namespace {

using core::float_text::Shown;
using ::kyven::bipersistence::extension_kind_text;

// "[s,d]"
void append_report_grade(std::string& text, const bifiltration::Bigrade& grade) {
  fmt::format_to(std::back_inserter(text), "[{},{}]", grade.scale, grade.density);
}

// The items of a list, each written by write and separated by ",".
template <class Items, class Write>
void append_report_list(std::string& text, const Items& items, Write write) {
  bool first = true;
  for (const auto& item : items) {
    if (!first) {
      text += ',';
    }
    first = false;
    write(item);
  }
}

// One top-level list: each entry on a line of its own, four spaces in;
// an empty list closes on the next line.
template <class Items, class Write>
void append_report_section(std::string& text, std::string_view opening, const Items& items,
                           Write write) {
  text += opening;
  append_report_list(text, items, [&](const auto& item) {
    text += "\n    ";
    write(item);
  });
  text += "\n  ]";
}

}  // namespace

std::string report_text(const BipersistenceModule& module,
                        std::span<const BipersistenceRectangleClaim> rectangles,
                        std::span<const BipersistenceRegionClaim> regions,
                        std::span<const CohomologyClassAtlas> atlases,
                        std::span<const CircularCoordinateFamily> families) {
  std::string text = fmt::format(
      "{{\n  \"format\": \"kyven-degree-rips-report-v1\",\n  \"modulus\": {}", module.modulus());
  text += ",\n  \"scales\": [";
  append_report_list(text, module.scales(),
                     [&](double scale) { fmt::format_to(std::back_inserter(text), "{}", Shown{scale}); });
  text += "],\n  \"minimum_degrees\": [";
  append_report_list(text, module.minimum_degrees(), [&](std::uint64_t degree) {
    fmt::format_to(std::back_inserter(text), "{}", degree);
  });
  text += "],";
  append_report_section(text, "\n  \"nodes\": [", module.nodes(), [&](const auto& node) {
    fmt::format_to(std::back_inserter(text), "{{\"scale_index\":{},\"density_index\":{},\"rank\":{}}}",
                   node.grade.scale, node.grade.density, node.rank);
  });
  text += ',';
  append_report_section(text, "\n  \"rectangles\": [", rectangles, [&](const auto& claim) {
    text += "{\"low\":";
    append_report_grade(text, claim.lower);
    text += ",\"high\":";
    append_report_grade(text, claim.upper);
    fmt::format_to(std::back_inserter(text), ",\"rank\":{}}}", claim.rank);
  });
  text += ',';
  append_report_section(text, "\n  \"regions\": [", regions, [&](const auto& claim) {
    text += "{\"grades\":[";
    append_report_list(text, claim.grades, [&](const auto& grade) { append_report_grade(text, grade); });
    fmt::format_to(std::back_inserter(text), "],\"rank\":{}}}", claim.rank);
  });
  text += ',';
  append_report_section(text, "\n  \"class_atlases\": [", atlases, [&](const auto& atlas) {
    text += "{\"base\":";
    append_report_grade(text, atlas.base);
    text += ",\"class\":[";
    append_report_list(text, atlas.class_terms, [&](const auto& term) {
      const auto [index, coefficient] = bytes::fields_of(term);
      fmt::format_to(std::back_inserter(text), "[{},{}]", index, coefficient);
    });
    text += "],\"extensions\":[";
    append_report_list(text, atlas.extensions, [&](const auto& extension) {
      text += "{\"grade\":";
      append_report_grade(text, extension.grade);
      fmt::format_to(std::back_inserter(text), ",\"kind\":\"{}\",\"ambiguity_rank\":{}}}",
                     extension_kind_text(extension.kind), extension.ambiguity.size());
    });
    fmt::format_to(std::back_inserter(text), "],\"region_count\":{}}}", atlas.regions.size());
  });
  text += ',';
  append_report_section(text, "\n  \"circular_families\": [", families, [&](const auto& family) {
    text += "{\"base\":";
    append_report_grade(text, family.base);
    text += ",\"entries\":[";
    append_report_list(text, family.entries, [&](const auto& entry) {
      text += "{\"grade\":";
      append_report_grade(text, entry.grade);
      fmt::format_to(std::back_inserter(text), ",\"kind\":\"{}\",\"phase\":",
                     extension_kind_text(entry.kind));
      if (!entry.coordinate) {
        text += "null";
      } else {
        text += '[';
        append_report_list(text, entry.coordinate->phases, [&](double phase) {
          fmt::format_to(std::back_inserter(text), "{}", Shown{phase});
        });
        text += ']';
      }
      text += '}';
    });
    text += "]}";
  });
  text += "\n}\n";
  return text;
}

void write_report(output::Sink& sink, const std::string& path, const BipersistenceModule& module,
                  std::span<const BipersistenceRectangleClaim> rectangles,
                  std::span<const BipersistenceRegionClaim> regions,
                  std::span<const CohomologyClassAtlas> atlases,
                  std::span<const CircularCoordinateFamily> families) {
  sink.stage(path, report_text(module, rectangles, regions, atlases, families), "");
}

Result<void> write_artifact(output::Sink& sink, const std::string& path,
                            const BipersistenceArtifact& artifact,
                            const BipersistenceArtifactLimits& limits) {
  auto bytes = artifact.encode(limits);
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  sink.stage(path, std::move(*bytes), "");
  if (auto published = sink.publish(); !published) {
    return published;
  }
  return sink.out(fmt::format(
      "wrote degree-Rips H1 module with {} nodes, {} cover maps, {} rectangle claims, {} "
      "connected-region claims, {} class atlases, and {} circular families to {}\n",
      artifact.nodes.size(), artifact.maps.size(), artifact.rectangles.size(),
      artifact.regions.size(), artifact.class_atlases.size(), artifact.circular_families.size(),
      files::display_name(path)));
}

}  // namespace kyven::cli::bipersistence
