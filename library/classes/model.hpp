#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

#include "bytes/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"

// Persistent H1 classes' model (classes/classes.hpp lists the module's
// headers): the values that explained persistence returns and that every
// later user of classes (records, correspondences, circular coordinates,
// lifts, atlases, programs) exchanges. Everything is owned and passed by
// value.
namespace kyven::classes {

class ActiveGraph;

using core::model::Bar;
using core::model::CriticalPair;
using core::model::Diagram;

// The identity of a class space and of one basis class: SHA-256 values over
// the bar, the field and the canonical cocycles only, so two runs that find
// the same classes name them alike at any thread count. Shown as 64
// lowercase hexadecimal digits by bytes::to_hex.
using IntervalGroupId = bytes::Digest;
using BasisClassId = bytes::Digest;

// One edge of a cocycle with its value on the edge oriented from u to v, a
// residue modulo p. In a cocycle's terms u < v and the value is in 1..p - 1;
// a row as another program writes it (circular::model::CocycleRow) names its
// edge either way round and may carry 0. Ordered by (u, v, coefficient).
struct CocycleTerm {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  std::uint32_t coefficient = 0;

  friend auto operator<=>(const CocycleTerm&, const CocycleTerm&) = default;
};

// An H1 cocycle of the clique complex of the edges active at `scale` (an
// edge is active when its distance is at most the scale), over Z/modulus. In
// canonical form its terms are strictly increasing by (u, v), the first
// coefficient is 1, every term's edge is active, it is closed on every active
// triangle and it is not a vertex coboundary (validation::validate_h1_cocycle).
struct Cocycle {
  std::vector<CocycleTerm> terms;
  double scale = 0.0;
  std::uint32_t modulus = 2;

  friend bool operator==(const Cocycle&, const Cocycle&) = default;
};

// What binds a class to the graph and the interval it was computed for.
struct PersistentClassProvenance {
  // provenance::source_graph_digest of the graph at the class's scale.
  bytes::Digest active_graph_digest;
  // The class's own BasisClassId.
  BasisClassId class_digest;
  Bar interval{};
  double scale = 0.0;
  std::uint32_t modulus = 2;

  // Checks the provenance against a class's own identity, bar, scale and
  // modulus (InvalidInput with the first failing check's message).
  Result<void> validate_metadata(const BasisClassId& class_id, const Bar& bar, double scale,
                                 std::uint32_t modulus) const;

  friend bool operator==(const PersistentClassProvenance&,
                         const PersistentClassProvenance&) = default;
};

// One canonical basis class of a space.
struct PersistentClass {
  IntervalGroupId group_id;
  BasisClassId id;
  // Position in the space's basis, from 0.
  std::uint64_t index = 0;
  Bar bar{};
  Cocycle cocycle;
  // Set for every class the library builds; a class read back from outside
  // may lack it.
  std::optional<PersistentClassProvenance> provenance;

  // Checks the whole class against the graph it claims to come from: its
  // provenance, the active graph at its scale and its identity. It does not
  // validate the cocycle itself.
  Result<void> validate_provenance(const distances::SparseDistanceMatrix& graph) const;
  // The same on the active graph of that graph at some scale: its digest is
  // read when the scale is the provenance's, else the right one is made.
  Result<void> validate_provenance(ActiveGraph& active) const;

  friend bool operator==(const PersistentClass&, const PersistentClass&) = default;
};

// One group of H1 bars with equal (dimension, birth, death): its canonical
// basis, one class per bar, and one critical pair per bar in critical pair
// order.
struct PersistentClassSpace {
  IntervalGroupId id;
  Bar bar{};
  std::vector<PersistentClass> classes;
  std::vector<CriticalPair> critical_pairs;

  friend bool operator==(const PersistentClassSpace&, const PersistentClassSpace&) = default;
};

// A barcode with its explanation: every bar in canonical order, and one
// space per group of equal H1 bars in space order. The H1 bars are exactly as
// many as the basis classes of all spaces.
struct ExplainedDiagram {
  Diagram bars;
  std::vector<PersistentClassSpace> spaces;

  friend bool operator==(const ExplainedDiagram&, const ExplainedDiagram&) = default;
};

}  // namespace kyven::classes
