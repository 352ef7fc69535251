#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "classes/model.hpp"

namespace kyven::program {

// How the H1 class spaces of a program continue into those of its next
// version. The numbers are stored in traces.
enum class ClassContinuationKind : std::uint8_t {
  Isomorphism = 0,
  Split = 1,
  Merge = 2,
  Mixing = 3,
  Birth = 4,
  Death = 5,
  Ambiguous = 6,
};

// "isomorphism" .. "ambiguous".
std::string_view kind_text(ClassContinuationKind kind);

// An old basis class taken to a new one with the same cocycle terms.
struct BasisTransport {
  classes::BasisClassId old_class;
  classes::BasisClassId new_class;
  // Always 1 here: a class is matched only to an identical one.
  std::uint32_t coefficient = 1;

  friend auto operator<=>(const BasisTransport&, const BasisTransport&) = default;
};

// One group of old and new spaces linked by shared basis classes, or one
// space that shares nothing (a death or a birth).
struct ClassContinuation {
  // In the order of the old list.
  std::vector<classes::IntervalGroupId> old_groups;
  // In the order of the new list.
  std::vector<classes::IntervalGroupId> new_groups;
  std::vector<BasisTransport> transports;
  ClassContinuationKind kind = ClassContinuationKind::Isomorphism;

  friend bool operator==(const ClassContinuation&, const ClassContinuation&) = default;
};

}  // namespace kyven::program

// Class continuation matches classes by their exact cocycle terms and reads
// the groups off the components of the spaces they link: no linear algebra,
// so it costs a sort over the basis classes and cannot fail.
namespace kyven::program::continuation {

// Term lists ordered term by term (u, then v, then the coefficient), a
// prefix first.
struct TermListLess {
  bool operator()(std::span<const classes::CocycleTerm> a,
                  std::span<const classes::CocycleTerm> b) const;
};

// One basis class of a space list: the space's position and the class's id.
struct BasisEntry {
  std::uint64_t space = 0;
  classes::BasisClassId id;

  friend bool operator==(const BasisEntry&, const BasisEntry&) = default;
};

// Every basis class of the spaces by its term list, in order of space and
// then of basis position. The keys view the spaces' cocycles: the index
// lives no longer than the spaces.
using BasisTermIndex =
    std::map<std::span<const classes::CocycleTerm>, std::vector<BasisEntry>, TermListLess>;

BasisTermIndex basis_terms(std::span<const classes::PersistentClassSpace> spaces);

// One record per component of spaces linked by classes of equal terms, and
// one per unlinked space, ordered by old groups and then new groups.
std::vector<ClassContinuation> class_continuation(
    std::span<const classes::PersistentClassSpace> old_spaces,
    std::span<const classes::PersistentClassSpace> new_spaces);

}  // namespace kyven::program::continuation
