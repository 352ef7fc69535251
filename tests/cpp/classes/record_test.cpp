// The H1 class record document: the worked example byte for byte, writing
// and reading back, the typed reader's faults with their positions and the
// identifier parser.

#include "classes/record.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "fixtures.hpp"
#include "support/case_name.hpp"
#include "support/constants.hpp"

namespace {

namespace record = kyven::classes::record;
using record::BasisRecord;
using record::ClassDocument;
using record::ProvenanceRecord;
using record::SpaceRecord;
using kyven::classes::Cocycle;
using kyven::classes::PersistentClass;
using kyven::classes::PersistentClassSpace;
using kyven::core::model::Bar;
using kyven::classes_test::explained_spaces;
using kyven::classes_test::space_of;

using kyven::testing_support::inf;

// Reads the expected file from the golden directory beside this source, using the path the
// compiler saw, so the source tree must be present when the test runs. Binary mode keeps line ends
// as stored. A file that cannot be opened yields an empty string, which then shows up as a failed
// comparison and not as an exception.
std::string golden(const std::string& name) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "golden" / name;
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}


TEST(ClassRecord, WorkedExampleByteForByte) {
  const auto space = space_of({1, 0.5, 1.0}, 2, {Cocycle{{{0, 1, 1}}, 0.5, 2}});
  // The pointer and the length 1 form a view of the single space, so no vector is needed.
  const std::string text = record::encode(record::document({&space, 1}));
  EXPECT_EQ(text, golden("record_example.json"));
  // Counts the line ends apart from the golden file, so a change of layout is noticed even if that
  // file is regenerated along with it.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 28);
  auto read = record::decode(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, record::document({&space, 1}));
}

// Checks the round trip in both directions: the decoded document equals the one written, and
// encoding it again gives the same text. The loop then compares the decoded fields with the spaces
// they came from, so that an error shared by writer and reader does not cancel out.
TEST(ClassRecord, RunWrittenAndReadBack) {
  const auto spaces = explained_spaces();
  ASSERT_EQ(spaces.size(), 2u);
  const ClassDocument written = record::document(spaces);
  const std::string text = record::encode(written);
  auto read = record::decode(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, written);
  EXPECT_EQ(record::encode(*read), text);
  // The essential spaces: null deaths everywhere, the dimension first in
  // every interval, the provenance's digests as the library gives them.
  for (std::size_t s = 0; s < spaces.size(); ++s) {
    // This local hides the namespace alias of the same name for ordinary use. The calls to
    // record::parse_digest below still reach the namespace, because a name before :: is looked up
    // only among namespaces, types and templates.
    const SpaceRecord& record = read->spaces[s];
    // JSON has no infinity, so an infinite death becomes an absent value in the record and the
    // essential flag carries the meaning.
    const bool essential = spaces[s].bar.death == inf;
    EXPECT_EQ(record.essential, essential);
    EXPECT_EQ(record.death.has_value(), !essential);
    EXPECT_EQ(record.multiplicity, spaces[s].classes.size());
    for (std::size_t k = 0; k < record.basis.size(); ++k) {
      const BasisRecord& basis = record.basis[k];
      // Dereferenced without a check, so the fixture must supply classes that carry a provenance.
      // The decoded side is asserted separately below.
      const auto& provenance = *spaces[s].classes[k].provenance;
      EXPECT_EQ(basis.index, k);
      ASSERT_TRUE(basis.provenance);
      EXPECT_EQ(basis.provenance->interval.index, 1u);
      EXPECT_EQ(basis.provenance->interval.death.has_value(), !essential);
      EXPECT_EQ(basis.provenance->death.has_value(), !essential);
      // The digest is stored as text, so it is parsed back to bytes before it is compared with the
      // library's value. The label only serves the error message.
      EXPECT_EQ(*record::parse_digest(basis.provenance->active_graph_digest, "active graph digest"),
                provenance.active_graph_digest);
      EXPECT_EQ(*record::parse_digest(basis.id, "class id"), spaces[s].classes[k].id);
    }
  }
  // Fixes the key order, the six-space indent and the spelling of null in the text itself, which
  // the comparison of decoded values cannot see.
  EXPECT_NE(text.find("\"death\": null,\n      \"essential\": true,\n      \"multiplicity\": 2,"),
            std::string::npos);
}

TEST(ClassRecord, NoSpacesAndHandMadeValues) {
  // An empty list stays on one line as [], and the document still ends with a newline.
  EXPECT_EQ(record::encode(record::document({})),
            "{\n  \"format\": \"kyven-h1-class-spaces-v2\",\n  \"spaces\": []\n}\n");
  // Values the library never writes round-trip as they stand.
  ClassDocument document{"other", {SpaceRecord{"not hex", -0.0, -0.0, true, 0, {}}}};
  // The identifier needs escapes for a newline and quotes. The index is 2^64 - 1 and the modulus
  // 2^32 - 1, the largest values of their types, and 2.5e-320 is a subnormal double, so any loss
  // of range or precision would show. The term (7, 3, 0) has descending endpoints and a zero
  // coefficient.
  document.spaces[0].basis.push_back(BasisRecord{"x\n\"y\"", 18446744073709551615u, 4294967295u,
                                                 2.5e-320, {{7, 3, 0}}, std::nullopt});
  // The interval inside the provenance disagrees with the birth and death beside it: 1e16 against
  // 1.25e-7, and no death against 0.1. Both versions must survive.
  document.spaces[0].basis.push_back(BasisRecord{
      "", 0, 0, 1e300, {},
      ProvenanceRecord{"s", "a", "c", {9, 1e16, std::nullopt}, 1.25e-7, 0.1, 5, 2500.0}});
  const std::string text = record::encode(document);
  auto read = record::decode(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, document);
  EXPECT_EQ(record::encode(*read), text);
  // Comparing doubles with == holds -0.0 equal to 0.0, so a lost sign is looked for in the text.
  EXPECT_NE(text.find("\"birth\": -0.0,"), std::string::npos);
  EXPECT_NE(text.find("\"terms\": [],"), std::string::npos);
}

// A minimal document around one space record text.
std::string with_space(const std::string& space) {
  // Doubled braces stand for literal ones in a format string. The text before the space is 27
  // characters long, so a space starts at column 28. The expected columns below rest on this, and
  // any change to the wrapper's wording or blanks shifts them.
  return fmt::format("{{\"format\": \"f\", \"spaces\": [{}]}}", space);
}

std::string with_basis(const std::string& basis) {
  // Adds 72 characters before the basis record, which therefore starts at column 27 + 72 + 1 =
  // 100.
  return with_space(fmt::format(
      "{{\"id\": \"s\", \"birth\": 1, \"essential\": true, \"multiplicity\": 1, \"basis\": [{}]}}",
      basis));
}

std::string with_term(const std::string& term) {
  // Adds another 60 characters, so a term starts at column 99 + 60 + 1 = 160 and its first element
  // at 161.
  return with_basis(fmt::format(
      "{{\"id\": \"c\", \"index\": 0, \"modulus\": 2, \"scale\": 1, \"terms\": [{}]}}", term));
}

// A basis record left open after the provenance key. Each user appends the value and the closing
// brace, then passes the result to with_basis. The prefix has 77 characters, so the value starts
// at column 99 + 77 + 1 = 177.
const std::string provenance_prefix =
    "{\"id\": \"c\", \"index\": 0, \"modulus\": 2, \"scale\": 1, \"terms\": [], \"provenance\": ";

struct DocumentCase {
  std::string name;
  std::string text;
  // "ok", or the message with its position.
  std::string outcome;
  // Makes GoogleTest print the name of a failing case instead of its contents; some of these texts
  // are 100000 characters long.
  friend void PrintTo(const DocumentCase& c, std::ostream* out) { *out << c.name; }
};

class DocumentFaults : public testing::TestWithParam<DocumentCase> {};

// Success and failure are folded into one string, so accepted and refused documents can share a
// table. Only one fault is reported per document, and its position is already part of the message.
TEST_P(DocumentFaults, FirstFaultWithItsPosition) {
  auto read = record::decode(GetParam().text);
  EXPECT_EQ(read ? std::string("ok") : read.error(), GetParam().outcome);
}

// The positions follow a pattern. A wrong value is reported where it starts, and an unknown or
// repeated key at the key. A missing field or a short array is reported at the closing bracket:
// [0, 1] as a term starts at column 160 and ends at 165. A long array is reported at its first
// extra element. A repeated key is refused before its value is read, so the wrong type behind it
// goes unmentioned. Optional values may be left out of an object but not out of an array, where
// position gives the meaning.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentFaults,
    testing::Values(
        DocumentCase{"ArrayForms", "[\"f\", [[\"s\", 1, null, true, 1, []]]]", "ok"},
        DocumentCase{"KeysInAnyOrder", "{\"spaces\": [], \"format\": \"f\"}", "ok"},
        DocumentCase{"DeathLeftOut", with_space("{\"id\": \"s\", \"birth\": 1, \"essential\": true, "
                                                "\"multiplicity\": 0, \"basis\": []}"),
                     "ok"},
        DocumentCase{"ProvenanceLeftOut", with_basis("{\"id\": \"c\", \"index\": 0, \"modulus\": 2, "
                                                     "\"scale\": 1, \"terms\": []}"),
                     "ok"},
        DocumentCase{"UnknownField", "{\"format\": \"f\", \"spaces\": [], \"extra\": 1}",
                     "unknown field `extra`, expected `format` or `spaces` at line 1 column 31"},
        DocumentCase{"UnknownSpaceField", with_space("{\"Id\": 1}"),
                     "unknown field `Id`, expected one of `id`, `birth`, `death`, `essential`, "
                     "`multiplicity`, `basis` at line 1 column 29"},
        DocumentCase{"UnknownFieldShownOnOneLine", "{\"a\\nb\": 1}",
                     "unknown field `a\\nb`, expected `format` or `spaces` at line 1 column 2"},
        DocumentCase{"DuplicateField", "{\"format\": \"f\",\n \"format\": \"g\", \"spaces\": []}",
                     "duplicate field `format` at line 2 column 2"},
        DocumentCase{"DuplicateWrongType", "{\"spaces\": [], \"spaces\": 5}",
                     "duplicate field `spaces` at line 1 column 16"},
        DocumentCase{"MissingField", "{\"format\": \"f\"}", "missing field `spaces` at line 1 column 15"},
        DocumentCase{"MissingBirth", with_space("{\"id\": \"s\", \"essential\": true, "
                                                "\"multiplicity\": 0, \"basis\": []}"),
                     "missing field `birth` at line 1 column 89"},
        DocumentCase{"ShortDocumentArray", "[\"f\"]",
                     "invalid length 1, expected struct ClassDocument with 2 elements at line 1 column 5"},
        DocumentCase{"ShortSpaceArray", with_space("[\"s\", 1, null]"),
                     "invalid length 3, expected struct SpaceRecord with 6 elements at line 1 column 41"},
        DocumentCase{"ShortArrayNeedsTheOptionalValues", with_space("[\"s\", 1]"),
                     "invalid length 2, expected struct SpaceRecord with 6 elements at line 1 column 35"},
        DocumentCase{"LongDocumentArray", "[\"f\", [], 3]", "trailing elements in array at line 1 column 11"},
        DocumentCase{"ShortTerm", with_term("[0, 1]"),
                     "invalid length 2, expected a tuple of size 3 at line 1 column 165"},
        DocumentCase{"LongTerm", with_term("[0, 1, 1, 1]"), "trailing elements in array at line 1 column 170"},
        DocumentCase{"TermNotAnArray", with_term("{}"),
                     "invalid type: map, expected a tuple of size 3 at line 1 column 160"},
        DocumentCase{"ModulusOutOfRange", with_term("[0, 1, 4294967296]"),
                     "invalid value: integer `4294967296`, expected u32 at line 1 column 167"},
        DocumentCase{"VertexOutOfRange", with_term("[18446744073709551616, 1, 1]"),
                     "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 161"},
        DocumentCase{"NegativeIndex", with_term("[-1, 1, 1]"),
                     "invalid value: integer `-1`, expected u64 at line 1 column 161"},
        DocumentCase{"NegativeZeroIndex", with_term("[-0, 1, 1]"), "ok"},
        DocumentCase{"FractionalIndex", with_term("[1.0, 1, 1]"),
                     "invalid type: floating point `1.0`, expected u64 at line 1 column 161"},
        DocumentCase{"ExponentIndex", with_term("[1e0, 1, 1]"),
                     "invalid type: floating point `1e0`, expected u64 at line 1 column 161"},
        DocumentCase{"TextForAFloat", with_space("{\"birth\": \"1.0\"}"),
                     "invalid type: string \"1.0\", expected f64 at line 1 column 38"},
        DocumentCase{"BooleanForAText", "{\"format\": true}",
                     "invalid type: boolean `true`, expected a string at line 1 column 12"},
        DocumentCase{"IntegerForABoolean", with_space("{\"essential\": 1}"),
                     "invalid type: integer `1`, expected a boolean at line 1 column 42"},
        DocumentCase{"NullForAText", "{\"format\": null}",
                     "invalid type: null, expected a string at line 1 column 12"},
        DocumentCase{"MapForASequence", "{\"spaces\": {}}",
                     "invalid type: map, expected a sequence at line 1 column 12"},
        DocumentCase{"TextForASpace", with_space("\"s\""),
                     "invalid type: string \"s\", expected struct SpaceRecord at line 1 column 28"},
        DocumentCase{"NumberForTheDocument", "5",
                     "invalid type: integer `5`, expected struct ClassDocument at line 1 column 1"},
        DocumentCase{"NumberForAProvenance", with_basis(provenance_prefix + "5}"),
                     "invalid type: integer `5`, expected struct ProvenanceRecord at line 1 column 177"},
        DocumentCase{"ShortInterval",
                     with_basis(provenance_prefix + "{\"interval\": [1, 2.5]}}"),
                     "invalid length 2, expected a tuple of size 3 at line 1 column 197"},
        DocumentCase{"MissingProvenanceScale",
                     with_basis(provenance_prefix +
                                "{\"schema\": \"s\", \"active_graph_digest\": \"a\", \"class_digest\": "
                                "\"c\", \"interval\": [1, 1, null], \"birth\": 1, \"modulus\": 2}}"),
                     "missing field `scale` at line 1 column 292"},
        DocumentCase{"FloatOutOfRange", with_space("{\"birth\": 1e400}"),
                     "number out of range at line 1 column 38"},
        DocumentCase{"SyntaxInsideAValue", with_space("{\"birth\": 1.}"),
                     "invalid number at line 1 column 38"},
        DocumentCase{"TrailingCharacters", "{\"format\": \"f\", \"spaces\": []}\n}",
                     "trailing characters at line 2 column 1"},
        DocumentCase{"Empty", "", "EOF while parsing a value at line 1 column 1"},
        // Nesting past the schema meets a typed expectation long before
        // any depth the stack would notice.
        DocumentCase{"DeepTerms", with_term(std::string(100000, '[')),
                     "invalid type: sequence, expected u64 at line 1 column 161"},
        DocumentCase{"DeepDocument", std::string(100000, '['),
                     "invalid type: sequence, expected a string at line 1 column 2"}),
    kyven::testing_support::CaseName());

TEST(ParseDigest, OnlySixtyFourLowercaseDigits) {
  const std::string good(64, 'a');
  // Two digits make one byte, the high half first: 0fa0 gives 0x0f and 0xa0, and the 60 ones fill
  // the other 30 bytes with 0x11.
  auto digest = record::parse_digest(fmt::format("0fa0{}", std::string(60, '1')), "class id");
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->bytes[0], 0x0f);
  EXPECT_EQ(digest->bytes[1], 0xa0);
  EXPECT_EQ(digest->bytes[31], 0x11);
  // One digit short, one too many, an uppercase digit, a sign that a lenient number parser would
  // take, the first letter after f, and nothing at all. The middle three have the right length, so
  // only a check of each character refuses them.
  for (const std::string& bad :
       {std::string(63, 'a'), std::string(65, 'a'), fmt::format("A{}", std::string(63, 'a')),
        fmt::format("+{}", std::string(63, 'a')), std::string(64, 'g'), std::string()}) {
    auto refused = record::parse_digest(bad, "class id");
    ASSERT_FALSE(refused) << bad;
    // The label passed by the caller is placed after the fixed words "persistent class", which is
    // why "class" appears twice here.
    EXPECT_EQ(refused.error().display(),
              "invalid input: persistent class class id must be 64 lowercase hexadecimal digits");
  }
  // The good value differs from the bad ones only in length or in one kind of character, so their
  // refusal is not due to the digit a.
  EXPECT_TRUE(record::parse_digest(good, "class digest"));
}

}  // namespace
