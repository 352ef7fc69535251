#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bipersistence/linear.hpp"
#include "bifiltration/grid.hpp"

// Class atlases: one H1 class at a base grade followed to every grade above
// it. At each grade the classes there that restrict to the given class are
// the solutions of one linear system over Z/p; they are unique, an affine
// family, or none. Grades of equal outcome that touch along an axis form the
// atlas's regions. Everything is exact and canonical, so an atlas is checked
// by computing it again and comparing.
namespace kyven::bipersistence {

using bifiltration::Bigrade;

// Numbered 0, 1, 2 in this order where a number is needed.
enum class ExtensionKind : std::uint8_t { Unique = 0, Ambiguous = 1, NoExtension = 2 };

// "unique", "ambiguous", "no_extension".
std::string_view extension_kind_text(ExtensionKind kind);

// What the class becomes at one grade above the base.
struct ClassExtension {
  Bigrade grade;
  ExtensionKind kind = ExtensionKind::NoExtension;
  // The extended class in the grade's basis: the one solution, the
  // particular solution of an affine family, or nothing.
  std::vector<BipersistenceTerm> coordinates;
  // A basis of the differences of solutions; only for Ambiguous.
  std::vector<std::vector<BipersistenceTerm>> ambiguity;

  friend bool operator==(const ClassExtension&, const ClassExtension&) = default;
};

// A connected piece, under unit steps along one axis, of grades with the
// same kind and ambiguity dimension.
struct ClassExtensionRegion {
  // The region's position in the atlas's list.
  std::uint64_t index = 0;
  ExtensionKind kind = ExtensionKind::NoExtension;
  std::uint64_t ambiguity_dimension = 0;
  // Lexicographic (scale index, then density index).
  std::vector<Bigrade> grades;

  friend bool operator==(const ClassExtensionRegion&, const ClassExtensionRegion&) = default;
};

struct CohomologyClassAtlas {
  Bigrade base;
  // The class in the base node's basis, canonical.
  std::vector<BipersistenceTerm> class_terms;
  // One per grade above the base, scale index first, then density index,
  // both ascending; the first is the base itself.
  std::vector<ClassExtension> extensions;
  std::vector<ClassExtensionRegion> regions;

  friend bool operator==(const CohomologyClassAtlas&, const CohomologyClassAtlas&) = default;
};

// The solutions of M y = x.
struct AffineSolution {
  // Zero at every free position.
  SparseVector particular;
  // The null space of M, one vector per free position in increasing order.
  std::vector<SparseVector> kernel;
};

// The solutions of the system whose matrix has the given columns (row
// indices any size, coefficients reduced mod p) and right-hand side x, read
// off its reduced row echelon form; nothing when it has none.
std::optional<AffineSolution> affine_solution(std::span<const SparseVector> columns,
                                              const SparseVector& x, std::uint64_t p);

// The regions of an atlas's extensions on a grid of the sizes: each
// extension not yet in a region starts one, grown breadth-first over unit
// steps that stay above the base and inside the grid; listed by their first
// grade in atlas order. Polls the call's cancellation.
std::vector<ClassExtensionRegion> extension_regions(const Bigrade& base, std::uint64_t scale_count,
                                                    std::uint64_t density_count,
                                                    std::span<const ClassExtension> extensions);

}  // namespace kyven::bipersistence
