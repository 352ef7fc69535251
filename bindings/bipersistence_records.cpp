/*
 * Turns degree-Rips bipersistence results into nested Value tuples and lists whose fields are told
 * apart by position alone. The helpers in the anonymous namespace write the parts that records
 * share: grades, term vectors, kind words and circular coordinates. The record functions assemble
 * maps, class atlases and coordinate families from these, and the artifact functions give stored
 * claims the same shapes. Entries keep the order of the model's vectors, and an empty vector
 * becomes an empty list.
 */
#include "bipersistence_records.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>


namespace kyven::bindings::bipersistence {

namespace {

using ::kyven::bipersistence::BipersistenceTerm;
using ::kyven::bipersistence::Bigrade;
using ::kyven::bipersistence::extension_kind_text;
using common::records::List;
using common::records::Tuple;
using common::records::Value;

// Scale index first, density index second: scale 2 and density 5 give (2, 5). Both are plain
// numbers, so a swap here would go unnoticed by whoever unpacks the pair.
Value grade_record(const Bigrade& grade) { return Tuple{{grade.scale, grade.density}}; }

List grade_list(const std::vector<Bigrade>& grades) {
  List list;
  list.reserve(grades.size());
  for (const Bigrade& grade : grades) {
    list.push_back(grade_record(grade));
  }
  return list;
}

// (index, coefficient) pairs; the fields are read by value, as the packed
// term asks.
List term_pairs(const std::vector<BipersistenceTerm>& terms) {
  List list;
  list.reserve(terms.size());
  for (const BipersistenceTerm& term : terms) {
    const std::uint64_t index = term.index;
    const std::uint64_t coefficient = term.coefficient;
    list.emplace_back(Tuple{{index, coefficient}});
  }
  return list;
}

Value kind_word(::kyven::bipersistence::ExtensionKind kind) {
  return std::string(extension_kind_text(kind));
}

Value circular_coordinate_record(const circular::model::CircularCoordinate& coordinate) {
  List cocycle;
  cocycle.reserve(coordinate.cocycle_terms.size());
  for (const auto& term : coordinate.cocycle_terms) {
    // The edge is a list nested beside its coefficient, so edge 0-3 with coefficient 2 becomes
    // ([0, 3], 2). The lift below is flat instead: (0, 3, value).
    cocycle.emplace_back(Tuple{{List{term.u, term.v}, std::uint64_t{term.coefficient}}});
  }
  List lift;
  lift.reserve(coordinate.lift_terms.size());
  for (const auto& term : coordinate.lift_terms) {
    lift.emplace_back(Tuple{{term.u, term.v, term.value}});
  }
  // The braces of std::uint64_t{...} let the compiler reject a narrowing conversion. The solver's
  // five figures stay in a tuple of their own at the end, which leaves ten fields before it.
  return Tuple{{common::records::hex_digest(coordinate.space_id),
                std::uint64_t{coordinate.modulus}, coordinate.scale,
                std::uint64_t{coordinate.multiplier}, term_pairs(coordinate.class_terms),
                std::move(cocycle), std::move(lift), coordinate.period, coordinate.potential,
                coordinate.phases,
                Tuple{{coordinate.energy, coordinate.max_residual, coordinate.relative_residual,
                       coordinate.iterations, coordinate.tolerance}}}};
}

}  // namespace


Value map_record(const ::kyven::bipersistence::BipersistenceMap& map) {
  List columns;
  columns.reserve(map.columns.size());
  for (const auto& column : map.columns) {
    columns.emplace_back(Tuple{{column.index, term_pairs(column.terms)}});
  }
  return Tuple{{grade_record(map.lower), grade_record(map.upper), map.rank, std::move(columns)}};
}

Value atlas_record(const ::kyven::bipersistence::CohomologyClassAtlas& atlas) {
  List extensions;
  extensions.reserve(atlas.extensions.size());
  for (const auto& extension : atlas.extensions) {
    List ambiguity;
    ambiguity.reserve(extension.ambiguity.size());
    // Each ambiguity vector stays a separate list of pairs: two basis vectors give two inner
    // lists, and no ambiguity gives an empty list.
    for (const auto& vector : extension.ambiguity) {
      ambiguity.emplace_back(term_pairs(vector));
    }
    extensions.emplace_back(Tuple{{grade_record(extension.grade), kind_word(extension.kind),
                                   term_pairs(extension.coordinates), std::move(ambiguity)}});
  }
  List regions;
  regions.reserve(atlas.regions.size());
  for (const auto& region : atlas.regions) {
    // A region carries only the size of its ambiguity, while the extensions above carry the
    // vectors themselves.
    regions.emplace_back(Tuple{{region.index, kind_word(region.kind), region.ambiguity_dimension,
                                grade_list(region.grades)}});
  }
  return Tuple{{grade_record(atlas.base), term_pairs(atlas.class_terms), std::move(extensions),
                std::move(regions)}};
}

Value coordinate_record(const ::kyven::bipersistence::CircularCoordinateFamily& family) {
  List entries;
  entries.reserve(family.entries.size());
  for (const auto& entry : family.entries) {
    // A grade without a coordinate still gets its entry, with an empty Value in the third place,
    // so the list matches family.entries one for one and the kind word is kept.
    entries.emplace_back(Tuple{{grade_record(entry.grade), kind_word(entry.kind),
                                entry.coordinate ? circular_coordinate_record(*entry.coordinate)
                                                 : Value()}});
  }
  return Tuple{{grade_record(family.base), term_pairs(family.class_terms), std::move(entries)}};
}

Value summary_record(const ::kyven::bipersistence::artifact::BipersistenceArtifact& artifact) {
  // Only the vertex count is a stored field; the other seven numbers are the lengths of the
  // artifact's vectors, so they follow its contents.
  return Tuple{{artifact.vertex_count, std::uint64_t{artifact.source_edges.size()},
                std::uint64_t{artifact.nodes.size()}, std::uint64_t{artifact.maps.size()},
                std::uint64_t{artifact.rectangles.size()}, std::uint64_t{artifact.regions.size()},
                std::uint64_t{artifact.class_atlases.size()},
                std::uint64_t{artifact.circular_families.size()}}};
}

Value rectangle_records(const ::kyven::bipersistence::artifact::BipersistenceArtifact& artifact) {
  List claims;
  claims.reserve(artifact.rectangles.size());
  for (const auto& claim : artifact.rectangles) {
    claims.emplace_back(Tuple{{grade_record(claim.lower), grade_record(claim.upper), claim.rank}});
  }
  return claims;
}

Value region_records(const ::kyven::bipersistence::artifact::BipersistenceArtifact& artifact) {
  List claims;
  claims.reserve(artifact.regions.size());
  for (const auto& claim : artifact.regions) {
    claims.emplace_back(Tuple{{grade_list(claim.grades), claim.rank}});
  }
  return claims;
}

Value class_atlas_records(
    const ::kyven::bipersistence::artifact::BipersistenceArtifact& artifact) {
  List atlases;
  atlases.reserve(artifact.class_atlases.size());
  for (const auto& atlas : artifact.class_atlases) {
    // Goes through atlas_record, so a change to the atlas shape reaches computed and stored
    // atlases together.
    atlases.push_back(atlas_record(atlas));
  }
  return atlases;
}

}  // namespace kyven::bindings::bipersistence
