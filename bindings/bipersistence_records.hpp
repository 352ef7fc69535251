#pragma once

#include "bipersistence/artifact/model.hpp"
#include "bipersistence/module.hpp"
#include "common/failure.hpp"
#include "common/records.hpp"
#include "core/model.hpp"

// The shapes in which degree-Rips bipersistence reaches Python: grades as
// (scale index, density index), every class, column and coordinate vector
// as canonical (index, coefficient) pairs, extension kinds as their words.
namespace kyven::bindings::bipersistence {

// (lower grade, upper grade, rank, [(column index, terms), ...]).
common::records::Value map_record(const ::kyven::bipersistence::BipersistenceMap& map);

// (base grade, class terms, [(grade, kind word, coefficients, ambiguity
// basis), ...], [(region index, kind word, ambiguity rank, grades), ...]).
common::records::Value atlas_record(const ::kyven::bipersistence::CohomologyClassAtlas& atlas);

// (base grade, class terms, [(grade, kind word, coordinate or None), ...]),
// a coordinate being (space id, modulus, scale, multiplier, class terms,
// [([u, v], coefficient), ...], [(u, v, value), ...], period, potentials,
// phases, (energy, largest residual, relative residual, iterations,
// tolerance)).
common::records::Value coordinate_record(
    const ::kyven::bipersistence::CircularCoordinateFamily& family);

// (n, source edges, grid nodes, cover maps, rectangle, region, class-atlas
// and circular-family claims) of an artifact.
common::records::Value summary_record(
    const ::kyven::bipersistence::artifact::BipersistenceArtifact& artifact);

// The stored claims: ((lower), (upper), rank) per rectangle, (grades, rank)
// per region, the atlas record per class atlas.
common::records::Value rectangle_records(
    const ::kyven::bipersistence::artifact::BipersistenceArtifact& artifact);
common::records::Value region_records(
    const ::kyven::bipersistence::artifact::BipersistenceArtifact& artifact);
common::records::Value class_atlas_records(
    const ::kyven::bipersistence::artifact::BipersistenceArtifact& artifact);

}  // namespace kyven::bindings::bipersistence
