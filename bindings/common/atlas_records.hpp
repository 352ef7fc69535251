#pragma once

#include <cstdint>
#include <memory>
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
// no other. Evaluate, result and update all make their records here.
//
// A result is (bars in the canonical order, class spaces, gradients): per
// space (lineage id, group id, birth, death or None, class records, critical
// pairs) and (lineage id, birth gradient, death gradient), in the atlas's
// order; a class record is that of records::class_record, a critical pair
// (birth vertices, birth value, (death vertices, death value) or None), a
// gradient ("edge", [(u, v)]), ("tied", [(u, v), ...]) or ("essential", []).
namespace kyven::bindings::common::atlas_records {

class AtlasRecords {
 public:
  // The values of the last result made for `generation`, to lend their
  // identities to the next values_at of the same atlas; null when none.
  // Needs the interpreter lock.
  std::shared_ptr<const ::kyven::atlas::AtlasValues> previous(std::uint64_t generation) const;

  // The records of values made by atlas.values_at, the atlas's fixed parts
  // taken from those made for `generation` (made again when they were made
  // for another); null with the exception set. The values are kept for the
  // next call, and every immutable object of a value that keeps its bits
  // there (a bar, an identity, a float) is that of this result. Needs the
  // interpreter lock.
  PyObject* result(const ::kyven::atlas::PersistenceAtlas& atlas, std::uint64_t generation,
                   std::shared_ptr<const ::kyven::atlas::AtlasValues> values);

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

  // The immutable objects of one result's values: per bar its tuple; per
  // space its group id, birth, death and scale; per class its id; per
  // critical pair its two values (death's null when it has none).
  struct Shown {
    std::vector<Ref> bars;
    std::vector<Ref> groups;
    std::vector<Ref> births;
    std::vector<Ref> deaths;
    std::vector<Ref> scales;
    std::vector<Ref> class_ids;
    std::vector<Ref> pair_births;
    std::vector<Ref> pair_deaths;
  };
  // The last result's values and objects, for the current generation; none
  // after make.
  std::shared_ptr<const ::kyven::atlas::AtlasValues> last_;
  Shown shown_;
};

}  // namespace kyven::bindings::common::atlas_records
