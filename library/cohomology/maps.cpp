/*
 * Holds the sparse linear algebra shared by the operations that link two cohomology spaces, and
 * the checks that their inputs belong together. Inside, vectors are indexed by class position;
 * outside, terms carry class ids. basis_positions leads from ids to positions and relation_terms
 * leads back, so both depend on the order of a space's classes. Restriction moves basis cocycles
 * from one simplex list to another and leaves them ready for target_coordinates.
 */
#include "cohomology/maps.hpp"

#include <algorithm>

#include "cohomology/digest.hpp"
#include "core/order.hpp"
#include "zp/basis.hpp"

namespace kyven::cohomology {

using model::Entry;

namespace algebra {

// Returns one row per basis cocycle of `from`, in order, so row k belongs to class k even when it
// is empty. Coefficients are carried over as they are, so both spaces need the same modulus, which
// check_spaces compares.
std::vector<SparseVector> restricted_rows(const CohomologySpace& from,
                                                   const CohomologySpace& onto) {
  const std::uint64_t p = onto.modulus;
  std::vector<SparseVector> rows;
  rows.reserve(from.basis.size());
  for (const SparseVector& z : from.basis) {
    SparseVector r;
    for (const Entry& entry : z) {
      // Leaving out a simplex that `onto` lacks is the restriction itself, not an error.
      const auto position = onto.simplices.find(from.simplices[entry.index]);
      if (!position) {
        continue;
      }
      // Both lists are in canonical order, so positions come increasing.
      if (r.empty() || r.entries().back().index < *position) {
        r.push_back(*position, entry.coefficient);
      } else {
        r.set(*position, entry.coefficient);
      }
    }
    // Clears the coboundary part, so that what remains can be written over the basis of `onto`
    // alone.
    zp::reduce_by_basis(r, onto.coboundary_basis, p);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Expects a vector already reduced by the coboundaries of the space that `basis` comes from; one
// outside the span of `basis` is reported as invalid input.
Result<SparseVector> target_coordinates(const SparseVector& vector,
                                        std::span<const SparseVector> basis, std::uint64_t p) {
  auto coordinates = zp::coordinates_in_basis(vector, basis, p);
  if (!coordinates) {
    return fail(Error::invalid_input("restricted cocycle is outside the target cohomology basis"));
  }
  return std::move(*coordinates);
}

// Each index must be below the number of classes, which is not checked here. The terms come out in
// class position order, the order generator_rows demands.
std::vector<CohomologyRelationTerm> relation_terms(
    std::span<const CohomologyClass> classes, const SparseVector& coordinates) {
  std::vector<CohomologyRelationTerm> terms;
  terms.reserve(coordinates.size());
  for (const Entry& entry : coordinates) {
    terms.push_back(CohomologyRelationTerm{classes[entry.index].id, entry.coefficient});
  }
  return terms;
}

// If an id occurred twice, emplace would keep its first position.
std::map<CohomologyClassId, std::uint64_t> basis_positions(
    std::span<const CohomologyClass> classes) {
  std::map<CohomologyClassId, std::uint64_t> positions;
  for (std::uint64_t k = 0; k < classes.size(); ++k) {
    positions.emplace(classes[k].id, k);
  }
  return positions;
}

// Sums the new-class halves of the relation vectors, shifted down to start at 0. With a = 2 and p
// = 3, the vector {0: 1, 3: 2} has the new part {1: 2}, and the coefficient 2 turns it into {1:
// 1}, since 4 is 1 modulo 3.
SparseVector combine_relation_new(const SparseVector& coefficients,
                                           std::span<const SparseVector> relation_vectors,
                                           std::uint64_t a, std::uint64_t p) {
  SparseVector sum;
  for (const Entry& term : coefficients) {
    SparseVector new_part;
    for (const Entry& entry : relation_vectors[term.index]) {
      if (entry.index >= a) {
        new_part.push_back(entry.index - a, entry.coefficient);
      }
    }
    sum.add_scaled(new_part, term.coefficient, p);
  }
  return sum;
}

// Callers have to read `kind`: new_terms is empty both when there is no extension and when the
// answer is zero, and it may be empty in an ambiguous result too.
CohomologyContinuation continuation_result(const CohomologySpace& old_space,
                                                    const CohomologySpace& new_space,
                                                    SparseVector x, CohomologyContinuationKind kind,
                                                    SparseVector y,
                                                    std::vector<SparseVector> ambiguity) {
  CohomologyContinuation result;
  result.old_id = old_space.id;
  result.new_id = new_space.id;
  result.kind = kind;
  result.old_terms = relation_terms(old_space.classes, x);
  result.new_terms = relation_terms(new_space.classes, y);
  for (const SparseVector& row : ambiguity) {
    result.ambiguity.push_back(relation_terms(new_space.classes, row));
  }
  return result;
}

}  // namespace algebra

namespace methods {

// Gives one row per column, in column order, and nullopt as soon as a term names a class missing
// from `positions`, even if its coefficient is 0. Unlike generator_rows it accepts terms in any
// order and with repeats.
std::optional<std::vector<SparseVector>> image_rows(
    std::span<const CohomologyMapColumn> columns,
    const std::map<CohomologyClassId, std::uint64_t>& positions) {
  std::vector<SparseVector> rows;
  rows.reserve(columns.size());
  std::vector<Entry> entries;
  for (const CohomologyMapColumn& column : columns) {
    entries.clear();
    for (const auto& [id, coefficient] : column.terms) {
      const auto found = positions.find(id);
      if (found == positions.end()) {
        return std::nullopt;
      }
      if (coefficient != 0) {
        entries.push_back(Entry{found->second, coefficient});
      }
    }
    // Stability keeps repeated positions in the order they were listed, which the overwrite below
    // relies on. The entries (3, 1), (1, 2), (3, 2) sort to (1, 2), (3, 1), (3, 2) and end as the
    // row {1: 2, 3: 2}.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.index < b.index; });
    SparseVector row;
    for (const Entry& entry : entries) {
      // A repeated position keeps the later coefficient.
      if (!row.empty() && row.entries().back().index == entry.index) {
        row.raw_entries().back() = entry;
      } else {
        row.push_back(entry.index, entry.coefficient);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Order is judged by class position, not by id. An empty generator passes and gives an empty row.
Result<std::vector<SparseVector>> generator_rows(const CohomologySpace& space,
                                                          const CohomologySubspace& subspace) {
  const auto positions = algebra::basis_positions(space.classes);
  std::vector<SparseVector> rows;
  rows.reserve(subspace.generators.size());
  for (const auto& generator : subspace.generators) {
    SparseVector row;
    for (const auto& [id, coefficient] : generator.terms) {
      const auto found = positions.find(id);
      if (found == positions.end()) {
        return fail(Error::invalid_input("cohomology subspace names an unknown class"));
      }
      // The comparison with >= refuses a repeated class as well as a step backwards, so the append
      // always extends the row.
      if (coefficient == 0 || coefficient >= space.modulus ||
          (!row.empty() && row.entries().back().index >= found->second)) {
        return fail(Error::invalid_input("cohomology subspace coordinates are not canonical"));
      }
      row.push_back(found->second, coefficient);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

// The vertex counts are compared first, which spares the walk over the edges when they differ. The
// digest is taken at the space's own scale.
bool bound_to(const distances::SparseDistanceMatrix& graph, const CohomologySpace& space) {
  return graph.n == space.vertex_count &&
         digest::active_graph_digest(graph, space.scale) == space.active_graph_digest;
}

}  // namespace

// Each space is tied to its graph before the two are compared, so a wrong graph is reported as
// such and not with the caller's `incompatible` text.
Result<void> check_spaces(const distances::SparseDistanceMatrix& first_graph,
                          const CohomologySpace& first,
                          const distances::SparseDistanceMatrix& second_graph,
                          const CohomologySpace& second, std::string_view incompatible) {
  if (!bound_to(first_graph, first) || !bound_to(second_graph, second)) {
    return fail(Error::invalid_input("cohomology space is bound to a different active graph"));
  }
  // The scales are compared by bit pattern, as in the digests, so 0.0 and -0.0 count as different.
  if (first_graph.n != second_graph.n || first.dimension != second.dimension ||
      !core::order::same_bits(first.scale, second.scale) ||
      first.modulus != second.modulus) {
    return fail(Error::invalid_input(std::string(incompatible)));
  }
  return {};
}

}  // namespace methods

}  // namespace kyven::cohomology
