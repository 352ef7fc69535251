/*
 * Binds a persistent class to the graph it was computed on and checks that the bond holds. Both
 * validate_provenance overloads run checked_provenance, which compares the class with its stored
 * provenance, then the graph's digest, then the recomputed class identifier. The first mismatch
 * ends the check with its own error. The overloads differ in where the digest comes from.
 */
#include "classes/provenance.hpp"

#include <cmath>
#include <limits>

#include "classes/active_graph.hpp"
#include "classes/canonical.hpp"
#include "classes/model.hpp"
#include "core/order.hpp"

namespace kyven::classes {

namespace provenance {

bytes::Digest source_graph_digest(const distances::SparseDistanceMatrix& graph, double scale) {
  ActiveGraph active(graph, scale);
  return active.digest();
}

}  // namespace provenance

namespace {

using core::order::same_bits;

// Finite, not negative and not -0.0.
bool plain_value(double x) { return std::isfinite(x) && x >= 0.0 && !std::signbit(x); }

}  // namespace

Result<void> PersistentClassProvenance::validate_metadata(const BasisClassId& class_id,
                                                          const Bar& bar, double scale,
                                                          std::uint32_t modulus) const {
  if (class_digest != class_id) {
    return fail(Error::invalid_input("persistent class identity differs from its provenance"));
  }
  if (interval.dim != bar.dim || !same_bits(interval.birth, bar.birth) ||
      !same_bits(interval.death, bar.death)) {
    return fail(Error::invalid_input("persistent class interval differs from its provenance"));
  }
  if (this->modulus != modulus) {
    return fail(Error::invalid_input("persistent class field differs from its provenance"));
  }
  if (!same_bits(this->scale, scale)) {
    return fail(Error::invalid_input("persistent class scale differs from its provenance"));
  }
  // The scale must lie in [birth, death): with birth 0.5 and death 1.25 a scale of 1.0 passes and
  // 1.25 fails. An infinite death lifts the upper bound, but the scale must still be finite. NaN
  // fails in plain_value or isfinite.
  const bool essential = bar.death == std::numeric_limits<double>::infinity();
  const bool inside = bar.dim == 1 && plain_value(bar.birth) &&
                      (essential || (std::isfinite(bar.death) && bar.death > bar.birth)) &&
                      plain_value(scale) && bar.birth <= scale && (essential || scale < bar.death);
  if (!inside) {
    return fail(Error::invalid_input("persistent class representative is outside its interval"));
  }
  return {};
}

namespace {

// validate_provenance with the active graph's digest at the provenance's
// scale as digest_at gives it, asked for only once the metadata holds.
Result<void> checked_provenance(const PersistentClass& persistent, auto digest_at) {
  const auto& provenance = persistent.provenance;
  if (!provenance) {
    return fail(Error::invalid_input("persistent class has no interval-bound provenance"));
  }
  if (auto metadata = provenance->validate_metadata(persistent.id, persistent.bar,
                                                    persistent.cocycle.scale,
                                                    persistent.cocycle.modulus);
      !metadata) {
    return metadata;
  }
  // The metadata check has shown this scale to be the cocycle's own, bit for bit.
  if (digest_at(provenance->scale) != provenance->active_graph_digest) {
    return fail(Error::invalid_input("persistent class belongs to a different active graph"));
  }
  // Deriving the identifier again brings the index and the cocycle's terms into the check; the
  // metadata step compares just two stored copies of it.
  if (canonical::basis_class_id(persistent.group_id, persistent.index, persistent.cocycle) !=
      persistent.id) {
    return fail(Error::invalid_input("persistent class identifier is not canonical"));
  }
  return {};
}

}  // namespace

Result<void> PersistentClass::validate_provenance(
    const distances::SparseDistanceMatrix& graph) const {
  return checked_provenance(
      *this, [&](double scale) { return provenance::source_graph_digest(graph, scale); });
}

// At a scale other than its own, the digest comes from a separate active graph over the same
// distances, so the caller's graph is not moved.
Result<void> PersistentClass::validate_provenance(ActiveGraph& active) const {
  return checked_provenance(*this, [&](double scale) {
    return core::order::same_bits(active.scale(), scale)
               ? active.digest()
               : provenance::source_graph_digest(active.graph(), scale);
  });
}

}  // namespace kyven::classes
