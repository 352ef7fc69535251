/*
 * Pins down the behaviour of the model's basic types: the two text forms of an error, the order,
 * debug text and bitwise comparison of diagrams, the names of option values, and the rules on
 * which collapse choices go together. The exact strings are part of what is checked, so a change
 * of wording in the core has to be made here too. One test also covers check_allocation, whose
 * refusal comes back as an Error of kind InvalidInput.
 */
#include "core/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "core/memory.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace {

using kyven::Error;
using kyven::core::model::Bar;
using kyven::core::model::Diagram;

using kyven::testing_support::inf;

TEST(ErrorTest, DisplayTextsOfTheFourKinds) {
  EXPECT_EQ(Error::invalid_distance("x").display(), "invalid distance: x");
  EXPECT_EQ(Error::invalid_input("x").display(), "invalid input: x");
  EXPECT_EQ(Error::io("thread pool: y").display(), "io error: thread pool: y");
  EXPECT_EQ(Error::index_overflow(100000, 5).display(),
            "simplex index space overflows u64 for 100000 points in dimension 5");
}

TEST(ErrorTest, DiagnosticFormNamesTheKind) {
  // The message say "hi" comes out quoted, with its inner quotes escaped by backslashes, whereas
  // display would write it as it stands.
  EXPECT_EQ(Error::invalid_input("say \"hi\"").diagnostic(), "InvalidInput(\"say \\\"hi\\\"\")");
  EXPECT_EQ(Error::index_overflow(7, 2).diagnostic(), "IndexOverflow { n: 7, dim: 2 }");
}

TEST(DiagramTest, CanonicalOrder) {
  // Bars sort by dimension, then birth, then death. The bar born at -0.0 comes first although its
  // death, 3.0, is later than the 1.0 of a bar born at 0.0: the sign of a zero birth counts before
  // the death does.
  Diagram diagram{{1, 0.5, 2.0}, {0, 0.0, inf}, {0, 0.0, 1.0}, {1, 0.5, 1.5}, {0, -0.0, 3.0}};
  kyven::core::model::canonicalize(diagram);
  Diagram expected{{0, -0.0, 3.0}, {0, 0.0, 1.0}, {0, 0.0, inf}, {1, 0.5, 1.5}, {1, 0.5, 2.0}};
  ASSERT_EQ(diagram.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(diagram[i], expected[i]) << i;
    // Comparing doubles with == takes -0.0 and 0.0 as equal, so the sign of the birth is checked
    // on its own.
    EXPECT_EQ(std::signbit(diagram[i].birth), std::signbit(expected[i].birth)) << i;
  }
}

TEST(DiagramTest, DebugText) {
  // Whole numbers keep their ".0" in this form, while float_text's display writes 2.0 as "2".
  EXPECT_EQ(kyven::core::model::debug_text(Bar{1, 0.5, inf}),
            "Bar { dim: 1, birth: 0.5, death: inf }");
  EXPECT_EQ(kyven::core::model::debug_text(std::vector<Bar>{{0, 0, 2}, {1, 1, 3}}),
            "[Bar { dim: 0, birth: 0.0, death: 2.0 }, Bar { dim: 1, birth: 1.0, death: 3.0 }]");
}

struct BitsCase {
  std::string name;
  Diagram first;
  Diagram second;
  bool equal;
  // GoogleTest finds this through argument-dependent lookup and prints the case name in its
  // messages in place of the raw contents.
  friend void PrintTo(const BitsCase& c, std::ostream* out) { *out << c.name; }
};

class DiagramBits : public testing::TestWithParam<BitsCase> {};

// Cross-checks compare recorded bars bit for bit, both ways round.
TEST_P(DiagramBits, EqualOnlyBarByBarInEveryBit) {
  const BitsCase& c = GetParam();
  EXPECT_EQ(kyven::core::model::diagram_bits_equal(c.first, c.second), c.equal);
  EXPECT_EQ(kyven::core::model::diagram_bits_equal(c.second, c.first), c.equal);
}

const double quiet_nan = std::numeric_limits<double>::quiet_NaN();

// Bitwise equality differs from == in two directions: 0.0 and -0.0 are unequal, and a NaN equals
// itself as long as its sign agrees. nextafter(1.0, 2.0) is the very next double after 1.0, so the
// Death case differs by the smallest step there is.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiagramBits,
    testing::Values(
        BitsCase{"Empty", {}, {}, true},
        BitsCase{"Same", {{0, 0.0, inf}, {1, 0.5, 2.0}}, {{0, 0.0, inf}, {1, 0.5, 2.0}}, true},
        BitsCase{"SignOfZero", {{0, 0.0, 1.0}}, {{0, -0.0, 1.0}}, false},
        BitsCase{"SameNaN", {{1, quiet_nan, 1.0}}, {{1, quiet_nan, 1.0}}, true},
        BitsCase{"NaNOfTheOtherSign", {{1, 0.5, quiet_nan}}, {{1, 0.5, -quiet_nan}}, false},
        BitsCase{"Dimension", {{0, 0.5, 1.0}}, {{1, 0.5, 1.0}}, false},
        BitsCase{"Death", {{1, 0.5, 1.0}}, {{1, 0.5, std::nextafter(1.0, 2.0)}}, false},
        BitsCase{"OneBarMore", {{0, 0.0, inf}}, {{0, 0.0, inf}, {0, 0.0, inf}}, false}),
    kyven::testing_support::CaseName());

TEST(MemoryTest, RefusesWhatTheMachineCannotHold) {
  EXPECT_TRUE(kyven::core::memory::check_allocation(1000, 8, "small").has_value());
  // 2^62 elements of 8 bytes make 2^65 bytes, and in 64 bits that product would wrap round to 0
  // and look like a tiny request. The message therefore names the largest 64-bit number as a bound
  // that is exceeded.
  auto huge = kyven::core::memory::check_allocation(1ULL << 62, 8, "sparse matrix rows");
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().kind(), kyven::core::model::ErrorKind::InvalidInput);
  EXPECT_TRUE(huge.error().message().starts_with(
      "sparse matrix rows needs more than 18446744073709551615 bytes"));
}

// Every name reads back as its own value; anything but the exact name is no
// value.
TEST(ValueNamesTest, NamesReadBackExactly) {
  using namespace kyven::core::model;
  for (auto schedule : {CollapseSchedule::Serial, CollapseSchedule::Ordered,
                        CollapseSchedule::Rounds, CollapseSchedule::Adaptive}) {
    // value_named gives an optional, so a name that is not recognised fails here as well as one
    // that maps to another value.
    EXPECT_EQ(value_named<CollapseSchedule>(value_name(schedule)), schedule);
  }
  EXPECT_EQ(value_name(FactorizationMode::Force), "force");
  EXPECT_EQ(value_name(DenseStorage::Compact), "compact");
  EXPECT_EQ(value_named<EngineChoice>("sparse"), EngineChoice::Sparse);
  EXPECT_EQ(value_named<CollapseObjective>("h2"), CollapseObjective::H2);
  // These differ from "off" by case, by a space on either side or by a missing letter, and the
  // last one is empty. Nothing is trimmed, folded or completed.
  for (std::string_view text : {"Off", " off", "of", "off ", ""}) {
    EXPECT_FALSE(value_named<FactorizationMode>(text).has_value()) << text;
  }
}

// The choices are, in order, whether collapse is on, the schedule if one was chosen, and whether
// an objective and a limit were set. An empty schedule means that none was named, which is not the
// same as naming the default.
struct ConflictCase {
  std::string name;
  kyven::core::model::CollapseChoices choices;
  kyven::core::model::CollapseConflict conflict;
};

class CollapseConflictTest : public testing::TestWithParam<ConflictCase> {};

TEST_P(CollapseConflictTest, FirstBrokenRule) {
  EXPECT_EQ(kyven::core::model::collapse_conflict(GetParam().choices), GetParam().conflict);
}

using kyven::core::model::CollapseConflict;
using kyven::core::model::CollapseSchedule;

// A missing collapse is reported before a wrong schedule: ObjectiveWithoutCollapse has neither
// collapse nor the adaptive schedule, and gives SettingsWithoutCollapse. With collapse on, an
// objective or a limit needs Adaptive to be named; leaving the schedule open is not enough, as
// LimitWithDefaultSchedule shows.
INSTANTIATE_TEST_SUITE_P(
    Rules, CollapseConflictTest,
    testing::Values(
        ConflictCase{"NothingChosen", {}, CollapseConflict::None},
        ConflictCase{"ScheduleWithoutCollapse", {false, CollapseSchedule::Serial, false, false},
                     CollapseConflict::SettingsWithoutCollapse},
        ConflictCase{"ObjectiveWithoutCollapse", {false, {}, true, false},
                     CollapseConflict::SettingsWithoutCollapse},
        ConflictCase{"AdaptiveSettingsWithoutCollapse",
                     {false, CollapseSchedule::Adaptive, true, true},
                     CollapseConflict::SettingsWithoutCollapse},
        ConflictCase{"CollapseAlone", {true, {}, false, false}, CollapseConflict::None},
        ConflictCase{"LimitWithDefaultSchedule", {true, {}, false, true},
                     CollapseConflict::AdaptiveOnly},
        ConflictCase{"ObjectiveWithOrdered", {true, CollapseSchedule::Ordered, true, false},
                     CollapseConflict::AdaptiveOnly},
        ConflictCase{"AdaptiveWithBoth", {true, CollapseSchedule::Adaptive, true, true},
                     CollapseConflict::None},
        ConflictCase{"RoundsAlone", {true, CollapseSchedule::Rounds, false, false},
                     CollapseConflict::None}),
    [](const testing::TestParamInfo<ConflictCase>& info) { return info.param.name; });

}  // namespace
