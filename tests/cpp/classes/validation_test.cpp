// The cocycle check and the provenance checks: each message in its check
// order, on the small graphs that show it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "classes/canonical.hpp"
#include "classes/provenance.hpp"
#include "classes/validation.hpp"
#include "fixtures.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace {

using kyven::Error;
using kyven::classes::Bar;
using kyven::classes::BasisClassId;
using kyven::classes::Cocycle;
using kyven::classes::CocycleTerm;
using kyven::classes::PersistentClass;
using kyven::classes::PersistentClassProvenance;
using kyven::classes::validation::validate_h1_cocycle;
using kyven::distances::SparseDistanceMatrix;
using kyven::testing_support::CaseName;
using namespace kyven::classes_test;

using kyven::testing_support::inf;
using kyven::testing_support::nan;

// One graph, one cocycle and the text expected from checking them, which is either "ok" or the
// full error message.
struct CocycleCase {
  std::string name;
  SparseDistanceMatrix graph;
  Cocycle cocycle;
  std::string expected;
  friend void PrintTo(const CocycleCase& c, std::ostream* out) { *out << c.name; }
};

class CocycleCheck : public testing::TestWithParam<CocycleCase> {};

// outcome turns the result into text, so accepted and refused cocycles are compared in the same
// way. A cocycle that breaks several rules is expected to yield only the message of the first.
TEST_P(CocycleCheck, FirstFailingCheckDecides) {
  EXPECT_EQ(outcome(validate_h1_cocycle(GetParam().graph, GetParam().cocycle)), GetParam().expected);
}

// Takes the terms, the scale and the modulus in the field order of Cocycle, so a case reads as a
// cocycle "at" a scale.
Cocycle at(std::vector<CocycleTerm> terms, double scale, std::uint32_t p) {
  return Cocycle{std::move(terms), scale, p};
}

// Adds the prefix that the error's display text carries, which keeps the table to the part that
// differs.
std::string invalid(const std::string& message) { return "invalid input: " + message; }

// The square has no triangle, so every set of coefficients on its edges is closed and only the
// coboundary check can tell classes apart. Going round 0, 1, 2, 3, the sum is c01 + c12 + c23 -
// c03. Over Z/5 the terms 1 and 4 on (0, 1) and (2, 3) sum to 0 and give a coboundary, while 1 and
// 3 sum to 4 and give a class.
const SparseDistanceMatrix four_cycle = cycle(4);
// A single filled triangle. It is closed when c01 + c12 - c02 is 0: the lone term on (0, 1) leaves
// 1, while terms on (0, 1) and (0, 2) cancel.
const SparseDistanceMatrix triangle = cycle(3);
// Without a loop, vertex values can be chosen edge by edge to match any coefficients, so every
// cocycle here is a coboundary.
const SparseDistanceMatrix path = graph_of(3, {{0, 1, 1.0}, {1, 2, 1.0}});
// With all four triangles present every closed cocycle is a coboundary. Over Z/3 the vertex values
// 0, 1, 1, 0 give 1 on (0, 1) and (0, 2), 2 on (1, 3) and (2, 3), and 0 on the other two edges,
// which is the closed case in the table. The open case has 1 + 2 - 1 = 2 on (0, 1, 2).
const SparseDistanceMatrix complete4 =
    graph_of(4, {{0, 1, 1.0}, {0, 2, 1.0}, {0, 3, 1.0}, {1, 2, 1.0}, {1, 3, 1.0}, {2, 3, 1.0}});
// The 4-cycle whose last edge is stored just above 1.
const SparseDistanceMatrix late_edge =
    graph_of(4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, std::nextafter(1.0, 2.0)}});
// Edges of length 0 are active at scale -0.0, because the two zeros compare equal. This lets the
// table show that a negative zero scale is accepted by the cocycle check.
const SparseDistanceMatrix zero_cycle =
    graph_of(4, {{0, 1, 0.0}, {1, 2, 0.0}, {2, 3, 0.0}, {0, 3, 0.0}});

// The moduli probe both halves of the rule: 9 is odd but not prime, 32749 is the largest prime
// below 32768, and 32771 is prime but too large. A first coefficient of 2 lies within 1..5 and is
// still refused, since the leading one must be 1. Vertex 4 is the first number past the four
// vertices. The edge (0, 3) of late_edge is stored, but one step above scale 1, so it counts as
// absent just like an edge that was never stored.
INSTANTIATE_TEST_SUITE_P(
    Messages, CocycleCheck,
    testing::Values(
        CocycleCase{"modulus_0", four_cycle, at({{0, 1, 1}}, 1.0, 0),
                    invalid("modulus must be a prime below 32768, got 0")},
        CocycleCase{"modulus_1", four_cycle, at({{0, 1, 1}}, 1.0, 1),
                    invalid("modulus must be a prime below 32768, got 1")},
        CocycleCase{"modulus_4", four_cycle, at({{0, 1, 1}}, 1.0, 4),
                    invalid("modulus must be a prime below 32768, got 4")},
        CocycleCase{"modulus_9", four_cycle, at({{0, 1, 1}}, 1.0, 9),
                    invalid("modulus must be a prime below 32768, got 9")},
        CocycleCase{"modulus_32771", four_cycle, at({{0, 1, 1}}, 1.0, 32771),
                    invalid("modulus must be a prime below 32768, got 32771")},
        CocycleCase{"modulus_2", four_cycle, at({{0, 1, 1}}, 1.0, 2), "ok"},
        CocycleCase{"modulus_3", four_cycle, at({{0, 1, 1}}, 1.0, 3), "ok"},
        CocycleCase{"modulus_32749", four_cycle, at({{0, 1, 1}}, 1.0, 32749), "ok"},
        CocycleCase{"scale_nan", four_cycle, at({{0, 1, 1}}, nan, 2),
                    invalid("cocycle scale must be finite and non-negative, got NaN")},
        CocycleCase{"scale_inf", four_cycle, at({{0, 1, 1}}, inf, 2),
                    invalid("cocycle scale must be finite and non-negative, got inf")},
        CocycleCase{"scale_negative", four_cycle, at({{0, 1, 1}}, -1.0, 2),
                    invalid("cocycle scale must be finite and non-negative, got -1")},
        CocycleCase{"scale_negative_zero", zero_cycle, at({{0, 1, 1}}, -0.0, 2), "ok"},
        CocycleCase{"no_terms", four_cycle, at({}, 1.0, 2), invalid("cocycle has no terms")},
        CocycleCase{"first_coefficient", four_cycle, at({{0, 1, 2}}, 1.0, 5),
                    invalid("cocycle first coefficient must be one")},
        CocycleCase{"loop_edge", four_cycle, at({{1, 1, 1}}, 1.0, 2),
                    invalid("cocycle term 0 has invalid edge (1, 1)")},
        CocycleCase{"reversed_edge", four_cycle, at({{0, 1, 1}, {2, 1, 1}}, 1.0, 2),
                    invalid("cocycle term 1 has invalid edge (2, 1)")},
        CocycleCase{"vertex_out_of_range", four_cycle, at({{0, 4, 1}}, 1.0, 2),
                    invalid("cocycle term 0 has invalid edge (0, 4)")},
        CocycleCase{"coefficient_p", four_cycle, at({{0, 1, 1}, {1, 2, 5}}, 1.0, 5),
                    invalid("cocycle term 1 has coefficient 5 outside 1..5")},
        CocycleCase{"coefficient_0", four_cycle, at({{0, 1, 1}, {1, 2, 0}}, 1.0, 5),
                    invalid("cocycle term 1 has coefficient 0 outside 1..5")},
        CocycleCase{"order_reversed", triangle, at({{0, 2, 1}, {0, 1, 1}}, 1.0, 2),
                    invalid("cocycle terms are not in strict endpoint order")},
        CocycleCase{"order_repeated", four_cycle, at({{0, 1, 1}, {0, 1, 1}}, 1.0, 2),
                    invalid("cocycle terms are not in strict endpoint order")},
        // In order the same terms pass every term check and fail later.
        CocycleCase{"order_kept", triangle, at({{0, 1, 1}, {0, 2, 1}}, 1.0, 2),
                    invalid("cocycle is a vertex coboundary at its scale")},
        CocycleCase{"absent_above_scale", late_edge, at({{0, 1, 1}, {0, 3, 1}}, 1.0, 2),
                    invalid("cocycle term (0, 3) is absent at scale 1")},
        CocycleCase{"absent_not_stored", four_cycle, at({{0, 2, 1}}, 1.5, 2),
                    invalid("cocycle term (0, 2) is absent at scale 1.5")},
        CocycleCase{"open_triangle", triangle, at({{0, 1, 1}}, 1.0, 2),
                    invalid("cocycle is not closed on triangle (0, 1, 2)")},
        // Both terms leave triangles open; the first in vertex order is met
        // from the second term.
        CocycleCase{"first_open_triangle", complete4, at({{0, 3, 1}, {1, 2, 1}}, 1.0, 2),
                    invalid("cocycle is not closed on triangle (0, 1, 2)")},
        CocycleCase{"open_triangle_z3", complete4, at({{0, 1, 1}, {0, 2, 1}, {1, 2, 2}}, 1.0, 3),
                    invalid("cocycle is not closed on triangle (0, 1, 2)")},
        CocycleCase{"closed_coboundary_z3", complete4,
                    at({{0, 1, 1}, {0, 2, 1}, {1, 3, 2}, {2, 3, 2}}, 1.0, 3),
                    invalid("cocycle is a vertex coboundary at its scale")},
        CocycleCase{"coboundary_z5", four_cycle, at({{0, 1, 1}, {2, 3, 4}}, 1.0, 5),
                    invalid("cocycle is a vertex coboundary at its scale")},
        CocycleCase{"class_z5", four_cycle, at({{0, 1, 1}, {2, 3, 3}}, 1.0, 5), "ok"},
        CocycleCase{"forest", path, at({{0, 1, 1}}, 1.0, 3),
                    invalid("cocycle is a vertex coboundary at its scale")}),
    CaseName());

// --- provenance ---

BasisClassId id_of(std::uint8_t first) {
  BasisClassId id;
  // Changing one byte is enough to make two identities differ, which is all the metadata cases
  // need.
  id.bytes[0] = first;
  return id;
}

// Holds both sides of the comparison, so that a case can alter one of them and leave the other as
// it was.
struct MetadataCase {
  std::string name;
  // What the provenance records and what the class says; equal but for the
  // case's change.
  PersistentClassProvenance recorded;
  BasisClassId id;
  Bar bar;
  double scale;
  std::uint32_t modulus;
  std::string expected;
  friend void PrintTo(const MetadataCase& c, std::ostream* out) { *out << c.name; }
};

class MetadataCheck : public testing::TestWithParam<MetadataCase> {};

// The provenance is the object asked, and the class's own values are the arguments. No graph is
// passed, so this covers only what can be compared without one.
TEST_P(MetadataCheck, FirstFailingCheckDecides) {
  const auto& c = GetParam();
  EXPECT_EQ(outcome(c.recorded.validate_metadata(c.id, c.bar, c.scale, c.modulus)), c.expected);
}

// A provenance that agrees with the class it is checked against.
MetadataCase agreeing(std::string name, Bar bar, double scale, std::string expected) {
  // Both sides receive the same values, so the comparisons pass and only the rule about the
  // interval can still refuse. The first field stays empty because the metadata check is given no
  // graph to compare it with.
  return MetadataCase{std::move(name), PersistentClassProvenance{{}, id_of(7), bar, scale, 3},
                      id_of(7), bar, scale, 3, std::move(expected)};
}

// Starts from an accepted case, scale 1.5 within 0.5 to 2.0 over Z/3, and applies one change to
// the class's side. The change is a plain function pointer, so the lambdas passed here cannot
// capture anything.
MetadataCase changed_class(std::string name, void (*change)(MetadataCase&), std::string expected) {
  MetadataCase c = agreeing(std::move(name), Bar{1, 0.5, 2.0}, 1.5, std::move(expected));
  change(c);
  return c;
}

// Shared by the cases whose two sides agree but whose bar or scale is not allowed.
const std::string outside = invalid("persistent class representative is outside its interval");

// A representative must have dimension 1 and a finite scale from birth up to, but not including,
// death: 0.5 is accepted for the bar 0.5 to 2.0, and 2.0 is not. The changed death and the changed
// scale 1.25 would still satisfy this rule, so their messages can only come from the comparison.
// The NaN cases pass the comparison although NaN is unequal to itself under ==, and are refused by
// the interval rule. Negative zero is refused there as well, for birth and for scale.
INSTANTIATE_TEST_SUITE_P(
    Messages, MetadataCheck,
    testing::Values(
        agreeing("inside", Bar{1, 0.5, 2.0}, 1.5, "ok"),
        changed_class("identity", [](MetadataCase& c) { c.id = id_of(8); },
                invalid("persistent class identity differs from its provenance")),
        changed_class("death", [](MetadataCase& c) { c.bar.death = inf; },
                invalid("persistent class interval differs from its provenance")),
        changed_class("dimension", [](MetadataCase& c) { c.bar.dim = 2; },
                invalid("persistent class interval differs from its provenance")),
        changed_class("field", [](MetadataCase& c) { c.modulus = 5; },
                invalid("persistent class field differs from its provenance")),
        changed_class("scale", [](MetadataCase& c) { c.scale = 1.25; },
                invalid("persistent class scale differs from its provenance")),
        // Compared bit for bit: 0.0 is not -0.0.
        MetadataCase{"scale_sign", PersistentClassProvenance{{}, id_of(7), Bar{1, 0.0, inf}, 0.0, 3},
                     id_of(7), Bar{1, 0.0, inf}, -0.0, 3,
                     invalid("persistent class scale differs from its provenance")},
        agreeing("scale_negative_zero", Bar{1, 0.0, inf}, -0.0, outside),
        agreeing("birth_negative_zero", Bar{1, -0.0, inf}, 0.5, outside),
        agreeing("birth_nan", Bar{1, nan, inf}, 0.5, outside),
        agreeing("dimension_2", Bar{2, 0.5, 2.0}, 1.5, outside),
        agreeing("death_equals_scale", Bar{1, 0.5, 2.0}, 2.0, outside),
        agreeing("death_equals_birth", Bar{1, 0.5, 0.5}, 0.5, outside),
        agreeing("death_nan", Bar{1, 0.5, nan}, 1.0, outside),
        agreeing("scale_below_birth", Bar{1, 0.5, 2.0}, 0.25, outside),
        agreeing("scale_infinite", Bar{1, 0.5, inf}, inf, outside),
        agreeing("essential_at_birth", Bar{1, 0.5, inf}, 0.5, "ok"),
        agreeing("finite_at_birth", Bar{1, 0.5, 2.0}, 0.5, "ok")),
    CaseName());

// The one class of the 4-cycle over Z/3.
PersistentClass four_cycle_class() {
  // Built through canonical_spaces and not by hand, so that the identifier and the provenance are
  // the ones the library computes and each case can spoil a valid class.
  kyven::engine::RawH1Class raw;
  raw.bar = Bar{1, 1.0, inf};
  raw.scale = 1.0;
  // The first number is the diameter and the second the index of the edge: for (2, 3) it is 3 * 2
  // / 2 + 2 = 5. The term below names the same edge with coefficient 1.
  raw.birth_simplex = {1.0, 5};  // (2, 3)
  raw.terms = {{1.0, 5, 1}};
  auto spaces = kyven::classes::canonical::canonical_spaces(four_cycle, 3, {raw});
  // at() throws if no space or class came back, and the class is returned by value because the
  // spaces end with this function.
  return spaces.value().at(0).classes.at(0);
}

// The change applies to the class and the graph is what the class is checked against, so a case
// can spoil either one alone.
struct ProvenanceCase {
  std::string name;
  void (*change)(PersistentClass&);
  SparseDistanceMatrix graph;
  std::string expected;
  friend void PrintTo(const ProvenanceCase& c, std::ostream* out) { *out << c.name; }
};

class ProvenanceCheck : public testing::TestWithParam<ProvenanceCase> {};

TEST_P(ProvenanceCheck, FirstFailingCheckDecides) {
  // Every case builds its own class, since the change modifies it and must not carry over to the
  // next case.
  PersistentClass item = four_cycle_class();
  GetParam().change(item);
  EXPECT_EQ(outcome(item.validate_provenance(GetParam().graph)), GetParam().expected);
}

// The changed scale meets the same message as in the metadata table, so this check includes those
// comparisons. The last two cases leave the stored identifier alone and change the index or an
// endpoint. Both are refused as not canonical, which shows that the identifier depends on the
// position within the space as well as on the terms.
INSTANTIATE_TEST_SUITE_P(
    Messages, ProvenanceCheck,
    testing::Values(
        ProvenanceCase{"as_built", [](PersistentClass&) {}, four_cycle, "ok"},
        ProvenanceCase{"none", [](PersistentClass& c) { c.provenance.reset(); }, four_cycle,
                       invalid("persistent class has no interval-bound provenance")},
        ProvenanceCase{"scale", [](PersistentClass& c) { c.cocycle.scale = 1.5; }, four_cycle,
                       invalid("persistent class scale differs from its provenance")},
        // A diagonal at 1 changes the active graph at the class's scale; one
        // at 2 does not.
        ProvenanceCase{"other_graph", [](PersistentClass&) {},
                       graph_of(4, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1}, {0, 2, 1}}),
                       invalid("persistent class belongs to a different active graph")},
        ProvenanceCase{"inactive_difference", [](PersistentClass&) {},
                       graph_of(4, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 3, 1}, {0, 2, 2}}), "ok"},
        ProvenanceCase{"index", [](PersistentClass& c) { c.index = 1; }, four_cycle,
                       invalid("persistent class identifier is not canonical")},
        ProvenanceCase{"cocycle", [](PersistentClass& c) { c.cocycle.terms[0].v = 2; }, four_cycle,
                       invalid("persistent class identifier is not canonical")}),
    CaseName());

}  // namespace
