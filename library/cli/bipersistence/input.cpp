/*
 * Turns option words and files into checked requests against a built module and records what they
 * ask for as claims. Region files end as bare index pairs, while a cocycle triple is carried
 * further: its grade picks a node, and the file's rows become coordinates in that node's space.
 * The resulting selections drive record_class_claims, which fills the caller's artifact and hands
 * back the same atlases and families for the report. Failures return at the first step that meets
 * them, so no partial list reaches the caller.
 */
#include "cli/bipersistence/input.hpp"

#include <utility>

#include "bipersistence/artifact/build.hpp"
#include "bytes/contract.hpp"
#include "circular/api.hpp"
#include "cli/input.hpp"
#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/stop.hpp"
#include "files/whole_file.hpp"
#include "io/lines.hpp"
#include "text/number.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace kyven::cli::bipersistence::input {

namespace {

// Lines of a region file between two polls of the call's cancellation.
constexpr std::uint64_t region_poll_lines = 4096;

// Cocycle files have a fixed limit of their own; --max-artifact-bytes bounds
// the artifact and the region files.
constexpr std::uint64_t class_cocycle_byte_limit = bytes::default_max_bytes;

}  // namespace

// The description lands between "invalid" and the quoted text, so a bad field read as "region
// scale index" gives a message that starts "invalid region scale index".
Result<std::uint64_t> parse_grid_index(std::string_view text, std::string_view description) {
  auto value = text::number::parse_u64(text);
  if (!value) {
    return fail(
        Error::invalid_input("invalid {} {}: {}", description, text::quoted(text), value.error()));
  }
  return *value;
}

Result<std::vector<Bigrade>> region_grades(std::string_view bytes) {
  // The whole buffer is checked before it is split into lines, so a bad byte refuses the file even
  // when it sits in a "#" line that would be skipped.
  if (auto fault = text::utf8::first_fault(bytes)) {
    return fail(Error::invalid_input("invalid region file: {}", fault->description()));
  }
  return core::stop::guard([&]() -> Result<std::vector<Bigrade>> {
    std::vector<Bigrade> grades;
    auto read = io::lines::for_each_line(
        bytes, [&](std::uint64_t number, std::string_view line) -> Result<void> {
          // The poll comes before the skip below, so long runs of blank or "#" lines can still be
          // cancelled; it happens at line numbers such as 4096 and 8192.
          if (number % region_poll_lines == 0) {
            core::cancel::poll();
          }
          // Trimming first lets an indented "#" line count as a comment and a line of white space
          // alone count as blank.
          line = text::utf8::trim(line);
          // A "#" after the indices is no comment but a third field.
          if (line.empty() || line.starts_with('#')) {
            return {};
          }
          const auto fields = io::lines::white_space_fields(line);
          // A row "3 7" passes and becomes scale 3, density 7; "3" alone is refused here with its
          // line number.
          if (fields.size() != 2) {
            return fail(Error::invalid_input("region line {} needs scale and density indices",
                                             number));
          }
          auto scale = parse_grid_index(fields[0], "region scale index");
          if (!scale) {
            return fail(std::move(scale.error()));
          }
          auto density = parse_grid_index(fields[1], "region density index");
          if (!density) {
            return fail(std::move(density.error()));
          }
          core::memory::make_room(grades, 1, "bipersistence region grades");
          // Only the number format has been checked at this point; no module is at hand, so the
          // indices may still lie outside its grid.
          grades.push_back({*scale, *density});
          return {};
        });
    if (!read) {
      return fail(std::move(read.error()));
    }
    // A file with nothing but blank and "#" lines gives an empty vector, not an error.
    return grades;
  });
}

Result<std::vector<Bigrade>> read_region(const std::string& path, std::uint64_t limit) {
  auto bytes = files::read_bounded_artifact(path, limit, "bipersistence region");
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  // The view borrows the bytes, which live until this call returns; the grades hold numbers only,
  // so nothing in the result points back into the buffer.
  return region_grades(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

namespace {

// The class of cocycle rows at a grade of the module, in the basis of the
// grade's node.
Result<ClassSelection> cocycle_selection(std::string_view scale_text,
                                         std::string_view density_text, const std::string& path,
                                         std::uint32_t modulus,
                                         const BipersistenceModule& module) {
  // Both indices are parsed before the file is opened, so a malformed index is reported without
  // any reading.
  auto scale = parse_grid_index(scale_text, "class cocycle scale index");
  if (!scale) {
    return fail(std::move(scale.error()));
  }
  auto density = parse_grid_index(density_text, "class cocycle density index");
  if (!density) {
    return fail(std::move(density.error()));
  }
  auto rows = cli::input::read_circular_cocycle_bounded(path, modulus, class_cocycle_byte_limit);
  if (!rows) {
    return fail(std::move(rows.error()));
  }
  const Bigrade grade{*scale, *density};
  // This check has to stay ahead of node_index, whose result is used below to index spaces() with
  // no further test.
  if (!module.inside(grade)) {
    return fail(Error::invalid_input("bipersistence grade is outside the finite parameter grid"));
  }
  const std::uint64_t node = module.node_index(grade);
  auto graph = module.node_graph(node);
  if (!graph) {
    return fail(std::move(graph.error()));
  }
  auto cocycle = circular::api::cocycle_from_ripser_terms(*graph, modulus, *rows, 0.0);
  if (!cocycle) {
    return fail(std::move(cocycle.error()));
  }
  // The space is that of the node whose graph built the cocycle; mixing nodes would give
  // coordinates in the wrong basis.
  auto coordinates =
      module.spaces()[node].coordinates_of_cocycle(circular::api::cochain_terms(*cocycle));
  if (!coordinates) {
    return fail(std::move(coordinates.error()));
  }
  // No coordinates means the cocycle is the zero class at this grade, so it is refused and a
  // selection made here has at least one term.
  if (coordinates->empty()) {
    return fail(Error::invalid_input("a selected degree-Rips cocycle is cohomologically zero"));
  }
  return ClassSelection{grade, std::move(*coordinates)};
}

}  // namespace

Result<std::vector<ClassSelection>> cocycle_selections(std::span<const std::string> words,
                                                       std::uint32_t modulus,
                                                       const BipersistenceModule& module) {
  std::vector<ClassSelection> selections;
  // Writing the bound as k + 3 avoids subtracting from an unsigned size, so fewer than three words
  // simply give no selections. Six words give triples at k = 0 and k = 3.
  for (std::size_t k = 0; k + 3 <= words.size(); k += 3) {
    auto selection = cocycle_selection(words[k], words[k + 1], words[k + 2], modulus, module);
    if (!selection) {
      return fail(std::move(selection.error()));
    }
    selections.push_back(std::move(*selection));
  }
  return selections;
}

Result<ClassClaims> record_class_claims(BipersistenceArtifact& artifact,
                                        const BipersistenceModule& module,
                                        std::span<const ClassSelection> selections, bool circular,
                                        const circular::model::CircularCoordinateOptions& options,
                                        const BipersistenceArtifactLimits& limits) {
  namespace claims = ::kyven::bipersistence::artifact;
  ClassClaims computed;
  for (const ClassSelection& selection : selections) {
    auto atlas = module.class_atlas(selection.grade, selection.terms);
    if (!atlas) {
      return fail(std::move(atlas.error()));
    }
    // The claim goes into the caller's artifact at once, and nothing here takes it back if a later
    // selection fails.
    if (auto recorded = claims::record_class_atlas(artifact, module, *atlas, limits); !recorded) {
      return fail(std::move(recorded.error()));
    }
    if (circular) {
      auto family = claims::record_circular_family(artifact, module, *atlas, options, limits);
      if (!family) {
        return fail(std::move(family.error()));
      }
      computed.families.push_back(std::move(*family));
    }
    // The atlas is moved only now because both recording calls above read it; with circular set,
    // families[i] belongs to atlases[i].
    computed.atlases.push_back(std::move(*atlas));
  }
  return computed;
}

}  // namespace kyven::cli::bipersistence::input
