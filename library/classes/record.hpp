#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/model.hpp"
#include "classes/model.hpp"
#include "core/model.hpp"

// The H1 class record document: the canonical class spaces of a run as
// JSON, written by the main command and read back by the commands that use
// a class. The records hold the document's values as they stand; what they
// mean (the format tag, the identifiers, ranges and agreements) is checked
// by the reader's user.
namespace kyven::classes::record {

inline constexpr std::string_view format_tag = "kyven-h1-class-spaces-v2";
inline constexpr std::string_view provenance_schema = "kyven-persistent-class-source-v1";

// [index, birth, death or null] of a provenance.
struct IntervalRecord {
  std::uint64_t index = 0;
  double birth = 0.0;
  std::optional<double> death;

  friend bool operator==(const IntervalRecord&, const IntervalRecord&) = default;
};

struct ProvenanceRecord {
  std::string schema;
  std::string active_graph_digest;
  std::string class_digest;
  IntervalRecord interval;
  double birth = 0.0;
  std::optional<double> death;
  std::uint32_t modulus = 0;
  double scale = 0.0;

  friend bool operator==(const ProvenanceRecord&, const ProvenanceRecord&) = default;
};

struct BasisRecord {
  std::string id;
  std::uint64_t index = 0;
  std::uint32_t modulus = 0;
  double scale = 0.0;
  // [u, v, coefficient] as written, unchecked.
  std::vector<CocycleTerm> terms;
  std::optional<ProvenanceRecord> provenance;

  friend bool operator==(const BasisRecord&, const BasisRecord&) = default;
};

struct SpaceRecord {
  std::string id;
  double birth = 0.0;
  std::optional<double> death;
  bool essential = false;
  std::uint64_t multiplicity = 0;
  std::vector<BasisRecord> basis;

  friend bool operator==(const SpaceRecord&, const SpaceRecord&) = default;
};

struct ClassDocument {
  std::string format;
  std::vector<SpaceRecord> spaces;

  friend bool operator==(const ClassDocument&, const ClassDocument&) = default;
};

// The document of class spaces, in the given order.
ClassDocument document(std::span<const PersistentClassSpace> spaces);

// The document's text: keys in record order, two spaces per level, one line
// feed after the closing brace.
std::string encode(const ClassDocument& document);

// The records of a document's text: keys in any order, or a record as the
// array of its values in key order. Fails with the first fault and its
// position (" at line {} column {}").
std::expected<ClassDocument, std::string> decode(std::string_view text);

// A persistent class as a record spells it out: the digests of its space
// and of itself, its basis position, its bar and cocycle, and the source its
// provenance names (the active graph's digest, the class's digest, the
// interval, scale and field it was computed for). The bars are of dimension
// 1; a death of +infinity is an essential class.
struct ClassParts {
  IntervalGroupId space_id;
  BasisClassId class_id;
  std::uint64_t index = 0;
  double birth = 0.0;
  double death = 0.0;
  Cocycle cocycle;
  bytes::Digest graph_digest;
  BasisClassId class_digest;
  double source_birth = 0.0;
  double source_death = 0.0;
  double source_scale = 0.0;
  std::uint32_t source_modulus = 2;
};

// The class of its parts, with its provenance; nothing is checked here (its
// user checks it against a graph: PersistentClass::validate_provenance).
PersistentClass persistent_class(ClassParts parts);

// The parts of the class at a space position and a basis position of a
// document, checked against the document: the format tag, both positions,
// the space's essential status and multiplicity, the basis index, the
// provenance's agreement with its space and basis, and its four digests.
Result<ClassParts> class_parts(const ClassDocument& document, std::uint64_t space_position,
                               std::uint64_t basis_position);

// An identifier or digest of a document: exactly 64 lowercase hexadecimal
// digits, else "persistent class {label} must be 64 lowercase hexadecimal
// digits".
Result<bytes::Digest> parse_digest(std::string_view text, std::string_view label);

}  // namespace kyven::classes::record
