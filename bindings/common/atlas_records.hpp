#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "atlas/model.hpp"
#include "common/python.hpp"

// An atlas's evaluation records made at the cost of what changed. Most of a
// record stays the same at every weight inside the atlas's region (lineage
// ids, cocycle terms, critical vertices, gradients): those parts are made
// once, as Python objects, on the first evaluation of an atlas and shared by
// every later one. Shared parts are immutable (tuples, ints, strings); every
// list of a result is its own, so a caller that changes one result changes
// no other. The records are those of records::to_atlas_result.
namespace kyven::bindings::common::atlas_records {

class AtlasRecords {
 public:
  // The records of values made by atlas.values_at, the atlas's fixed parts
  // taken from those made for `generation` (made again when they were made
  // for another); null with the exception set. Needs the interpreter lock.
  PyObject* result(const ::kyven::atlas::PersistenceAtlas& atlas, std::uint64_t generation,
                   const ::kyven::atlas::AtlasValues& values);

 private:
  bool make(const ::kyven::atlas::PersistenceAtlas& atlas);

  // The generation the parts were made for; none until the first result.
  std::optional<std::uint64_t> generation_;
  // Per space: its lineage id and its gradient endpoints, each a
  // (label, tuple of (u, v)) whose tuple becomes a list in each result.
  std::vector<Ref> lineages_;
  std::vector<Ref> birth_labels_;
  std::vector<Ref> birth_edges_;
  std::vector<Ref> death_labels_;
  std::vector<Ref> death_edges_;
  // Per basis class, space after space: its (u, v, coefficient) terms and
  // its modulus.
  std::vector<Ref> terms_;
  std::vector<Ref> moduli_;
  // Per critical pair, space after space: its vertices (death's null when
  // it has none).
  std::vector<Ref> birth_vertices_;
  std::vector<Ref> death_vertices_;
};

}  // namespace kyven::bindings::common::atlas_records
