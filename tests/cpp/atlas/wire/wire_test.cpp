// "KYVENATL": the reader's checks in their order, each on the bytes of a
// valid artifact with one field changed, and every single-byte change and
// truncation of a valid artifact refused by decode or verify.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "atlas/wire/artifact_fixtures.hpp"
#include "support/case_name.hpp"

namespace {

using namespace kyven::atlas::wire;
using namespace kyven::atlas::wire::fixtures;
using kyven::certificate::standard_limits;
using Bytes = std::vector<std::uint8_t>;

// Where the fields of the sample artifact (threshold 3.5) stand.
struct Layout {
  // The fields size, bars and certificate_bytes are lengths or counts; the others are byte offsets
  // from the start of the encoding, at which the cases overwrite a field.
  std::uint64_t size = 0;
  std::uint64_t bars = 0;
  std::uint64_t certificate_bytes = 0;
  std::uint64_t first_space = 0;
  std::uint64_t first_pair = 0;
  std::uint64_t first_class = 0;
  std::uint64_t first_terms = 0;
  std::uint64_t first_provenance_tag = 0;
  std::uint64_t certificate = 0;
};

// Finds the offsets by adding up record sizes from the artifact's own contents. A change of the
// wire format has to be followed here, or the cases overwrite the wrong bytes. The artifact needs
// at least one space with at least one class, since both are read with at(0).
Layout layout_of(const AtlasArtifact& artifact, const Bytes& bytes) {
  Layout at;
  at.size = bytes.size();
  // The threshold is a tag at byte 23, followed by eight bytes only when it is present, so the
  // header ends at 32 or at 24.
  const std::uint64_t h = artifact.threshold ? 32 : 24;
  at.bars = artifact.explained.bars.size();
  // With a threshold the bar records start at 32 + 56 = 88, and each takes 24 bytes. The first
  // space then has 64 bytes of its own before its critical pairs.
  at.first_space = h + 56 + 24 * at.bars;
  at.first_pair = at.first_space + 64;
  std::uint64_t position = at.first_pair;
  const auto& space = artifact.explained.spaces.at(0);
  for (const auto& pair : space.critical_pairs) {
    // A pair is a vertex count, eight bytes a vertex, eight more bytes and the death tag. When the
    // birth simplex is an edge, 8 + 16 + 8 = 32 bytes come before the tag, which is the offset the
    // death_tag case writes to.
    position += 8 + 8 * pair.birth_vertices.size() + 8 + 1;
    if (pair.death_vertices) position += 8 + 8 * pair.death_vertices->size() + 8;
  }
  at.first_class = position;
  at.first_terms = position + 48;
  // The term count takes eight bytes and each term 20, so a cocycle of 3 terms puts the tag 68
  // bytes after first_terms.
  at.first_provenance_tag =
      at.first_terms + 8 + 20 * space.classes.at(0).cocycle.terms.size();
  at.certificate_bytes = artifact.certificate.encode()->size();
  // The certificate is the last part of the envelope, so its start is counted back from the end.
  at.certificate = at.size - at.certificate_bytes;
  return at;
}

struct DecodeCase {
  const char* name;
  std::function<void(Bytes&, const Layout&)> change;
  // A function and not a string, because some messages quote sizes known only once the artifact is
  // encoded.
  std::function<std::string(const Layout&)> message;
  // Lowered to make unchanged bytes fail, or raised so that a huge count passes its limit check
  // and reaches the overflow check behind it.
  AtlasLimits limits = standard_atlas_limits;
};

class Decode : public testing::TestWithParam<DecodeCase> {};

// Compares the whole message, so a case passes only if the intended check is the one that refuses,
// not merely some later one.
TEST_P(Decode, RefusesWithTheFirstFailingCheck) {
  const AtlasArtifact artifact = compiled(sample_graph(), 3.5);
  auto encoded = artifact.encode();
  ASSERT_TRUE(encoded.has_value());
  Bytes bytes = *encoded;
  const Layout at = layout_of(artifact, bytes);
  GetParam().change(bytes, at);
  auto decoded = AtlasArtifact::decode(bytes, GetParam().limits);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message, GetParam().message(at));
}

// The returned lambda keeps its own copy of the message, because it outlives the parameter.
auto text(std::string message) {
  return [message](const Layout&) { return message; };
}

AtlasLimits with(std::function<void(AtlasLimits&)> change) {
  AtlasLimits limits = standard_atlas_limits;
  change(limits);
  return limits;
}

// Header fields are addressed by fixed offsets: the magic ends at byte 7, the version is at 9, the
// codec at 10, the vertex count at 15, the threshold tag at 23 and the bar count at 32. Later
// fields go through Layout. A count of 1 << 62 times 24 or 20 bytes is a multiple of 2^64, so an
// unchecked product would wrap to 0 and seem to fit.
const DecodeCase decode_cases[] = {
    {"seven_bytes", [](Bytes& b, const Layout&) { b.resize(7); },
     text("truncated at byte 0 while reading 8 bytes")},
    {"byte_limit", [](Bytes&, const Layout&) {},
     [](const Layout& at) {
       return std::to_string(at.size) + " bytes exceed the decoder limit 700";
     },
     with([](AtlasLimits& l) { l.max_bytes = 700; })},
    {"wrong_magic", [](Bytes& b, const Layout&) { b[7] = 'X'; }, text("wrong magic bytes")},
    {"version_one", [](Bytes& b, const Layout&) { b[9] = 1; }, text("unsupported wire version 1")},
    {"codec_two", [](Bytes& b, const Layout&) { b[10] = 2; }, text("unsupported scalar codec 2")},
    {"vertex_limit", [](Bytes& b, const Layout&) { overwrite_u64(b, 15, 1000001); },
     text("vertex count 1000001 exceeds the decoder limit 1000000")},
    {"threshold_tag", [](Bytes& b, const Layout&) { b[23] = 2; },
     text("unknown optional-float tag 2")},
    {"space_limit", [](Bytes&, const Layout&) {}, text("space count 2 exceeds the decoder limit 1"),
     with([](AtlasLimits& l) { l.max_spaces = 1; })},
    {"bars_beyond_input", [](Bytes& b, const Layout&) { overwrite_u64(b, 32, 1000); },
     [](const Layout& at) {
       // 1000 bars of 24 bytes, two spaces of 64 and the certificate are the least these counts
       // ask for; 88 bytes of header and counts are already read.
       return "record counts need at least " + std::to_string(24000 + 128 + at.certificate_bytes) +
              " bytes, only " + std::to_string(at.size - 88) + " remain";
     }},
    {"record_bytes_overflow", [](Bytes& b, const Layout&) { overwrite_u64(b, 32, 1ULL << 62); },
     text("minimum record bytes overflow usize"),
     with([](AtlasLimits& l) { l.max_bars = ~0ULL; })},
    {"critical_size_one", [](Bytes& b, const Layout& at) { overwrite_u64(b, at.first_pair, 1); },
     text("critical simplex has unsupported size 1")},
    {"critical_size_four", [](Bytes& b, const Layout& at) { overwrite_u64(b, at.first_pair, 4); },
     text("critical simplex has unsupported size 4")},
    {"critical_vertex_outside", [](Bytes& b, const Layout& at) { overwrite_u64(b, at.first_pair + 8, 6); },
     text("critical simplex vertex 6 is outside 6")},
    {"death_tag", [](Bytes& b, const Layout& at) { b[at.first_pair + 32] = 2; },
     text("unknown optional-critical tag 2")},
    {"basis_class_total", [](Bytes&, const Layout&) {}, text("2 basis classes exceed the limit 1"),
     with([](AtlasLimits& l) { l.max_basis_classes = 1; })},
    {"critical_pair_total", [](Bytes&, const Layout&) {}, text("2 critical pairs exceed the limit 1"),
     with([](AtlasLimits& l) { l.max_critical_pairs = 1; })},
    {"terms_into_certificate",
     [](Bytes& b, const Layout& at) { overwrite_u64(b, at.first_terms, at.size / 20); },
     text("cocycle terms exceed the remaining record bytes")},
    {"term_bytes_overflow", [](Bytes& b, const Layout& at) { overwrite_u64(b, at.first_terms, 1ULL << 62); },
     text("cocycle term bytes overflow usize"),
     with([](AtlasLimits& l) { l.max_cocycle_terms = ~0ULL; })},
    {"provenance_tag", [](Bytes& b, const Layout& at) { b[at.first_provenance_tag] = 2; },
     text("unknown provenance tag 2")},
    {"nested_magic", [](Bytes& b, const Layout& at) { b[at.certificate] = 'X'; },
     text("reduction certificate: wrong magic bytes")},
    {"trailing_byte", [](Bytes& b, const Layout&) { b.push_back(0); },
     text("1 trailing bytes after the envelope")},
};

INSTANTIATE_TEST_SUITE_P(Cases, Decode, testing::ValuesIn(decode_cases),
                         kyven::testing_support::CaseName());

TEST(AtlasWire, ClassesWithoutProvenanceTakeOneByte) {
  const auto graph = sample_graph();
  auto made = AtlasArtifact::compile(graph, kyven::atlas::fixtures::atlas_parameters(3.5),
                                     standard_limits);
  ASSERT_TRUE(made.has_value());
  auto evaluation = made->second.evaluate(graph);
  ASSERT_TRUE(evaluation.has_value());
  // Rebinds to the graph the artifact was compiled at, with the diagram evaluated there, so both
  // encodings describe the same graph.
  auto rebound = made->first.rebind(graph, graph, evaluated_diagram(*evaluation), standard_limits);
  ASSERT_TRUE(rebound.has_value()) << rebound.error().display();
  auto with_provenance = made->first.encode();
  auto without = rebound->encode();
  ASSERT_TRUE(with_provenance && without);
  // The two differ in their provenance, their cocycles' terms and their
  // certificates only.
  std::size_t difference = 0;
  for (const auto* artifact : {&made->first, &*rebound}) {
    // The factor -1 turns into 2^64 - 1 in this unsigned product, so the second artifact's sizes
    // are subtracted modulo 2^64. The sum may wrap on the way and still equals the unsigned
    // difference of the two encoded sizes.
    difference += (artifact == &made->first ? 1 : -1) * artifact->certificate.encode()->size();
    for (const auto& space : artifact->explained.spaces)
      for (const auto& c : space.classes)
        difference += (artifact == &made->first ? 1 : -1) *
                      (20 * c.cocycle.terms.size() + (c.provenance ? 100 : 0));
  }
  EXPECT_EQ(with_provenance->size() - without->size(), difference);
  auto back = AtlasArtifact::decode(*without, standard_atlas_limits);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, *rebound);
}

// The writer refuses what the reader under the same limits would refuse: an
// encoding one byte over the byte limit, never one exactly at it.
TEST(AtlasWire, EncodingOverTheByteLimitIsRefused) {
  const AtlasArtifact artifact = compiled(sample_graph(), 3.5);
  const Bytes bytes = *artifact.encode();
  // The zero is spelled as std::uint64_t because all elements of the braced list must have one
  // type.
  for (std::uint64_t limit : {bytes.size() - 1, bytes.size() - 200, std::uint64_t{0}}) {
    auto refused = artifact.encode(atlas_limits_for(limit));
    ASSERT_FALSE(refused.has_value()) << limit;
    EXPECT_EQ(refused.error().display(),
              "atlas artifact: atlas artifact exceeds its byte limit " + std::to_string(limit));
    EXPECT_FALSE(AtlasArtifact::decode(bytes, atlas_limits_for(limit)));
  }
  auto at_limit = artifact.encode(atlas_limits_for(bytes.size()));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().display();
  EXPECT_EQ(*at_limit, bytes);
}

// Every changed byte and every truncation is refused; a change that both
// decode and verify accept would be a field nothing checks. The changed
// values are tried in four ranges, each a case of its own, so that the ranges
// run side by side.
struct ChangedValues {
  const char* name;
  // Both ends are included. They are int because a byte counter running up to 255 would wrap to 0
  // and never leave the loop.
  int first;
  int last;
};

class AtlasWireChange : public testing::TestWithParam<ChangedValues> {};

TEST_P(AtlasWireChange, EverySingleByteChangeIsRefused) {
  const auto graph = sample_graph();
  const AtlasArtifact artifact = compiled(graph, 3.5);
  const Bytes bytes = *artifact.encode();
  // Collected as position:value, so that a failing run lists each accepted change and not just the
  // first.
  std::vector<std::string> accepted;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (int value = GetParam().first; value <= GetParam().last; ++value) {
      // Writing the same value back gives the valid artifact, which is rightly accepted.
      if (value == bytes[at]) continue;
      Bytes changed = bytes;
      changed[at] = static_cast<std::uint8_t>(value);
      auto decoded = AtlasArtifact::decode(changed, standard_atlas_limits);
      // A change that still parses has to be caught by verify against the graph, which can run
      // only on a decoded value.
      if (decoded && decoded->verify(graph, standard_limits)) {
        accepted.push_back(std::to_string(at) + ":" + std::to_string(value));
      }
    }
  }
  EXPECT_TRUE(accepted.empty()) << testing::PrintToString(accepted);
}

INSTANTIATE_TEST_SUITE_P(Values, AtlasWireChange,
                         testing::Values(ChangedValues{"values_0_63", 0, 63},
                                         ChangedValues{"values_64_127", 64, 127},
                                         ChangedValues{"values_128_191", 128, 191},
                                         ChangedValues{"values_192_255", 192, 255}),
                         kyven::testing_support::CaseName());

TEST(AtlasWire, EveryTruncationIsRefused) {
  const Bytes bytes = *compiled(sample_graph(), 3.5).encode();
  // Runs from the empty input to one byte short of the full, valid encoding. Here decode alone has
  // to refuse, without verify.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(AtlasArtifact::decode(Bytes(bytes.begin(), bytes.begin() + length),
                                       standard_atlas_limits)
                     .has_value())
        << length;
  }
}

}  // namespace
